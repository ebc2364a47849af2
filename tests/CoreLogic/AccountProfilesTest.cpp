// Contact profiles: taking a search or profile reply, the background refresh
// five at a time, and birthday reminders.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/DateFunctions.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

namespace {

using namespace accounttest;
using Zorq::AgentContact;
using Zorq::AgentContactInfo;

// Times in this file are in seconds, so ages given in hours are multiplied by this before they
// shift a date or advance the clock.
constexpr double kOneHour = 3600.0;
constexpr double kDay = 86400.0;

// Each test creates `account` itself, because the starting contacts differ from test to test.
// acc() and fake() dereference that pointer, so they may be used only after the assignment.
class AccountProfilesTest : public AccountFixture {
protected:
    AccountConnection& acc() { return *account; }
    FakeCommunicationManager& fake() { return client(*account); }
    QString loginFile(const QString& name) const { return app.dataRootPath() + "/user@mail.example/" + name; }

    // A fetched profile; the birthday, when given, `birthdayInDays` from today.
    AgentContactInfo profile(const QString& id, double hoursAgo = 0, std::optional<int> birthdayInDays = {}) const
    {
        AgentContactInfo p;
        p.setAccountId("1_0");
        p.setEmail(id);
        // The age is counted back from the test clock and not from real time, so a profile grows
        // older only when a test advances `clock`. With the default of 0 it was fetched just now.
        p.setUpdateTime(clock.now().addingTimeInterval(-hoursAgo * kOneHour));
        if (birthdayInDays) {
            // Month and day come from the local calendar day, while the year is fixed at 1990 and
            // the time is midnight UTC. With a clock on 10 March and birthdayInDays 2, the contact
            // was born on 12 March 1990.
            const QDate day = Zorq::LocalCalendarDay(clock.now()).addDays(*birthdayInDays);
            const QDateTime born(QDate(1990, day.month(), day.day()), QTime(0, 0), QTimeZone::utc());
            p.setBirthday(Platform::Date::fromDateTime(born));
        }
        return p;
    }
    AgentContact withProfile(AgentContact contact, const AgentContactInfo& p) const
    {
        contact.setContactInfo(&p);
        return contact;
    }
    // Builds the list that setContactInfos takes by raw pointer. The caller holds the returned
    // unique_ptr, so the list lives only as long as that does.
    static std::unique_ptr<Zorq::AgentContactInfos> reply(const QList<AgentContactInfo>& profiles)
    {
        auto list = std::make_unique<Zorq::AgentContactInfos>();
        for (const AgentContactInfo& p : profiles)
            list->append(new AgentContactInfo(p));
        return list;
    }

    std::unique_ptr<AccountConnection> account;
    RecordingDelegate listener;
};

QString numbered(int i)
{
    return QStringLiteral("c%1@mail.example").arg(i, 2, 10, QLatin1Char('0'));
}

// Both ends are included, so numberedRange(5, 9) gives five ids; the result is empty when `from`
// is above `to`.
QStringList numberedRange(int from, int to)
{
    QStringList ids;
    for (int i = from; i <= to; ++i)
        ids << numbered(i);
    return ids;
}

// Thirteen profiles are missing at the start: twelve listed contacts and one conference guest. The
// rounds ask for c01 to c05, then c05 to c09, then c11, c12 and the guest. A contact leaves the
// queue once its profile arrives or its request fails, not when it is asked for.
TEST_F(AccountProfilesTest, MissingProfilesAreAskedForFiveAtATimeUntilNoneIsMissing)
{
    QList<AgentContact> contacts;
    for (int i = 1; i <= 12; ++i)
        contacts << makeContact(numbered(i));
    account = makeOnlineAccountWith(contacts);
    // The guest is added apart from the listed contacts, which lets the last round show that
    // temporary conference contacts are asked for too, after the listed ones.
    AgentContact guest = makeContact("guest@mail.example");
    guest.setServerFlags(Zorq::kServerFlagTemporary);
    acc().contactList()->addTemporaryConferenceContact(guest);

    // Stopping one step short of the delay proves that the refresh does not run early; the next
    // step of 1 reaches the deadline.
    clock.advance(AccountProfiles::kContactInfosRefreshDelay - 1);
    EXPECT_TRUE(fake().requestedInfos.isEmpty());
    clock.advance(1);
    EXPECT_EQ(fake().requestedInfos, numberedRange(1, 5));
    EXPECT_TRUE(acc().profiles().isContactInfosRefreshPending());

    // Three replies arrive and one request fails: the failure counts as fetched.
    const auto first = reply({profile(numbered(1)), profile(numbered(2)), profile(numbered(3))});
    acc().profiles().setContactInfos(first.get());
    // After this c04 is not asked for again, although it has no profile. c05 got neither a reply
    // nor an error, so it leads the next round.
    acc().notifyDelegatesOnPropertyError(kAccountPropContactInfos, numbered(4), "failed");
    // The fake adds to this list with every request, so it is emptied before the clock moves; the
    // next check then sees one round only.
    fake().requestedInfos.clear();
    clock.advance(AccountProfiles::kContactInfosRepeatDelay);
    EXPECT_EQ(fake().requestedInfos, numberedRange(5, 9));
    EXPECT_TRUE(acc().profiles().isContactInfosRefreshPending());

    QList<AgentContactInfo> second;
    // The range ends at c10, which was not asked for. Its profile is taken all the same, and the
    // next round therefore starts at c11.
    for (const QString& id : numberedRange(5, 10))
        second << profile(id);
    // The temporary list is destroyed when this statement ends, so nothing later may rely on it.
    acc().profiles().setContactInfos(reply(second).get());
    fake().requestedInfos.clear();
    // The people of the list first, then the strangers of conferences; fewer than six: done.
    clock.advance(AccountProfiles::kContactInfosRepeatDelay);
    EXPECT_EQ(fake().requestedInfos, (QStringList{numbered(11), numbered(12), "guest@mail.example"}));
    EXPECT_FALSE(acc().profiles().isContactInfosRefreshPending());
    // The three rounds made 5 + 5 + 3 = 13 requests, with c05 asked for twice and c10 never.
    EXPECT_EQ(app.hooks.count("activity"), 13);
}

// Six contacts all have a profile, so only age, birthday and flags decide who is asked for. The
// phone and conference entries are 9999 hours old and are still left out because of their flags.
TEST_F(AccountProfilesTest, TheRefreshAsksOnlyForListedPeopleWithStaleOrBirthdayProfiles)
{
    const auto contact = [this](const QString& id, const AgentContactInfo& p, uint32_t flags = 0) {
        AgentContact c = withProfile(makeContact(id), p);
        c.setFlags(flags);
        return c;
    };
    // The ages are set before the clock advances by the refresh delay. When the refresh runs,
    // "edge" is therefore slightly older than kContactInfoMaxAgeHours and must still count as
    // fresh, while one more full hour makes "stale" due. "birthday" is only an hour old and is
    // asked for because its birthday is today.
    account = makeOnlineAccountWith({
        contact("fresh@mail.example", profile("fresh@mail.example", 1)),
        contact("edge@mail.example", profile("edge@mail.example", AccountProfiles::kContactInfoMaxAgeHours)),
        contact("stale@mail.example", profile("stale@mail.example", AccountProfiles::kContactInfoMaxAgeHours + 1)),
        contact("birthday@mail.example", profile("birthday@mail.example", 1, 0)),
        contact("phone@mail.example", profile("phone@mail.example", 9999), Zorq::kContactFlagPhone),
        contact("conference@mail.example", profile("conference@mail.example", 9999), Zorq::kContactFlagConference),
    });
    clock.advance(AccountProfiles::kContactInfosRefreshDelay);
    EXPECT_EQ(fake().requestedInfos, (QStringList{"stale@mail.example", "birthday@mail.example"}));
    EXPECT_FALSE(acc().profiles().isContactInfosRefreshPending());

    // Offline nothing is asked.
    fake().requestedInfos.clear();
    fake().goOffline();
    // No refresh is pending any more, so the timer handler is called directly. No reply has come
    // in, so the stale profile is still stale, and being offline is what keeps the request from
    // going out.
    acc().profiles().contactInfosTimerFired();
    EXPECT_TRUE(fake().requestedInfos.isEmpty());
}

TEST_F(AccountProfilesTest, AReplyGivesContactsTheirProfileStatusAndName)
{
    AgentContactInfo bobBefore = profile("bob@mail.example", 9999);
    bobBefore.setPhones({"111", "222"});
    // Index 1 selects "222". The reply lists "222" first, so the selection has to follow the
    // number to index 0 and not stay at position 1.
    bobBefore.setSelectedPhoneIndex(1);
    AgentContactInfo carolBefore = profile("carol@mail.example", 9999);
    carolBefore.setPhones({"333"});
    carolBefore.setSelectedPhoneIndex(-1);
    AgentContact carol = withProfile(makeContact("carol@mail.example", true), carolBefore);
    carol.setServerFlags(Zorq::kServerFlagNotAuthorized);
    account = makeOnlineAccountWith({withProfile(makeContact("bob@mail.example", true), bobBefore), carol,
                                     makeContact("dave@mail.example", true), makeContact("erin@mail.example", true)});
    AgentContact guest = makeContact("guest@mail.example");
    guest.setServerFlags(Zorq::kServerFlagTemporary);
    acc().contactList()->addTemporaryConferenceContact(guest);
    // The file is removed after the setup, so finding it later proves that taking the reply saved
    // the contact list.
    QFile::remove(loginFile("clist.plist"));
    // The listener joins once the contacts are in place, so it records only what the reply causes.
    acc().addDelegate(&listener);

    const auto status = [](int32_t zorqcode) { return AgentContactStatus::standardStatusForZorqCode(zorqcode, 0); };
    AgentContactInfo bob = profile("bob@mail.example");
    bob.setStatus(status(3));
    bob.setStatusTitle("busy");
    bob.setPhones({"222", "444"});
    AgentContactInfo carolNow = profile("carol@mail.example");  // not authorized: its status stays
    carolNow.setStatus(status(2));
    carolNow.setPhones({"333", "555"});
    AgentContactInfo dave = profile("dave@mail.example");  // no status given: presence stays
    AgentContactInfo erin = profile("erin@mail.example");  // unknown status: presence stays
    erin.setStatus(std::make_shared<AgentContactStatus>());
    erin.status()->setZorqcode(4);
    AgentContactInfo guestNow = profile("guest@mail.example");
    guestNow.setFirstName("Ann");
    guestNow.setLastName("Lee");
    const auto answer = reply({bob, carolNow, dave, erin, guestNow, profile("nobody@mail.example")});
    acc().profiles().setContactInfos(answer.get());

    const Zorq::AgentContactList& list = *acc().contactList();
    const AgentContact* bobAfter = list.findContact("bob@mail.example");
    EXPECT_EQ(bobAfter->status()->zorqcode(), 3);
    EXPECT_EQ(bobAfter->statusTitle(), "busy");
    EXPECT_EQ(bobAfter->contactInfo()->phones(), (QStringList{"222", "444"}));
    EXPECT_EQ(bobAfter->contactInfo()->selectedPhoneIndex(), 0);  // still "222"
    const AgentContact* carolAfter = list.findContact("carol@mail.example");
    EXPECT_EQ(carolAfter->status()->zorqcode(), 1);
    EXPECT_EQ(carolAfter->contactInfo()->selectedPhoneIndex(), -1);  // no phone chosen stays so
    EXPECT_EQ(list.findContact("dave@mail.example")->status()->zorqcode(), 1);
    EXPECT_EQ(list.findContact("erin@mail.example")->status()->zorqcode(), 1);
    EXPECT_EQ(list.findTmpConferenceContact("guest@mail.example")->nickname(), "Ann Lee");
    EXPECT_EQ(acc().profiles().contactInfos()->count(), 6);  // unknown ids are kept, changing nothing
    EXPECT_TRUE(QFile::exists(loginFile("clist.plist")));
    // Only bob has a "prop:21" event, since his is the one status that changed. Every known
    // contact gets "prop:23", the unknown id gets none, and a single "prop:24" closes the reply.
    EXPECT_EQ(listener.events,
              (QStringList{"prop:21:bob@mail.example", "prop:23:bob@mail.example", "prop:23:carol@mail.example",
                           "prop:23:dave@mail.example", "prop:23:erin@mail.example", "prop:23:guest@mail.example",
                           "prop:24"}));

    // The account's own list given back keeps its profiles; none empties it.
    listener.events.clear();
    // Source and target are the same list here. Emptying the account's list before reading the
    // argument would lose all six profiles.
    acc().profiles().setContactInfos(acc().profiles().contactInfos());
    EXPECT_EQ(acc().profiles().contactInfos()->count(), 6);
    acc().profiles().setContactInfos(nullptr);
    EXPECT_EQ(acc().profiles().contactInfos()->count(), 0);
    // Each of the two calls announces the list once, the one with a null pointer included. The
    // filter leaves out events for single contacts.
    EXPECT_EQ(listener.events.filter("prop:24"), (QStringList{"prop:24", "prop:24"}));
}

TEST_F(AccountProfilesTest, TheNicknameOfAStrangerComesFromItsNames)
{
    account = makeOnlineAccount();
    struct Case {
        QString first, last, nick, expected;
    };
    // First and last name win over the nickname and are joined by a space only when both are set.
    // The nickname comes next, and the contact's id is the last resort.
    const Case cases[] = {
        {"Ann", "Lee", "Nick", "Ann Lee"},
        {"Ann", "", "Nick", "Ann"},
        {"", "Lee", "Nick", "Lee"},
        {"", "", "Nick", "Nick"},
        {"", "", "", "guest@mail.example"},
    };
    for (const Case& c : cases) {
        AgentContact guest = makeContact("guest@mail.example");
        guest.setServerFlags(Zorq::kServerFlagTemporary);
        // Removing the guest first gives each row a new contact, so a name set by the previous row
        // cannot carry over. On the first pass there is no guest to remove yet.
        acc().contactList()->removeTemporaryConferenceContact("guest@mail.example");
        acc().contactList()->addTemporaryConferenceContact(guest);
        AgentContactInfo p = profile("guest@mail.example");
        p.setFirstName(c.first);
        p.setLastName(c.last);
        p.setNickname(c.nick);
        const auto answer = reply({p});
        acc().profiles().setContactInfos(answer.get());
        EXPECT_EQ(acc().contactList()->findTmpConferenceContact("guest@mail.example")->nickname(), c.expected)
            << c.first.toStdString() << "/" << c.last.toStdString() << "/" << c.nick.toStdString();
    }
}

TEST_F(AccountProfilesTest, ABirthdayInTheReminderWindowIsAnnouncedOnceADay)
{
    // With a window of 3 days, a birthday 2 days ahead is already due.
    app.dataHolder().setBirthDayNotificationDays(3);
    account = makeOnlineAccountWith({withProfile(makeContact("bob@mail.example"), profile("bob@mail.example", 1, 2))});
    acc().addDelegate(&listener);

    // A due reminder makes the refresh ask for the profile though it is fresh.
    clock.advance(AccountProfiles::kContactInfosRefreshDelay);
    EXPECT_EQ(fake().requestedInfos, QStringList{"bob@mail.example"});

    const auto answer = reply({profile("bob@mail.example", 0, 2)});
    acc().profiles().setContactInfos(answer.get());
    EXPECT_EQ(app.hooks.filter("birthday"), QStringList{"birthday:bob@mail.example"});
    // The time of the reminder is stored in the contact's counters, and this is what holds back
    // the next one.
    EXPECT_EQ(acc().counters().read("bob@mail.example").lastBirthdayReminder, clock.now());
    EXPECT_EQ(listener.events, (QStringList{"prop:23:bob@mail.example", "prop:24"}));

    clock.advance(23 * kOneHour);
    acc().profiles().setContactInfos(answer.get());
    EXPECT_EQ(app.hooks.filter("birthday").size(), 1);
    // This makes exactly 24 hours since the first reminder, enough for a second one. The same
    // reply is used again, so the birthday keeps its date, is now one day nearer and is still
    // inside the window.
    clock.advance(1 * kOneHour);
    acc().profiles().setContactInfos(answer.get());
    EXPECT_EQ(app.hooks.filter("birthday").size(), 2);
}

TEST_F(AccountProfilesTest, WhenABirthdayReminderIsDue)
{
    account = makeOnlineAccount();
    app.dataHolder().setBirthDayNotificationDays(3);
    // The birthday lies exactly 3 days ahead, on the edge of the window, so the unchanged base
    // contact is due. Each other row changes one condition, and birthdayIn(4) is the first day
    // outside.
    const AgentContact base = withProfile(makeContact("base@mail.example"), profile("base@mail.example", 1, 3));
    struct Case {
        const char* what;
        std::function<void(AgentContact&)> change;
        bool due;
        uint32_t preference = 0xFFFFFFFF;
        double reminded = -1;  // seconds ago, -1 never
    };
    const auto birthdayIn = [this](int days) {
        return [this, days](AgentContact& c) {
            const AgentContactInfo p = profile(c.getId(), 1, days);
            c.setContactInfo(&p);
        };
    };
    const auto flags = [](uint32_t f) { return [f](AgentContact& c) { c.setFlags(f); }; };
    // Bit 0x400 governs the reminder in two places: it must be allowed both on the contact and in
    // the application's settings. Rows that leave out the last fields run with every bit set and
    // no earlier reminder.
    const Case cases[] = {
        {"within the window", [](AgentContact&) {}, true},
        {"on the day", birthdayIn(0), true},
        {"past the window", birthdayIn(4), false},
        {"no birthday", [this](AgentContact& c) { const auto p = profile(c.getId()); c.setContactInfo(&p); }, false},
        {"no profile", [](AgentContact& c) { c.setContactInfo(nullptr); }, false},
        {"contact muted", [](AgentContact& c) { c.removeAllowedNotifications(0x400); }, false},
        {"reminders off", [](AgentContact&) {}, false, 0xFFFFFFFF & ~0x400u},
        {"reminded 23 hours ago", [](AgentContact&) {}, false, 0xFFFFFFFF, 23 * kOneHour},
        {"reminded 25 hours ago", [](AgentContact&) {}, true, 0xFFFFFFFF, 25 * kOneHour},
        {"temporary", [](AgentContact& c) { c.setServerFlags(Zorq::kServerFlagTemporary); }, false},
        {"phone", flags(Zorq::kContactFlagPhone), false},
        {"conference", flags(Zorq::kContactFlagConference), false},
        {"removed", flags(Zorq::kContactFlagRemoved), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        AgentContact contact = base;
        // Reminder times are stored by contact id, so each row needs its own id or it would see
        // the time written by another. The id is set before `change` runs, because birthdayIn
        // builds the profile from it.
        contact.setEmail(QStringLiteral("row%1@mail.example").arg(++n));
        c.change(contact);
        // The setting belongs to the application and outlives the row, so it is written every
        // time; otherwise "reminders off" would affect the rows after it.
        app.dataHolder().setAllowedNotifications(c.preference);
        if (c.reminded >= 0)
            acc().counters().write(contact.getId(), &ContactCounters::lastBirthdayReminder,
                                   clock.now().addingTimeInterval(-c.reminded));
        EXPECT_EQ(acc().profiles().shouldNotifyOnContactBirthDay(contact), c.due) << c.what;
    }
}

}  // namespace
