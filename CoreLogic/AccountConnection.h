#pragma once
// One connection of one of the user's accounts: a login of one protocol type
// (0 own protocol, 1 the second messenger service). It owns the protocol
// client, the credentials, the status lists, the own contact, the contact list,
// the recent histories and full archives, the unread counters and all the
// per-account files, and reports every change to its listeners by property
// number (AgentAccountConnectionDelegate.h) or by a dedicated callback.
//
// Files: the connection folder (<storage folder>/<connection id>) holds
// "user.plist", "contact.plist", "statuses.plist", "other.plist", "search.plist";
// the login folder (<data root>/<login>) holds "clist.plist", "recent.plist",
// "unread.bin", "viewItems.bin", "usentStats.bin" and per contact "<id>.plist"
// (recent history) and "<id>.zorq" (archive); while there is no login the
// connection folder stands in for it. Names made from ids and the login are
// escaped (AccountFileNames.h); folders are made owner-only; every property
// list is written whole and atomically.
//
// The operations are spread over AccountConnection*.cpp: identity, storage,
// credentials and listeners here; history and typing; archive; counters and
// call pass-through; view settings; own contact and custom statuses; profiles
// and birthdays. Parts of their own, made and wired here: the contact list
// (AccountContacts.h). Main thread only.
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/DelegateList.h"

#include "Platform/Date.h"
#include "Platform/PlistValue.h"

#include <map>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AccountContacts;
class AgentContactStatus;
class ApplicationManagerInterface;
class ChatJournal;
struct ChatJournalContents;
class CommunicationManager;
class CoreTimer;
class CustomOnlineStatusItemInfo;

namespace Qeb {
struct TalkSuccess;
struct UdpMedia;
struct UdpMediaAck;
}  // namespace Qeb

namespace Zorq {
class AgentChatMessage;
class AgentChatMessagesList;
class AgentContact;
class AgentContactGroup;
class AgentContactInfo;
class AgentContactInfos;
class AgentContactList;
}  // namespace Zorq

class AccountConnection final : public CommunicationManagerDelegate {
public:
    using StatusList = QList<std::shared_ptr<AgentContactStatus>>;
    using CustomStatusList = QList<CustomOnlineStatusItemInfo>;
    // Contact id -> typing id (a conference member, or the contact itself) -> last notice.
    using TypingContacts = QMap<QString, QMap<QString, Platform::Date>>;

    // Seconds a typing indicator lives without a new notice, and between expiry checks.
    static constexpr double kTypingExpiry = 10.0;
    static constexpr double kTypingCheckInterval = 5.0;
    // Seconds from a list change to the first profile refresh, and between
    // refreshes while more profiles are due.
    static constexpr double kContactInfosRefreshDelay = 60.0;
    static constexpr double kContactInfosRepeatDelay = 30.0;
    // Profiles asked for per refresh, and the age after which one is asked again.
    static constexpr int kContactInfosPerRefresh = 5;
    static constexpr int32_t kContactInfoMaxAgeHours = 4368;

    // A null manager means the shared one. The protocol client comes from the
    // factory of the type; without one the account keeps a client that never
    // connects (state 0), so callers need no checks.
    AccountConnection(ApplicationManagerInterface* appManager, int32_t communicationType, const QString& accountId,
                      const QString& accountConnectionId, const QString& storageFolder,
                      bool isMainConnection = false);
    ~AccountConnection() override;
    AccountConnection(const AccountConnection&) = delete;
    AccountConnection& operator=(const AccountConnection&) = delete;

    // ---- identity ----
    ApplicationManagerInterface* appManager() const { return _appManager; }
    CommunicationManager* communicationManager() const { return _communicationManager.get(); }
    CommunicationManager* qebManager() const { return _communicationManager.get(); }
    const QString& accountId() const { return _accountId; }
    const QString& accountConnectionId() const { return _accountConnectionId; }
    const QString& storageFolder() const { return _storageFolder; }
    bool isMainConnection() const { return _isMainConnection; }
    int32_t selfCommunicationType() const { return _selfCommunicationType; }
    const StatusList& statusList() const { return _statusList; }
    const StatusList& extStatusList() const { return _extStatusList; }
    const QString& userName() const { return _userName; }
    const QString& userDomain() const { return _userDomain; }
    // Null without a name; the name alone without a domain; else name@domain.
    QString userAccount() const;
    // A login is possible: a login and a password.
    bool isUserInfo() const;
    QString description() const;
    // The "protocol" entry of "user.plist" ("vesk", "oscar"); null when absent.
    const QString& protocol() const { return _protocol; }
    const QString& selfIp() const { return _selfIp; }
    void setSelfIp(const QString& ip) { _selfIp = ip; }
    const QString& selfIpLocal() const { return _selfIpLocal; }
    void setSelfIpLocal(const QString& ip) { _selfIpLocal = ip; }
    const std::optional<Platform::Date>& serverTime() const { return _serverTime; }
    void setServerTimeWithUnixTime(uint32_t secondsSince1970);
    int64_t totalEmailCount() const { return _totalEmailCount; }
    void setTotalEmailCount(int64_t count) { _totalEmailCount = count; }
    int64_t unreadEmailCount() const { return _unreadEmailCount; }
    void setUnreadEmailCount(int64_t count);  // [5] when it changes
    bool hasDruvo() const { return _hasDruvo; }
    void setHasDruvo(bool v);  // [31] when it changes
    bool wasNotifiedOnInboxState() const { return _wasNotifiedOnInboxState; }
    void setWasNotifiedOnInboxState(bool v) { _wasNotifiedOnInboxState = v; }

    // ---- credentials ----
    // Each flushes the counters into the old login folder, updates the own
    // contact, reports [0], empties the contact list and loads the new login's.
    void setUserName(const QString& name);
    void setUserDomain(const QString& domain);
    // Null when none.
    const QString& userPassword() const { return _userPassword; }
    // Empty is ignored; reports [1] and stores the cipher text when remembered.
    void setUserPassword(const QString& password);
    // In memory only, nothing reported.
    void setForcedUserPassword(const QString& password) { _userPassword = password; }
    bool rememberUserPassword() const { return _rememberUserPassword; }
    // Off removes the stored password of any connection.
    void setRememberUserPassword(bool remember);
    // Not remembered any more, and gone from memory too (a cancelled login).
    void forgetUserPassword();
    static QString encryptPassword(const QString& password);
    // Null when the text does not decrypt.
    static QString decryptPassword(const QString& cipherText, const QString& key);

    // ---- statuses ----
    // The entry with the code, else the one flagged 0x80000000, else null.
    std::shared_ptr<AgentContactStatus> standartStatusForCode(uint32_t code) const;
    // Standard list first, then the extended one; null for an empty URI.
    std::shared_ptr<AgentContactStatus> standartStatusForUri(const QString& uri) const;
    // 0 gives the last entry (offline).
    std::shared_ptr<AgentContactStatus> standartStatusForZorqCode(int32_t zorqcode) const;

    // ---- storage ----
    QString storageFileName(const QString& fileName) const;
    // In the login folder (made owner-only when missing), or the connection
    // folder while there is no login.
    QString accountStorageFileName(const QString& fileName) const;
    // Nothing when no file is there; a null value when it does not parse (the
    // damaged file is then moved aside, so that no save replaces it).
    static std::optional<Platform::PlistValue> loadPropertyListObjectFromFile(const QString& path);
    std::optional<Platform::PlistDictionary> storageDictionaryForName(const QString& fileName) const;
    std::optional<Platform::PlistDictionary> accountStorageDictionaryForName(const QString& fileName) const;
    // Empty when there is none.
    Platform::PlistDictionary storageMutableDictionaryForName(const QString& fileName) const;
    std::optional<Platform::PlistDictionary> accountStorageMutableDictionaryForName(const QString& fileName) const;
    // Writing "user.plist" also renews the kept protocol.
    bool saveStorageDictionary(const Platform::PlistDictionary& dictionary, const QString& fileName);
    bool saveAccountStorageDictionary(const Platform::PlistDictionary& dictionary, const QString& fileName) const;
    // Binary, atomic; nothing is written for a value that cannot be serialised.
    // A failed write keeps the old file and is reported (StorageFailures.h).
    static bool savePropertyListObject(const Platform::PlistValue& value, const QString& path);
    // True when the dictionary changed; a null value removes the key.
    static bool setValueToDictionary(Platform::PlistDictionary& dictionary, const QString& key,
                                     const Platform::PlistValue& value);
    // Both null, or both set and equal: an empty text differs from none.
    static bool sameText(const QString& a, const QString& b);

    // ---- stored settings ----
    Platform::Date lastAvatarsCheckTime();
    void setLastAvatarsCheckTime(const Platform::Date& date);
    std::optional<Platform::PlistDictionary> lastContactSearchParams() const;
    void setLastContactSearchParams(const std::optional<Platform::PlistDictionary>& params);
    // The protocol client's delivery watch: message id -> contact id.
    Platform::PlistDictionary getWatchedMessageIdsAndContacts();
    // False when the write failed; flushData tries again.
    bool saveWatchedMessageIds(const Platform::PlistDictionary& watched);
    // Where the call layer keeps call statistics not sent yet.
    QString unsentStatFileName() const;

    // ---- listeners ----
    void addDelegate(AgentAccountConnectionDelegate* delegate) { _delegates.add(delegate); }
    void removeDelegate(AgentAccountConnectionDelegate* delegate) { _delegates.remove(delegate); }
    bool hasDelegate(AgentAccountConnectionDelegate* delegate) const { return _delegates.contains(delegate); }
    QList<AgentAccountConnectionDelegate*> delegates() const { return _delegates.items(); }
    void notifyDelegatesOnPropertyChange(int32_t propertyIndex, const void* value);
    // A failed profile request (property 24, context = the contact id) also
    // stamps that contact's profile as fetched.
    void notifyDelegatesOnPropertyError(int32_t propertyIndex, const QVariant& context, const QString& errorMessage);

    // ---- the own client ----
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    // Writes the counters, view settings, contact list, delivery watch and
    // histories whose last write failed or is due; false while any of them
    // still could not be written.
    bool flushData();

    // ---- chat history (recent) ----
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

    // ---- message flow ----
    // Stores, counts, archives and announces a message; the account takes it.
    // A stored message goes to the login folder's journal (ChatJournal.h) and
    // is durable once its batch is committed: at once outside a message group,
    // at the group's end inside one. The history and archive files follow in
    // a fold shortly after, or at flushData.
    void addUserChatMessageToHistory(const QString& contactId, std::unique_ptr<Zorq::AgentChatMessage> message);
    void processUserAuthRequest(const QString& contactId, std::unique_ptr<Zorq::AgentChatMessage> message);
    void notifyDelegatesOnChatMessage(const QString& contactId, Zorq::AgentChatMessage* message);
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

    // ---- typing ----
    const TypingContacts* typingContacts() const { return _typingContacts.get(); }
    bool isContactTypingMessage(const QString& contactId, const QString& childContactId = {}) const;
    void startContactIsTypingMessageNotification(const QString& contactId, const QString& childContactId = {});
    void stopContactIsTypingMessageNotification(const QString& contactId, const QString& childContactId = {});
    void stopContactIsTypingNotifications();
    void notifyDelegatesOnContactDidStartTyping(const Zorq::AgentContact& contact,
                                                const Zorq::AgentContact* childContact);
    void notifyDelegatesOnContactDidStopTyping(const QString& contactId, const QString& childContactId);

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

    // ---- contact list (AccountContacts.h) ----
    AccountContacts& contacts() { return *_contacts; }
    const AccountContacts& contacts() const { return *_contacts; }
    // Forwarded for their many callers.
    Zorq::AgentContactList* contactList();
    void setContactList(const Zorq::AgentContactList* list);

    // ---- own contact ----
    // Loaded from "contact.plist" on first use; never null.
    Zorq::AgentContact* selfContact();
    // Writes "contact.plist".
    void updateSelfContact();
    // The client's status while it is online, else the stored own status.
    std::shared_ptr<AgentContactStatus> selfContactOnlineStatus();
    // Takes the status, its URI, title and position in the status list (the
    // URI and index arguments are not used); writes the file, reports [2].
    void setSelfContactOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                                    int32_t statusIndex);
    // Writes the file, reports [3].
    void setSelfContactNick(const QString& nick);
    // A null id keeps the old one; reports [4].
    void setSelfContactBlogId(const QString& blogId, const std::optional<Platform::Date>& time,
                              const QString& text);
    // Empty clears the track; reports [4].
    void setSelfContactMusicTrackName(const QString& track);

    // ---- custom statuses ("statuses.plist") ----
    // The stored ones, or five defaults while none are stored.
    CustomStatusList customOnlineStatuses() const;
    // Writes the file (without "list" when empty) and reports [34] with the list.
    void setCustomOnlineStatuses(const CustomStatusList& statuses);
    // The user has edited them once: the file exists.
    bool wasCustomOnlineStatusesChanged() const;

    // ---- profiles ----
    // Copies of the profiles of the last search or profile reply; made on first use.
    Zorq::AgentContactInfos* contactInfos();
    // Takes a search or profile reply: the list keeps copies, contacts the
    // account has take their profile (and status), due birthday reminders are
    // raised; reports [23] per contact and [24]. Null empties the list.
    void setContactInfos(const Zorq::AgentContactInfos* infos);
    // The pending profile refresh fired: asks for up to five missing, stale
    // or birthday-due profiles and comes back in 30 s while more are due.
    void contactInfosTimerFired();
    bool isContactInfosRefreshPending() const { return _contactInfosTimer != nullptr; }
    // A birthday reminder is due: the contact and the preferences allow it,
    // none was raised today and the birthday is within the reminder days.
    bool shouldNotifyOnContactBirthDay(const Zorq::AgentContact& contact);

    // ---- counters ("unread.bin") and view settings ("viewItems.bin") ----
    // The contact's seven slots, completed with their defaults.
    Platform::PlistArray getUnreadCounters(const QString& contactId);
    int64_t numberOfContactUnreadChatMessages(const QString& contactId);
    int64_t numberOfContactUnreadBlogMessages(const QString& contactId);
    int64_t numberOfContactUnreadAuthRequests(const QString& contactId);
    bool setNumberOfContactUnreadChatMessages(const QString& contactId, int64_t count);
    bool setNumberOfContactUnreadBlogMessages(const QString& contactId, int64_t count);
    bool setNumberOfContactUnreadAuthRequests(const QString& contactId, int64_t count);
    Platform::Date contactLastChatMessageTimeFromCounters(const QString& contactId);
    void setLastChatMessageTimeToCounters(const QString& contactId, const Platform::Date& time);
    uint32_t allowedNotificationsFromCounters(const QString& contactId);
    void setAllowedNotificationsToCounters(const QString& contactId, uint32_t allowedNotifications);
    uint32_t lastContactChatMessageFlags(const QString& contactId);
    void setLastContactChatMessageFlagsToCounters(const QString& contactId, uint32_t flags);
    Platform::Date lastBirthDayNtfDateFromCounters(const QString& contactId);
    void setLastBirthDayNtfDateToCounters(const QString& contactId, const Platform::Date& date);
    // Whole days since the last birthday reminder (since 1970 when none).
    int32_t lastBirthDayNtfDaysAgo(const QString& contactId);
    // Sums and counts over the contacts the list has (not marked removed).
    int64_t totalUnreadChatMessagesCount();
    int64_t totalUnreadBlogMessagesCount();
    int64_t totalUnreadAuthRequestsCount();
    int64_t totalContactsWithUnreadChatMessagesCount();
    int64_t totalContactsWithUnreadBlogMessagesCount();
    int64_t totalContactsWithUnreadAuthRequestsCount();
    // Report [26], [27], [28] with a copy of the contact when the list has it.
    void updateContactUnreadChatMessages(const QString& contactId);
    void updateContactUnreadAuthRequests(const QString& contactId);
    void updateContactUnreadBlogMessages(const QString& contactId);

    // View settings: a group id -> true while collapsed; a contact id -> the
    // keyed archive of the chat dialog's text attributes (plain values), with
    // "ZorqChatDlgConfPanelHidden" while its conference panel is hidden.
    void loadViewItemsSettingsDictionary();
    bool isContactGroupViewItemCollapsed(const Zorq::AgentContactGroup& group);
    void setContactGroupViewItemCollapsedState(const Zorq::AgentContactGroup& group, bool isCollapsed);
    // Without the panel key; nothing when the contact has no entry.
    std::optional<Platform::PlistDictionary> chatDialogTextAttributes(const QString& contactId);
    // Nothing removes them; a hidden panel stays hidden.
    void setChatDialogTextAttributes(const QString& contactId,
                                     const std::optional<Platform::PlistDictionary>& attributes);
    bool isChatDialogConferencePanelCollapsed(const QString& contactId);
    void setChatDialogConferencePanelCollapsedState(const QString& contactId, bool isCollapsed);

    // ---- call signalling, passed to the own protocol's client ----
    void allocateVoipSession();
    void sendUdpMedia(const Qeb::UdpMedia* media);
    void sendUdpMediaAck(const Qeb::UdpMediaAck* ack);
    void sendVoiceStats(const Qeb::TalkSuccess* stats);
    // The client is online.
    bool isConnected() const;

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
    // ---- stored messages (AccountConnectionJournal.cpp) ----
    // The journal of the current login folder, opened (and what a previous
    // run left in it applied) on first use.
    ChatJournal& journal();
    void closeJournal();
    // Adds what the files lack of the messages a previous run left in the
    // journal; false when that could not be written.
    bool applyJournal(const QString& folder, const ChatJournalContents& contents);
    // Puts the message's record into the open batch (or a batch of its own).
    // False when the message has no stored form.
    bool storeMessage(const QString& contactId, const Zorq::AgentChatMessage& message, bool inHistory,
                      bool inArchive);
    void commitBatch(std::function<void(bool ok, const QString& error)> done);
    void scheduleFold();
    // `force`: called right after every batch was made durable, also inside a group.
    void startFold(bool force = false);
    void onFoldDone(const std::vector<std::pair<QString, PendingContact>>& folded, bool ok, const QString& error,
                    size_t appended);
    // Everything handed over durable and folded into the files; false when
    // something could not be written.
    bool settleStorage();
    // Settles when the contact has messages not in its files yet, before
    // its files are read or changed directly.
    void settleContact(const QString& contactId);
    void releaseStorageHold(const QString& contactId);
    void releaseResidentHistories();
    QByteArray historyFileBytes(const Zorq::AgentChatMessagesList& messages);
    bool writeChatMessagesHistory(const QString& contactId, const Zorq::AgentChatMessagesList& messages);

    void loadStatusLists();
    void loadCredentials();
    void setLoginPart(QString& field, const QString& value, const QString& key);
    QString userAccountFolder() const;
    QString contactFileName(const QString& contactId, const char* extension) const;
    void startContactInfosTimerWhenOnline();
    void stopContactInfosTimer();
    void typingContactsTimerFired();
    void dropTypingTimer();
    int32_t chatHistorySize() const;
    bool holdsMessage(const QString& contactId, const Zorq::AgentChatMessage* message) const;
    // Replaces one slot of the contact's counters when it differs; true then.
    bool changeCounterSlot(const QString& contactId, int slot, const Platform::PlistValue& value);
    Platform::PlistDictionary& unreadCounters();
    void removeContactFromUnreadCounters(const QString& contactId);
    // Over the counters of the contacts the list has: the slot's sum, and the
    // number of contacts whose slot passes the test.
    std::pair<int64_t, int64_t> counterSlotTotals(int slot, bool (*counts)(int64_t) = nullptr);
    void removeViewItemSetting(const QString& key);
    // The contact's unarchived chat-dialog entry; nothing when it has none
    // (or it does not read back as a dictionary).
    std::optional<Platform::PlistDictionary> chatDialogEntry(const QString& contactId);
    void storeChatDialogEntry(const QString& contactId, const std::optional<Platform::PlistDictionary>& entry);
    // Gives the profile to the contact of its id; false when the list has none.
    bool takeContactProfile(Zorq::AgentContactInfo& profile);
    Zorq::AgentContact* findProfileOwner(const QString& contactId) const;

    ApplicationManagerInterface* _appManager = nullptr;
    std::unique_ptr<CommunicationManager> _communicationManager;
    QString _accountId;
    QString _accountConnectionId;
    QString _storageFolder;
    bool _isMainConnection = false;
    StatusList _statusList;
    StatusList _extStatusList;
    DelegateList<AgentAccountConnectionDelegate> _delegates;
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
    QString _userName;
    QString _userDomain;
    QString _userPassword;
    bool _rememberUserPassword = false;
    std::unique_ptr<CoreTimer> _contactInfosTimer;
    std::unique_ptr<Zorq::AgentContact> _selfContact;
    int32_t _selfCommunicationType = 0;
    QString _selfIp;
    QString _selfIpLocal;
    std::unique_ptr<AccountContacts> _contacts;
    std::unique_ptr<Zorq::AgentContactInfos> _contactInfos;
    std::optional<Platform::PlistDictionary> _unreadCounters;
    std::optional<Platform::PlistDictionary> _viewItemsSettings;
    std::optional<Platform::Date> _serverTime;
    std::unique_ptr<TypingContacts> _typingContacts;
    std::unique_ptr<CoreTimer> _typingContactsTimer;
    int64_t _unreadEmailCount = 0;
    int64_t _totalEmailCount = 0;
    bool _needSaveUnreadCounters = false;
    bool _needSaveViewItemsSettings = false;
    // Saves that failed and are retried by flushData.
    std::optional<Platform::PlistDictionary> _unsavedWatchedMessageIds;
    // The "protocol" of "user.plist", read once and kept with every write of it.
    QString _protocol;
    bool _hasDruvo = false;
    bool _wasNotifiedOnInboxState = false;
};
