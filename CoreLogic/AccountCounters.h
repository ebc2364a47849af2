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
#include <utility>

namespace Zorq {
class AgentContact;
class AgentContactList;
}  // namespace Zorq

class AccountCounters final {
public:
    struct Uses {
        // The path of the named file in the current login folder.
        std::function<QString(const QString& fileName)> loginFile;
        // Loaded on first use; never null.
        std::function<const Zorq::AgentContactList*()> contactList;
        // Tells the listeners of the property of the contact (a copy of it).
        std::function<void(int32_t propertyIndex, const Zorq::AgentContact& contact)> reportContact;
    };

    explicit AccountCounters(Uses uses);
    AccountCounters(const AccountCounters&) = delete;
    AccountCounters& operator=(const AccountCounters&) = delete;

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
    // Replaces one slot of the contact's counters when it differs; true then.
    bool changeCounterSlot(const QString& contactId, int slot, const Platform::PlistValue& value);
    // Over the counters of the contacts the list has: the slot's sum, and the
    // number of contacts whose slot passes the test.
    std::pair<int64_t, int64_t> counterSlotTotals(int slot, bool (*counts)(int64_t) = nullptr);
    void reportUnread(int32_t propertyIndex, const QString& contactId);

    Uses _uses;
    AccountStorage::LoginDictionaryFile _file;
};
