// Recent chat histories, the flow of every message through the account, and
// typing indicators.
#include "CoreLogic/AccountConnection.h"

#include "Platform/ThreadAffinity.h"
#include "CoreLogic/ChatHistoryLease.h"

#include "CoreLogic/AccountContacts.h"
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

const QString kHistoryKey = QStringLiteral("history");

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

// Newest first: the message asked about is nearly always the one just added,
// at the end of a group that may hold thousands after a burst.
bool listHolds(const AgentChatMessagesList& list, const AgentChatMessage* message)
{
    for (qsizetype i = list.count() - 1; i >= 0; --i) {
        const AgentChatMessage* m = list.at(i);
        if (m == message || listHolds(m->childMessages(), message))
            return true;
    }
    return false;
}

}  // namespace

int32_t AccountConnection::chatHistorySize() const
{
    return _appManager->dataHolder().chatHistorySize();
}

// ---- histories ----

AgentChatMessagesList* AccountConnection::getUserChatHistory(const QString& contactId)
{
    if (contactId.isEmpty())
        return nullptr;
    if (auto it = _chatHistory.find(contactId); it != _chatHistory.end()) {
        ++it->second.uses;
        return it->second.messages.get();
    }
    HistoryEntry& entry = _chatHistory[contactId];
    entry.messages = std::make_unique<AgentChatMessagesList>();
    entry.uses = 1;
    AgentChatMessagesList* list = entry.messages.get();
    // Kept while online: a burst does not read the file for every message.
    if (isConnected()) {
        ++entry.uses;
        _residentHistories.insert(contactId);
    }

    journal();  // what a previous run left in it reaches the file first
    const QString path = contactFileName(contactId, ".plist");
    const std::optional<Platform::PlistValue> stored = loadPropertyListObjectFromFile(path);
    if (stored && stored->isDictionary() && stored->toDictionary().value(kHistoryKey).isArray()) {
        contactList();
        for (const Platform::PlistValue& message : stored->toDictionary().value(kHistoryKey).toArray())
            insertChatMessageToList(*list, false, message.toDictionary());
    }

    // Trimmed only here, when first loaded; unread messages are never dropped.
    bool changed = false;
    const qsizetype unread = numberOfContactUnreadChatMessages(contactId) +
                             numberOfContactUnreadAuthRequests(contactId) +
                             numberOfContactUnreadBlogMessages(contactId);
    while (list->count() > chatHistorySize()) {
        const qsizetype remaining = list->totalCount() - 1 - list->first()->childMessages().count();
        if (remaining < unread)
            break;
        std::unique_ptr<AgentChatMessage> oldest(list->takeAt(0));
        deleteRelatedMessagesFrom(*list, oldest->id());
        changed = true;
    }
    if (changed)
        saveChatMessagesHistory(contactId, *list);
    return list;
}

void AccountConnection::releaseUserChatHistory(const QString& contactId)
{
    if (contactId.isEmpty())
        return;
    const auto it = _chatHistory.find(contactId);
    if (it == _chatHistory.end() || --it->second.uses > 0)
        return;
    // Taken out before it goes: deleting messages must not meet a half-removed entry.
    std::unique_ptr<AgentChatMessagesList> messages = std::move(it->second.messages);
    _chatHistory.erase(it);
}

bool AccountConnection::saveChatMessagesHistory(const QString& contactId, const AgentChatMessagesList& messages)
{
    settleContact(contactId);
    return writeChatMessagesHistory(contactId, messages);
}

QByteArray AccountConnection::historyFileBytes(const AgentChatMessagesList& messages)
{
    const qsizetype n = messages.count();
    const qsizetype first = n > chatHistorySize() ? n - chatHistorySize() : 0;
    const AgentContact* self = selfContact();
    Platform::PlistArray stored;
    for (qsizetype i = first; i < n; ++i) {
        const AgentChatMessage* message = messages.at(i);
        stored.append(message->toDictionary(self));
        for (const AgentChatMessage* child : message->childMessages())
            stored.append(child->toDictionary(self));
    }
    return Platform::Plist::writeBinary(Platform::PlistDictionary{{kHistoryKey, stored}});
}

bool AccountConnection::writeChatMessagesHistory(const QString& contactId, const AgentChatMessagesList& messages)
{
    const QString path = contactFileName(contactId, ".plist");
    if (path.isEmpty())
        return false;
    const QByteArray bytes = historyFileBytes(messages);
    QString error;
    if (bytes.isEmpty() || !Platform::writeWholeFile(path, bytes, &error)) {
        StorageFailures::report(QFileInfo(path).fileName(), bytes.isEmpty() ? QStringLiteral("not serialisable") : error);
        // The fold writes it again.
        _pending[contactId].historyChanged = true;
        if (!_heldHistories.contains(contactId)) {
            getUserChatHistory(contactId);
            _heldHistories.insert(contactId);
        }
        return false;
    }
    return true;
}

AgentChatMessage* AccountConnection::insertChatMessageToList(AgentChatMessagesList& list, bool skipIfSystem,
                                                            const Platform::PlistDictionary& stored)
{
    const AgentContact* self = selfContact();
    auto message = std::make_unique<AgentChatMessage>();
    if (!message->fromDictionary(stored, self))
        return nullptr;
    if (skipIfSystem && (message->isError() || message->isWakeUp() || message->isSystem()))
        return nullptr;

    // The people in a stored message take their current data from the list.
    const Zorq::AgentContactList* list_ = contactList();
    if (message->isOutgoing(self)) {
        for (AgentContact* recipient : message->contacts()) {
            if (const AgentContact* current = list_->findSameContact(*recipient))
                recipient->assign(*current);
        }
    } else if (message->contact()) {
        if (const AgentContact* current = list_->findSameContact(*message->contact())) {
            const QString userAgent = message->contact()->userAgent();
            message->setContact(current);
            if (!userAgent.isEmpty())
                message->setContactUserAgent(userAgent);
        }
    }
    if (message->isConference() && message->conferenceMember() && !message->isOutgoing(self)) {
        if (const AgentContact* current = list_->findSameContact(*message->conferenceMember())) {
            const QString userAgent = message->conferenceMember()->userAgent();
            message->setConferenceMember(current);
            if (!userAgent.isEmpty())
                message->setConferenceMemberUserAgent(userAgent);
        }
    }
    AgentChatMessage* result = message.get();
    putChatMessageToList(list, std::move(message));
    return result;
}

void AccountConnection::putChatMessageToList(AgentChatMessagesList& list, std::unique_ptr<AgentChatMessage> message)
{
    if (!message)
        return;
    if (AgentChatMessage* last = list.last(); last && last->canGroupWith(message.get(), selfContact())) {
        last->addChildMessage(message.release());
        return;
    }
    list.append(message.release());
}

void AccountConnection::deleteRelatedMessagesFrom(AgentChatMessagesList& list, const QString& messageId)
{
    if (messageId.isEmpty())
        return;
    for (qsizetype i = 0; i < list.count();) {
        AgentChatMessage* message = list.at(i);
        if (message->id().isEmpty() || message->id() != messageId) {
            deleteRelatedMessagesFrom(message->childMessages(), messageId);
            ++i;
            continue;
        }
        delete list.takeAt(i);
    }
}

AgentChatMessage* AccountConnection::findChatMessageInList(const AgentChatMessagesList& list,
                                                          const QString& messageId)
{
    const qsizetype index = list.indexOfId(messageId);
    if (index < 0)
        return nullptr;
    AgentChatMessage* top = list.at(index);
    const AgentChatMessagesList& children = top->childMessages();
    const qsizetype child = children.indexOfId(messageId);
    return child >= 0 ? children.at(child) : top;
}

void AccountConnection::clearUserChatHistory(const QString& contactId)
{
    if (contactId.isEmpty())
        return;
    // Nothing the journal still holds may come back after the files are gone.
    settleContact(contactId);
    for (const char* extension : {".plist", ".zorq"}) {
        const QString path = contactFileName(contactId, extension);
        if (!path.isEmpty() && QFile::exists(path))
            QFile::remove(path);
    }
    AgentChatMessagesList* cached = nullptr;
    if (auto it = _chatHistory.find(contactId); it != _chatHistory.end()) {
        cached = it->second.messages.get();
        cached->clear();
    }
    notifyDelegatesOnPropertyChange(kAccountPropHistoryCleared, cached);
}

bool AccountConnection::holdsMessage(const QString& contactId, const AgentChatMessage* message) const
{
    const auto it = _chatHistory.find(contactId);
    return it != _chatHistory.end() && listHolds(*it->second.messages, message);
}

// ---- message flow ----

void AccountConnection::addUserChatMessageToHistory(const QString& contactId,
                                                    std::unique_ptr<AgentChatMessage> owned)
{
    ZQ_ASSERT_MAIN_THREAD();
    if (contactId.isEmpty() || !owned)
        return;
    const ChatHistoryLease history(*this, contactId);
    AgentChatMessage* message = owned.get();
    putChatMessageToList(*history, std::move(owned));

    if (!message->isOutgoing(selfContact())) {
        setLastContactChatMessageFlagsToCounters(contactId, message->flags());
        if (!message->isAuthRequest()) {
            const int64_t limit = history->totalCount();
            if (message->isBlog())
                setNumberOfContactUnreadBlogMessages(
                    contactId, std::min(numberOfContactUnreadBlogMessages(contactId) + 1, limit));
            else
                setNumberOfContactUnreadChatMessages(
                    contactId, std::min(numberOfContactUnreadChatMessages(contactId) + 1, limit));
        }
    }
    notifyDelegatesOnChatMessage(contactId, message);

    // A listener may have cleared the history meanwhile; the message went with it.
    const bool kept = holdsMessage(contactId, message);
    if (kept && message->isFileTransfer())
        message->setText(QString(message->text()).remove(QStringLiteral("Uploading ")));
    // One record for the history and the archive: what the message is now.
    storeMessage(contactId, *message, kept, kept);
    if (kept) {
        const bool counts = !message->isError() && !message->isBlog() && !message->isSystem() &&
                            !message->isInternal();
        if (counts && message->time()) {
            if (AgentContact* contact = contactList()->findContact(contactId)) {
                contact->setLastMessageTime(message->time());
                setLastChatMessageTimeToCounters(contactId, *message->time());
                contacts().reportContactCopy(kAccountPropContact, *contact);
            }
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
            if (!contact || !holdsMessage(contactId, message))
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
