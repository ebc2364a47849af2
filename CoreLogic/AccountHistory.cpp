// Recent histories and the full archives of one account (AccountHistory.h).
// Stored messages go through the journal (AccountJournal.h); whatever reads
// or changes a contact's files directly settles the journal first.
#include "CoreLogic/AccountHistory.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/StorageFailures.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

using Zorq::AgentChatMessage;
using Zorq::AgentChatMessagesList;
using Zorq::AgentContact;

const QString kHistoryKey = QStringLiteral("history");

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

AccountHistory::AccountHistory(Uses uses) : _uses(std::move(uses)) {}

AccountHistory::~AccountHistory() = default;

// ---- histories ----

AgentChatMessagesList* AccountHistory::getUserChatHistory(const QString& contactId)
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
    if (_uses.isOnline()) {
        ++entry.uses;
        _residentHistories.insert(contactId);
    }

    _uses.openJournal();  // what a previous run left in it reaches the file first
    const QString path = _uses.contactFile(contactId, ".plist");
    const std::optional<Platform::PlistValue> stored = AccountStorage::loadPropertyListObjectFromFile(path);
    if (stored && stored->isDictionary() && stored->toDictionary().value(kHistoryKey).isArray()) {
        loadContactList();
        for (const Platform::PlistValue& message : stored->toDictionary().value(kHistoryKey).toArray())
            insertChatMessageToList(*list, false, message.toDictionary());
    }

    // Trimmed only here, when first loaded; unread messages are never dropped.
    bool changed = false;
    const qsizetype unread = _uses.unreadCount(contactId);
    while (list->count() > _uses.historySize()) {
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

void AccountHistory::releaseUserChatHistory(const QString& contactId)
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

bool AccountHistory::saveChatMessagesHistory(const QString& contactId, const AgentChatMessagesList& messages)
{
    _uses.settleContact(contactId);
    return writeChatMessagesHistory(contactId, messages);
}

QByteArray AccountHistory::loadedHistoryFileBytes(const QString& contactId)
{
    const auto it = _chatHistory.find(contactId);
    return it != _chatHistory.end() && it->second.messages ? historyFileBytes(*it->second.messages) : QByteArray();
}

QByteArray AccountHistory::historyFileBytes(const AgentChatMessagesList& messages)
{
    const qsizetype n = messages.count();
    const qsizetype first = n > _uses.historySize() ? n - _uses.historySize() : 0;
    const AgentContact* self = _uses.selfContact();
    Platform::PlistArray stored;
    for (qsizetype i = first; i < n; ++i) {
        const AgentChatMessage* message = messages.at(i);
        stored.append(message->toDictionary(self));
        for (const AgentChatMessage* child : message->childMessages())
            stored.append(child->toDictionary(self));
    }
    return Platform::Plist::writeBinary(Platform::PlistDictionary{{kHistoryKey, stored}});
}

bool AccountHistory::writeChatMessagesHistory(const QString& contactId, const AgentChatMessagesList& messages)
{
    const QString path = _uses.contactFile(contactId, ".plist");
    if (path.isEmpty())
        return false;
    const QByteArray bytes = historyFileBytes(messages);
    QString error;
    if (bytes.isEmpty() || !Platform::writeWholeFile(path, bytes, &error)) {
        StorageFailures::report(QFileInfo(path).fileName(),
                                bytes.isEmpty() ? QStringLiteral("not serialisable") : error);
        // The fold writes it again.
        _uses.historyDue(contactId);
        return false;
    }
    return true;
}

AgentChatMessage* AccountHistory::insertChatMessageToList(AgentChatMessagesList& list, bool skipIfSystem,
                                                          const Platform::PlistDictionary& stored)
{
    const AgentContact* self = _uses.selfContact();
    auto message = std::make_unique<AgentChatMessage>();
    if (!message->fromDictionary(stored, self))
        return nullptr;
    if (skipIfSystem && (message->isError() || message->isWakeUp() || message->isSystem()))
        return nullptr;

    // The people in a stored message take their current data from the list.
    const Zorq::AgentContactList* list_ = _uses.contactList();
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

void AccountHistory::putChatMessageToList(AgentChatMessagesList& list, std::unique_ptr<AgentChatMessage> message)
{
    if (!message)
        return;
    if (AgentChatMessage* last = list.last(); last && last->canGroupWith(message.get(), _uses.selfContact())) {
        last->addChildMessage(message.release());
        return;
    }
    list.append(message.release());
}

void AccountHistory::deleteRelatedMessagesFrom(AgentChatMessagesList& list, const QString& messageId)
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

AgentChatMessage* AccountHistory::findChatMessageInList(const AgentChatMessagesList& list, const QString& messageId)
{
    const qsizetype index = list.indexOfId(messageId);
    if (index < 0)
        return nullptr;
    AgentChatMessage* top = list.at(index);
    const AgentChatMessagesList& children = top->childMessages();
    const qsizetype child = children.indexOfId(messageId);
    return child >= 0 ? children.at(child) : top;
}

void AccountHistory::clearUserChatHistory(const QString& contactId)
{
    if (contactId.isEmpty())
        return;
    // Nothing the journal still holds may come back after the files are gone.
    _uses.settleContact(contactId);
    for (const char* extension : {".plist", ".zorq"}) {
        const QString path = _uses.contactFile(contactId, extension);
        if (!path.isEmpty() && QFile::exists(path))
            QFile::remove(path);
    }
    AgentChatMessagesList* cached = nullptr;
    if (auto it = _chatHistory.find(contactId); it != _chatHistory.end()) {
        cached = it->second.messages.get();
        cached->clear();
    }
    _uses.historyCleared(cached);
}

bool AccountHistory::holdsMessage(const QString& contactId, const AgentChatMessage* message) const
{
    const auto it = _chatHistory.find(contactId);
    return it != _chatHistory.end() && listHolds(*it->second.messages, message);
}

void AccountHistory::releaseResidentHistories()
{
    for (const QString& contactId : std::exchange(_residentHistories, {}))
        releaseUserChatHistory(contactId);
}

// ---- storing ----

bool AccountHistory::storeMessage(const QString& contactId, const Zorq::AgentChatMessage& message, bool inHistory,
                                  bool inArchive)
{
    if (!inHistory && !inArchive)
        return true;
    const QByteArray record = Platform::Plist::writeBinary(message.toDictionary(_uses.selfContact()));
    if (record.isEmpty())
        return false;
    _uses.store(contactId, record, inHistory, inArchive);
    return true;
}

// ---- full archive ----

bool AccountHistory::addUserChatMessageToArchive(const QString& contactId, const AgentChatMessage& message)
{
    if (_uses.contactFile(contactId, ".zorq").isEmpty())
        return false;
    storeMessage(contactId, message, false, true);
    return true;
}

std::unique_ptr<AgentChatMessagesList> AccountHistory::getUserChatFullArchive(const QString& contactId)
{
    auto result = std::make_unique<AgentChatMessagesList>();
    _uses.settleContact(contactId);
    const QString path = _uses.contactFile(contactId, ".zorq");
    if (path.isEmpty() || !QFile::exists(path))
        return result;
    loadContactList();
    ChatArchive::forEachRecordInFile(path, [&](qint64 offset, QByteArrayView payload) {
        // A deleted record no longer parses and is left out here.
        const Platform::Plist::ReadResult parsed =
            Platform::Plist::read(QByteArray::fromRawData(payload.data(), payload.size()));
        if (!parsed.ok() || !parsed.value.isDictionary())
            return;
        if (AgentChatMessage* message = insertChatMessageToList(*result, true, parsed.value.toDictionary()))
            message->setArchiveOffset(uint64_t(offset));
    });
    return result;
}

bool AccountHistory::removeMessageFromUserChatFullArchiveFile(const QString& contactId, const AgentChatMessage& message)
{
    if (message.archiveOffset() == ~uint64_t(0) || message.archiveOffset() > uint64_t(INT64_MAX))
        return false;
    const QString path = _uses.contactFile(contactId, ".zorq");
    return !path.isEmpty() && ChatArchive::markDeleted(path, qint64(message.archiveOffset()));
}

bool AccountHistory::replaceMessageInUserChatFullArchive(const QString& contactId, const AgentChatMessage& message)
{
    if (!message.time() || !message.contact())
        return false;
    const std::unique_ptr<AgentChatMessagesList> archive = getUserChatFullArchive(contactId);
    const auto isLine = [&](const AgentChatMessage& stored) {
        return stored.time() && stored.contact() && stored.contact()->isSameContact(*message.contact()) &&
               std::abs(stored.time()->timeIntervalSinceReferenceDate() -
                        message.time()->timeIntervalSinceReferenceDate()) < 0.001;
    };
    // The newest first: the line is the latest of its time.
    for (qsizetype i = archive->count() - 1; i >= 0; --i) {
        const AgentChatMessage* group = archive->at(i);
        const AgentChatMessage* found = isLine(*group) ? group : nullptr;
        for (const AgentChatMessage* child : group->childMessages())
            found = isLine(*child) ? child : found;
        if (!found)
            continue;
        return removeMessageFromUserChatFullArchiveFile(contactId, *found) &&
               addUserChatMessageToArchive(contactId, message);
    }
    return false;
}

void AccountHistory::removeMessageFromUserChatFullArchive(const QString& contactId, const AgentChatMessage& message)
{
    _uses.settleContact(contactId);
    for (const AgentChatMessage* child : message.childMessages())
        removeMessageFromUserChatFullArchiveFile(contactId, *child);
    removeMessageFromUserChatFullArchiveFile(contactId, message);

    if (const ChatHistoryLease history(*this, contactId); history) {
        for (qsizetype i = history->count() - 1; i >= 0; --i) {
            const AgentChatMessage* candidate = history->at(i);
            const bool sameSender =
                candidate->contact() && message.contact() && candidate->contact()->isSameContact(*message.contact());
            if (candidate->time() == message.time() && sameSender) {
                delete history->takeAt(i);
                saveChatMessagesHistory(contactId, *history);
                break;
            }
        }
    }
    _uses.messageRemoved(contactId, message);
}
