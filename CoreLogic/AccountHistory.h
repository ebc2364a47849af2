#pragma once
// One account's stored messages: the recent histories ("<id>.plist" per
// contact, a cache of lists lent out by use) and the full archives ("<id>.zorq",
// ChatArchiveFile.h). Every stored message goes through the login folder's
// journal (AccountJournal.h, a part of its own), which reads the cache's
// histories back for its folds.
//
// It owns no login, no list and no journal: the account hands it the paths of
// the login folder and of a contact's files, the own contact and the contact
// list (for the people of a stored message), the history size, whether the
// client is online, a contact's unread count (unread messages are never
// trimmed), the journal's store, due history, settling and opening, and
// reporters for a cleared history and a removed message. Main thread only.
#include "Platform/PlistValue.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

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
        // ---- the journal ----
        // The message's record into the open batch, for the history, the archive or both.
        std::function<void(const QString& contactId, const QByteArray& record, bool inHistory, bool inArchive)> store;
        // The contact's history file could not be written: a fold writes it from the loaded history.
        std::function<void(const QString& contactId)> historyDue;
        // What the journal holds for the contact reaches its files, before they are read or changed directly.
        std::function<void(const QString& contactId)> settleContact;
        // What a run that ended early left in the journal reaches the files.
        std::function<void()> openJournal;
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
    // The contact's history file as its loaded history stands (what a fold
    // writes); empty when none is loaded.
    QByteArray loadedHistoryFileBytes(const QString& contactId);

    // ---- storing ----
    // Puts the message's record into the open batch (or a batch of its own),
    // for the history, the archive or both. False when the message has no
    // stored form.
    bool storeMessage(const QString& contactId, const Zorq::AgentChatMessage& message, bool inHistory, bool inArchive);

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
    // Reads the stored contact list when nothing has yet: the people of the
    // stored messages take their current data from it.
    void loadContactList() const { _uses.contactList(); }

    QByteArray historyFileBytes(const Zorq::AgentChatMessagesList& messages);
    bool writeChatMessagesHistory(const QString& contactId, const Zorq::AgentChatMessagesList& messages);

    Uses _uses;
    std::map<QString, HistoryEntry> _chatHistory;
    // Histories kept loaded while the client is online, one use each.
    QSet<QString> _residentHistories;
};
