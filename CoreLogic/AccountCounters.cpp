// The per-contact counters: their slots, defaults, totals and the file.
#include "CoreLogic/AccountCounters.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

using Zorq::AgentContact;

const QString kUnreadFile = QStringLiteral("unread.bin");
constexpr double kSecondsPerDay = 86400.0;

enum CounterSlot : int {
    kSlotUnreadChat = 0,
    kSlotUnreadBlog = 1,
    kSlotUnreadAuth = 2,
    kSlotLastMessageTime = 3,
    kSlotAllowedNotifications = 4,
    kSlotLastBirthdayReminder = 5,
    kSlotLastMessageFlags = 6,
    kSlotCount = 7,
};

const Platform::PlistValue& epoch1970()
{
    static const Platform::PlistValue date = Platform::PlistValue::date(-Platform::Date::kReferenceDateSince1970);
    return date;
}

// Fills the missing slots with their defaults.
void completeCounters(Platform::PlistArray& counters)
{
    while (counters.size() < 3)
        counters.append(0);
    if (counters.size() <= 3)
        counters.append(epoch1970());
    if (counters.size() <= 4)
        counters.append(quint64(0xFFFFFFFFu));
    if (counters.size() <= 5)
        counters.append(epoch1970());
    if (counters.size() <= 6)
        counters.append(0);
}

// A date slot; one that holds no date reads as its 1970 default.
Platform::Date slotDate(const Platform::PlistArray& counters, int slot)
{
    return Platform::Date::fromTimeIntervalSinceReferenceDate(
        counters.at(slot).toDate(-Platform::Date::kReferenceDateSince1970));
}

Platform::PlistValue dateValue(const Platform::Date& date)
{
    return Platform::PlistValue::date(date.timeIntervalSinceReferenceDate());
}

// The record as the file's slots.
std::array<Platform::PlistValue, kSlotCount> slotValues(const ContactCounters& counters)
{
    return {qint64(counters.unreadChat),
            qint64(counters.unreadBlog),
            qint64(counters.unreadAuth),
            dateValue(counters.lastMessageTime),
            quint64(counters.allowedNotifications),
            dateValue(counters.lastBirthdayReminder),
            quint64(counters.lastMessageFlags)};
}

// A date that is no number is the same as itself.
bool sameSlotValue(const Platform::PlistValue& a, const Platform::PlistValue& b)
{
    if (a.isNumber() && b.isNumber())
        return a.isReal() || b.isReal() ? a.toDouble() == b.toDouble() : a.toInt64() == b.toInt64();
    if (a.isDate() && b.isDate() && std::isnan(a.toDate()) && std::isnan(b.toDate()))
        return true;
    return a == b;
}

}  // namespace

AccountCounters::AccountCounters(Uses uses)
    : _uses(std::move(uses)),
      _file([this] { return _uses.loginFile(kUnreadFile); })
{
}

Platform::PlistDictionary& AccountCounters::unreadCounters()
{
    return _file.dictionary();
}

Platform::PlistArray AccountCounters::storedSlots(const QString& contactId)
{
    Platform::PlistArray counters = unreadCounters().value(contactId).toArray();
    completeCounters(counters);
    return counters;
}

ContactCounters AccountCounters::read(const QString& contactId)
{
    const Platform::PlistArray values = storedSlots(contactId);
    ContactCounters counters;
    counters.unreadChat = values.at(kSlotUnreadChat).toInt64();
    counters.unreadBlog = values.at(kSlotUnreadBlog).toInt64();
    counters.unreadAuth = values.at(kSlotUnreadAuth).toInt64();
    counters.lastMessageTime = slotDate(values, kSlotLastMessageTime);
    counters.allowedNotifications = uint32_t(values.at(kSlotAllowedNotifications).toUInt64());
    counters.lastBirthdayReminder = slotDate(values, kSlotLastBirthdayReminder);
    counters.lastMessageFlags = uint32_t(values.at(kSlotLastMessageFlags).toUInt64());
    return counters;
}

bool AccountCounters::write(const QString& contactId, const ContactCounters& counters)
{
    // Only what the caller changed is stored: a slot it kept stays as the file has it.
    const std::array<Platform::PlistValue, kSlotCount> before = slotValues(read(contactId));
    const std::array<Platform::PlistValue, kSlotCount> after = slotValues(counters);
    Platform::PlistArray values = storedSlots(contactId);
    bool changed = false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (sameSlotValue(before[slot], after[slot]))
            continue;
        values[slot] = after[slot];
        changed = true;
    }
    if (!changed)
        return false;
    unreadCounters().insert(contactId, values);
    _file.changed();
    return true;
}

int32_t AccountCounters::lastBirthDayNtfDaysAgo(const QString& contactId)
{
    const double days =
        std::trunc(CoreClock::current().now().timeIntervalSince(read(contactId).lastBirthdayReminder) / kSecondsPerDay);
    // A damaged date must not overflow the day count; one that is no number counts as never.
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
    if (std::isnan(days) || days >= double(kMost))
        return kMost;
    return days <= double(kLeast) ? kLeast : int32_t(days);
}

CounterTotals AccountCounters::totals()
{
    const Zorq::AgentContactList* list = _uses.contactList();
    CounterTotals totals;
    for (const auto& [contactId, stored] : unreadCounters()) {
        const AgentContact* contact = list->findContact(contactId);
        if (!contact || contact->isRemoved())
            continue;
        const Platform::PlistArray values = stored.toArray();
        const int64_t chat = values.at(kSlotUnreadChat).toInt64();
        const int64_t blog = values.at(kSlotUnreadBlog).toInt64();
        const int64_t auth = values.at(kSlotUnreadAuth).toInt64();
        totals.unreadChat += chat;
        totals.unreadBlog += blog;
        totals.unreadAuth += auth;
        totals.contactsWithUnreadChat += chat > 0;
        totals.contactsWithUnreadBlog += blog != 0;
        totals.contactsWithUnreadAuth += auth > 0;
    }
    return totals;
}

void AccountCounters::removeContactFromUnreadCounters(const QString& contactId)
{
    unreadCounters().remove(contactId);
    _file.changed();
}

void AccountCounters::reportUnread(UnreadReport report, const QString& contactId)
{
    if (const AgentContact* contact = _uses.contactList()->findContact(contactId))
        _uses.unreadChanged(*contact, report);
}

void AccountCounters::updateContactUnreadChatMessages(const QString& contactId)
{
    reportUnread(UnreadReport::Chat, contactId);
}

void AccountCounters::updateContactUnreadAuthRequests(const QString& contactId)
{
    reportUnread(UnreadReport::Auth, contactId);
}

void AccountCounters::updateContactUnreadBlogMessages(const QString& contactId)
{
    reportUnread(UnreadReport::Blog, contactId);
}

// ---- writing ----

bool AccountCounters::flush()
{
    return _file.flush();
}

void AccountCounters::unload()
{
    _file.unload();
}
