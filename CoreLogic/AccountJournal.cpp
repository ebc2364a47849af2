// The journal of one account's stored messages, its batches and folds
// (AccountJournal.h).
#include "CoreLogic/AccountJournal.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/ChatJournal.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/StorageFailures.h"

#include "Platform/Plist.h"
#include "Platform/PlistValue.h"

#include <algorithm>
#include <deque>

namespace {

// The history file's one key, as AccountHistory writes it.
const QString kHistoryFileKey = QStringLiteral("history");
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

}  // namespace

AccountJournal::AccountJournal(Uses uses) : _uses(std::move(uses)) {}

AccountJournal::~AccountJournal() = default;

ChatJournal& AccountJournal::journal()
{
    const QString folder = _uses.loginFolder();
    if (_journal && _journal->folder() == folder)
        return *_journal;
    close();
    const ChatJournal::Contents contents = ChatJournal::read(folder);
    const bool applied = applyJournal(folder, contents);
    _journal = std::make_unique<ChatJournal>(folder, contents, applied);
    return *_journal;
}

void AccountJournal::close()
{
    if (!_journal)
        return;
    settle();
    _journal.reset();
    _foldTimer.reset();
    _firstUnfoldedAt.reset();
    // What could not be written stays in the journal's files for the next run.
    _pending.clear();
    _folding.clear();
    for (const QString& contactId : std::exchange(_heldHistories, {}))
        _uses.releaseHistory(contactId);
}

bool AccountJournal::applyJournal(const QString& folder, const ChatJournal::Contents& contents)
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
            history = stored->toDictionary().value(kHistoryFileKey).toArray();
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
                {historyPath, Platform::Plist::writeBinary(Platform::PlistDictionary{{kHistoryFileKey, history}})});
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

void AccountJournal::store(const QString& contactId, const QByteArray& record, bool inHistory, bool inArchive)
{
    journal().add({contactId,
                   uint8_t((inHistory ? ChatJournal::InHistory : 0) | (inArchive ? ChatJournal::InArchive : 0)),
                   record});
    PendingContact& pending = _pending[contactId];
    if (inArchive)
        pending.archive.append(record);
    if (inHistory) {
        pending.historyChanged = true;
        holdForFold(contactId);
    }
    if (!isGroupingMessages())
        commitBatch({});
}

void AccountJournal::historyDue(const QString& contactId)
{
    _pending[contactId].historyChanged = true;
    holdForFold(contactId);
}

bool AccountJournal::isHistoryDue(const QString& contactId) const
{
    const auto it = _pending.find(contactId);
    return it != _pending.end() && it->second.historyChanged;
}

void AccountJournal::beginMessageGroup()
{
    ++_groupDepth;
}

void AccountJournal::endMessageGroup(std::function<void(bool stored)> onStored)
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

void AccountJournal::commitBatch(std::function<void(bool ok, const QString& error)> done)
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

bool AccountJournal::waitForStoredMessages(double seconds)
{
    return !_journal || _journal->waitForCommits(int(seconds * 1000));
}

bool AccountJournal::wasMessageReceived(uint64_t key)
{
    return journal().hasReceivedKey(key);
}

void AccountJournal::noteMessageReceived(uint64_t key)
{
    if (journal().addReceivedKey(key) && !isGroupingMessages())
        commitBatch({});
}

bool AccountJournal::wasLeftOnServer(uint64_t key)
{
    return journal().hasLeftOnServerKey(key);
}

void AccountJournal::noteLeftOnServer(uint64_t key)
{
    if (journal().addLeftOnServerKey(key) && !isGroupingMessages())
        commitBatch({});
}

void AccountJournal::scheduleFold()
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

void AccountJournal::startFold(bool force)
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
            const QByteArray bytes = _uses.historyFileBytes(contactId);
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

void AccountJournal::onFoldDone(const std::vector<std::pair<QString, PendingContact>>& folded, bool ok,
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

void AccountJournal::releaseStorageHold(const QString& contactId)
{
    if (!_heldHistories.contains(contactId) || _folding.count(contactId))
        return;
    if (const auto it = _pending.find(contactId); it != _pending.end() && it->second.historyChanged)
        return;
    _heldHistories.remove(contactId);
    _uses.releaseHistory(contactId);
}

void AccountJournal::holdForFold(const QString& contactId)
{
    // The fold writes the history from the list: it stays loaded until then.
    if (_heldHistories.contains(contactId))
        return;
    _uses.holdHistory(contactId);
    _heldHistories.insert(contactId);
}

bool AccountJournal::settle()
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

void AccountJournal::settleContact(const QString& contactId)
{
    journal();
    if (_pending.count(contactId) || _folding.count(contactId))
        settle();
}

void AccountJournal::open()
{
    journal();
}
