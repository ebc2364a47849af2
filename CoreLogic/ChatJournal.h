#pragma once
// The journal of one login folder: every chat message an account stores goes
// here first, and a batch of messages is durable after one forced sync of the
// journal, however many contacts it touches. The contacts' recent histories
// and archives are brought up to date later, many batches at a time and off
// the main thread (fold), behind one sync for all their files; only then are
// the journal segments those batches went to deleted. What a run that ended
// early left in the journal is read back at the next start (read) and applied
// again by the owner, which keeps each message once.
//
// It also remembers the keys of the last messages received (a digest the
// protocol client makes of each), so that a message the server delivers again
// after a crash is recognised, and apart from them, each bounded on its own,
// the keys of the messages the client leaves on the server (no sender it could
// store them under), so that those pass unnoticed at later sign-ins and no
// number of them can push a stored message's key out. A key seen again becomes
// the newest of its kind: one the server keeps offering is not forgotten while
// it comes. Seeing it costs no write of its own; it goes with the next batch
// that is written anyway.
//
// Files: segments "chat-<n>.journal" in the folder, oldest (smallest n) first.
// A segment is a run of records
//   u32 LE body length | u32 LE CRC-32 of the body | body
// and a body is a kind byte, then
//   1 (a message): LPS contact id (UTF-8), u8 places (1 history, 2 archive),
//     LPS payload (the message as a binary property list)
//   2 (received keys): u32 count, count x u64 LE
//   3 (end of a batch): nothing more
//   4 (keys of messages left on the server): as 2
// (LPS: u32 LE length, then the bytes). Every segment starts with the keys
// remembered when it was begun, a batch of their own (kind 4 only when there
// are such keys). Reading a segment stops
// at the first record whose length or checksum does not hold (a torn tail),
// and a batch counts only with its end: a batch a crash cut short was never
// reported durable, so its messages are delivered again.
//
// Main thread only, but for the two worker threads it owns (one commits
// batches, one folds); their results come back to the main thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

struct ChatJournalContents;

class ChatJournal final {
public:
    enum Place : uint8_t { InHistory = 1, InArchive = 2 };
    struct Message {
        QString contactId;
        uint8_t places = InHistory | InArchive;
        QByteArray payload;
    };
    using Contents = ChatJournalContents;
    static Contents read(const QString& folder);

    // Files a fold brings up to date.
    struct FileReplacement {
        QString path;
        QByteArray bytes;
    };
    struct ArchiveAppend {
        QString path;
        QList<QByteArray> payloads;
    };

    static constexpr size_t kRememberedKeys = 4096;
    static constexpr size_t kRememberedLeftKeys = 16384;

    // Continues after the segments `contents` came from. When the owner has
    // applied them to the files, a new segment with the remembered keys is
    // written and synced and they are deleted; otherwise they stay for the
    // next run.
    ChatJournal(const QString& folder, const Contents& contents, bool applied);
    // Waits for the workers to finish what they were given.
    ~ChatJournal();
    ChatJournal(const ChatJournal&) = delete;
    ChatJournal& operator=(const ChatJournal&) = delete;

    const QString& folder() const { return _folder; }

    // ---- the batch being gathered ----
    void add(const Message& message);
    // Keys are remembered at once and written with the batch; true for a key
    // not remembered before.
    bool addReceivedKey(uint64_t key);
    bool hasReceivedKey(uint64_t key) const;
    // The same for the messages left on the server.
    bool addLeftOnServerKey(uint64_t key);
    bool hasLeftOnServerKey(uint64_t key) const;
    // Hands the batch to the writer. `done` runs on the main thread once the
    // batch and every one before it is durable (true) or could not be
    // written (false, `error` says why; the batch then goes again with the
    // next one); at once for an empty batch when none is in flight.
    void commit(std::function<void(bool ok, const QString& error)> done = {});
    // Waits until every batch handed over is done and runs their callbacks;
    // false when the time ran out.
    bool waitForCommits(int milliseconds);
    // Bytes written to segments not folded yet.
    qint64 unfoldedBytes() const { return _unfoldedBytes; }

    // ---- folding ----
    // Writes the files once every batch committed so far is durable, syncs
    // them, and then deletes the segments those batches went to; later
    // batches go to a new segment. `done` runs on the main thread with the
    // number of appends made (in order; after a failure the later ones were
    // not); after a failure the segments stay, and the next fold that
    // succeeds deletes them.
    using FoldDone = std::function<void(bool ok, const QString& error, size_t appended)>;
    void fold(std::vector<FileReplacement> replacements, std::vector<ArchiveAppend> appends, FoldDone done);
    bool waitForFolds(int milliseconds);

    // Writes `bytes` as whole files and appends `payloads` to archives with
    // one barrier: each file synced when there are few, else the whole file
    // system; then renames and syncs the folder. On the calling thread.
    static bool writeDurably(const QString& folder, const std::vector<FileReplacement>& replacements,
                             const std::vector<ArchiveAppend>& appends, QString* error, size_t* appended = nullptr);

private:
    struct Shared;
    // The last keys of one kind, at most `limit`, and those the open batch
    // saw (new or seen again).
    class KeyMemory {
    public:
        KeyMemory(uint8_t recordKind, size_t limit) : _kind(recordKind), _limit(limit) {}
        // False (the key made the newest) when it was remembered already.
        bool remember(uint64_t key);
        bool add(uint64_t key);
        bool has(uint64_t key) const { return _keys.count(key) != 0; }
        bool empty() const { return _order.empty(); }
        bool batchHasNew() const { return _batchHasNew; }
        // The record of every key remembered; that of the batch's keys
        // (then forgotten) when the batch is `written` anyway.
        void appendRemembered(QByteArray& out) const;
        void appendBatch(QByteArray& out, bool written);

    private:
        uint8_t _kind;
        size_t _limit;
        std::list<uint64_t> _order;  // oldest first
        std::unordered_map<uint64_t, std::list<uint64_t>::iterator> _keys;
        std::vector<uint64_t> _batch;  // in the order seen
        bool _batchHasNew = false;
    };
    QString segmentPath(int number) const;
    QByteArray keysRecord() const;
    void handOver(QByteArray bytes, std::function<void(bool ok, const QString& error)> done,
                  bool beginSegment = false);

    QString _folder;
    QByteArray _batch;
    KeyMemory _received;
    KeyMemory _leftOnServer;
    QByteArray _retry;  // batches whose write failed, in order
    qint64 _unfoldedBytes = 0;
    uint64_t _handedOver = 0;  // sequence number of the last batch handed over
    int _segment = 0;          // where batches go now
    bool _segmentBegun = false;
    QStringList _unfoldedSegments;
    std::shared_ptr<Shared> _shared;
};

// What the segments in a folder hold, oldest first.
struct ChatJournalContents {
    std::vector<ChatJournal::Message> messages;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> leftKeys;
    QStringList segments;  // paths
    int lastSegmentNumber = 0;
};
