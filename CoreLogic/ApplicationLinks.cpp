/*
 * Opens links for an account and carries out the application's own links found in chats. A sign-on
 * link enters through clicked or openWithSignOn, is held per connection while the client is asked
 * for a key, and leaves through openNow, either when processAuthKey brings the key or when the
 * fallback timer fires. The pending links and the timers are separate state: removing a pending
 * link does not stop its timer. Links to micro-posts go back through the same opening path.
 */
#include "CoreLogic/ApplicationLinks.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/CoreTimers.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QStringList>
#include <QUrl>

ApplicationLinks::ApplicationLinks(Settings settings, Uses uses)
    : _settings(std::move(settings)),
      _uses(std::move(uses))
{
}

ApplicationLinks::~ApplicationLinks() = default;

void ApplicationLinks::clicked(const QUrl& url, int32_t method, const QString& connectionId)
{
    _lastClickedUrl = KeyValuePair(connectionId, url.toString());
    if (method == kOpenUrlWithAuth)
        openWithSignOn(url.toString(QUrl::FullyEncoded), connectionId, QString());
}

void ApplicationLinks::openWithSignOn(const QString& target, const QString& connectionId, const QString& authKey)
{
    // A different target replaces the one still waiting, so a late key is not spent on the old
    // link. The same target stays, as when processAuthKey passes its pending link through here
    // with the key.
    const auto pending = _pendingUrls.find(connectionId);
    if (pending != _pendingUrls.end() && *pending != target)
        _pendingUrls.erase(pending);
    AccountConnection* account = _uses.account(connectionId);
    if (!account)
        return;
    // With a key in hand the newest timer goes first, or the link would open a second time without
    // the key when it fires.
    if (!authKey.isEmpty()) {
        _authTimer.reset();
        openNow(target, *account, authKey);
        return;
    }
    CommunicationManager* client = account->communicationManager();
    if (client->isConnected()) {
        _pendingUrls.insert(connectionId, target);
        client->requestAuthKey();  // the key comes back as the account's property 32
    }
    // Without a key after the delay the link opens all the same. An earlier
    // fallback is left to fire as well.
    if (_authTimer)
        _authFallbackTimers.push_back(std::move(_authTimer));
    // Armed whether or not the client is connected, so an offline account's link still opens,
    // after 5 seconds by default.
    _authTimer =
        ScheduleOnceTelling(_settings.authKeyFallbackDelay, [this, target, connectionId](const CoreTimer* timer) {
            if (timer == _authTimer.get())
                _authTimer.reset();
            // Looked up again by id, since the account may have been dropped during the wait.
            if (AccountConnection* a = _uses.account(connectionId))
                openNow(target, *a, QString());
        });
}

void ApplicationLinks::processAuthKey(const QString& key, AccountConnection* account)
{
    if (!account)
        return;
    if (!key.isNull())
        _uses.hideActivity();
    const QString connectionId = account->accountConnectionId();
    const QString pending = _pendingUrls.value(connectionId);
    // An empty key opens nothing here: the entry is removed below, and a timer still running opens
    // the link without a key.
    if (!key.isEmpty() && !pending.isEmpty())
        openWithSignOn(pending, connectionId, key);
    _pendingUrls.remove(connectionId);
}

void ApplicationLinks::openNow(const QString& target, AccountConnection& account, const QString& authKey)
{
    const QString url =
        singleSignOnUrlOf(_settings.authUrlTemplate, target, account.selfContact()->getId(), authKey, BuildNumber());
    // Passed on with 101, the link comes back to clicked and stops there; 102 would start another
    // sign-on. The old method still tells that it began as 102.
    _uses.open(QUrl(url, QUrl::StrictMode), kOpenUrlDirectly, kOpenUrlWithAuth, account.accountConnectionId());
}

void ApplicationLinks::openDruvoForContactBlog(const Zorq::AgentContact& contact, const QString& postId)
{
    const QUrl url(contactBlogUrlOf(_settings.socialNetworkHost, contact.getId(), postId));
    _uses.open(url, kOpenUrlWithAuth, kOpenUrlWithAuth, contact.accountId());
}

void ApplicationLinks::openDruvoForContactBlog(const Zorq::AgentContact& contact)
{
    openDruvoForContactBlog(contact, contact.blogId());
}

bool ApplicationLinks::checkUrlAndPerformZorqCommand(const QUrl& url, const QString& connectionId,
                                                     const QString& contactId, const QString& param)
{
    AccountConnection* account = _uses.account(connectionId);
    const OwnLink link = account ? ownLinkOf(url, contactId) : OwnLink{};
    switch (link.action) {
    case OwnLinkAction::NotOurs:
        return false;
    case OwnLinkAction::Nothing:
        return true;
    case OwnLinkAction::Resend: {
        const ChatHistoryLease history(*account, link.contactId);
        const Zorq::AgentChatMessage* found =
            history ? AccountHistory::findChatMessageInList(*history, link.messageId) : nullptr;
        if (!found)
            return true;
        QStringList recipients;
        for (const Zorq::AgentContact* recipient : found->contacts())
            recipients.append(recipient->getId());
        if (resendsTo(found->isOutgoing(account->selfContact()), found->isError(), recipients, link.contactId)) {
            Zorq::AgentChatMessage copy(*found);
            copy.childMessages().clear();
            account->communicationManager()->sendChatOrSmsMessage(&copy);
        }
        return true;
    }
    case OwnLinkAction::OpenBlog:
    case OwnLinkAction::ReplyToBlog: {
        Zorq::AgentContact* contact = account->contactList()->findContact(link.contactId);
        // A link without a post id stands for the contact's own blogId. With no contact or no post
        // the link is still consumed, and nothing opens.
        const QString postId = contact && link.postId.isEmpty() ? contact->blogId() : link.postId;
        if (!contact || postId.isEmpty())
            return true;
        if (link.action == OwnLinkAction::OpenBlog)
            openDruvoForContactBlog(*contact, postId);
        else
            _uses.replyToBlog(param, *contact, account);
        return true;
    }
    }
    return true;
}
