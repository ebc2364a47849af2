// The per-contact counters ("unread.bin"), written in batches by flushData
// with the view settings, and the call signalling the account passes to its
// own-protocol client.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include <cmath>
#include <limits>

namespace {

using Zorq::AgentContact;

const QString kUnreadFile = QStringLiteral("unread.bin");
const QString kViewItemsFile = QStringLiteral("viewItems.bin");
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

// ---- counters ----

Platform::PlistDictionary& AccountConnection::unreadCounters()
{
    if (!_unreadCounters)
        _unreadCounters = accountStorageMutableDictionaryForName(kUnreadFile).value_or(Platform::PlistDictionary());
    return *_unreadCounters;
}

Platform::PlistArray AccountConnection::getUnreadCounters(const QString& contactId)
{
    Platform::PlistArray counters = unreadCounters().value(contactId).toArray();
    completeCounters(counters);
    return counters;
}

bool AccountConnection::changeCounterSlot(const QString& contactId, int slot, const Platform::PlistValue& value)
{
    Platform::PlistArray counters = getUnreadCounters(contactId);
    if (sameSlotValue(counters.at(slot), value))
        return false;
    counters[slot] = value;
    unreadCounters().insert(contactId, counters);
    _needSaveUnreadCounters = true;
    return true;
}

int64_t AccountConnection::numberOfContactUnreadChatMessages(const QString& contactId)
{
    return getUnreadCounters(contactId).at(kSlotUnreadChat).toInt64();
}

int64_t AccountConnection::numberOfContactUnreadBlogMessages(const QString& contactId)
{
    return getUnreadCounters(contactId).at(kSlotUnreadBlog).toInt64();
}

int64_t AccountConnection::numberOfContactUnreadAuthRequests(const QString& contactId)
{
    return getUnreadCounters(contactId).at(kSlotUnreadAuth).toInt64();
}

bool AccountConnection::setNumberOfContactUnreadChatMessages(const QString& contactId, int64_t count)
{
    return changeCounterSlot(contactId, kSlotUnreadChat, qint64(count));
}

bool AccountConnection::setNumberOfContactUnreadBlogMessages(const QString& contactId, int64_t count)
{
    return changeCounterSlot(contactId, kSlotUnreadBlog, qint64(count));
}

bool AccountConnection::setNumberOfContactUnreadAuthRequests(const QString& contactId, int64_t count)
{
    return changeCounterSlot(contactId, kSlotUnreadAuth, qint64(count));
}

Platform::Date AccountConnection::contactLastChatMessageTimeFromCounters(const QString& contactId)
{
    return slotDate(getUnreadCounters(contactId), kSlotLastMessageTime);
}

void AccountConnection::setLastChatMessageTimeToCounters(const QString& contactId, const Platform::Date& time)
{
    changeCounterSlot(contactId, kSlotLastMessageTime, dateValue(time));
}

uint32_t AccountConnection::allowedNotificationsFromCounters(const QString& contactId)
{
    return uint32_t(getUnreadCounters(contactId).at(kSlotAllowedNotifications).toUInt64());
}

void AccountConnection::setAllowedNotificationsToCounters(const QString& contactId, uint32_t allowedNotifications)
{
    changeCounterSlot(contactId, kSlotAllowedNotifications, quint64(allowedNotifications));
}

uint32_t AccountConnection::lastContactChatMessageFlags(const QString& contactId)
{
    return uint32_t(getUnreadCounters(contactId).at(kSlotLastMessageFlags).toUInt64());
}

void AccountConnection::setLastContactChatMessageFlagsToCounters(const QString& contactId, uint32_t flags)
{
    changeCounterSlot(contactId, kSlotLastMessageFlags, quint64(flags));
}

Platform::Date AccountConnection::lastBirthDayNtfDateFromCounters(const QString& contactId)
{
    return slotDate(getUnreadCounters(contactId), kSlotLastBirthdayReminder);
}

void AccountConnection::setLastBirthDayNtfDateToCounters(const QString& contactId, const Platform::Date& date)
{
    changeCounterSlot(contactId, kSlotLastBirthdayReminder, dateValue(date));
}

int32_t AccountConnection::lastBirthDayNtfDaysAgo(const QString& contactId)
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

std::pair<int64_t, int64_t> AccountConnection::counterSlotTotals(int slot, bool (*counts)(int64_t))
{
    const Zorq::AgentContactList* list = contactList();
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

int64_t AccountConnection::totalUnreadChatMessagesCount()
{
    return counterSlotTotals(kSlotUnreadChat).first;
}

int64_t AccountConnection::totalUnreadBlogMessagesCount()
{
    return counterSlotTotals(kSlotUnreadBlog).first;
}

int64_t AccountConnection::totalUnreadAuthRequestsCount()
{
    return counterSlotTotals(kSlotUnreadAuth).first;
}

int64_t AccountConnection::totalContactsWithUnreadChatMessagesCount()
{
    return counterSlotTotals(kSlotUnreadChat, [](int64_t n) { return n > 0; }).second;
}

int64_t AccountConnection::totalContactsWithUnreadBlogMessagesCount()
{
    return counterSlotTotals(kSlotUnreadBlog, [](int64_t n) { return n != 0; }).second;
}

int64_t AccountConnection::totalContactsWithUnreadAuthRequestsCount()
{
    return counterSlotTotals(kSlotUnreadAuth, [](int64_t n) { return n > 0; }).second;
}

void AccountConnection::removeContactFromUnreadCounters(const QString& contactId)
{
    unreadCounters().remove(contactId);
    _needSaveUnreadCounters = true;
}

void AccountConnection::updateContactUnreadChatMessages(const QString& contactId)
{
    if (const AgentContact* contact = contactList()->findContact(contactId))
        contacts().reportContactCopy(kAccountPropUnreadChat, *contact);
}

void AccountConnection::updateContactUnreadAuthRequests(const QString& contactId)
{
    if (const AgentContact* contact = contactList()->findContact(contactId))
        contacts().reportContactCopy(kAccountPropUnreadAuth, *contact);
}

void AccountConnection::updateContactUnreadBlogMessages(const QString& contactId)
{
    if (const AgentContact* contact = contactList()->findContact(contactId))
        contacts().reportContactCopy(kAccountPropUnreadBlog, *contact);
}

// ---- writing ----

bool AccountConnection::flushData()
{
    // A flag stays set when its write fails, so the next flush tries again.
    if (_needSaveUnreadCounters && _unreadCounters && saveAccountStorageDictionary(*_unreadCounters, kUnreadFile))
        _needSaveUnreadCounters = false;
    if (_needSaveViewItemsSettings && _viewItemsSettings &&
        saveAccountStorageDictionary(*_viewItemsSettings, kViewItemsFile))
        _needSaveViewItemsSettings = false;
    contacts().retryFailedSave();
    if (_unsavedWatchedMessageIds)
        saveWatchedMessageIds(*_unsavedWatchedMessageIds);
    const bool messagesStored = settleStorage();
    return !_needSaveUnreadCounters && !_needSaveViewItemsSettings && !contacts().needsSave() &&
           !_unsavedWatchedMessageIds && messagesStored;
}

// ---- call signalling ----

void AccountConnection::allocateVoipSession()
{
    _communicationManager->allocateVoipSession();
}

void AccountConnection::sendUdpMedia(const Qeb::UdpMedia* media)
{
    if (media)
        _communicationManager->sendUdpMedia(media);
}

void AccountConnection::sendUdpMediaAck(const Qeb::UdpMediaAck* ack)
{
    if (ack)
        _communicationManager->sendUdpMediaAck(ack);
}

void AccountConnection::sendVoiceStats(const Qeb::TalkSuccess* stats)
{
    if (stats)
        _communicationManager->sendVoiceStats(stats);
}

bool AccountConnection::isConnected() const
{
    return _communicationManager->isConnected();
}
