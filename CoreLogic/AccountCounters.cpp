// The per-contact counters: their slots, defaults, totals and the file.
#include "CoreLogic/AccountCounters.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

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

bool sameSlotValue(const Platform::PlistValue& a, const Platform::PlistValue& b)
{
    if (a.isNumber() && b.isNumber())
        return a.isReal() || b.isReal() ? a.toDouble() == b.toDouble() : a.toInt64() == b.toInt64();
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

Platform::PlistArray AccountCounters::getUnreadCounters(const QString& contactId)
{
    Platform::PlistArray counters = unreadCounters().value(contactId).toArray();
    completeCounters(counters);
    return counters;
}

bool AccountCounters::changeCounterSlot(const QString& contactId, int slot, const Platform::PlistValue& value)
{
    Platform::PlistArray counters = getUnreadCounters(contactId);
    if (sameSlotValue(counters.at(slot), value))
        return false;
    counters[slot] = value;
    unreadCounters().insert(contactId, counters);
    _file.changed();
    return true;
}

int64_t AccountCounters::numberOfContactUnreadChatMessages(const QString& contactId)
{
    return getUnreadCounters(contactId).at(kSlotUnreadChat).toInt64();
}

int64_t AccountCounters::numberOfContactUnreadBlogMessages(const QString& contactId)
{
    return getUnreadCounters(contactId).at(kSlotUnreadBlog).toInt64();
}

int64_t AccountCounters::numberOfContactUnreadAuthRequests(const QString& contactId)
{
    return getUnreadCounters(contactId).at(kSlotUnreadAuth).toInt64();
}

bool AccountCounters::setNumberOfContactUnreadChatMessages(const QString& contactId, int64_t count)
{
    return changeCounterSlot(contactId, kSlotUnreadChat, qint64(count));
}

bool AccountCounters::setNumberOfContactUnreadBlogMessages(const QString& contactId, int64_t count)
{
    return changeCounterSlot(contactId, kSlotUnreadBlog, qint64(count));
}

bool AccountCounters::setNumberOfContactUnreadAuthRequests(const QString& contactId, int64_t count)
{
    return changeCounterSlot(contactId, kSlotUnreadAuth, qint64(count));
}

Platform::Date AccountCounters::contactLastChatMessageTimeFromCounters(const QString& contactId)
{
    return slotDate(getUnreadCounters(contactId), kSlotLastMessageTime);
}

void AccountCounters::setLastChatMessageTimeToCounters(const QString& contactId, const Platform::Date& time)
{
    changeCounterSlot(contactId, kSlotLastMessageTime, dateValue(time));
}

uint32_t AccountCounters::allowedNotificationsFromCounters(const QString& contactId)
{
    return uint32_t(getUnreadCounters(contactId).at(kSlotAllowedNotifications).toUInt64());
}

void AccountCounters::setAllowedNotificationsToCounters(const QString& contactId, uint32_t allowedNotifications)
{
    changeCounterSlot(contactId, kSlotAllowedNotifications, quint64(allowedNotifications));
}

uint32_t AccountCounters::lastContactChatMessageFlags(const QString& contactId)
{
    return uint32_t(getUnreadCounters(contactId).at(kSlotLastMessageFlags).toUInt64());
}

void AccountCounters::setLastContactChatMessageFlagsToCounters(const QString& contactId, uint32_t flags)
{
    changeCounterSlot(contactId, kSlotLastMessageFlags, quint64(flags));
}

Platform::Date AccountCounters::lastBirthDayNtfDateFromCounters(const QString& contactId)
{
    return slotDate(getUnreadCounters(contactId), kSlotLastBirthdayReminder);
}

void AccountCounters::setLastBirthDayNtfDateToCounters(const QString& contactId, const Platform::Date& date)
{
    changeCounterSlot(contactId, kSlotLastBirthdayReminder, dateValue(date));
}

int32_t AccountCounters::lastBirthDayNtfDaysAgo(const QString& contactId)
{
    const double days =
        std::trunc(CoreClock::current().now().timeIntervalSince(lastBirthDayNtfDateFromCounters(contactId)) /
                   kSecondsPerDay);
    // A damaged date must not overflow the day count; one that is no number counts as never.
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
    if (std::isnan(days) || days >= double(kMost))
        return kMost;
    return days <= double(kLeast) ? kLeast : int32_t(days);
}

std::pair<int64_t, int64_t> AccountCounters::counterSlotTotals(int slot, bool (*counts)(int64_t))
{
    const Zorq::AgentContactList* list = _uses.contactList();
    int64_t sum = 0;
    int64_t contacts = 0;
    for (const auto& [contactId, counters] : unreadCounters()) {
        const AgentContact* contact = list->findContact(contactId);
        if (!contact || contact->isRemoved())
            continue;
        const int64_t value = counters.toArray().at(slot).toInt64();
        sum += value;
        if (counts && counts(value))
            ++contacts;
    }
    return {sum, contacts};
}

int64_t AccountCounters::totalUnreadChatMessagesCount()
{
    return counterSlotTotals(kSlotUnreadChat).first;
}

int64_t AccountCounters::totalUnreadBlogMessagesCount()
{
    return counterSlotTotals(kSlotUnreadBlog).first;
}

int64_t AccountCounters::totalUnreadAuthRequestsCount()
{
    return counterSlotTotals(kSlotUnreadAuth).first;
}

int64_t AccountCounters::totalContactsWithUnreadChatMessagesCount()
{
    return counterSlotTotals(kSlotUnreadChat, [](int64_t n) { return n > 0; }).second;
}

int64_t AccountCounters::totalContactsWithUnreadBlogMessagesCount()
{
    return counterSlotTotals(kSlotUnreadBlog, [](int64_t n) { return n != 0; }).second;
}

int64_t AccountCounters::totalContactsWithUnreadAuthRequestsCount()
{
    return counterSlotTotals(kSlotUnreadAuth, [](int64_t n) { return n > 0; }).second;
}

void AccountCounters::removeContactFromUnreadCounters(const QString& contactId)
{
    unreadCounters().remove(contactId);
    _file.changed();
}

void AccountCounters::reportUnread(int32_t propertyIndex, const QString& contactId)
{
    if (const AgentContact* contact = _uses.contactList()->findContact(contactId))
        _uses.reportContact(propertyIndex, *contact);
}

void AccountCounters::updateContactUnreadChatMessages(const QString& contactId)
{
    reportUnread(kAccountPropUnreadChat, contactId);
}

void AccountCounters::updateContactUnreadAuthRequests(const QString& contactId)
{
    reportUnread(kAccountPropUnreadAuth, contactId);
}

void AccountCounters::updateContactUnreadBlogMessages(const QString& contactId)
{
    reportUnread(kAccountPropUnreadBlog, contactId);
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
