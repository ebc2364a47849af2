#pragma once
// The account's contact list and its bookkeeping: it owns the list (loaded
// from the login folder's "clist.plist" on first use, and again after a login
// change), writes that file after every change it applies, remembers a failed
// write for flushData to retry (across a login change too, for the file the
// list came from), and applies what the server says about
// contacts, groups, statuses, phones and locations. It also keeps whether a
// server-side removal keeps the contact's history.
//
// Handed (Uses): the connection id the list is stamped with, whether there is
// a login, the path of a file in the login folder, the counters it reads and
// writes, the profile refresh's start and stop, the typing notices' stop, the
// own contact, the history's removal, the view setting's removal, the
// application's presence hooks and the typed reporters to the listeners.
// Main thread only.
#include "CoreLogic/AccountStorage.h"

#include "Platform/Date.h"
#include "Platform/PlistValue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AgentContactStatus;

namespace Zorq {
class AgentContact;
class AgentContactGroup;
class AgentContactList;
}  // namespace Zorq

class AccountContacts final {
public:
    // What changed of a contact: its data, its status, the phone chosen for
    // text messages, its location.
    enum class ContactReport { Data, Status, SelectedPhone, Location };

    struct Uses {
        QString connectionId;
        std::function<bool()> hasLogin;
        // The path of the named file in the current login folder.
        std::function<QString(const QString& fileName)> loginFile;
        // The counters.
        std::function<Platform::Date(const QString& contactId)> lastChatMessageTime;
        std::function<uint32_t(const QString& contactId)> allowedNotifications;
        std::function<void(const QString& contactId, uint32_t allowed)> setAllowedNotifications;
        std::function<void(const QString& contactId)> removeFromCounters;
        // The profile refresh: started when the list changes while online,
        // stopped when it is emptied.
        std::function<void()> startProfileRefresh;
        std::function<void()> stopProfileRefresh;
        std::function<void(const QString& contactId)> stopTyping;
        std::function<void()> stopAllTyping;
        std::function<Zorq::AgentContact*()> selfContact;
        std::function<void()> clearSelfContactBlog;
        std::function<void(const QString& contactId)> clearHistory;
        std::function<void(const QString& key)> removeViewItemSetting;
        std::function<void(const Zorq::AgentContact&)> contactCameOnline;
        std::function<void(const Zorq::AgentContact&)> contactStatusChanged;
        // The reports to the account's listeners: the list changed, or was
        // replaced or emptied as a whole (which is also announced to the
        // process); one contact changed (the record, a copy or the caller's);
        // a group's data changed (the caller's).
        std::function<void(const Zorq::AgentContactList&)> listChanged;
        std::function<void(const Zorq::AgentContactList&)> listReplaced;
        std::function<void(const Zorq::AgentContact&, ContactReport)> contactChanged;
        std::function<void(const Zorq::AgentContactGroup&)> groupChanged;
    };

    explicit AccountContacts(Uses uses);
    ~AccountContacts();
    AccountContacts(const AccountContacts&) = delete;
    AccountContacts& operator=(const AccountContacts&) = delete;

    // Loaded on first use (and again after a login change); never null.
    Zorq::AgentContactList* contactList();
    // The list as it stands, without loading it; null before its first use.
    Zorq::AgentContactList* currentList() const { return _contactList.get(); }
    void setContactList(const Zorq::AgentContactList* list);
    // False when the write failed; flushData tries again.
    bool saveContactList();
    void updateContact(const Zorq::AgentContact& contact);
    void updateContactGroup(const Zorq::AgentContactGroup& group);
    void updateContactAllowedNotifications(const Zorq::AgentContact& contact);
    void setContactStatus(const QString& contactId, const std::shared_ptr<AgentContactStatus>& status,
                          const QString& statusUri, const QString& statusTitle, const QString& statusDesc);
    void setContactSelectedPhone(const QString& contactId, const QString& phone);
    void setContactLocation(const QString& contactId, const QString& locationDescription, double latitude,
                            double longitude);
    void resetContactsOnlineStatus();
    // Whether a server-side removal keeps the contact's history. The deletion
    // windows set it from their check box right before deleting; it returns to
    // true after each removal. Starts true: a run without those windows never
    // deletes a history on its own.
    bool dontClearUserChatHistoryOnDeletion() const { return _dontClearUserChatHistoryOnDeletion; }
    void setDontClearUserChatHistoryOnDeletion(bool v) { _dontClearUserChatHistoryOnDeletion = v; }

    // The login changed: empties the list (reported when it had anything);
    // the next use loads the new login's list. A write still owed is kept for
    // the old login's file: written by a later flush, or read back when that
    // login returns first.
    void loginChanged();
    // For flushData: writes the list, and what earlier logins' lists still
    // owe, when a write failed; true when nothing is left to write.
    bool flush();

private:
    void loadContactList();
    // Reports a copy of the contact, which the listeners may change.
    void reportCopy(const Zorq::AgentContact& contact, ContactReport report);

    Uses _uses;
    std::unique_ptr<Zorq::AgentContactList> _contactList;
    bool _contactListLoaded = false;
    // The file the list in memory belongs to, set as it is loaded.
    QString _listFile;
    // A save that failed and is retried by flushData.
    bool _needSaveContactList = false;
    AccountStorage::UnwrittenFiles _unwritten;
    bool _dontClearUserChatHistoryOnDeletion = true;
};
