/*
 * Keeps the profiles of an account's contacts fresh and carries what they bring over to the
 * contacts. A one-shot timer, started while online, picks contacts whose profile is missing or
 * old, or whose birthday is near, and requests a limited number per round, scheduling another
 * round when more are waiting. setContactInfos() takes the answers, replaces the kept list and
 * applies each profile to its contact; profileRequestFailed() stamps the contact's profile so that
 * it is not due again at once. Callbacks may change the contact list while a method runs, so
 * contacts are copied beforehand or looked up again afterwards.
 */
#include "CoreLogic/AccountProfiles.h"

#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <limits>
#include <vector>

namespace {

using Zorq::AgentContact;
using Zorq::AgentContactInfo;

// This bit must be set both for the contact and for the account; clearing either one silences the
// reminder.
constexpr uint32_t kBirthdayNotifications = 0x400;
// Contacts the server does not report presence for keep their status.
constexpr uint32_t kNoPresenceServerFlags = Zorq::kServerFlagNotAuthorized | Zorq::kServerFlagTemporary;
// One more than is asked for tells whether another round is due.
constexpr size_t kContactInfosCollected = AccountProfiles::kContactInfosPerRefresh + 1;

// A person of the user's server list, as opposed to phone entries, conferences and strangers.
bool isListedPerson(const AgentContact& contact)
{
    return !contact.isRemoved() && !contact.isPhoneContact() && !contact.isConference() && !contact.isTemporary();
}

// A contact without a profile is always due. One exactly at the age limit still counts as fresh,
// since only a greater age is stale.
bool profileIsStale(const AgentContact& contact)
{
    const AgentContactInfo* profile = contact.contactInfo();
    return !profile || profile->getHoursSinceUpdate() > AccountProfiles::kContactInfoMaxAgeHours;
}

// What a stranger is called once its profile is known.
QString temporaryContactName(const AgentContactInfo& profile)
{
    const QString& first = profile.firstName();
    const QString& last = profile.lastName();
    if (!first.isEmpty() && !last.isEmpty())
        return first + u' ' + last;
    if (!first.isEmpty())
        return first;
    if (!last.isEmpty())
        return last;
    return profile.nickname();
}

}  // namespace

AccountProfiles::AccountProfiles(Uses uses) : _uses(std::move(uses)) {}

AccountProfiles::~AccountProfiles() = default;

Zorq::AgentContactInfos* AccountProfiles::contactInfos()
{
    if (!_contactInfos)
        _contactInfos = std::make_unique<Zorq::AgentContactInfos>();
    return _contactInfos.get();
}

void AccountProfiles::setContactInfos(const Zorq::AgentContactInfos* infos)
{
    // Null empties the list. If no list was ever made there is nothing to empty, and the listeners
    // are not told.
    if (!infos) {
        if (!_contactInfos)
            return;
        _contactInfos->clear();
        _uses.profilesChanged(*_contactInfos);
        return;
    }
    // Copied before the account's list is emptied: the reply may be that very list.
    std::vector<std::unique_ptr<AgentContactInfo>> copies;
    copies.reserve(size_t(infos->count()));
    for (const AgentContactInfo* profile : *infos) {
        if (profile)
            copies.push_back(std::make_unique<AgentContactInfo>(*profile));
    }
    Zorq::AgentContactInfos* kept = contactInfos();
    kept->clear();
    bool changedContacts = false;
    for (std::unique_ptr<AgentContactInfo>& copy : copies) {
        // The call stands to the left of the "or" on purpose: with the flag first, the profiles
        // after the first change would be skipped.
        changedContacts = takeContactProfile(*copy) || changedContacts;
        kept->append(copy.release());
    }
    // Saved once after the loop, not once per profile.
    if (changedContacts)
        _uses.saveContactList();
    _uses.profilesChanged(*kept);
}

void AccountProfiles::profileRequestFailed(const QString& contactId)
{
    AgentContact* contact = findProfileOwner(contactId);
    if (!contact)
        return;
    AgentContactInfo profile;
    if (contact->contactInfo())
        profile = *contact->contactInfo();
    else
        profile.Zorq::AgentContactInfoBase::assign(*contact);
    // The failed attempt counts as an update. Otherwise the same contact would stay stale and take
    // up a place in every round, ahead of those behind it.
    profile.setUpdateTime(CoreClock::current().now());
    contact->setContactInfo(&profile);
    _uses.saveContactList();
}

AgentContact* AccountProfiles::findProfileOwner(const QString& contactId) const
{
    Zorq::AgentContactList* list = _uses.contactList();  // read from its file when nothing has yet
    AgentContact* contact = list->findContact(contactId);
    return contact ? contact : list->findTmpConferenceContact(contactId);
}

bool AccountProfiles::takeContactProfile(AgentContactInfo& profile)
{
    const QString profileId = profile.getId();
    AgentContact* contact = findProfileOwner(profileId);
    if (!contact)
        return false;

    // A reply without a status says nothing about presence.
    const std::shared_ptr<AgentContactStatus>& status = profile.status();
    // The status is taken only from a contact whose presence the server reports, and only when the
    // reply carries a known one. The comparison is between shared objects, not their contents.
    if (!(contact->serverFlags() & kNoPresenceServerFlags) && status && status != contact->status() &&
        status->zorqcode() != AgentContactStatus::kUnknownZorqCode) {
        _uses.setContactStatus(contact->getId(), status, profile.statusUri(), profile.statusTitle(),
                               profile.statusDescription());
        // The listeners have run; the list may have changed under them.
        contact = findProfileOwner(profileId);
        // The contact is gone, but its status was already passed on, so the caller still has to
        // save the list.
        if (!contact)
            return true;
    }

    // The phone chosen earlier outlives the new profile. It is carried over as the phone itself,
    // because the same index may mean another number in the new profile; -1 is kept as it is.
    if (const AgentContactInfo* previous = contact->contactInfo()) {
        if (previous->selectedPhoneIndex() == -1)
            profile.setSelectedPhoneIndex(-1);
        else
            profile.selectPhone(previous->getSelectedPhone());
    }
    // Only a stranger still shown without a name or under its bare id is renamed; any other
    // nickname stays.
    if (contact->isTemporary() && (contact->nickname().isEmpty() || contact->nickname() == contact->getId())) {
        const QString name = temporaryContactName(profile);
        if (!name.isEmpty() && name != contact->nickname())
            contact->setNickname(name);
    }
    contact->setContactInfo(&profile);

    // Asked only after the new profile is set, since the check reads the birthday from the
    // contact's own profile.
    if (!shouldNotifyOnContactBirthDay(*contact)) {
        _uses.contactChanged(*contact);
        return true;
    }
    // Recorded before the listeners run, so that a check they trigger finds the reminder already
    // noted.
    _uses.setLastBirthDayNtfDate(contact->getId(), CoreClock::current().now());
    // A copy, because the listeners of the change may remove the contact before the reminder is
    // sent.
    const AgentContact reminded(*contact);
    _uses.contactChanged(*contact);
    _uses.notifyOnBirthDay(reminded);
    return true;
}

void AccountProfiles::startContactInfosTimerWhenOnline()
{
    // A timer that is set means a round is pending, so repeated calls do not restart the delay.
    if (_contactInfosTimer || !_uses.isOnline())
        return;
    _contactInfosTimer =
        CoreClock::current().schedule(kContactInfosRefreshDelay, false, [this] { contactInfosTimerFired(); });
}

void AccountProfiles::stopContactInfosTimer()
{
    _contactInfosTimer.reset();
}

void AccountProfiles::contactInfosTimerFired()
{
    // Moved to a local so that the timer outlives its own callback, while the empty member lets a
    // new round be scheduled.
    const std::unique_ptr<CoreTimer> fired = std::move(_contactInfosTimer);
    // The current list is tested first because contactList() would read it from its file.
    if (!_uses.currentList() || !_uses.isOnline())
        return;
    const Zorq::AgentContactList* list = _uses.contactList();

    // Copies: a request may call back into the account and change the list.
    std::vector<AgentContact> due;
    due.reserve(kContactInfosCollected);
    for (const AgentContact* contact : list->users()) {
        if (due.size() == kContactInfosCollected)
            break;
        if (isListedPerson(*contact) && (profileIsStale(*contact) || shouldNotifyOnContactBirthDay(*contact)))
            due.push_back(*contact);
    }
    // Conference strangers get only the places the listed people left free.
    for (const AgentContact* contact : list->tmpConferenceUsers()) {
        if (due.size() == kContactInfosCollected)
            break;
        if (profileIsStale(*contact))
            due.push_back(*contact);
    }

    for (size_t i = 0; i < due.size() && i < size_t(kContactInfosPerRefresh); ++i)
        _uses.requestContactInfo(due[i]);
    // The extra contact was collected but not requested; it only proves that more are due. Timer
    // and connection are checked again because the requests may have changed either.
    if (due.size() == kContactInfosCollected && !_contactInfosTimer && _uses.isOnline())
        _contactInfosTimer =
            CoreClock::current().schedule(kContactInfosRepeatDelay, false, [this] { contactInfosTimerFired(); });
}

bool AccountProfiles::shouldNotifyOnContactBirthDay(const AgentContact& contact)
{
    if (!isListedPerson(contact) || !(contact.allowedNotifications() & kBirthdayNotifications))
        return false;
    const AgentContactInfo* profile = contact.contactInfo();
    if (!profile)
        return false;
    if (!(_uses.allowedNotifications() & kBirthdayNotifications))
        return false;
    // Zero days ago means the reminder was already given today, which limits it to one a day.
    if (_uses.lastBirthDayNtfDaysAgo(contact.getId()) <= 0)
        return false;
    const int days = profile->getDaysToBirthday();
    // The largest integer is ruled out first, as it is no real day count. With a window of 3 days,
    // 0 to 3 remind, while 4 and -1 do not.
    return days != std::numeric_limits<int32_t>::max() && days >= 0 && days <= _uses.birthDayNotificationDays();
}
