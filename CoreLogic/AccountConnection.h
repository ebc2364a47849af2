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
// The stored messages (recent histories and archives), the journal they go
// through, who is typing, the contact list's bookkeeping, the counters, the
// view settings, the contact profiles, and the own contact with the custom
// statuses are parts of their own (AccountHistory, AccountJournal,
// AccountTyping, AccountContacts, AccountCounters, AccountViewSettings,
// AccountProfiles, AccountOwnContact),
// which the account makes, wires (AccountConnectionParts.cpp draws the graph
// between them) and hands out by accessor. The other
// operations are spread over AccountConnection*.cpp: identity, storage,
// credentials, listeners, flushing and the call pass-through here; the
// message flow. Main thread only.
#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/DelegateList.h"

#include "Platform/Date.h"
#include "Platform/PlistValue.h"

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
class AccountCounters;
class AccountHistory;
class AccountJournal;
class AccountOwnContact;
class AccountProfiles;
class AccountTyping;
class AccountViewSettings;
class AgentContactStatus;
class ApplicationManagerInterface;
class CommunicationManager;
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
class AgentContactList;
}  // namespace Zorq

class AccountConnection final : public CommunicationManagerDelegate {
public:
    using StatusList = QList<std::shared_ptr<AgentContactStatus>>;
    using CustomStatusList = QList<CustomOnlineStatusItemInfo>;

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
    std::optional<Platform::PlistDictionary> storageDictionaryForName(const QString& fileName) const;
    std::optional<Platform::PlistDictionary> accountStorageDictionaryForName(const QString& fileName) const;
    // Empty when there is none.
    Platform::PlistDictionary storageMutableDictionaryForName(const QString& fileName) const;
    std::optional<Platform::PlistDictionary> accountStorageMutableDictionaryForName(const QString& fileName) const;
    // Writing "user.plist" also renews the kept protocol.
    bool saveStorageDictionary(const Platform::PlistDictionary& dictionary, const QString& fileName);
    bool saveAccountStorageDictionary(const Platform::PlistDictionary& dictionary, const QString& fileName) const;
    // The files themselves are read and written through AccountStorage.h.
    // True when the dictionary changed; a null value removes the key.
    static bool setValueToDictionary(Platform::PlistDictionary& dictionary, const QString& key,
                                     const Platform::PlistValue& value);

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

    // ---- stored messages: recent histories and archives (AccountHistory.h) ----
    AccountHistory& history() { return *_history; }
    // ---- their journal: batches, message groups, digests (AccountJournal.h) ----
    AccountJournal& journal() { return *_journal; }

    // ---- message flow ----
    // Stores, counts, archives and announces a message; the account takes it.
    // A stored message goes to the login folder's journal (ChatJournal.h) and
    // is durable once its batch is committed: at once outside a message group,
    // at the group's end inside one. The history and archive files follow in
    // a fold shortly after, or at flushData.
    void addUserChatMessageToHistory(const QString& contactId, std::unique_ptr<Zorq::AgentChatMessage> message);
    void processUserAuthRequest(const QString& contactId, std::unique_ptr<Zorq::AgentChatMessage> message);
    void notifyDelegatesOnChatMessage(const QString& contactId, Zorq::AgentChatMessage* message);

    // ---- typing (AccountTyping.h) ----
    AccountTyping& typing() { return *_typing; }
    const AccountTyping& typing() const { return *_typing; }

    // ---- contact list (AccountContacts.h) ----
    AccountContacts& contacts() { return *_contacts; }
    const AccountContacts& contacts() const { return *_contacts; }
    // Forwarded for their many callers.
    Zorq::AgentContactList* contactList();
    void setContactList(const Zorq::AgentContactList* list);

    // ---- own contact and custom statuses (AccountOwnContact.h) ----
    AccountOwnContact& ownContact() { return *_ownContact; }
    const AccountOwnContact& ownContact() const { return *_ownContact; }
    // Forwarded for its many callers.
    Zorq::AgentContact* selfContact();

    // ---- profiles and birthday reminders (AccountProfiles.h) ----
    AccountProfiles& profiles() { return *_profiles; }

    // ---- counters ("unread.bin") and view settings ("viewItems.bin") ----
    AccountCounters& counters() { return *_counters; }
    AccountViewSettings& viewSettings() { return *_viewSettings; }

    // ---- call signalling, passed to the own protocol's client ----
    void allocateVoipSession();
    void sendUdpMedia(const Qeb::UdpMedia* media);
    void sendUdpMediaAck(const Qeb::UdpMediaAck* ack);
    void sendVoiceStats(const Qeb::TalkSuccess* stats);
    // The client is online.
    bool isConnected() const;

private:
    // Makes the parts, each handed what it uses (AccountConnectionParts.cpp).
    struct Parts;
    void makeParts(int32_t communicationType, const QString& connectionId);
    // Reports the property with a copy of the contact, which the listeners may change.
    void reportContactCopy(AccountProperty property, const Zorq::AgentContact& contact);
    void loadStatusLists();
    void loadCredentials();
    void setLoginPart(QString& field, const QString& value, const QString& key);
    QString userAccountFolder() const;
    QString contactFileName(const QString& contactId, const char* extension) const;
    // Tells the listeners of a message gone from the archive, when the list has its contact.
    void reportMessageRemoved(const QString& contactId, const Zorq::AgentChatMessage& message);

    ApplicationManagerInterface* _appManager = nullptr;
    std::unique_ptr<CommunicationManager> _communicationManager;
    QString _accountId;
    QString _accountConnectionId;
    QString _storageFolder;
    bool _isMainConnection = false;
    StatusList _statusList;
    StatusList _extStatusList;
    DelegateList<AgentAccountConnectionDelegate> _delegates;
    std::unique_ptr<AccountHistory> _history;
    // After the histories: its folds use them until it is gone.
    std::unique_ptr<AccountJournal> _journal;
    std::unique_ptr<AccountTyping> _typing;
    QString _userName;
    QString _userDomain;
    QString _userPassword;
    bool _rememberUserPassword = false;
    std::unique_ptr<AccountOwnContact> _ownContact;
    int32_t _selfCommunicationType = 0;
    QString _selfIp;
    QString _selfIpLocal;
    std::unique_ptr<AccountContacts> _contacts;
    std::unique_ptr<AccountProfiles> _profiles;
    std::unique_ptr<AccountCounters> _counters;
    std::unique_ptr<AccountViewSettings> _viewSettings;
    std::optional<Platform::Date> _serverTime;
    int64_t _unreadEmailCount = 0;
    int64_t _totalEmailCount = 0;
    // Delivery watches whose write failed, an earlier login's too; flushData retries them.
    AccountStorage::UnwrittenFiles _unsavedWatchedMessageIds;
    // The "protocol" of "user.plist", read once and kept with every write of it.
    QString _protocol;
    bool _hasDruvo = false;
    bool _wasNotifiedOnInboxState = false;
};
