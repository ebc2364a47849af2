// What the windows ask of the accounts through the manager (each request goes
// to the client of the record's account, found by its account connection id),
// the manager's reactions as a listener, single-sign-on links, the
// application's own link scheme, and the version queries.
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"

#include "Platform/Date.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

namespace {

bool isSpecialGroup(const Zorq::AgentContactGroup& group)
{
    return Zorq::AgentContactList::isSpecialGroupId(group.id());
}

// Ordinary groups of the list other than the one given, in list order.
QList<GroupPlace> otherOrdinaryGroups(const Zorq::AgentContactList& list, const Zorq::AgentContactGroup& group)
{
    QList<GroupPlace> groups;
    for (const Zorq::AgentContactGroup* g : list.groups()) {
        // Removed groups, groups of another type than 0 and the given group itself take no part in
        // the renumbering. The given one is left out by id, so a caller's copy of it is recognised
        // as well.
        if (!g->isRemoved() && g->type() == 0 && g->id() != group.id())
            groups.append({g->id(), g->index()});
    }
    return groups;
}

// The groups at their new places, each as the list holds it (the group itself as given).
void modifyGroupPlaces(ApplicationManager& manager, const Zorq::AgentContactList& list,
                       const Zorq::AgentContactGroup& group, const QList<GroupPlace>& places)
{
    // The copies are taken before the first request: a reply may change the list.
    QList<Zorq::AgentContactGroup> changed;
    for (const GroupPlace& place : places) {
        // The moved group is taken from the caller, so that its other fields go out as given; the
        // rest come from the list. A place whose group the list no longer holds is skipped.
        const Zorq::AgentContactGroup* current = place.id == group.id() ? &group : list.findGroup(place.id);
        if (!current)
            continue;
        Zorq::AgentContactGroup copy(*current);
        // The index is stored in eight bits, so places must stay within 0 to 255.
        copy.setIndex(uint8_t(place.index));
        changed.append(copy);
    }
    // Each changed group is a request of its own and shows its own activity: three changed places
    // mean three requests and three activities to be ended. Special groups are dropped in
    // modifyContactGroup.
    for (const Zorq::AgentContactGroup& g : changed)
        manager.modifyContactGroup(g);
}

// Shows the activity, then hands the request to the client of the connection;
// an unknown connection does nothing and shows nothing.
template <class Call>
void forwardWithActivity(ApplicationManager& manager, const QString& connectionId, Call&& call)
{
    AccountConnection* account = manager.findAccountConnectionById(connectionId);
    if (!account)
        return;
    // Shown before the call, so that a result reported during the call already finds an activity
    // to end. onContactOperationResult does the hiding.
    manager.showActivityIndicator(true);
    // The call runs before this function returns, which is what lets the callers' lambdas capture
    // their arguments by reference.
    call(*account->communicationManager());
}

}  // namespace

// ---- contacts ----

void ApplicationManager::addContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                    bool inviteToDruvo)
{
    forwardWithActivity(*this, contact.accountId(), [&](CommunicationManager& client) {
        // The client takes a contact it may change, so it gets a copy and the caller's record
        // stays as it was. The copy carries the id of the connection that was found.
        Zorq::AgentContact copy(contact);
        copy.setAccountId(client.accountConnection()->accountConnectionId());
        client.addContact(&copy, authMessage, inviteToDruvo);
    });
}

void ApplicationManager::requestAuthorizationByContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                                       bool inviteToDruvo)
{
    // Unlike the neighbouring requests this one shows no activity, so nothing has to end one
    // afterwards.
    if (AccountConnection* account = findAccountConnectionById(contact.accountId()))
        account->communicationManager()->requestAuthorizationByContact(contact, authMessage, inviteToDruvo);
}

void ApplicationManager::modifyContact(const Zorq::AgentContact& contact)
{
    AccountConnection* account = findAccountConnectionById(contact.accountId());
    if (!account)
        return;
    // Handled in the account alone, before any activity is shown: no request goes out, so no
    // result would come back to hide it.
    if (account->contactList()->isTemporaryContactId(contact.getId())) {
        account->contacts().updateContact(contact);  // the server does not know it
        return;
    }
    showActivityIndicator(true);
    account->communicationManager()->modifyContact(&contact);
}

void ApplicationManager::deleteContact(const Zorq::AgentContact& contact)
{
    // Deleting is a modification that sets the removed flag. A temporary contact therefore only
    // gets the flag in the local list, while any other goes to the server through modifyContact.
    Zorq::AgentContact copy(contact);
    copy.setFlags(copy.flags() | Zorq::kContactFlagRemoved);
    modifyContact(copy);
}

void ApplicationManager::ignoreContact(const Zorq::AgentContact& contact)
{
    Zorq::AgentContact copy(contact);
    copy.setFlags(copy.flags() | Zorq::kContactFlagIgnored);
    // This asks the record itself whether it is temporary, while modifyContact asks the account's
    // list by id.
    if (!contact.isTemporary()) {
        modifyContact(copy);
        return;
    }
    // A contact the server does not list yet is added, already ignored.
    AccountConnection* account = findAccountConnectionById(contact.accountId());
    if (!account)
        return;
    copy.setFlags(copy.flags() | Zorq::kContactFlagIgnoredOnly);
    // Without a default group the copy keeps the group id it came with.
    if (const Zorq::AgentContactGroup* group = account->contactList()->getDefaultGroup())
        copy.setGroupId(group->id());
    // addContact shows the activity and makes its own copy. The added contact carries both the
    // ignored and the ignored-only flag, with no authorization text and no invitation.
    addContact(copy, QString(), false);
}

void ApplicationManager::changeVisibilityForContact(const Zorq::AgentContact& contact, uint32_t flag)
{
    Zorq::AgentContact copy(contact);
    // The rule gets the present flags together with the requested one, and its result replaces the
    // whole flag word, not just the visibility bits.
    copy.setFlags(visibilityFlagsOf(copy.flags(), flag));
    modifyContact(copy);
}

void ApplicationManager::authorizeContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                          bool inviteToDruvo)
{
    forwardWithActivity(*this, contact.accountId(), [&](CommunicationManager& client) {
        client.authorizeContact(&contact, authMessage, inviteToDruvo);
    });
}

// ---- groups ----

void ApplicationManager::addContactGroup(const Zorq::AgentContactGroup& group)
{
    forwardWithActivity(*this, group.accountId(), [&](CommunicationManager& client) { client.addContactGroup(&group); });
}

void ApplicationManager::modifyContactGroup(const Zorq::AgentContactGroup& group)
{
    // Tested before the activity is shown, so a refused change leaves no indicator waiting for a
    // result.
    if (isSpecialGroup(group))
        return;
    forwardWithActivity(*this, group.accountId(),
                        [&](CommunicationManager& client) { client.modifyContactGroup(&group); });
}

void ApplicationManager::deleteContactGroup(const Zorq::AgentContactGroup& group)
{
    AccountConnection* account = findAccountConnectionById(group.accountId());
    if (!account || isSpecialGroup(group))
        return;
    const Zorq::AgentContactList& list = *account->contactList();
    // Only an empty group can be deleted. A group with contacts is left alone without a message,
    // so a caller that wants to explain this must check beforehand.
    if (list.countContacts(&group) > 0)
        return;
    showActivityIndicator(true);
    account->communicationManager()->deleteContactGroup(&group);
    // The deletion is requested first, then the remaining groups are given the places that follow
    // from it. The deleted group is excluded by id, so no modification is sent for it even if the
    // list still holds it.
    modifyGroupPlaces(*this, list, group, groupPlacesAfterRemovalOf(otherOrdinaryGroups(list, group), group.index()));
}

void ApplicationManager::moveContactGroup(const Zorq::AgentContactGroup& group,
                                          const Zorq::AgentContactGroup* beforeGroup)
{
    AccountConnection* account = findAccountConnectionById(group.accountId());
    // Moving needs a connected client, as one move may turn into several requests that belong
    // together.
    if (!account || !account->communicationManager()->isConnected())
        return;
    const Zorq::AgentContactList& list = *account->contactList();
    // The target is the place of the group to stand before: with that group at index 4, `to` is 4.
    // Without one it is the list's next free index, which puts the group last.
    const int to = beforeGroup ? int(beforeGroup->index()) : int(list.getNextGroupIndex());
    const GroupPlace moved{group.id(), group.index()};
    // The moved group is passed apart from the others, which otherOrdinaryGroups returns without
    // it, so it is not counted twice.
    modifyGroupPlaces(*this, list, group, groupPlacesAfterMoveOf(moved, otherOrdinaryGroups(list, group), to));
}

// ---- micro-posts and conferences ----

void ApplicationManager::setBlogText(const QString& text, const Zorq::AgentContact* originator, bool changeStatus,
                                     const QString& connectionId)
{
    // The account is chosen by the connection id and not by the originator, which may be null and
    // is handed on as it is.
    forwardWithActivity(*this, connectionId,
                        [&](CommunicationManager& client) { client.setBlogText(text, originator, changeStatus); });
}

void ApplicationManager::addConferenceMembers(const Zorq::AgentContact& conference, const QStringList& memberIds)
{
    forwardWithActivity(*this, conference.accountId(),
                        [&](CommunicationManager& client) { client.addConferenceMembers(&conference, memberIds); });
}

void ApplicationManager::removeConferenceMembers(const Zorq::AgentContact& conference, const QStringList& memberIds)
{
    forwardWithActivity(*this, conference.accountId(), [&](CommunicationManager& client) {
        client.removeConferenceMembers(&conference, memberIds);
    });
}

// ---- counters ----

int64_t ApplicationManager::numberOfContactUnreadChatMessages(const Zorq::AgentContact& contact) const
{
    AccountConnection* account = findAccountConnectionById(contact.accountId());
    // An unknown account reads as 0, so callers can't tell it from a contact with nothing unread.
    // The two counters below behave the same way.
    return account ? account->counters().read(contact.getId()).unreadChat : 0;
}

int64_t ApplicationManager::numberOfContactUnreadBlogMessages(const Zorq::AgentContact& contact) const
{
    AccountConnection* account = findAccountConnectionById(contact.accountId());
    return account ? account->counters().read(contact.getId()).unreadBlog : 0;
}

int64_t ApplicationManager::numberOfContactUnreadAuthRequests(const Zorq::AgentContact& contact) const
{
    AccountConnection* account = findAccountConnectionById(contact.accountId());
    return account ? account->counters().read(contact.getId()).unreadAuth : 0;
}

void ApplicationManager::setUnreadEmailsCount(int64_t count, const QString& connectionId, bool, const QString&,
                                              const QString&, const QString&)
{
    // The base keeps the number only; the mailbox flag, sender, subject and message id are there
    // for overrides. A failed connection comes through here with a count of 0.
    if (AccountConnection* account = findAccountConnectionById(connectionId))
        account->setUnreadEmailCount(count);
}

Zorq::AgentContact* ApplicationManager::findSmsContact(const QString& phone, const QString& connectionId)
{
    AccountConnection* account = findAccountConnectionById(connectionId);
    if (!account)
        return nullptr;
    const QList<Zorq::AgentContact*> contacts = account->contactList()->findContactsByPhone(phone);
    // With one match or none the answer is settled, so neither a history nor the hook is
    // consulted.
    if (contacts.size() <= 1)
        return contacts.isEmpty() ? nullptr : contacts.first();
    const Zorq::AgentContact* self = account->selfContact();
    Zorq::AgentContact* best = nullptr;
    std::optional<Platform::Date> bestTime;
    for (Zorq::AgentContact* contact : contacts) {
        const ChatHistoryLease history(*account, contact->getId());
        std::optional<Platform::Date> lastSms;
        // Walks from the last message to the first and stops at the first hit: with 5 messages `i`
        // runs from 4 down to 0. A history that can't be had starts at -1, which skips the loop,
        // and the contact then has no time to compete with.
        for (qsizetype i = history ? history->count() - 1 : -1; i >= 0 && !lastSms; --i) {
            const Zorq::AgentChatMessage* m = history->at(i);
            // Only the user's own SMS to exactly this number counts. Incoming ones, chat messages
            // and SMS to another phone of the same contact are passed over.
            if (m->isOutgoing(self) && m->isSms() && m->smsPhone() == phone)
                lastSms = m->time();
        }
        // Strictly later wins, so on equal times the contact found first stays. With last SMS at
        // 10:00, 12:00, none and 12:00, the second contact is chosen.
        if (lastSms && (!bestTime || *lastSms > *bestTime)) {
            best = contact;
            bestTime = lastSms;
        }
    }
    return best ? best : topmostContactOfContacts(contacts);
}

Zorq::AgentContact* ApplicationManager::topmostContactOfContacts(const QList<Zorq::AgentContact*>& contacts)
{
    return contacts.isEmpty() ? nullptr : contacts.first();
}

// ---- listener ----

void ApplicationManager::onContactOperationResult(CommunicationManager* client, const QString& contactId,
                                                  bool succeeded, const QString& errorMessage)
{
    // Comes before the outcome is looked at: success and failure both end the activity that the
    // request began.
    hideActivityIndicator();
    if (succeeded)
        return;
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    const Zorq::AgentContact* contact = account ? account->contactList()->findContact(contactId) : nullptr;
    // Failures on a conference stay silent. When the account or the contact can't be found,
    // `contact` is null and the alert is shown, so an error about an unknown contact is not lost.
    if (contact && contact->isConference())
        return;
    showErrorAlertMessage(errorMessage, false);
}

void ApplicationManager::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList&)
{
    // One account's list changed: the rest of the application hears of the merged list.
    notifyMergedListChanged(&account, _contactList.get());
    // Avatar updates start here and not at sign-on, because they need the main account's list.
    // Every later list change passes this way too, so the test for already active updates keeps
    // them from being started again.
    CommunicationManager* client = account.communicationManager();
    if (_contactListWasReceived && &account == mainAccountConnection() && client->isConnected() &&
        _dataHolder->showAvatars() && _avatarManager && !_avatarManager->autoUpdateActive())
        _avatarManager->setAutoUpdateActive(true);
}

void ApplicationManager::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    switch (notice.property()) {
    case kAccountPropSelfStatus:
        // A change of the own status also counts as the end of an activity.
        hideActivityIndicator();
        break;
    case kAccountPropAuthKey:
        // A notice without text is passed on as an empty one, so the links hear of every key
        // change.
        _links.processAuthKey(notice.text() ? *notice.text() : QString(), &account);
        break;
    default:
        break;
    }
}

void ApplicationManager::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                             PreferenceValue value)
{
    switch (property) {
    case AgentDataHolder::kPropShowAvatars: {
        // The notice's own value goes first, and the store is read only when it carries none.
        // Synchronizing avatars with the contacts keeps updates wanted even with showing switched
        // off: false for showing and true for synchronizing gives true.
        bool wanted = value.flag().value_or(_dataHolder->showAvatars()) || _dataHolder->syncAvatarsWithContacts();
        if (wanted && !_contactListWasReceived)
            wanted = false;  // waits for the list
        // The switch is touched only when its state differs. Turning updates off doesn't depend on
        // the list having arrived.
        if (_avatarManager && _avatarManager->autoUpdateActive() != wanted)
            _avatarManager->setAutoUpdateActive(wanted);
        break;
    }
    case AgentDataHolder::kPropReportLocation:
        // An optional without a value is not equal to false, so only an explicit "off" clears the
        // location; a notice without a flag does nothing.
        if (value.flag() == false) {
            for (AccountConnection* account : accountConnections()) {
                if (account->communicationManager()->isConnected())
                    account->communicationManager()->clearGeoLocation();
            }
        }
        break;
    default:
        break;
    }
}

// ---- links ----

void ApplicationManager::confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t, const QString& connectionId)
{
    _links.clicked(url, method, connectionId);
}

void ApplicationManager::confirmAndOpenUrl(const QUrl& url, int32_t method, const QString& connectionId)
{
    // The method stands for the old one too, and the call is virtual, so an override of the longer
    // form also sees links opened through this one.
    confirmAndOpenUrl(url, method, method, connectionId);
}

QString ApplicationManager::contactFullId(const Zorq::AgentContact& contact)
{
    return contact.accountId() + u'|' + contact.getId();
}

void ApplicationManager::deleteNotificationsFromContact(const Zorq::AgentContact& contact)
{
    // The notices belong to the windowed application's notifications
    // service; a run without one has none to remove.
    SharedApplicationManager().removeDeliveredNotificationsFromContact(contact);
}

// ---- versions ----

QString ApplicationManager::clientName()
{
    return QStringLiteral("Tolvane OS X Zurur");
}

namespace {

int kernelVersionPart(int part)
{
    // Reads the kernel's version, not the system's product version. `part` is the capture number,
    // 1 to 3; the match is tied to the start, so a suffix is ignored. "6.8.0-45" gives 6, 8 and 0,
    // and a part that is absent converts to 0.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?")).match(QSysInfo::kernelVersion());
    return m.hasMatch() ? m.captured(part).toInt() : 0;
}

int versionPart(const QString& version, int part)
{
    const QStringList parts = version.split(u'.');
    // Counts from 0, unlike the function above. A missing or non-numeric part gives 0: part 2 of
    // "3.2" is 0.
    return part < parts.size() ? parts[part].toInt() : 0;
}

}  // namespace

int ApplicationManager::systemVersionMajor()
{
    return kernelVersionPart(1);
}

int ApplicationManager::systemVersionMinor()
{
    return kernelVersionPart(2);
}

int ApplicationManager::systemVersionBugFix()
{
    return kernelVersionPart(3);
}

// The versions the own-protocol login reports.
QString ApplicationManager::clientBundleShortVersion()
{
    const QString configured = QebCommunicationManager::defaultSettings().shortVersion;
    // A configured version wins; the application's own is used only when none is set.
    return configured.isEmpty() ? QCoreApplication::applicationVersion() : configured;
}

QString ApplicationManager::clientBundleVersion()
{
    const QString configured = QebCommunicationManager::defaultSettings().bundleVersion;
    const QString text = configured.isEmpty() ? QCoreApplication::applicationVersion() : configured;
    // Keeps the leading digits alone, so the result is a plain number in every case: "1234.5"
    // becomes "1234", "007" becomes "7", and text that starts with no digit becomes "0".
    return QString::number(QRegularExpression(QStringLiteral("^\\d+")).match(text).captured().toInt());
}

QString ApplicationManager::clientVersion()
{
    return clientBundleShortVersion() + u'.' + clientBundleVersion();
}

int ApplicationManager::clientVersionMajor()
{
    return versionPart(clientVersion(), 0);
}

int ApplicationManager::clientVersionMinor()
{
    return versionPart(clientVersion(), 1);
}

int ApplicationManager::clientVersionBugFix()
{
    // Counts within the joined text, so the length of the short version matters: "1.2.3" with
    // bundle 345 gives 3, while "1.2" with bundle 345 gives 345.
    return versionPart(clientVersion(), 2);
}
