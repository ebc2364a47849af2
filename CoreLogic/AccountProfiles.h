#pragma once
// Contact profiles of one account: it owns the list of the last search or
// profile reply and the background refresh that asks the server for missing
// or stale profiles five at a time, and raises the birthday reminders due by
// the profiles that arrive. Nothing of it is stored; the profiles a contact
// takes are written with the contact list.
//
// Handed (Uses): the contact list (loaded, or as it stands), a contact's
// status change and the list's write through the contacts part, the birthday
// date of the counters, the preferences it reads, the application's birthday
// hook, whether the client is online, the client's profile request and the
// reporters to the listeners. Main thread only.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class AgentContactStatus;
class CoreTimer;

namespace Platform {
class Date;
}  // namespace Platform

namespace Zorq {
class AgentContact;
class AgentContactInfo;
class AgentContactInfos;
class AgentContactList;
}  // namespace Zorq

class AccountProfiles final {
public:
    // Seconds from a list change to the first profile refresh, and between
    // refreshes while more profiles are due.
    static constexpr double kContactInfosRefreshDelay = 60.0;
    static constexpr double kContactInfosRepeatDelay = 30.0;
    // Profiles asked for per refresh, and the age after which one is asked again.
    static constexpr int kContactInfosPerRefresh = 5;
    static constexpr int32_t kContactInfoMaxAgeHours = 4368;

    struct Uses {
        // The contact list, loaded on first use; and as it stands (null before then).
        std::function<Zorq::AgentContactList*()> contactList;
        std::function<Zorq::AgentContactList*()> currentList;
        // The contacts part's status change (reported to the listeners) and list write.
        std::function<void(const QString& contactId, const std::shared_ptr<AgentContactStatus>& status,
                           const QString& statusUri, const QString& statusTitle, const QString& statusDesc)>
            setContactStatus;
        std::function<void()> saveContactList;
        // The counters' date of the last birthday reminder.
        std::function<int32_t(const QString& contactId)> lastBirthDayNtfDaysAgo;
        std::function<void(const QString& contactId, const Platform::Date& date)> setLastBirthDayNtfDate;
        // The preferences: notifications allowed, and days ahead a birthday is reminded of.
        std::function<uint32_t()> allowedNotifications;
        std::function<int32_t()> birthDayNotificationDays;
        std::function<void(const Zorq::AgentContact& contact)> notifyOnBirthDay;
        // The client: online, and its profile request.
        std::function<bool()> isOnline;
        std::function<void(const Zorq::AgentContact& contact)> requestContactInfo;
        // Reporters to the listeners: a contact took its profile; the profiles of the last reply changed.
        std::function<void(const Zorq::AgentContact& contact)> contactChanged;
        std::function<void(const Zorq::AgentContactInfos& profiles)> profilesChanged;
    };

    explicit AccountProfiles(Uses uses);
    ~AccountProfiles();
    AccountProfiles(const AccountProfiles&) = delete;
    AccountProfiles& operator=(const AccountProfiles&) = delete;

    // Copies of the profiles of the last search or profile reply; made on first use.
    Zorq::AgentContactInfos* contactInfos();
    // Takes a search or profile reply: the list keeps copies, contacts the
    // account has take their profile (and status), due birthday reminders are
    // raised; reports each contact that took one, then the profiles. Null empties the list.
    void setContactInfos(const Zorq::AgentContactInfos* infos);
    // A failed profile request counts as a fetch: the contact's profile is
    // stamped now (made from the contact when it has none) and the list written.
    void profileRequestFailed(const QString& contactId);
    // The refresh is due a while after the list changes, while online; it
    // stops when the client goes offline, the list is emptied or the account ends.
    void startContactInfosTimerWhenOnline();
    void stopContactInfosTimer();
    // The pending profile refresh fired: asks for up to five missing, stale
    // or birthday-due profiles and comes back in 30 s while more are due.
    void contactInfosTimerFired();
    bool isContactInfosRefreshPending() const { return _contactInfosTimer != nullptr; }
    // A birthday reminder is due: the contact and the preferences allow it,
    // none was raised today and the birthday is within the reminder days.
    bool shouldNotifyOnContactBirthDay(const Zorq::AgentContact& contact);

private:
    // Gives the profile to the contact of its id; false when the list has none.
    bool takeContactProfile(Zorq::AgentContactInfo& profile);
    Zorq::AgentContact* findProfileOwner(const QString& contactId) const;

    Uses _uses;
    std::unique_ptr<CoreTimer> _contactInfosTimer;
    std::unique_ptr<Zorq::AgentContactInfos> _contactInfos;
};
