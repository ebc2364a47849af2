/*
 * Turns chat messages and message keys into checksummed records, appends them to numbered segment
 * files and deletes those segments once the contacts' files have taken over. On the calling thread
 * commit() passes the gathered batch to handOver(), which queues it for the committer thread to
 * write and sync. fold() switches to a new segment and queues the file work; the folding thread
 * starts it when the committer has dealt with the batches queued before. Queues, counters and
 * finished results lie in Shared under one mutex. Results travel back as callbacks, run by
 * deliver(). The constructor needs what read() returned.
 */
#include "CoreLogic/ChatJournal.h"

#include "CoreLogic/ChatArchiveFile.h"

#include "Platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace {

// These numbers are stored in the segments, so a value in use has to keep its meaning. A new kind
// needs a new number, which a reader that does not know it skips.
enum RecordKind : uint8_t { kMessage = 1, kKeys = 2, kBatchEnd = 3, kLeftKeys = 4 };
// Four bytes of length and four of checksum. A batch end, whose body is just the kind byte, takes
// 8 + 1 = 9 bytes.
constexpr qsizetype kRecordHeader = 8;
// A fold syncs each of its files up to this many, else the file system once.
constexpr size_t kSyncEachUpTo = 8;

// Reads errno, so it has to run before another call can overwrite the value.
QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

void appendU32(QByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void appendLps(QByteArray& out, const QByteArray& bytes)
{
    appendU32(out, uint32_t(bytes.size()));
    out.append(bytes);
}

// The checksum covers the body, not the length. A damaged length that still fits the file is
// caught because the checksum is then taken over the wrong bytes.
void appendRecord(QByteArray& out, const QByteArray& body)
{
    appendU32(out, uint32_t(body.size()));
    appendU32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    out.append(body);
}

// Closes a batch: a reader takes nothing of a batch whose end it does not
// reach, since a batch torn by a crash was never reported durable.
void appendBatchEnd(QByteArray& out)
{
    appendRecord(out, QByteArray(1, char(kBatchEnd)));
}

// Reads a body's fields; running past the end makes every later read fail.
class BodyReader {
public:
    explicit BodyReader(QByteArrayView bytes) : _bytes(bytes) {}
    bool ok() const { return _ok; }
    uint8_t u8()
    {
        if (!need(1))
            return 0;
        return uint8_t(_bytes[_pos++]);
    }
    uint32_t u32() { return number<uint32_t>(); }
    uint64_t u64() { return number<uint64_t>(); }
    // Returns a copy, so the value does not depend on the segment's bytes staying in memory.
    QByteArray lps()
    {
        const uint32_t n = u32();
        if (!need(n))
            return {};
        const QByteArray v = _bytes.sliced(_pos, n).toByteArray();
        _pos += n;
        return v;
    }

private:
    template <typename T>
    T number()
    {
        if (!need(sizeof(T)))
            return 0;
        const T v = qFromLittleEndian<T>(_bytes.data() + _pos);
        _pos += sizeof(T);
        return v;
    }
    bool need(qsizetype n)
    {
        // Compares with what is left instead of adding n to the position, so a huge length field
        // cannot overflow the sum. Once false, _ok stays false.
        _ok = _ok && n <= _bytes.size() - _pos;
        return _ok;
    }
    QByteArrayView _bytes;
    qsizetype _pos = 0;
    bool _ok = true;
};

// Adds what the whole batches of one segment hold; stops at a torn or
// damaged record.
void readSegment(const QByteArray& bytes, ChatJournal::Contents& contents)
{
    // Records wait in these lists until their batch end is read. An early return drops whatever is
    // still waiting, so contents receives whole batches.
    std::vector<ChatJournal::Message> messages;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> leftKeys;
    qsizetype pos = 0;
    while (bytes.size() - pos >= kRecordHeader) {
        const uint32_t length = qFromLittleEndian<uint32_t>(bytes.constData() + pos);
        const uint32_t sum = qFromLittleEndian<uint32_t>(bytes.constData() + pos + 4);
        // A zero-filled tail reads as length 0 with checksum 0, which is also the CRC-32 of no
        // bytes, so the checksum alone would let it pass. The length is held against what follows
        // the header: with 20 bytes left, 12 fits and 13 does not.
        if (length == 0 || qint64(length) > bytes.size() - pos - kRecordHeader)
            return;
        const QByteArrayView body(bytes.constData() + pos + kRecordHeader, length);
        if (uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(length))) != sum)
            return;
        pos += kRecordHeader + length;
        BodyReader reader(body);
        const uint8_t kind = reader.u8();
        switch (kind) {
        case kMessage: {
            ChatJournal::Message message;
            message.contactId = QString::fromUtf8(reader.lps());
            message.places = reader.u8();
            message.payload = reader.lps();
            // A message with missing fields, no contact or no payload is left out by itself; the
            // rest of its batch still counts.
            if (reader.ok() && !message.contactId.isEmpty() && !message.payload.isEmpty())
                messages.push_back(std::move(message));
            break;
        }
        case kKeys:
        case kLeftKeys: {
            std::vector<uint64_t>& into = kind == kKeys ? keys : leftKeys;
            const uint32_t count = reader.u32();
            // The count is not trusted to match the record: the first read past the end stops the
            // loop, and the keys read until then are kept.
            for (uint32_t i = 0; i < count && reader.ok(); ++i) {
                const uint64_t key = reader.u64();
                if (reader.ok())
                    into.push_back(key);
            }
            break;
        }
        case kBatchEnd:
            std::move(messages.begin(), messages.end(), std::back_inserter(contents.messages));
            contents.keys.insert(contents.keys.end(), keys.begin(), keys.end());
            contents.leftKeys.insert(contents.leftKeys.end(), leftKeys.begin(), leftKeys.end());
            messages.clear();
            keys.clear();
            leftKeys.clear();
            break;
        default:
            break;  // a kind of a later version: skipped
        }
    }
}

// A record of keys of one kind.
void appendKeys(QByteArray& out, uint8_t kind, const auto& keys)
{
    // One kind byte, four bytes of count and eight for each key: three keys make a body of 5 + 24
    // = 29 bytes, 37 with the header. The keys may come as a vector (a batch) or a list (the whole
    // memory), in the order they are to be remembered.
    QByteArray body;
    body.reserve(qsizetype(5 + 8 * keys.size()));
    body.append(char(kind));
    appendU32(body, uint32_t(keys.size()));
    for (uint64_t key : keys) {
        char b[8];
        qToLittleEndian(key, b);
        body.append(b, 8);
    }
    appendRecord(out, body);
}

// Keeps the last occurrence of each key, in order, at most `limit`.
std::vector<uint64_t> lastKeys(const std::vector<uint64_t>& keys, size_t limit)
{
    // Walks from the newest key back, so a repeated key keeps its latest place. With {1, 2, 1, 3}
    // and a limit of 2 it collects 3 and 1, then reverses them to {1, 3}.
    std::vector<uint64_t> kept;
    std::unordered_set<uint64_t> seen;
    for (auto it = keys.rbegin(); it != keys.rend() && kept.size() < limit; ++it) {
        if (seen.insert(*it).second)
            kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Opens the path, syncs it as asked and closes it again.
bool syncPath(const QString& path, int flags, int (*sync)(int), QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    const bool ok = fd >= 0 && sync(fd) == 0;
    // The error text is taken before the close below, which could change errno.
    if (!ok && error)
        *error = systemError();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Makes names created or renamed in the folder durable; syncing a file's own data does not promise
// that its directory entry survives a crash.
bool syncFolder(const QString& folder, QString* error)
{
    return syncPath(folder, O_RDONLY | O_DIRECTORY, ::fsync, error);
}

// At most nine digits, so the number fits an int: 999999999 is below 2147483647.
const QRegularExpression& segmentName()
{
    static const QRegularExpression re(QStringLiteral("^chat-(\\d{1,9})\\.journal$"));
    return re;
}

}  // namespace

// ---- what the workers share with the main thread ----

struct ChatJournal::Shared {
    using Done = std::function<void(bool ok, const QString& error)>;
    using FoldDone = ChatJournal::FoldDone;
    struct Commit {
        // Taken from _handedOver, rising by one for each batch; folds and waits name a batch by
        // it.
        uint64_t sequence = 0;
        QString path;
        QByteArray bytes;
        Done done;
    };
    struct Fold {
        uint64_t after = 0;  // the batch that must be durable first
        std::vector<FileReplacement> replacements;
        std::vector<ArchiveAppend> appends;
        // Deleted after the files are durable; given back to the journal by the fold's callback if
        // that fails.
        QStringList segments;
        FoldDone done;
    };

    // Set before the threads start and left unchanged, so the workers read it without the lock.
    QString folder;
    // Guards the two queues, the flags, `committed` and `ready`. Callbacks run without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Commit> commits;
    std::deque<Fold> folds;
    // The last batch the committer has dealt with, written or not, so that a failed write does not
    // leave a waiter hanging.
    uint64_t committed = 0;
    bool committing = false;
    bool folding = false;
    bool stopping = false;
    std::deque<std::function<void()>> ready;
    // Lives in the thread that built the journal, so calls queued to it run there. Destroying it
    // discards those still pending.
    std::unique_ptr<QObject> receiver;
    std::thread committer;
    std::thread folder_;

    // The worker side of a result: queued for the main thread.
    void post(std::function<void()> result)
    {
        {
            std::lock_guard lock(mutex);
            ready.push_back(std::move(result));
        }
        // One call is queued for each result, but the first to run may deliver several; later ones
        // then find the list empty.
        QMetaObject::invokeMethod(receiver.get(), [this] { deliver(); }, Qt::QueuedConnection);
    }
    void deliver()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex);
                if (ready.empty())
                    return;
                // Taken out under the lock but run after it is released: a callback may call
                // commit() or fold(), which lock the same mutex.
                next = std::move(ready.front());
                ready.pop_front();
            }
            next();
        }
    }

    // Waits (a negative time: for good) until `finished` holds under the
    // lock, then runs the results that came meanwhile; false on time-out.
    template <typename F>
    bool waitUntil(int milliseconds, F finished)
    {
        bool done = true;
        {
            std::unique_lock lock(mutex);
            if (milliseconds < 0)
                changed.wait(lock, finished);
            else
                done = changed.wait_for(lock, std::chrono::milliseconds(milliseconds), finished);
        }
        // The queued calls cannot run while this thread is blocked, so the results are delivered
        // here, after a time-out too.
        deliver();
        return done;
    }

    void runCommitter();
    void runFolder();
};

void ChatJournal::Shared::runCommitter()
{
    int fd = -1;
    QString openPath;
    qint64 size = 0;
    for (;;) {
        std::deque<Commit> taken;
        {
            std::unique_lock lock(mutex);
            // Stopping alone does not end the loop: batches still queued are written first, and
            // the thread leaves when the queue is empty.
            changed.wait(lock, [&] { return stopping || !commits.empty(); });
            if (commits.empty())
                break;
            taken.swap(commits);
            committing = true;
        }
        // Every batch waiting goes out with one write and one sync per segment.
        for (size_t first = 0; first < taken.size();) {
            // Gathers neighbours that go to the same segment. Batches for segments 4, 4 and 5 make
            // two groups, and so two writes and two syncs.
            size_t end = first;
            QByteArray bytes;
            while (end < taken.size() && taken[end].path == taken[first].path)
                bytes += taken[end++].bytes;
            QString error;
            if (bytes.isEmpty()) {
                // Only waited for what went before.
                for (size_t i = first; i < end; ++i) {
                    if (taken[i].done)
                        post([done = std::move(taken[i].done)] { done(true, QString()); });
                }
                first = end;
                continue;
            }
            bool created = false;
            if (openPath != taken[first].path || fd < 0) {
                if (fd >= 0)
                    ::close(fd);
                openPath = taken[first].path;
                // O_APPEND makes each write start at the current end, also after a failed write
                // was cut off. The mode lets no one but the owner read a new file.
                fd = ::open(QFile::encodeName(openPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                created = true;
                struct stat st = {};
                // The length to cut back to when a write fails part way. It grows below only by
                // bytes that were written and synced.
                size = fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_size : 0;
            }
            bool ok = fd >= 0;
            if (!ok)
                error = systemError();
            if (ok && !Platform::writeFully(fd, bytes.constData(), bytes.size())) {
                error = systemError();
                // A torn record would end the segment's reading: cut it off.
                if (::ftruncate(fd, size) != 0) {
                    ::close(fd);
                    fd = -1;
                    openPath.clear();
                }
                ok = false;
            }
            if (ok && ::fdatasync(fd) != 0) {
                error = systemError();
                ok = false;
            }
            // A newly opened segment may be a new name in the folder, which has to be durable
            // before the batch is reported so.
            if (ok && created)
                ok = syncFolder(folder, &error);
            if (ok)
                size += bytes.size();
            // Posted before `committed` advances, so that a waiter released by the new value finds
            // these results ready to deliver. Each batch in the group gets the same outcome.
            for (size_t i = first; i < end; ++i) {
                if (taken[i].done)
                    post([done = std::move(taken[i].done), ok, error] { done(ok, error); });
            }
            first = end;
        }
        {
            std::lock_guard lock(mutex);
            committed = taken.back().sequence;
            committing = false;
        }
        changed.notify_all();
    }
    if (fd >= 0)
        ::close(fd);
}

void ChatJournal::Shared::runFolder()
{
    for (;;) {
        Fold fold;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !folds.empty(); });
            if (folds.empty())
                break;
            fold = std::move(folds.front());
            folds.pop_front();
            // Set under the same lock as the removal from the queue, so waitForFolds() cannot see
            // an empty queue while this fold has yet to run.
            folding = true;
            // Needs no check for stopping: the batch was queued before the fold, and the committer
            // empties its queue before it ends.
            changed.wait(lock, [&] { return committed >= fold.after; });
        }
        QString error;
        size_t appended = 0;
        const bool ok = writeDurably(folder, fold.replacements, fold.appends, &error, &appended);
        // The segments go last. If the run ends before they are gone, the next start reads them
        // again, and the owner has to cope with messages it already applied.
        if (ok) {
            for (const QString& segment : fold.segments)
                QFile::remove(segment);
        }
        if (fold.done)
            post([done = std::move(fold.done), ok, error, appended] { done(ok, error, appended); });
        {
            std::lock_guard lock(mutex);
            folding = false;
        }
        changed.notify_all();
    }
}

// ---- reading ----

ChatJournal::Contents ChatJournal::read(const QString& folder)
{
    Contents contents;
    // Ordered by number, not by name: as text, chat-10 would come before chat-9, and older keys
    // would then count as newer.
    std::map<int, QString> segments;
    const QStringList names = QDir(folder).entryList({QStringLiteral("chat-*.journal")}, QDir::Files);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = segmentName().match(name);
        if (m.hasMatch())
            segments.emplace(m.captured(1).toInt(), folder + u'/' + name);
    }
    for (const auto& [number, path] : segments) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            readSegment(file.readAll(), contents);
        contents.segments.append(path);
        // Ends as the highest number found. After segments 3 and 7 the journal goes on with 8, so
        // new batches are not appended behind an old segment's possibly torn tail.
        contents.lastSegmentNumber = number;
    }
    contents.keys = lastKeys(contents.keys, kRememberedKeys);
    contents.leftKeys = lastKeys(contents.leftKeys, kRememberedLeftKeys);
    return contents;
}

// ---- life ----

ChatJournal::ChatJournal(const QString& folder, const Contents& contents, bool applied)
    : _folder(folder),
      _received(kKeys, kRememberedKeys),
      _leftOnServer(kLeftKeys, kRememberedLeftKeys),
      _segment(contents.lastSegmentNumber + 1),
      _shared(std::make_shared<Shared>())
{
    _shared->folder = folder;
    _shared->receiver = std::make_unique<QObject>();
    // Oldest first, so that the newest key also ends up newest in the memory.
    for (uint64_t key : contents.keys)
        _received.remember(key);
    for (uint64_t key : contents.leftKeys)
        _leftOnServer.remember(key);
    // Started after the folder and receiver are set. The raw pointer holds because the destructor
    // joins both threads before Shared can go.
    _shared->committer = std::thread([s = _shared.get()] { s->runCommitter(); });
    _shared->folder_ = std::thread([s = _shared.get()] { s->runFolder(); });
    if (contents.segments.isEmpty() || !applied)
        return;
    // The keys must outlive the segments they came from.
    bool written = false;
    // No messages, just a new segment with the remembered keys. The callback may refer to the
    // local `written` because the wait below runs it before this block ends.
    handOver(QByteArray(), [&written](bool ok, const QString&) { written = ok; }, true);
    waitForCommits(-1);
    if (written) {
        for (const QString& segment : contents.segments)
            QFile::remove(segment);
    } else {
        // handOver() has already listed the new segment, so the old ones go in front to keep the
        // list oldest first.
        _unfoldedSegments = contents.segments + _unfoldedSegments;
    }
}

ChatJournal::~ChatJournal()
{
    {
        // Changed under the lock so that a worker about to wait cannot miss it. Callbacks not
        // delivered by now are dropped; call waitForCommits() or waitForFolds() first if they
        // matter.
        std::lock_guard lock(_shared->mutex);
        _shared->stopping = true;
    }
    _shared->changed.notify_all();
    _shared->committer.join();
    _shared->folder_.join();
}

QString ChatJournal::segmentPath(int number) const
{
    return _folder + QStringLiteral("/chat-%1.journal").arg(number);
}

// ---- batches ----

bool ChatJournal::KeyMemory::remember(uint64_t key)
{
    if (const auto known = _keys.find(key); known != _keys.end()) {
        // Moving the list node keeps the iterator stored in _keys valid.
        _order.splice(_order.end(), _order, known->second);
        return false;
    }
    _keys.emplace(key, _order.insert(_order.end(), key));
    if (_order.size() > _limit) {
        // Erased from the map first, while the front still holds the key. With a limit of 4096,
        // the 4097th different key pushes out the oldest.
        _keys.erase(_order.front());
        _order.pop_front();
    }
    return true;
}

bool ChatJournal::KeyMemory::add(uint64_t key)
{
    const bool added = remember(key);
    // Known keys are recorded too: their later place in the journal is what makes lastKeys() treat
    // them as new after a restart.
    _batch.push_back(key);
    _batchHasNew = _batchHasNew || added;
    return added;
}

void ChatJournal::KeyMemory::appendRemembered(QByteArray& out) const
{
    appendKeys(out, _kind, _order);
}

void ChatJournal::KeyMemory::appendBatch(QByteArray& out, bool written)
{
    // Without a write the batch's keys stay here and go with a later one.
    if (_batch.empty() || !written)
        return;
    appendKeys(out, _kind, _batch);
    _batch.clear();
    _batchHasNew = false;
}

// Returns the records without a batch end; the caller has to close them.
QByteArray ChatJournal::keysRecord() const
{
    QByteArray records;
    _received.appendRemembered(records);
    if (!_leftOnServer.empty())
        _leftOnServer.appendRemembered(records);
    return records;
}

void ChatJournal::add(const Message& message)
{
    QByteArray body;
    const QByteArray id = message.contactId.toUtf8();
    body.reserve(1 + 4 + id.size() + 1 + 4 + message.payload.size());
    body.append(char(kMessage));
    appendLps(body, id);
    body.append(char(message.places));
    appendLps(body, message.payload);
    appendRecord(_batch, body);
}

bool ChatJournal::addReceivedKey(uint64_t key)
{
    return _received.add(key);
}

bool ChatJournal::hasReceivedKey(uint64_t key) const
{
    return _received.has(key);
}

bool ChatJournal::addLeftOnServerKey(uint64_t key)
{
    return _leftOnServer.add(key);
}

bool ChatJournal::hasLeftOnServerKey(uint64_t key) const
{
    return _leftOnServer.has(key);
}

void ChatJournal::commit(std::function<void(bool ok, const QString& error)> done)
{
    // Keys seen again go with a batch that is written anyway, never alone.
    const bool written = !_batch.isEmpty() || _received.batchHasNew() || _leftOnServer.batchHasNew();
    // `written` is settled before this call, as the keys appended here make _batch non-empty. If
    // one known key is all there is, it is false and nothing is added.
    _received.appendBatch(_batch, written);
    _leftOnServer.appendBatch(_batch, written);
    if (_batch.isEmpty() && _retry.isEmpty()) {
        bool idle = false;
        {
            std::lock_guard lock(_shared->mutex);
            idle = _shared->committed >= _handedOver;
        }
        if (idle) {
            if (done)
                done(true, QString());
            return;
        }
    }
    // May be empty: the callback then waits its turn behind the batches in flight, or failed
    // batches are sent again.
    handOver(std::exchange(_batch, QByteArray()), std::move(done));
}

void ChatJournal::handOver(QByteArray bytes, std::function<void(bool ok, const QString& error)> done,
                           bool beginSegment)
{
    // A batch that could not be written goes again with the next one: its
    // messages stay stored and known, only later than it was meant.
    if (!bytes.isEmpty())
        appendBatchEnd(bytes);
    // Failed batches go first to keep their order and already carry their ends. A new segment thus
    // reads: remembered keys, end, failed batches, new records, end.
    bytes.prepend(std::exchange(_retry, QByteArray()));
    if (!_segmentBegun && (!bytes.isEmpty() || beginSegment)) {
        // A segment begins with the keys remembered so far, a batch of their own.
        QByteArray keys = keysRecord();
        appendBatchEnd(keys);
        bytes.prepend(keys);
        _segmentBegun = true;
        _unfoldedSegments.append(segmentPath(_segment));
    }
    _unfoldedBytes += bytes.size();
    // Runs on the main thread, so _retry needs no lock. The bytes kept include the segment's
    // opening keys if they were part of the failed write.
    done = [this, bytes, done = std::move(done)](bool ok, const QString& error) {
        if (!ok)
            _retry += bytes;
        if (done)
            done(ok, error);
    };
    {
        std::lock_guard lock(_shared->mutex);
        _shared->commits.push_back({++_handedOver, segmentPath(_segment), std::move(bytes), std::move(done)});
    }
    _shared->changed.notify_all();
}

bool ChatJournal::waitForCommits(int milliseconds)
{
    const uint64_t handedOver = _handedOver;
    return _shared->waitUntil(milliseconds, [&] { return _shared->committed >= handedOver; });
}

// ---- folding ----

void ChatJournal::fold(std::vector<FileReplacement> replacements, std::vector<ArchiveAppend> appends,
                       FoldDone done)
{
    Shared::Fold fold;
    fold.replacements = std::move(replacements);
    fold.appends = std::move(appends);
    // Emptied before handOver() below lists the new segment, which therefore belongs to the next
    // fold.
    fold.segments = std::exchange(_unfoldedSegments, {});
    // Batches from now on go to a new segment, which the next fold covers.
    if (_segmentBegun) {
        ++_segment;
        _segmentBegun = false;
    }
    _unfoldedBytes = 0;
    // The keys must outlive the segments the fold deletes: the new segment
    // begins with them at once, durable before those go.
    if ((!_received.empty() || !_leftOnServer.empty()) && !fold.segments.isEmpty())
        handOver(QByteArray(), {}, true);
    // Read after the handover above, so it covers the keys batch. If batch 9 was the last and the
    // keys went out as 10, the fold waits for 10 before it can delete anything.
    fold.after = _handedOver;
    fold.done = [this, segments = fold.segments, done = std::move(done)](bool ok, const QString& error,
                                                                         size_t appended) {
        // Put in front, as these segments are older than those begun since.
        if (!ok)
            _unfoldedSegments = segments + _unfoldedSegments;
        if (done)
            done(ok, error, appended);
    };
    {
        std::lock_guard lock(_shared->mutex);
        _shared->folds.push_back(std::move(fold));
    }
    _shared->changed.notify_all();
}

bool ChatJournal::waitForFolds(int milliseconds)
{
    return _shared->waitUntil(milliseconds, [&] { return _shared->folds.empty() && !_shared->folding; });
}

bool ChatJournal::writeDurably(const QString& folder, const std::vector<FileReplacement>& replacements,
                               const std::vector<ArchiveAppend>& appends, QString* error, size_t* appended)
{
    if (appended)
        *appended = 0;
    // Replacements are prepared before any append, so a failure there leaves the archives
    // untouched. Their new content takes its final name after the sync further down.
    std::vector<Platform::PreparedFile> prepared;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        for (Platform::PreparedFile& file : prepared)
            Platform::discardPreparedFile(file);
        return false;
    };
    QString why;
    for (const FileReplacement& replacement : replacements) {
        Platform::PreparedFile file;
        if (!Platform::prepareWholeFile(replacement.path, replacement.bytes, &file, &why))
            return fail(QFileInfo(replacement.path).fileName() + QStringLiteral(": ") + why);
        prepared.push_back(file);
    }
    for (const ArchiveAppend& append : appends) {
        if (!ChatArchive::appendRecords(append.path, append.payloads, &why))
            return fail(QFileInfo(append.path).fileName() + QStringLiteral(": ") + why);
        if (appended)
            ++*appended;
    }
    // Three replacements and five appends are synced one by one; a ninth file switches to a single
    // syncfs. That covers the file system the folder is on, so the paths have to be on it too.
    if (prepared.size() + appends.size() <= kSyncEachUpTo) {
        for (const Platform::PreparedFile& file : prepared) {
            if (::fdatasync(file.fd) != 0)
                return fail(systemError());
        }
        for (const ArchiveAppend& append : appends) {
            if (!syncPath(append.path, O_RDONLY, ::fdatasync, &why))
                return fail(why);
        }
    } else if (!syncPath(folder, O_RDONLY | O_DIRECTORY, ::syncfs, &why)) {
        return fail(why);
    }
    // Comes after the sync, so that a name does not point to content a crash could still lose. The
    // folder sync that follows makes the new names last.
    for (Platform::PreparedFile& file : prepared) {
        if (!Platform::commitPreparedFile(file, &why))
            return fail(QFileInfo(file.path).fileName() + QStringLiteral(": ") + why);
    }
    if ((!prepared.empty() || !appends.empty()) && !syncFolder(folder, &why))
        return fail(why);
    return true;
}
