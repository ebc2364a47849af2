// The per-contact counters ("unread.bin"), the view settings ("viewItems.bin")
// and the own contact ("contact.plist") as far as history and contact list use them.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

namespace {

using Zorq::AgentContact;

const QString kUnreadFile = QStringLiteral("unread.bin");
const QString kViewItemsFile = QStringLiteral("viewItems.bin");
const QString kSelfContactFile = QStringLiteral("contact.plist");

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
    return Platform::Date::fromTimeIntervalSinceReferenceDate(
        getUnreadCounters(contactId).at(kSlotLastMessageTime).toDate(-Platform::Date::kReferenceDateSince1970));
}

void AccountConnection::setLastChatMessageTimeToCounters(const QString& contactId, const Platform::Date& time)
{
    changeCounterSlot(contactId, kSlotLastMessageTime,
                      Platform::PlistValue::date(time.timeIntervalSinceReferenceDate()));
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

void AccountConnection::removeContactFromUnreadCounters(const QString& contactId)
{
    unreadCounters().remove(contactId);
    _needSaveUnreadCounters = true;
}

void AccountConnection::updateContactUnreadChatMessages(const QString& contactId)
{
    if (const AgentContact* contact = contactList()->findContact(contactId))
        reportContactCopy(kAccountPropUnreadChat, *contact);
}

void AccountConnection::updateContactUnreadAuthRequests(const QString& contactId)
{
    if (const AgentContact* contact = contactList()->findContact(contactId))
        reportContactCopy(kAccountPropUnreadAuth, *contact);
}

void AccountConnection::updateContactUnreadBlogMessages(const QString& contactId)
{
    if (const AgentContact* contact = contactList()->findContact(contactId))
        reportContactCopy(kAccountPropUnreadBlog, *contact);
}

// ---- view settings ----

void AccountConnection::loadViewItemsSettingsDictionary()
{
    if (!_viewItemsSettings)
        _viewItemsSettings =
            accountStorageMutableDictionaryForName(kViewItemsFile).value_or(Platform::PlistDictionary());
}

void AccountConnection::removeViewItemSetting(const QString& key)
{
    loadViewItemsSettingsDictionary();
    _viewItemsSettings->remove(key);
    _needSaveViewItemsSettings = true;
}

void AccountConnection::flushData()
{
    if (_needSaveUnreadCounters && _unreadCounters) {
        saveAccountStorageDictionary(*_unreadCounters, kUnreadFile);
        _needSaveUnreadCounters = false;
    }
    if (_needSaveViewItemsSettings && _viewItemsSettings) {
        saveAccountStorageDictionary(*_viewItemsSettings, kViewItemsFile);
        _needSaveViewItemsSettings = false;
    }
}

// ---- own contact ----

AgentContact* AccountConnection::selfContact()
{
    if (!_selfContact) {
        _selfContact = std::make_unique<AgentContact>();
        _selfContact->setOscar(_selfCommunicationType == 1);
        if (const std::optional<Platform::PlistDictionary> stored = storageDictionaryForName(kSelfContactFile)) {
            _selfContact->fromDictionary(*stored);
            const QString uri = stored->value(QStringLiteral("specStatusUri")).toString();
            if (!uri.isEmpty())
                _selfContact->setStatusUri(uri);
            if (const Platform::PlistValue* index = stored->find(QStringLiteral("statusIdx")))
                _selfContact->setStatusIndex(index->toInt());
            const QString title = stored->value(QStringLiteral("statusTitle")).toString();
            if (!title.isEmpty())
                _selfContact->setStatusTitle(title);
            const QString description = stored->value(QStringLiteral("statusDesc")).toString();
            if (!description.isEmpty())
                _selfContact->setStatusDescription(description);
            const int32_t code = stored->value(QStringLiteral("statusZorqCode")).toInt();
            _selfContact->setStatus(standartStatusForZorqCode(code == 0 ? 1 : code));
            _selfContact->setAccountId(_accountConnectionId);
        } else {
            _selfContact->setAccountId(_accountConnectionId);
            setSelfContactOnlineStatus(AgentContactStatus::standardStatusForZorqCode(1, _selfCommunicationType),
                                       QString(), -1);
        }
    }
    const QString login = userAccount();
    if (_selfContact->email().isEmpty() && !login.isEmpty())
        _selfContact->setEmail(login);
    return _selfContact.get();
}

void AccountConnection::updateSelfContact()
{
    AgentContact* self = selfContact();
    self->setEmail(userAccount());
    Platform::PlistDictionary stored = self->toDictionary();
    const std::shared_ptr<AgentContactStatus>& status = self->status();
    stored.insert(QStringLiteral("onlineStatus"), quint64(status ? status->code() : 0));
    if (!self->statusUri().isEmpty())
        stored.insert(QStringLiteral("specStatusUri"), self->statusUri());
    if (self->statusIndex() >= 0)
        stored.insert(QStringLiteral("statusIdx"), self->statusIndex());
    if (!self->statusTitle().isEmpty())
        stored.insert(QStringLiteral("statusTitle"), self->statusTitle());
    if (!self->statusDescription().isEmpty())
        stored.insert(QStringLiteral("statusDesc"), self->statusDescription());
    if (status && status->zorqcode() != 0)
        stored.insert(QStringLiteral("statusZorqCode"), status->zorqcode());
    saveStorageDictionary(stored, kSelfContactFile);
}

void AccountConnection::setSelfContactOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                                   const QString&, int32_t)
{
    AgentContact* self = selfContact();
    self->setStatus(status);
    self->setStatusUri(status ? status->uri() : QString());
    int32_t index = -1;
    if (status && !status->uri().isEmpty())
        index = int32_t(_statusList.indexOf(status));
    self->setStatusIndex(index);
    self->setStatusTitle(status ? status->title() : QString());
    self->setStatusDescription(QStringLiteral(""));
    updateSelfContact();
    notifyDelegatesOnPropertyChange(kAccountPropSelfStatus, self);
}

void AccountConnection::setSelfContactBlogId(const QString& blogId, const std::optional<Platform::Date>& time,
                                             const QString& text)
{
    AgentContact* self = selfContact();
    self->setBlogId(blogId);
    self->setBlogTime(time);
    self->setBlogText(text);
    notifyDelegatesOnPropertyChange(kAccountPropSelfBlog, self);
}
