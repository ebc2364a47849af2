// Recent histories, the journal and its folds, and the full archives of one
// account (AccountHistory.h). Stored messages go to the login folder's
// journal in a batch (one sync per batch); the contacts' history and archive
// files are brought up to date in folds, after a second without new batches,
// at the latest ten seconds after the first one, or when the journal has
// grown large. Whatever reads or changes a contact's files directly settles
// first.
#include "CoreLogic/AccountHistory.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/ChatJournal.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/StorageFailures.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <deque>

namespace {

using Zorq::AgentChatMessage;
using Zorq::AgentChatMessagesList;
using Zorq::AgentContact;

const QString kHistoryKey = QStringLiteral("history");
constexpr double kFoldIdleSeconds = 1.0;
constexpr double kFoldLatestSeconds = 10.0;
constexpr qint64 kFoldBytes = 8 << 20;
constexpr int kSettleMilliseconds = 30000;

// The last `limit` record payloads of an archive file.
QSet<QByteArray> archiveTail(const QString& path, size_t limit)
{
    std::deque<QByteArray> tail;
    ChatArchive::forEachRecordInFile(path, [&](qint64, QByteArrayView payload) {
        tail.push_back(payload.toByteArray());
        if (tail.size() > limit)
            tail.pop_front();
    });
    return QSet<QByteArray>(tail.begin(), tail.end());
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

    journal();  // what a previous run left in it reaches the file first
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
    settleContact(contactId);
    return writeChatMessagesHistory(contactId, messages);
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
        StorageFailures::report(QFileInfo(path).fileName(), bytes.isEmpty() ? QStringLiteral("not serialisable") : error);
        // The fold writes it again.
        _pending[contactId].historyChanged = true;
        holdForFold(contactId);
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
    settleContact(contactId);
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

// ---- the journal ----

ChatJournal& AccountHistory::journal()
{
    const QString folder = _uses.loginFolder();
    if (_journal && _journal->folder() == folder)
        return *_journal;
    closeJournal();
    const ChatJournal::Contents contents = ChatJournal::read(folder);
    const bool applied = applyJournal(folder, contents);
    _journal = std::make_unique<ChatJournal>(folder, contents, applied);
    return *_journal;
}

void AccountHistory::closeJournal()
{
    if (!_journal)
        return;
    settleStorage();
    _journal.reset();
    _foldTimer.reset();
    _firstUnfoldedAt.reset();
    // What could not be written stays in the journal's files for the next run.
    _pending.clear();
    _folding.clear();
    for (const QString& contactId : std::exchange(_heldHistories, {}))
        releaseUserChatHistory(contactId);
}

bool AccountHistory::applyJournal(const QString& folder, const ChatJournal::Contents& contents)
{
    if (contents.messages.empty())
        return true;
    // Per contact, in order.
    std::map<QString, std::vector<const ChatJournal::Message*>> byContact;
    for (const ChatJournal::Message& message : contents.messages)
        byContact[message.contactId].push_back(&message);

    std::vector<ChatJournal::FileReplacement> replacements;
    std::vector<ChatJournal::ArchiveAppend> appends;
    int added = 0;
    for (const auto& [contactId, messages] : byContact) {
        const QString historyPath = _uses.contactFile(contactId, ".plist");
        const QString archivePath = _uses.contactFile(contactId, ".zorq");
        if (historyPath.isEmpty())
            continue;
        // A message the file already has (a fold ran before the end) is not added again.
        const std::optional<Platform::PlistValue> stored = AccountStorage::loadPropertyListObjectFromFile(historyPath);
        Platform::PlistArray history;
        if (stored && stored->isDictionary())
            history = stored->toDictionary().value(kHistoryKey).toArray();
        bool historyChanged = false;
        QSet<QByteArray> archived = archiveTail(archivePath, messages.size() + 64);
        QList<QByteArray> missing;
        for (const ChatJournal::Message* message : messages) {
            // A batch whose sync failed went again: it may be in the journal twice.
            if ((message->places & ChatJournal::InArchive) && !archived.contains(message->payload)) {
                missing.append(message->payload);
                archived.insert(message->payload);
            }
            if (!(message->places & ChatJournal::InHistory))
                continue;
            const Platform::Plist::ReadResult entry = Platform::Plist::read(message->payload);
            if (!entry.ok() || !entry.value.isDictionary())
                continue;
            if (std::find(history.begin(), history.end(), entry.value) == history.end()) {
                history.append(entry.value);
                historyChanged = true;
                ++added;
            }
        }
        if (historyChanged) {
            replacements.push_back(
                {historyPath, Platform::Plist::writeBinary(Platform::PlistDictionary{{kHistoryKey, history}})});
        }
        if (!missing.isEmpty())
            appends.push_back({archivePath, missing});
        added += int(missing.size());
    }
    QString error;
    if (!ChatJournal::writeDurably(folder, replacements, appends, &error)) {
        StorageFailures::report(QStringLiteral("chat journal"), error);
        return false;
    }
    if (added > 0)
        WriteToLog(QStringLiteral("stored %1 entries the last run left in its journal").arg(added));
    return true;
}

// ---- batches ----

bool AccountHistory::storeMessage(const QString& contactId, const Zorq::AgentChatMessage& message, bool inHistory,
                                  bool inArchive)
{
    if (!inHistory && !inArchive)
        return true;
    const QByteArray payload = Platform::Plist::writeBinary(message.toDictionary(_uses.selfContact()));
    if (payload.isEmpty())
        return false;
    ChatJournal& log = journal();
    log.add({contactId, uint8_t((inHistory ? ChatJournal::InHistory : 0) | (inArchive ? ChatJournal::InArchive : 0)),
             payload});
    PendingContact& pending = _pending[contactId];
    if (inArchive)
        pending.archive.append(payload);
    if (inHistory) {
        pending.historyChanged = true;
        holdForFold(contactId);
    }
    if (!isGroupingMessages())
        commitBatch({});
    return true;
}

void AccountHistory::beginMessageGroup()
{
    ++_groupDepth;
}

void AccountHistory::endMessageGroup(std::function<void(bool stored)> onStored)
{
    if (onStored)
        _groupCallbacks.push_back(std::move(onStored));
    if (_groupDepth == 0 || --_groupDepth > 0)
        return;
    std::vector<std::function<void(bool)>> callbacks = std::move(_groupCallbacks);
    _groupCallbacks.clear();
    commitBatch([callbacks = std::move(callbacks)](bool ok, const QString&) {
        for (const auto& callback : callbacks)
            callback(ok);
    });
}

void AccountHistory::commitBatch(std::function<void(bool ok, const QString& error)> done)
{
    if (!_journal) {
        if (done)
            done(true, QString());
        return;
    }
    _journal->commit([done = std::move(done)](bool ok, const QString& error) {
        if (!ok)
            StorageFailures::report(QStringLiteral("chat journal"), error);
        if (done)
            done(ok, error);
    });
    scheduleFold();
}

bool AccountHistory::waitForStoredMessages(double seconds)
{
    return !_journal || _journal->waitForCommits(int(seconds * 1000));
}

bool AccountHistory::wasMessageReceived(uint64_t key)
{
    return journal().hasReceivedKey(key);
}

void AccountHistory::noteMessageReceived(uint64_t key)
{
    if (journal().addReceivedKey(key) && !isGroupingMessages())
        commitBatch({});
}

bool AccountHistory::wasLeftOnServer(uint64_t key)
{
    return journal().hasLeftOnServerKey(key);
}

void AccountHistory::noteLeftOnServer(uint64_t key)
{
    if (journal().addLeftOnServerKey(key) && !isGroupingMessages())
        commitBatch({});
}

// ---- folds ----

void AccountHistory::scheduleFold()
{
    if (_pending.empty())
        return;
    const Platform::Date now = CoreClock::current().now();
    if (!_firstUnfoldedAt)
        _firstUnfoldedAt = now;
    if (_journal->unfoldedBytes() >= kFoldBytes || now.timeIntervalSince(*_firstUnfoldedAt) >= kFoldLatestSeconds) {
        startFold();
        return;
    }
    _foldTimer = CoreClock::current().schedule(kFoldIdleSeconds, false, [this] { startFold(); });
}

void AccountHistory::startFold(bool force)
{
    _foldTimer.reset();
    if (!_journal || _pending.empty())
        return;
    // A group's messages are not durable yet: the fold waits for its end.
    if (isGroupingMessages() && !force) {
        _foldTimer = CoreClock::current().schedule(kFoldIdleSeconds, false, [this] { startFold(); });
        return;
    }
    _firstUnfoldedAt.reset();
    std::vector<ChatJournal::FileReplacement> replacements;
    std::vector<ChatJournal::ArchiveAppend> appends;
    std::vector<std::pair<QString, PendingContact>> folded;
    for (auto& [contactId, pending] : _pending) {
        if (pending.historyChanged) {
            const auto it = _chatHistory.find(contactId);
            const QByteArray bytes =
                it != _chatHistory.end() && it->second.messages ? historyFileBytes(*it->second.messages) : QByteArray();
            if (!bytes.isEmpty())
                replacements.push_back({_uses.contactFile(contactId, ".plist"), bytes});
        }
        if (!pending.archive.isEmpty())
            appends.push_back({_uses.contactFile(contactId, ".zorq"), pending.archive});
        ++_folding[contactId];
        folded.emplace_back(contactId, std::move(pending));
    }
    _pending.clear();
    _journal->fold(std::move(replacements), std::move(appends),
                   [this, folded = std::move(folded)](bool ok, const QString& error, size_t appended) {
                       onFoldDone(folded, ok, error, appended);
                   });
}

void AccountHistory::onFoldDone(const std::vector<std::pair<QString, PendingContact>>& folded, bool ok,
                                const QString& error, size_t appended)
{
    size_t archive = 0;
    for (const auto& [contactId, done] : folded) {
        const bool archived = !done.archive.isEmpty() && archive++ < appended;
        if (!ok) {
            // Tried again by the next fold, before what came since.
            PendingContact& again = _pending[contactId];
            again.historyChanged = again.historyChanged || done.historyChanged;
            if (!done.archive.isEmpty() && !archived)
                again.archive = done.archive + again.archive;
        }
        if (const auto it = _folding.find(contactId); it != _folding.end() && --it->second <= 0)
            _folding.erase(it);
        releaseStorageHold(contactId);
    }
    if (!ok) {
        _foldFailed = true;
        StorageFailures::report(QStringLiteral("chat files"), error);
    }
}

void AccountHistory::releaseStorageHold(const QString& contactId)
{
    if (!_heldHistories.contains(contactId) || _folding.count(contactId))
        return;
    if (const auto it = _pending.find(contactId); it != _pending.end() && it->second.historyChanged)
        return;
    _heldHistories.remove(contactId);
    releaseUserChatHistory(contactId);
}

void AccountHistory::holdForFold(const QString& contactId)
{
    // The fold writes the history from the list: it stays loaded until then.
    if (_heldHistories.contains(contactId))
        return;
    getUserChatHistory(contactId);
    _heldHistories.insert(contactId);
}

bool AccountHistory::settleStorage()
{
    if (!_journal)
        return true;
    // What an open group stored so far becomes a batch of its own; the
    // group's end still reports when all of it is durable.
    if (isGroupingMessages())
        _journal->commit();
    bool ok = _journal->waitForCommits(kSettleMilliseconds);
    _foldFailed = false;
    startFold(true);
    ok = _journal->waitForFolds(kSettleMilliseconds) && ok;
    return ok && !_foldFailed && _pending.empty();
}

void AccountHistory::settleContact(const QString& contactId)
{
    journal();
    if (_pending.count(contactId) || _folding.count(contactId))
        settleStorage();
}

void AccountHistory::openJournal()
{
    journal();
}

void AccountHistory::releaseResidentHistories()
{
    for (const QString& contactId : std::exchange(_residentHistories, {}))
        releaseUserChatHistory(contactId);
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
    settleContact(contactId);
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
    settleContact(contactId);
    for (const AgentChatMessage* child : message.childMessages())
        removeMessageFromUserChatFullArchiveFile(contactId, *child);
    removeMessageFromUserChatFullArchiveFile(contactId, message);

    if (const ChatHistoryLease history(*this, contactId); history) {
        for (qsizetype i = history->count() - 1; i >= 0; --i) {
            const AgentChatMessage* candidate = history->at(i);
            const bool sameSender = candidate->contact() && message.contact() &&
                                    candidate->contact()->isSameContact(*message.contact());
            if (candidate->time() == message.time() && sameSender) {
                delete history->takeAt(i);
                saveChatMessagesHistory(contactId, *history);
                break;
            }
        }
    }
    _uses.messageRemoved(contactId, message);
}
