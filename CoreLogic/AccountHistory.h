#pragma once
// One account's stored messages: the recent histories ("<id>.plist" per
// contact, a cache of lists lent out by use), the journal of the login folder
// (ChatJournal.h) that makes each stored message durable in batches, the
// folds that bring the contacts' files up to date from it, the digests of
// received messages and of those left on the server, and the full archives
// ("<id>.zorq", ChatArchiveFile.h).
//
// It owns no login and no list: the account hands it the paths of the login
// folder and of a contact's files, the own contact and the contact list (for
// the people of a stored message), the history size, whether the client is
// online, a contact's unread count (unread messages are never trimmed) and
// reporters for a cleared history and a removed message. Main thread only.
#include "Platform/Date.h"
#include "Platform/PlistValue.h"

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

namespace Zorq {
class AgentChatMessage;
class AgentChatMessagesList;
class AgentContact;
class AgentContactList;
}  // namespace Zorq

class AccountHistory final {
public:
    struct Uses {
        // The folder of the current login (made when missing), where the journal lives.
        std::function<QString()> loginFolder;
        // A contact's file with the extension (".plist", ".zorq") in that
        // folder; empty when the id names no file.
        std::function<QString(const QString& contactId, const char* extension)> contactFile;
        std::function<const Zorq::AgentContact*()> selfContact;
        // Loaded on demand; the people of a stored message take their current data from it.
        std::function<const Zorq::AgentContactList*()> contactList;
        std::function<int32_t()> historySize;
        std::function<bool()> isOnline;
        // Unread messages and requests of the contact: a trim keeps them.
        std::function<int64_t(const QString& contactId)> unreadCount;
        // The contact's history was cleared; the cached list (emptied) or null.
        std::function<void(Zorq::AgentChatMessagesList* cached)> historyCleared;
        // A message was removed from the archive and the history.
        std::function<void(const QString& contactId, const Zorq::AgentChatMessage& message)> messageRemoved;
    };

    explicit AccountHistory(Uses uses);
    ~AccountHistory();
    AccountHistory(const AccountHistory&) = delete;
    AccountHistory& operator=(const AccountHistory&) = delete;

    // ---- recent histories ----
    // One use per call, paired with releaseUserChatHistory (for a scope,
    // ChatHistoryLease pairs them); the list belongs to the cache. Null for an
    // empty id. While the client is online a history once loaded stays loaded.
    Zorq::AgentChatMessagesList* getUserChatHistory(const QString& contactId);
    void releaseUserChatHistory(const QString& contactId);
    // Writes the history file now (after what the journal holds for the
    // contact); false when it could not be written (flushData tries again).
    bool saveChatMessagesHistory(const QString& contactId, const Zorq::AgentChatMessagesList& messages);
    Zorq::AgentChatMessage* insertChatMessageToList(Zorq::AgentChatMessagesList& list, bool skipIfSystem,
                                                    const Platform::PlistDictionary& stored);
    void putChatMessageToList(Zorq::AgentChatMessagesList& list, std::unique_ptr<Zorq::AgentChatMessage> message);
    static void deleteRelatedMessagesFrom(Zorq::AgentChatMessagesList& list, const QString& messageId);
    static Zorq::AgentChatMessage* findChatMessageInList(const Zorq::AgentChatMessagesList& list,
                                                         const QString& messageId);
    // Deletes the contact's history and archive files and empties its cached list.
    void clearUserChatHistory(const QString& contactId);
    // The contact's cached history holds the message (at any depth).
    bool holdsMessage(const QString& contactId, const Zorq::AgentChatMessage* message) const;
    // Histories kept loaded while online go back to one use each (the client went offline).
    void releaseResidentHistories();

    // ---- storing ----
    // Puts the message's record into the open batch (or a batch of its own),
    // for the history, the archive or both. False when the message has no
    // stored form.
    bool storeMessage(const QString& contactId, const Zorq::AgentChatMessage& message, bool inHistory,
                      bool inArchive);
    // Messages stored between begin and end form one batch, made durable
    // with one sync of the journal however many contacts it touches. Groups
    // nest; the outermost end hands the batch over, and `onStored` (of any
    // level) runs on the main thread once it is durable (true) or could not
    // be written (false).
    void beginMessageGroup();
    void endMessageGroup(std::function<void(bool stored)> onStored = {});
    bool isGroupingMessages() const { return _groupDepth > 0; }
    // Waits at most `seconds` until every batch handed over is durable and
    // its callbacks ran; false when time ran out.
    bool waitForStoredMessages(double seconds);
    // Digests of received messages (the protocol client makes them) that the
    // journal remembers across runs: a message delivered again is known.
    bool wasMessageReceived(uint64_t key);
    // Remembered at once, durable with the open batch (or at once); a key
    // remembered before becomes the newest, written with a later batch.
    void noteMessageReceived(uint64_t key);
    // The same for messages left on the server, remembered apart: no number
    // of them pushes a received message's key out.
    bool wasLeftOnServer(uint64_t key);
    void noteLeftOnServer(uint64_t key);
    // Opens the login folder's journal now: what a run that ended early left
    // in it reaches the files.
    void openJournal();
    // Everything handed over durable and folded into the files; false when
    // something could not be written.
    bool settleStorage();
    // Settles, then lets the journal go (a login change, the end).
    void closeJournal();

    // ---- full archive ----
    // Stored as a message is (see above); false when it has no record form.
    bool addUserChatMessageToArchive(const QString& contactId, const Zorq::AgentChatMessage& message);
    // Every readable message, grouped as in a history; each knows its record's offset.
    std::unique_ptr<Zorq::AgentChatMessagesList> getUserChatFullArchive(const QString& contactId);
    // Marks the message and its follow-ups deleted, drops its match from the
    // recent history and tells the listeners.
    void removeMessageFromUserChatFullArchive(const QString& contactId, const Zorq::AgentChatMessage& message);
    bool removeMessageFromUserChatFullArchiveFile(const QString& contactId, const Zorq::AgentChatMessage& message);
    // The archived line of the same sender and time (a transfer line whose
    // text changed as the transfer ended) gives way to the message; false when
    // there is none.
    bool replaceMessageInUserChatFullArchive(const QString& contactId, const Zorq::AgentChatMessage& message);

private:
    struct HistoryEntry {
        std::unique_ptr<Zorq::AgentChatMessagesList> messages;
        int32_t uses = 0;
    };
    // What was stored for a contact since the last fold.
    struct PendingContact {
        bool historyChanged = false;
        QList<QByteArray> archive;
    };

    // Reads the stored contact list when nothing has yet: the people of the
    // stored messages take their current data from it.
    void loadContactList() const { _uses.contactList(); }

    // The journal of the current login folder, opened (and what a previous
    // run left in it applied) on first use.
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
    // Settles when the contact has messages not in its files yet, before
    // its files are read or changed directly.
    void settleContact(const QString& contactId);
    void releaseStorageHold(const QString& contactId);
    // Keeps the contact's history loaded until the fold has written it.
    void holdForFold(const QString& contactId);
    QByteArray historyFileBytes(const Zorq::AgentChatMessagesList& messages);
    bool writeChatMessagesHistory(const QString& contactId, const Zorq::AgentChatMessagesList& messages);

    Uses _uses;
    std::map<QString, HistoryEntry> _chatHistory;
    // Histories kept loaded while the client is online, one use each.
    QSet<QString> _residentHistories;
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
