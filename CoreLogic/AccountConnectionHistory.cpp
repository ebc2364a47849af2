// The flow of every message through the account (stored by AccountHistory,
// counted, announced), and typing indicators.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/MessageRules.h"

#include "Platform/ThreadAffinity.h"
#include "CoreLogic/ChatHistoryLease.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/StorageFailures.h"
#include "Platform/ThreadAffinity.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QFile>
#include <QFileInfo>

namespace {

using Zorq::AgentChatMessage;
using Zorq::AgentChatMessagesList;
using Zorq::AgentContact;

// Copies of a typing contact and of the conference member who types; nothing
// when the list lacks either.
struct Typers {
    AgentContact contact;
    std::optional<AgentContact> member;
};

std::optional<Typers> resolveTypers(const Zorq::AgentContactList& list, const QString& contactId,
                                    const QString& childContactId)
{
    const AgentContact* contact = list.findContact(contactId);
    if (!contact)
        return std::nullopt;
    Typers typers{*contact, std::nullopt};
    if (!childContactId.isEmpty()) {
        const AgentContact* member = list.findContact(childContactId);
        if (!member)
            member = list.findTmpConferenceContact(childContactId);
        if (!member)
            return std::nullopt;
        typers.member = *member;
    }
    return typers;
}

}  // namespace

// ---- message flow ----

void AccountConnection::addUserChatMessageToHistory(const QString& contactId,
                                                    std::unique_ptr<AgentChatMessage> owned)
{
    ZQ_ASSERT_MAIN_THREAD();
    if (contactId.isEmpty() || !owned)
        return;
    const ChatHistoryLease history(*this, contactId);
    AgentChatMessage* message = owned.get();
    _history->putChatMessageToList(*history, std::move(owned));

    const auto countOf = [this](const AgentChatMessage& m) {
        return storedMessageCountOf({!m.isOutgoing(selfContact()), m.isAuthRequest(), m.isBlog(), m.isError(),
                                     m.isSystem(), m.isInternal()});
    };
    const StoredMessageCount count = countOf(*message);
    if (count.lastFlags)
        setLastContactChatMessageFlagsToCounters(contactId, message->flags());
    const int64_t limit = history->totalCount();
    if (count.unread == UnreadSlot::Blog)
        setNumberOfContactUnreadBlogMessages(contactId,
                                             std::min(numberOfContactUnreadBlogMessages(contactId) + 1, limit));
    else if (count.unread == UnreadSlot::Chat)
        setNumberOfContactUnreadChatMessages(contactId,
                                             std::min(numberOfContactUnreadChatMessages(contactId) + 1, limit));
    notifyDelegatesOnChatMessage(contactId, message);

    // A listener may have cleared the history meanwhile; the message went with it.
    const bool kept = _history->holdsMessage(contactId, message);
    if (kept && message->isFileTransfer())
        message->setText(QString(message->text()).remove(QStringLiteral("Uploading ")));
    // One record for the history and the archive: what the message is now.
    _history->storeMessage(contactId, *message, kept, kept);
    // Asked again: a listener may have changed the message.
    if (kept && countOf(*message).datesLastMessage && message->time()) {
        if (AgentContact* contact = contactList()->findContact(contactId)) {
            contact->setLastMessageTime(message->time());
            setLastChatMessageTimeToCounters(contactId, *message->time());
            reportContactCopy(kAccountPropContact, *contact);
        }
    }
}

void AccountConnection::processUserAuthRequest(const QString& contactId, std::unique_ptr<AgentChatMessage> message)
{
    if (contactId.isEmpty())
        return;
    setNumberOfContactUnreadAuthRequests(contactId, numberOfContactUnreadAuthRequests(contactId) + 1);
    addUserChatMessageToHistory(contactId, std::move(message));
}

void AccountConnection::notifyDelegatesOnChatMessage(const QString& contactId, AgentChatMessage* message)
{
    if (!contactList()->findContact(contactId))
        return;
    const bool isAuth = message->isAuthRequest();
    // Listeners may change the list or the history: the contact is looked up
    // again for every call, and a message that left the history is not passed on.
    const auto pass = [&](bool first) {
        _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
            AgentContact* contact = contactList()->findContact(contactId);
            if (!contact || !_history->holdsMessage(contactId, message))
                return;
            if (isAuth)
                first ? d->onAuthRequestCame(this, contact, message) : d->onAuthRequestProcessed(this, contact, message);
            else
                first ? d->onChatMessageCame(this, contact, message) : d->onChatMessageProcessed(this, contact, message);
        });
    };
    pass(true);
    pass(false);
    updateContactUnreadChatMessages(contactId);
}

void AccountConnection::reportMessageRemoved(const QString& contactId, const AgentChatMessage& message)
{
    const AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    const AgentContact contactCopy(*contact);
    const AgentChatMessage messageCopy(message);
    _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
        d->onChatMessageRemoved(this, contactCopy, messageCopy);
    });
}

// ---- typing ----

bool AccountConnection::isContactTypingMessage(const QString& contactId, const QString& childContactId) const
{
    if (!_typingContacts)
        return false;
    const auto it = _typingContacts->constFind(contactId);
    if (it == _typingContacts->cend())
        return false;
    return childContactId.isEmpty() || it->contains(childContactId);
}

void AccountConnection::startContactIsTypingMessageNotification(const QString& contactId,
                                                                const QString& childContactId)
{
    const std::optional<Typers> typers = resolveTypers(*contactList(), contactId, childContactId);
    if (!typers)
        return;
    if (!_typingContacts)
        _typingContacts = std::make_unique<TypingContacts>();
    (*_typingContacts)[contactId][childContactId.isEmpty() ? contactId : childContactId] =
        CoreClock::current().now();
    notifyDelegatesOnContactDidStartTyping(typers->contact, typers->member ? &*typers->member : nullptr);
    if (!_typingContactsTimer && _typingContacts)
        _typingContactsTimer =
            CoreClock::current().schedule(kTypingCheckInterval, true, [this] { typingContactsTimerFired(); });
}

void AccountConnection::stopContactIsTypingMessageNotification(const QString& contactId,
                                                               const QString& childContactId)
{
    if (!_typingContacts || !_typingContacts->contains(contactId))
        return;
    QMap<QString, Platform::Date>& entry = (*_typingContacts)[contactId];
    if (!childContactId.isEmpty()) {
        entry.remove(childContactId);
        if (entry.size() == 1 && entry.contains(contactId))
            entry.remove(contactId);
    }
    if (childContactId.isEmpty() || entry.isEmpty())
        _typingContacts->remove(contactId);
    if (_typingContacts->isEmpty())
        dropTypingTimer();
    notifyDelegatesOnContactDidStopTyping(contactId, childContactId);
}

void AccountConnection::dropTypingTimer()
{
    _typingContactsTimer.reset();
    _typingContacts.reset();
}

void AccountConnection::typingContactsTimerFired()
{
    if (!_typingContacts) {
        _typingContactsTimer.reset();
        return;
    }
    Zorq::AgentContactList* list = contactList();
    const Platform::Date now = CoreClock::current().now();
    const QList<QString> contactIds = _typingContacts->keys();
    for (const QString& contactId : contactIds) {
        if (!_typingContacts || !_typingContacts->contains(contactId))
            continue;
        if (!list->findContact(contactId)) {
            _typingContacts->remove(contactId);
            notifyDelegatesOnContactDidStopTyping(contactId, QString());
            continue;
        }
        const QList<QString> typingIds = _typingContacts->value(contactId).keys();
        for (const QString& typingId : typingIds) {
            if (!_typingContacts || !_typingContacts->contains(contactId))
                break;
            QMap<QString, Platform::Date>& entry = (*_typingContacts)[contactId];
            if (!entry.contains(typingId))
                continue;
            const bool known = typingId == contactId || list->findContact(typingId) ||
                               list->findTmpConferenceContact(typingId);
            if (known && now.timeIntervalSince(entry.value(typingId)) < kTypingExpiry)
                continue;
            entry.remove(typingId);
            if (entry.size() == 1 && entry.contains(contactId))
                entry.remove(contactId);
            if (entry.isEmpty())
                _typingContacts->remove(contactId);
            notifyDelegatesOnContactDidStopTyping(contactId, typingId);
        }
    }
    if (_typingContacts && _typingContacts->isEmpty())
        dropTypingTimer();
}

void AccountConnection::stopContactIsTypingNotifications()
{
    _typingContactsTimer.reset();
    const std::unique_ptr<TypingContacts> typing = std::move(_typingContacts);
    if (!typing)
        return;
    for (auto it = typing->cbegin(); it != typing->cend(); ++it) {
        for (const QString& typingId : it->keys())
            notifyDelegatesOnContactDidStopTyping(it.key(), typingId == it.key() ? QString() : typingId);
    }
}

void AccountConnection::notifyDelegatesOnContactDidStartTyping(const AgentContact& contact,
                                                               const AgentContact* childContact)
{
    _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
        d->onUserDidStartTypingMessage(this, contact, childContact);
    });
}

void AccountConnection::notifyDelegatesOnContactDidStopTyping(const QString& contactId,
                                                              const QString& childContactId)
{
    const std::optional<Typers> typers = resolveTypers(*contactList(), contactId, childContactId);
    if (!typers)
        return;
    _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
        d->onUserDidStopTypingMessage(this, typers->contact, typers->member ? &*typers->member : nullptr);
    });
}
