// The account's contact list: loading, replacing, and applying what the
// server says about contacts, groups, statuses and locations.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include "Platform/NotificationCenter.h"

#include <cmath>

namespace {

using Zorq::AgentContact;

// Holds the contact list in memory, loads it on first use and applies incoming changes to it.
// Changes mostly follow one path: find the stored contact or group, compare it with the incoming
// one, change it, write the list file if needed, then tell the listeners. The comparison must
// precede the change, because the stored entry is the sole record of the earlier state. Last
// message times and allowed notifications come from the counters and are merged in after loading.
// Status and location changes are reported but not written to the file here.
const QString kContactListFile = QStringLiteral("clist.plist");
const QString kContactListChangedNotification = QStringLiteral("ZorqContactListChanged");
// In seconds, compared with the age of a contact's last location stamp.
constexpr double kLocationReportAge = 600.0;

// A contact without a status counts as code 0, the code resetContactsOnlineStatus assigns.
int32_t zorqcodeOf(const AgentContact& contact)
{
    return contact.status() ? contact.status()->zorqcode() : 0;
}

// Gives the protocol type that selects the set of standard statuses.
int typeOf(const AgentContact& contact)
{
    return contact.isOscarContact() ? 1 : 0;
}

// Whether the status-change hook is due for a contact the list already had.
bool statusChangeIsShown(const AgentContact& incoming, const AgentContact& stored)
{
    const bool nowOnline = incoming.isOnline();
    const bool wasOnline = stored.isOnline();
    const auto plainOnline = AgentContactStatus::standardStatusForZorqCode(1, typeOf(incoming));
    // Coming online with the plain status is left to the became-online hook, so it is not due
    // here. With code 3, say, an offline contact passes this test, and 3 against the stored 0
    // makes the change due.
    const bool cameOnlineWithOtherStatus =
        nowOnline && !wasOnline && zorqcodeOf(incoming) != (plainOnline ? plainOnline->zorqcode() : 0);
    // Going offline still passes, because the contact was online before.
    if (!(wasOnline || cameOnlineWithOtherStatus))
        return false;
    if (zorqcodeOf(incoming) != zorqcodeOf(stored))
        return true;
    // Code 6 on both sides does not mean the same status: the URI and title tell such statuses
    // apart.
    return zorqcodeOf(incoming) == 6 && zorqcodeOf(stored) == 6 &&
           (!AccountConnection::sameText(incoming.statusUri(), stored.statusUri()) ||
            !AccountConnection::sameText(incoming.statusTitle(), stored.statusTitle()));
}

}  // namespace

// Creation and loading are separate steps, so a list that already exists but was never loaded is
// still filled from the file on the first call.
Zorq::AgentContactList* AccountConnection::contactList()
{
    if (!_contactList)
        _contactList = std::make_unique<Zorq::AgentContactList>();
    if (!_contactListLoaded)
        loadContactList();
    return _contactList.get();
}

void AccountConnection::loadContactList()
{
    // Set before any other work, so a call to contactList() made while loading returns the list
    // instead of starting a second load. It stays set without a login or a file, and the list is
    // then simply empty.
    _contactListLoaded = true;
    _contactList->setAccountId(_accountConnectionId);
    if (userAccount().isEmpty())
        return;
    const std::optional<Platform::PlistDictionary> stored = accountStorageDictionaryForName(kContactListFile);
    if (!stored)
        return;
    _contactList->fromDictionary(*stored);
    for (AgentContact* contact : _contactList->users()) {
        if (contact->isRemoved())
            continue;
        contact->setLastMessageTime(counters().contactLastChatMessageTimeFromCounters(contact->getId()));
        // Special group contacts keep what the dictionary gave them;
        // updateContactAllowedNotifications leaves them out as well.
        if (!Zorq::IsSpecialGroupContact(*contact))
            contact->setAllowedNotifications(counters().allowedNotificationsFromCounters(contact->getId()));
    }
}

void AccountConnection::setContactList(const Zorq::AgentContactList* list)
{
    if (list) {
        // Assigning into the existing object keeps its address, so pointers to the list stay
        // valid; pointers to its contacts need not.
        if (_contactList)
            *_contactList = *list;
        else
            _contactList = std::make_unique<Zorq::AgentContactList>(*list);
        // Without this the next contactList() would load the file over the list just set.
        _contactListLoaded = true;
        // Must follow the copy, which brings the source list's account id with it.
        _contactList->setAccountId(_accountConnectionId);
        notifyDelegatesOnPropertyChange(kAccountPropContactList, _contactList.get());
        Platform::NotificationCenter::defaultCenter().post(kContactListChangedNotification, _contactList.get());
        if (!userAccount().isEmpty()) {
            saveContactList();
            startContactInfosTimerWhenOnline();
        }
        return;
    }
    // A null list empties the one in memory without loading it first and without writing the file,
    // so the stored contacts remain. Listeners hear of it when there was something to clear.
    if (_contactList && (!_contactList->groups().isEmpty() || !_contactList->users().isEmpty() ||
                         !_contactList->ignoredUsers().isEmpty())) {
        _contactList->clear();
        notifyDelegatesOnPropertyChange(kAccountPropContactList, _contactList.get());
        Platform::NotificationCenter::defaultCenter().post(kContactListChangedNotification, _contactList.get());
    }
    stopContactInfosTimer();
}

bool AccountConnection::saveContactList()
{
    // The flag remembers a failed write, so that it can be tried again later.
    _needSaveContactList = !saveAccountStorageDictionary(contactList()->toDictionary(), kContactListFile);
    return !_needSaveContactList;
}

void AccountConnection::startContactInfosTimerWhenOnline()
{
    // A timer already held is left alone; otherwise the frequent calls from updateContact would
    // keep pushing the refresh back.
    if (_contactInfosTimer || !_communicationManager->isConnected())
        return;
    _contactInfosTimer =
        CoreClock::current().schedule(kContactInfosRefreshDelay, false, [this] { contactInfosTimerFired(); });
}

void AccountConnection::stopContactInfosTimer()
{
    _contactInfosTimer.reset();
}

// Tries three cases in turn: a contact already in the list or among the ignored, a temporary
// conference contact, and finally a new one. The first two return on their own, so the code at the
// end sees only contacts that matched neither.
void AccountConnection::updateContact(const AgentContact& c)
{
    Zorq::AgentContactList* list = contactList();
    startContactInfosTimerWhenOnline();
    AgentContact* s = list->findSameContact(c);
    if (!s)
        s = list->findIgnoredContact(c.getId());

    if (s) {
        if (c.isRemoved()) {
            list->removeContact(c.getId());
            saveContactList();
            notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
            if (!_dontClearUserChatHistoryOnDeletion) {
                _history->clearUserChatHistory(c.getId());
                _dontClearUserChatHistoryOnDeletion = true;
            }
            counters().removeContactFromUnreadCounters(c.getId());
            return;
        }
        // Moving into or out of the ignored contacts replaces the whole entry and returns, so no
        // status hook runs for it.
        if (c.isIgnored() != s->isIgnored()) {
            s->assign(c);
            if (c.isIgnored())
                list->moveContactToIgnored(c.getId());
            else
                list->restoreIgnoredContact(c.getId());
            saveContactList();
            notifyDelegatesOnPropertyChange(kAccountPropContact, &c);
            notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
            return;
        }
        // Has to run before list->updateContact, which overwrites the old status these hooks
        // compare with.
        if (!c.isTemporary() && !c.isConference()) {
            const bool showChange = statusChangeIsShown(c, *s);
            if (c.isOnline() && !s->isOnline())
                _appManager->notifyOnContactBecameOnline(c);
            if (showChange)
                _appManager->notifyOnContactOnlineStatusChanged(c);
        }
        bool changed = false;
        // Two separate answers: changed asks for a write, while the return value asks for a report
        // of the whole list besides that of the contact.
        const bool regroup = list->updateContact(c, &changed);
        if (changed)
            saveContactList();
        if (!c.isOnline())
            _typing->stopContactIsTypingMessageNotification(c.getId());
        notifyDelegatesOnPropertyChange(kAccountPropContact, &c);
        if (regroup)
            notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
        return;
    }

    if (c.isTemporary() && list->findTmpConferenceContactOf(c)) {
        if (c.isRemoved()) {
            list->removeTemporaryConferenceContact(c.getId());
            saveContactList();
            notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
        } else {
            bool changed = false;
            list->updateTemporaryConferenceContact(c, &changed);
            if (changed)
                saveContactList();
            notifyDelegatesOnPropertyChange(kAccountPropContact, &c);
        }
        return;
    }
    const AgentContact* added = list->addOrUpdateContact(&c);
    // Looked up again to get the list's own entry, which may be modified; a refused contact ends
    // here with nothing saved or reported.
    AgentContact* stored = added ? list->findSameContact(*added) : nullptr;
    if (!stored)
        return;
    if (stored->isNotAuthorized() && !stored->isConference()) {
        // The result is dropped: the call is there to make the group exist before the list is
        // saved and reported.
        if (!list->findWaitAuthorizationGroup())
            list->getWaitAuthorizationGroup();
        // Replaces whatever status came in with the one for code 0, taken from the own contact's
        // protocol type.
        stored->setStatus(AgentContactStatus::standardStatusForCode(0, typeOf(*selfContact())));
    }
    saveContactList();
    notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
}

void AccountConnection::updateContactGroup(const Zorq::AgentContactGroup& g)
{
    Zorq::AgentContactList* list = contactList();
    if (!list->findGroup(g.id())) {
        // A group the list refuses is neither saved nor reported.
        if (!list->addGroup(&g))
            return;
        saveContactList();
    } else if (g.isRemoved()) {
        // The view setting is stored apart from the list, so it has to be removed separately.
        viewSettings().removeViewItemSetting(g.id());
        list->removeGroup(g.id());
        saveContactList();
    } else {
        list->updateGroup(g);
        saveContactList();
        notifyDelegatesOnPropertyChange(kAccountPropGroup, &g);
    }
    notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
}

void AccountConnection::updateContactAllowedNotifications(const AgentContact& c)
{
    AgentContact* s = contactList()->findSameContact(c);
    if (!s || Zorq::IsSpecialGroupContact(*s) || s->allowedNotifications() == c.allowedNotifications())
        return;
    s->setAllowedNotifications(c.allowedNotifications());
    // This setting is kept with the counters, from which loadContactList reads it back, so the
    // contact list is not saved here.
    counters().setAllowedNotificationsToCounters(s->getId(), c.allowedNotifications());
    notifyDelegatesOnPropertyChange(kAccountPropContact, &c);
}

void AccountConnection::setContactStatus(const QString& contactId, const std::shared_ptr<AgentContactStatus>& status,
                                         const QString& statusUri, const QString& statusTitle,
                                         const QString& statusDesc)
{
    AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    contact->setStatus(status);
    contact->setStatusUri(statusUri);
    contact->setStatusTitle(statusTitle);
    contact->setStatusDescription(statusDesc);
    // Copied after all four fields are set, so listeners see the complete new status.
    const AgentContact copy(*contact);
    if (!copy.isOnline())
        _typing->stopContactIsTypingMessageNotification(contactId);
    notifyDelegatesOnPropertyChange(kAccountPropContactStatus, &copy);
}

void AccountConnection::setContactSelectedPhone(const QString& contactId, const QString& phone)
{
    AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    // The contact's own numbers are tried first, then those of its profile, and a selection in one
    // clears that in the other. If the contact finds the number at index 2, a profile selection is
    // reset to -1. If only the profile finds it, at 0, selected becomes 0 and the profile keeps
    // the choice. Found in neither, it stays -1 and nothing is saved.
    int selected = contact->selectPhone(phone);
    if (const Zorq::AgentContactInfo* attached = contact->contactInfo()) {
        // The attached profile is read-only, so a copy is edited and set back.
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
    reportContactCopy(kAccountPropContactSelectedPhone, *contact);
}

void AccountConnection::setContactLocation(const QString& contactId, const QString& locationDescription,
                                           double latitude, double longitude)
{
    AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    // Moves within a whole degree are ignored while the description stays the same: 55.2 to 55.9
    // changes nothing, 55.9 to 56.1 does.
    const auto wholeDegrees = [](double v) { return std::trunc(std::fabs(v)); };
    if (wholeDegrees(contact->latitude()) == wholeDegrees(latitude) &&
        wholeDegrees(contact->longitude()) == wholeDegrees(longitude) &&
        sameText(contact->locationDescription(), locationDescription))
        return;
    // Read before the time is renewed below, because the last test needs the old age.
    const double age = contact->getSecondsSinceLocationUpdate();
    contact->setLatitude(latitude);
    contact->setLongitude(longitude);
    contact->setLocationDescription(locationDescription);
    // The stamp is renewed only after it has expired. With a stamp at 0 s, a change at 400 s keeps
    // it, and one at 700 s renews it and can be announced as a new location.
    if (!contact->locationTime() || age > kLocationReportAge)
        contact->setLocationTime(CoreClock::current().now());
    const AgentContact copy(*contact);
    notifyDelegatesOnPropertyChange(kAccountPropContact, &copy);
    if (!locationDescription.isEmpty() && age > kLocationReportAge)
        notifyDelegatesOnPropertyChange(kAccountPropContactLocation, &copy);
}

void AccountConnection::resetContactsOnlineStatus()
{
    _typing->stopContactIsTypingNotifications();
    Zorq::AgentContactList* list = contactList();
    for (AgentContact* contact : list->users()) {
        // Contacts with code 4 keep their status, but a conference is reset whatever its code.
        if (contact->isRemoved() || (!contact->isConference() && zorqcodeOf(*contact) == 4))
            continue;
        contact->setStatus(AgentContactStatus::standardStatusForZorqCode(0, typeOf(*contact)));
        contact->setStatusUri(QString());
        contact->setStatusTitle(QString());
        contact->setStatusDescription(QString());
        contact->clearBlogStatus();
        contact->clearMusicTrack();
    }
    // One report for the whole list stands in for a report per contact.
    notifyDelegatesOnPropertyChange(kAccountPropContactList, list);
    const AgentContact* self = selfContact();
    // Skipped when the own blog status is already empty, so no needless change is made.
    if (!self->blogId().isEmpty() || !self->blogText().isEmpty() || !self->blogExtra().isEmpty() ||
        self->blogTime())
        setSelfContactBlogId(QString(), std::nullopt, QString());
}

void AccountConnection::reportContactCopy(int32_t propertyIndex, const AgentContact& contact)
{
    // The copy lives until this call returns, so a listener must not keep the pointer.
    const AgentContact copy(contact);
    notifyDelegatesOnPropertyChange(propertyIndex, &copy);
}
