// The account's contact list: loading, replacing, and applying what the
// server says about contacts, groups, statuses and locations.
#include "CoreLogic/AccountContacts.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <cmath>

namespace {

using Zorq::AgentContact;

const QString kContactListFile = QStringLiteral("clist.plist");
constexpr double kLocationReportAge = 600.0;

int32_t zorqcodeOf(const AgentContact& contact)
{
    return contact.status() ? contact.status()->zorqcode() : AgentContactStatus::kOfflineZorqCode;
}

int typeOf(const AgentContact& contact)
{
    return contact.isOscarContact() ? CommunicationManager::kOscarCommunicationType
                                    : CommunicationManager::kQebCommunicationType;
}

// Whether the status-change hook is due for a contact the list already had.
bool statusChangeIsShown(const AgentContact& incoming, const AgentContact& stored)
{
    const bool nowOnline = incoming.isOnline();
    const bool wasOnline = stored.isOnline();
    const auto plainOnline =
        AgentContactStatus::standardStatusForZorqCode(AgentContactStatus::kOnlineZorqCode, typeOf(incoming));
    const bool cameOnlineWithOtherStatus =
        nowOnline && !wasOnline &&
        zorqcodeOf(incoming) != (plainOnline ? plainOnline->zorqcode() : AgentContactStatus::kOfflineZorqCode);
    if (!(wasOnline || cameOnlineWithOtherStatus))
        return false;
    if (zorqcodeOf(incoming) != zorqcodeOf(stored))
        return true;
    return zorqcodeOf(incoming) == AgentContactStatus::kExtendedZorqCode &&
           zorqcodeOf(stored) == AgentContactStatus::kExtendedZorqCode &&
           (!AccountStorage::sameText(incoming.statusUri(), stored.statusUri()) ||
            !AccountStorage::sameText(incoming.statusTitle(), stored.statusTitle()));
}

}  // namespace

AccountContacts::AccountContacts(Uses uses) : _uses(std::move(uses)) {}

AccountContacts::~AccountContacts() = default;

Zorq::AgentContactList* AccountContacts::contactList()
{
    if (!_contactList)
        _contactList = std::make_unique<Zorq::AgentContactList>();
    if (!_contactListLoaded)
        loadContactList();
    return _contactList.get();
}

void AccountContacts::loadContactList()
{
    _contactListLoaded = true;
    _listFile = _uses.loginFile(kContactListFile);
    _contactList->setAccountId(_uses.connectionId);
    if (!_uses.hasLogin())
        return;
    std::optional<Platform::PlistDictionary> stored = _unwritten.take(_listFile);
    if (stored) {
        _needSaveContactList = true;
    } else if (const std::optional<Platform::PlistValue> file =
                   AccountStorage::loadPropertyListObjectFromFile(_listFile);
               file && file->isDictionary()) {
        stored = file->toDictionary();
    }
    if (!stored)
        return;
    _contactList->fromDictionary(*stored);
    for (AgentContact* contact : _contactList->users()) {
        if (contact->isRemoved())
            continue;
        contact->setLastMessageTime(_uses.lastChatMessageTime(contact->getId()));
        if (!Zorq::IsSpecialGroupContact(*contact))
            contact->setAllowedNotifications(_uses.allowedNotifications(contact->getId()));
    }
}

void AccountContacts::setContactList(const Zorq::AgentContactList* list)
{
    if (list) {
        if (_contactList)
            *_contactList = *list;
        else
            _contactList = std::make_unique<Zorq::AgentContactList>(*list);
        if (!_contactListLoaded) {
            _listFile = _uses.loginFile(kContactListFile);
            _contactListLoaded = true;
        }
        // The list replaces what an earlier failed write kept of it.
        _unwritten.take(_listFile);
        _contactList->setAccountId(_uses.connectionId);
        _uses.listReplaced(*_contactList);
        if (_uses.hasLogin()) {
            saveContactList();
            _uses.startProfileRefresh();
        }
        return;
    }
    if (_contactList && (!_contactList->groups().isEmpty() || !_contactList->users().isEmpty() ||
                         !_contactList->ignoredUsers().isEmpty())) {
        _contactList->clear();
        _uses.listReplaced(*_contactList);
    }
    _uses.stopProfileRefresh();
}

bool AccountContacts::saveContactList()
{
    const Platform::PlistDictionary dictionary = contactList()->toDictionary();
    _needSaveContactList = !AccountStorage::savePropertyListObject(dictionary, _listFile);
    return !_needSaveContactList;
}

void AccountContacts::loginChanged()
{
    if (_needSaveContactList && _contactList)
        _unwritten.keep(_listFile, _contactList->toDictionary());
    setContactList(nullptr);
    _needSaveContactList = false;
    // The emptied list object stays (others refer to it); it is filled again
    // from the new login's folder.
    _contactListLoaded = false;
}

bool AccountContacts::flush()
{
    if (_needSaveContactList)
        saveContactList();
    return _unwritten.writeAll() && !_needSaveContactList;
}

void AccountContacts::updateContact(const AgentContact& c)
{
    Zorq::AgentContactList* list = contactList();
    _uses.startProfileRefresh();
    AgentContact* s = list->findSameContact(c);
    if (!s)
        s = list->findIgnoredContact(c.getId());

    if (s) {
        if (c.isRemoved()) {
            list->removeContact(c.getId());
            saveContactList();
            _uses.listChanged(*list);
            if (!_dontClearUserChatHistoryOnDeletion) {
                _uses.clearHistory(c.getId());
                _dontClearUserChatHistoryOnDeletion = true;
            }
            _uses.removeFromCounters(c.getId());
            return;
        }
        if (c.isIgnored() != s->isIgnored()) {
            s->assign(c);
            if (c.isIgnored())
                list->moveContactToIgnored(c.getId());
            else
                list->restoreIgnoredContact(c.getId());
            saveContactList();
            _uses.contactChanged(c, ContactReport::Data);
            _uses.listChanged(*list);
            return;
        }
        if (!c.isTemporary() && !c.isConference()) {
            const bool showChange = statusChangeIsShown(c, *s);
            if (c.isOnline() && !s->isOnline())
                _uses.contactCameOnline(c);
            if (showChange)
                _uses.contactStatusChanged(c);
        }
        bool changed = false;
        const bool regroup = list->updateContact(c, &changed);
        if (changed)
            saveContactList();
        if (!c.isOnline())
            _uses.stopTyping(c.getId());
        _uses.contactChanged(c, ContactReport::Data);
        if (regroup)
            _uses.listChanged(*list);
        return;
    }

    if (c.isTemporary() && list->findTmpConferenceContactOf(c)) {
        if (c.isRemoved()) {
            list->removeTemporaryConferenceContact(c.getId());
            saveContactList();
            _uses.listChanged(*list);
        } else {
            bool changed = false;
            list->updateTemporaryConferenceContact(c, &changed);
            if (changed)
                saveContactList();
            _uses.contactChanged(c, ContactReport::Data);
        }
        return;
    }
    const AgentContact* added = list->addOrUpdateContact(&c);
    AgentContact* stored = added ? list->findSameContact(*added) : nullptr;
    if (!stored)
        return;
    if (stored->isNotAuthorized() && !stored->isConference()) {
        if (!list->findWaitAuthorizationGroup())
            list->getWaitAuthorizationGroup();
        stored->setStatus(AgentContactStatus::standardStatusForCode(0, typeOf(*_uses.selfContact())));
    }
    saveContactList();
    _uses.listChanged(*list);
}

void AccountContacts::updateContactGroup(const Zorq::AgentContactGroup& g)
{
    Zorq::AgentContactList* list = contactList();
    if (!list->findGroup(g.id())) {
        if (!list->addGroup(&g))
            return;
        saveContactList();
    } else if (g.isRemoved()) {
        _uses.removeViewItemSetting(g.id());
        list->removeGroup(g.id());
        saveContactList();
    } else {
        list->updateGroup(g);
        saveContactList();
        _uses.groupChanged(g);
    }
    _uses.listChanged(*list);
}

void AccountContacts::updateContactAllowedNotifications(const AgentContact& c)
{
    AgentContact* s = contactList()->findSameContact(c);
    if (!s || Zorq::IsSpecialGroupContact(*s) || s->allowedNotifications() == c.allowedNotifications())
        return;
    s->setAllowedNotifications(c.allowedNotifications());
    _uses.setAllowedNotifications(s->getId(), c.allowedNotifications());
    _uses.contactChanged(c, ContactReport::Data);
}

void AccountContacts::setContactStatus(const QString& contactId, const std::shared_ptr<AgentContactStatus>& status,
                                       const QString& statusUri, const QString& statusTitle, const QString& statusDesc)
{
    AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    contact->setStatus(status);
    contact->setStatusUri(statusUri);
    contact->setStatusTitle(statusTitle);
    contact->setStatusDescription(statusDesc);
    // Copied first: the typing listeners may change the list.
    const AgentContact copy(*contact);
    if (!copy.isOnline())
        _uses.stopTyping(contactId);
    _uses.contactChanged(copy, ContactReport::Status);
}

void AccountContacts::setContactSelectedPhone(const QString& contactId, const QString& phone)
{
    AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    int selected = contact->selectPhone(phone);
    if (const Zorq::AgentContactInfo* attached = contact->contactInfo()) {
        Zorq::AgentContactInfo profile(*attached);
        if (selected == -1)
            selected = profile.selectPhone(phone);
        else if (profile.selectedPhoneIndex() != -1)
            profile.setSelectedPhoneIndex(-1);
        if (selected >= 0)
            contact->setContactInfo(&profile);
    }
    if (selected == -1)
        return;
    saveContactList();
    reportCopy(*contact, ContactReport::SelectedPhone);
}

void AccountContacts::setContactLocation(const QString& contactId, const QString& locationDescription, double latitude,
                                         double longitude)
{
    AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    const auto wholeDegrees = [](double v) { return std::trunc(std::fabs(v)); };
    if (wholeDegrees(contact->latitude()) == wholeDegrees(latitude) &&
        wholeDegrees(contact->longitude()) == wholeDegrees(longitude) &&
        AccountStorage::sameText(contact->locationDescription(), locationDescription))
        return;
    const double age = contact->getSecondsSinceLocationUpdate();
    contact->setLatitude(latitude);
    contact->setLongitude(longitude);
    contact->setLocationDescription(locationDescription);
    if (!contact->locationTime() || age > kLocationReportAge)
        contact->setLocationTime(CoreClock::current().now());
    const AgentContact copy(*contact);
    _uses.contactChanged(copy, ContactReport::Data);
    if (!locationDescription.isEmpty() && age > kLocationReportAge)
        _uses.contactChanged(copy, ContactReport::Location);
}

void AccountContacts::resetContactsOnlineStatus()
{
    _uses.stopAllTyping();
    Zorq::AgentContactList* list = contactList();
    for (AgentContact* contact : list->users()) {
        if (contact->isRemoved() ||
            (!contact->isConference() && zorqcodeOf(*contact) == AgentContactStatus::kUnknownZorqCode))
            continue;
        contact->setStatus(
            AgentContactStatus::standardStatusForZorqCode(AgentContactStatus::kOfflineZorqCode, typeOf(*contact)));
        contact->setStatusUri(QString());
        contact->setStatusTitle(QString());
        contact->setStatusDescription(QString());
        contact->clearBlogStatus();
        contact->clearMusicTrack();
    }
    _uses.listChanged(*list);
    const AgentContact* self = _uses.selfContact();
    if (!self->blogId().isEmpty() || !self->blogText().isEmpty() || !self->blogExtra().isEmpty() || self->blogTime())
        _uses.clearSelfContactBlog();
}

void AccountContacts::reportCopy(const AgentContact& contact, ContactReport report)
{
    const AgentContact copy(contact);
    _uses.contactChanged(copy, report);
}
