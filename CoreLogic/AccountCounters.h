#pragma once
// One account's per-contact counters, "unread.bin" in the login folder: per
// contact seven slots (unread chat messages, micro-posts and authorization
// requests, the last message's time, the allowed notifications, the last
// birthday reminder, the last message's flags). Read on first use, changed in
// memory and written in batches when the account flushes.
//
// Handed the path of a file in the current login folder, the account's
// contact list (the totals and reports see only the contacts it has) and a
// reporter of a contact's property change to the account's listeners.
#include "CoreLogic/AccountStorage.h"

#include "Platform/Date.h"
#include "Platform/PlistValue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

namespace Zorq {
class AgentContact;
class AgentContactList;
}  // namespace Zorq

// One contact's counters, the seven slots in the order of the file.
struct ContactCounters {
    int64_t unreadChat = 0;
    int64_t unreadBlog = 0;  // micro-posts
    int64_t unreadAuth = 0;  // authorization requests
    Platform::Date lastMessageTime = Platform::Date::fromTimeIntervalSince1970(0);
    uint32_t allowedNotifications = 0xFFFFFFFFu;
    Platform::Date lastBirthdayReminder = Platform::Date::fromTimeIntervalSince1970(0);
    uint32_t lastMessageFlags = 0;
};

struct CounterTotals {
    int64_t unreadChat = 0;
    int64_t unreadBlog = 0;
    int64_t unreadAuth = 0;
    // The contacts with unread ones of each kind.
    int64_t contactsWithUnreadChat = 0;
    int64_t contactsWithUnreadBlog = 0;
    int64_t contactsWithUnreadAuth = 0;
};

class AccountCounters final {
public:
    // The unread count a report is about: chats, authorization requests, micro-posts.
    enum class UnreadReport { Chat, Auth, Blog };

    struct Uses {
        // The path of the named file in the current login folder.
        std::function<QString(const QString& fileName)> loginFile;
        // Loaded on first use; never null.
        std::function<const Zorq::AgentContactList*()> contactList;
        // Tells the listeners of the contact's unread count of the kind (with a copy of it).
        std::function<void(const Zorq::AgentContact& contact, UnreadReport report)> unreadChanged;
    };

    explicit AccountCounters(Uses uses);
    AccountCounters(const AccountCounters&) = delete;
    AccountCounters& operator=(const AccountCounters&) = delete;

    // Reads the contact's record (a slot not stored reads as its default).
    ContactCounters read(const QString& contactId);
    // Stores the slots the record changes from what read() gives; true when one changed.
    bool write(const QString& contactId, const ContactCounters& counters);
    // One slot: write(id, &ContactCounters::unreadChat, 3).
    template <typename T>
    bool write(const QString& contactId, T ContactCounters::*slot, std::type_identity_t<T> value)
    {
        ContactCounters counters = read(contactId);
        counters.*slot = value;
        return write(contactId, counters);
    }
    // Whole days since the last birthday reminder (since 1970 when none).
    int32_t lastBirthDayNtfDaysAgo(const QString& contactId);
    // Over the contacts the list has (not marked removed).
    CounterTotals totals();
    // Report the contact's unread chats, requests or micro-posts when the list has it.
    void updateContactUnreadChatMessages(const QString& contactId);
    void updateContactUnreadAuthRequests(const QString& contactId);
    void updateContactUnreadBlogMessages(const QString& contactId);
    // A contact deleted from the list takes its counters with it.
    void removeContactFromUnreadCounters(const QString& contactId);

    // Writes the file when something changed; a failed write stays due, so
    // the next flush tries again. True when nothing is left to write.
    bool flush();
    // Lets go of what is in memory: the next use reads the file of the login
    // folder then current. What is still to write is kept and written into
    // its own folder by a later flush.
    void unload();

private:
    Platform::PlistDictionary& unreadCounters();
    // The contact's seven slots as stored, completed with their defaults.
    Platform::PlistArray storedSlots(const QString& contactId);
    void reportUnread(UnreadReport report, const QString& contactId);

    Uses _uses;
    AccountStorage::LoginDictionaryFile _file;
};
