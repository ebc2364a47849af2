#pragma once
// The journal of one account's stored messages (ChatJournal.h) with its
// batches and folds: a stored message's record goes to the login folder's
// journal in a batch (one sync per batch, a message group making one batch
// however many contacts it touches); the contacts' history and archive files
// are brought up to date in folds, after a second without new batches, at the
// latest ten seconds after the first one, or when the journal has grown
// large. It also keeps the digests of received messages and of those left on
// the server across runs.
//
// Handed (Uses): the login folder, the paths of a contact's files, the bytes
// of a contact's history file as its loaded history stands, and the hold and
// release of a loaded history (kept loaded until a fold has written it).
// Main thread only.
#include "Platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ChatJournal;
class CoreTimer;
struct ChatJournalContents;

class AccountJournal final {
public:
    struct Uses {
        // The folder of the current login (made when missing), where the journal lives.
        std::function<QString()> loginFolder;
        // A contact's file with the extension (".plist", ".zorq"); empty when the id names no file.
        std::function<QString(const QString& contactId, const char* extension)> contactFile;
        // The contact's history file as its loaded history stands; empty when none is loaded.
        std::function<QByteArray(const QString& contactId)> historyFileBytes;
        // One use of the contact's loaded history (loading it), and its release.
        std::function<void(const QString& contactId)> holdHistory;
        std::function<void(const QString& contactId)> releaseHistory;
    };

    explicit AccountJournal(Uses uses);
    ~AccountJournal();
    AccountJournal(const AccountJournal&) = delete;
    AccountJournal& operator=(const AccountJournal&) = delete;

    // Puts a message's record into the open batch (or a batch of its own),
    // for the history, the archive or both.
    void store(const QString& contactId, const QByteArray& record, bool inHistory, bool inArchive);
    // The contact's history file is due (its direct write failed): the next
    // fold writes it from the loaded history.
    void historyDue(const QString& contactId);
    // Whether the contact's history file is still to be written by a fold.
    bool isHistoryDue(const QString& contactId) const;
    // Groups nest; the outermost end hands the batch over, and `onStored` (of
    // any level) runs on the main thread once it is durable (true) or could
    // not be written (false).
    void beginMessageGroup();
    void endMessageGroup(std::function<void(bool stored)> onStored = {});
    bool isGroupingMessages() const { return _groupDepth > 0; }
    // Waits at most `seconds` until every batch handed over is durable and
    // its callbacks ran; false when time ran out.
    bool waitForStoredMessages(double seconds);
    bool wasMessageReceived(uint64_t key);
    void noteMessageReceived(uint64_t key);
    bool wasLeftOnServer(uint64_t key);
    void noteLeftOnServer(uint64_t key);
    // Opens the login folder's journal now (again after a login change):
    // what a run that ended early left in it reaches the files.
    void open();
    // Everything handed over durable and folded into the files; false when
    // something could not be written.
    bool settle();
    // Settles when the contact has messages not in its files yet, before
    // its files are read or changed directly.
    void settleContact(const QString& contactId);
    // Settles, then lets the journal go (a login change, the end).
    void close();

private:
    // What was stored for a contact since the last fold.
    struct PendingContact {
        bool historyChanged = false;
        QList<QByteArray> archive;
    };

    ChatJournal& journal();
    // Adds what the files lack of the messages a previous run left in the
    // journal; false when that could not be written.
    bool applyJournal(const QString& folder, const ChatJournalContents& contents);
    void commitBatch(std::function<void(bool ok, const QString& error)> done);
    void scheduleFold();
    // `force`: called right after every batch was made durable, also inside a group.
    void startFold(bool force = false);
    void onFoldDone(const std::vector<std::pair<QString, PendingContact>>& folded, bool ok, const QString& error,
                    size_t appended);
    void releaseStorageHold(const QString& contactId);
    // Keeps the contact's history loaded until the fold has written it.
    void holdForFold(const QString& contactId);

    Uses _uses;
    std::unique_ptr<ChatJournal> _journal;
    int _groupDepth = 0;
    std::vector<std::function<void(bool)>> _groupCallbacks;
    std::map<QString, PendingContact> _pending;
    // Contacts whose history the journal holds (one use) until their
    // messages are in the files, and the folds in flight per contact.
    QSet<QString> _heldHistories;
    std::map<QString, int> _folding;
    std::unique_ptr<CoreTimer> _foldTimer;
    std::optional<Platform::Date> _firstUnfoldedAt;
    bool _foldFailed = false;
};
