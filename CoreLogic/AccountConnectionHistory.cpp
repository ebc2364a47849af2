// The flow of every message through the account (stored by AccountHistory,
// counted, announced), and typing indicators.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/MessageRules.h"

#include "Platform/ThreadAffinity.h"
#include "CoreLogic/ChatHistoryLease.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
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
        _counters->write(contactId, &ContactCounters::lastMessageFlags, message->flags());
    const int64_t limit = history->totalCount();
    if (count.unread == UnreadSlot::Blog)
        _counters->write(contactId, &ContactCounters::unreadBlog,
                         std::min(_counters->read(contactId).unreadBlog + 1, limit));
    else if (count.unread == UnreadSlot::Chat)
        _counters->write(contactId, &ContactCounters::unreadChat,
                         std::min(_counters->read(contactId).unreadChat + 1, limit));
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
            _counters->write(contactId, &ContactCounters::lastMessageTime, *message->time());
            reportContactCopy(kAccountPropContact, *contact);
        }
    }
}

void AccountConnection::processUserAuthRequest(const QString& contactId, std::unique_ptr<AgentChatMessage> message)
{
    if (contactId.isEmpty())
        return;
    const int64_t requests = _counters->read(contactId).unreadAuth;
    _counters->write(contactId, &ContactCounters::unreadAuth, requests + 1);
    addUserChatMessageToHistory(contactId, std::move(message));
}

namespace {

// The contact as the message names it: the recipient of what the user sent,
// the sender of a line about it (a delivery error names the recipient so).
AgentContact contactNamedBy(const AgentChatMessage& message, const QString& contactId, const AgentContact* self,
                            const QString& accountConnectionId)
{
    const AgentContact* named = message.isOutgoing(self)
                                    ? (message.contacts().isEmpty() ? nullptr : message.contacts().first())
                                    : message.contact();
    if (named && named->getId() == contactId)
        return *named;
    AgentContact bare;
    bare.setEmail(contactId);
    bare.setAccountId(accountConnectionId);
    return bare;
}

}  // namespace

void AccountConnection::notifyDelegatesOnChatMessage(const QString& contactId, AgentChatMessage* message)
{
    // What the user sent, and the errors about it, reach the chat it was sent
    // from also when the list no longer holds the contact (the server removed
    // it meanwhile); what others send to someone not listed is not announced.
    std::optional<AgentContact> unlisted;
    if (!contactList()->findContact(contactId)) {
        if (!message->isOutgoing(selfContact()) && !message->isError())
            return;
        unlisted = contactNamedBy(*message, contactId, selfContact(), accountConnectionId());
    }
    const bool isAuth = message->isAuthRequest();
    // Listeners may change the list or the history: the contact is looked up
    // again for every call, and a message that left the history is not passed on.
    const auto pass = [&](bool first) {
        _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
            AgentContact* contact = contactList()->findContact(contactId);
            if (!contact && unlisted)
                contact = &*unlisted;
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
    _counters->updateContactUnreadChatMessages(contactId);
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
