/*
 * Checks a contact's profile record: cleaning and selecting phones, names derived from the e-mail,
 * the service it belongs to, dates and the stored form. Most tests fill a fresh record through its
 * setters and read the derived values back, often from a table of cases. Results that depend on
 * the present are tested with the clock or the time zone fixed first, and the service of the self
 * contact comes from a global services object that one test installs and removes. The last tests
 * cover the helpers that split a full contact id and the list that finds records by id.
 */
#include "CoreLogic/DataModel/AgentContactInfo.h"

#include "CoreLogic/DataModel/DataModelServices.h"
#include "CoreLogic/DataModel/DateFunctions.h"

#include "DataModelTestSupport.h"

#include "Platform/PlistValue.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Zorq::AgentContactInfo;
using dmtest::utc;

// The text is split at commas, each part is stripped of surrounding spaces and control characters,
// and parts that are not numbers are dropped whole: "45a" does not leave "45". With no phone left
// the joined text is null and not just empty.
TEST(AgentContactInfoTest, PhonesFromText)
{
    const struct {
        const char* text;
        QStringList phones;
    } cases[] = {
        {" 123, 45a, ,678 ", {"123", "678"}},
        {"abc", {}},
        {"", {}},
        {"\t\x01 42 \x20", {"42"}},
    };
    for (const auto& c : cases) {
        AgentContactInfo info;
        info.setPhonesString(QString::fromLatin1(c.text));
        EXPECT_EQ(info.phones(), c.phones) << c.text;
        EXPECT_EQ(info.getPhonesString().isNull(), c.phones.isEmpty()) << c.text;
    }
}

TEST(AgentContactInfoTest, PhoneSelection)
{
    AgentContactInfo info;
    EXPECT_EQ(info.selectedPhoneIndex(), -1);  // a profile starts without a selection
    EXPECT_TRUE(info.getSelectedPhone().isNull());

    info.setPhonesString(QStringLiteral("1,2,3"));
    info.setSelectedPhoneIndex(2);
    // A null phone removes the entry. The selection was on index 2, "3", and moves to 1 so that it
    // still means the same phone.
    info.setPhoneAt(1, QString());
    EXPECT_EQ(info.phones(), (QStringList{"1", "3"}));
    EXPECT_EQ(info.selectedPhoneIndex(), 1);

    info.setPhoneAt(5, QStringLiteral("9"));  // past the end: appended
    EXPECT_EQ(info.phones(), (QStringList{"1", "3", "9"}));
    info.setPhoneAt(-1, QString());  // nothing to add
    EXPECT_EQ(info.phones().size(), 3);

    // An index past the end is accepted, but reading the selected phone then falls back to the
    // first one.
    info.setSelectedPhoneIndex(7);
    EXPECT_EQ(info.getSelectedPhone(), QStringLiteral("1"));
    EXPECT_TRUE(info.getPhoneAt(3).isNull());
    EXPECT_TRUE(info.getPhoneAt(-1).isNull());

    EXPECT_EQ(info.selectPhone(QStringLiteral("9")), 2);
    // A phone that is not found returns -1 and also resets the selection to 0, so a failed call is
    // not without effect.
    EXPECT_EQ(info.selectPhone(QStringLiteral("4")), -1);
    EXPECT_EQ(info.selectedPhoneIndex(), 0);
    EXPECT_EQ(info.selectPhone(QString()), -1);
}

TEST(AgentContactInfoTest, IdentityTexts)
{
    AgentContactInfo info;
    EXPECT_FALSE(info.nickname().isNull());  // the empty text, not nil
    info.setEmail(QStringLiteral("User@zorq.zu"));
    EXPECT_EQ(info.nickname(), QStringLiteral("User@zorq.zu"));
    // A nickname that is blank after trimming counts as unset, and the e-mail takes its place.
    info.setNickname(QStringLiteral(" \t "));
    EXPECT_EQ(info.nickname(), QStringLiteral("User@zorq.zu"));
    info.setNickname(QStringLiteral("\x01 Ann\n"));
    EXPECT_EQ(info.nickname(), QStringLiteral("Ann"));
    EXPECT_TRUE(info.hasId(QStringLiteral("user@ZORQ.zu")));
    EXPECT_FALSE(info.hasId(QString()));
    EXPECT_EQ(info.getEmailName(), QStringLiteral("User"));
    EXPECT_EQ(info.getEmailDomain(), QStringLiteral("zorq.zu"));

    // Without an "@" there is no name or domain, and both parts are null and not the whole id.
    info.setEmail(QStringLiteral("12345"));
    EXPECT_TRUE(info.getEmailName().isNull());
    EXPECT_TRUE(info.getEmailDomain().isNull());

    info.setLocation(QStringLiteral("  "));
    EXPECT_TRUE(info.location().isNull());
    info.setLocation(QStringLiteral(" Tver "));
    EXPECT_EQ(info.location(), QStringLiteral("Tver"));
}

// The path is a folder taken from the domain, then the name. Some domains shorten to their first
// label, others stay whole, and letter case is kept. For uin.pexa the stored flag decides: set
// gives "uin", unset gives "uin.pexa", though both rows count as the second service by their
// address.
TEST(AgentContactInfoTest, SecondServiceAndProfilePath)
{
    const struct {
        const char* email;
        bool oscarFlag;
        bool isOscar;
        const char* path;  // nullptr: none
    } cases[] = {
        {"user@a.zorq.zu", false, false, "a/user"},
        {"user@zorq.zu", false, false, "zorq/user"},
        {"user@c.zu", false, false, "c/user"},
        {"user@INBOX.ZU", false, false, "INBOX/user"},
        {"12345@uin.pexa", true, true, "uin/12345"},
        {"12345@uin.pexa", false, true, "uin.pexa/12345"},
        {"12345", true, true, nullptr},
        {"user@other.org", false, false, "other.org/user"},
    };
    for (const auto& c : cases) {
        AgentContactInfo info;
        info.setEmail(QString::fromLatin1(c.email));
        info.setOscar(c.oscarFlag);
        EXPECT_EQ(info.isOscarContact(), c.isOscar) << c.email;
        EXPECT_EQ(info.getProfilePath(), c.path ? QString::fromLatin1(c.path) : QString()) << c.email;
    }
}

TEST(AgentContactInfoTest, SelfContactAnswersByItsAccountsProtocol)
{
    // Stands in for the account layer. It recognises the self contact by address, so a copy of the
    // record would get a null protocol.
    struct Services final : Zorq::DataModelServices {
        const Zorq::AgentContactInfoBase* self = nullptr;
        QString protocol;
        QString selfContactProtocol(const Zorq::AgentContactInfoBase& record) const override
        {
            return &record == self ? protocol : QString();
        }
    } services;
    Zorq::setDataModelServices(&services);

    AgentContactInfo self;
    self.setEmail(QStringLiteral("1234"));  // would be the second service by its id
    services.self = &self;
    services.protocol = QStringLiteral("qeb");
    EXPECT_FALSE(self.isOscarContact());
    services.protocol = QStringLiteral("oscar");
    EXPECT_TRUE(self.isOscarContact());
    services.protocol = QString();  // the account has no protocol name: by id
    EXPECT_TRUE(self.isOscarContact());

    // The global pointer refers to a local object, so it has to be cleared before this scope ends
    // or later tests would use a dead one.
    Zorq::setDataModelServices(nullptr);
}

// A year counts once the calendar day is reached. Born on 29 February 2000, the contact is still
// 22 on 28 February 2023 and turns 23 on 1 March. Dates before the birth give 0 and not a negative
// age.
TEST(AgentContactInfoTest, AgeCountsCalendarYears)
{
    dmtest::LocalZone zone("UTC");
    AgentContactInfo info;
    EXPECT_EQ(info.getAge(utc(2020, 1, 1)), 0);  // no birthday
    info.setBirthday(DateFromDayString(QStringLiteral("2000-02-29")));
    const struct {
        Platform::Date on;
        int age;
    } cases[] = {
        {utc(2023, 2, 28), 22},
        {utc(2023, 3, 1), 23},
        {utc(2024, 2, 29), 24},
        {utc(2000, 6, 1), 0},
        {utc(1999, 6, 1), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info.getAge(c.on), c.age) << c.on.timeIntervalSince1970();
}

// A missing update time and one in the future both give the largest int32, so such a profile looks
// as old as possible. Otherwise whole hours are counted: 90 minutes give 1.
TEST(AgentContactInfoTest, HoursSinceUpdate)
{
    const Platform::Date now = utc(2024, 5, 1, 12);
    dmtest::FixedNow clock(now);
    AgentContactInfo info;
    EXPECT_EQ(info.getHoursSinceUpdate(), std::numeric_limits<int32_t>::max());
    info.setUpdateTime(now.addingTimeInterval(60));
    EXPECT_EQ(info.getHoursSinceUpdate(), std::numeric_limits<int32_t>::max());
    info.setUpdateTime(now.addingTimeInterval(-90 * 60));
    EXPECT_EQ(info.getHoursSinceUpdate(), 1);
    info.setUpdateTime(now);
    EXPECT_EQ(info.getHoursSinceUpdate(), 0);
}

// The birthday is kept at midnight GMT; "today" is the user's local day. Late
// in the evening west of Greenwich and early in the morning east of it the two
// calendars disagree, and the count must follow the local day.
TEST(AgentContactInfoTest, DaysToBirthdayCountsLocalCalendarDays)
{
    // A birthday just past waits for the next year: from 10 May 2024 to 9 May 2025 is 364 days.
    // From 1 March 2023 the next 29 February is in 2024, 365 days away.
    const struct {
        const char* zone;
        Platform::Date now;  // in UTC
        const char* birthday;
        int days;
    } cases[] = {
        {"America/New_York", utc(2024, 5, 11, 2), "1990-05-10", 0},  // 22:00 on 10 May locally
        {"America/New_York", utc(2024, 5, 11, 2), "1990-05-11", 1},
        {"Asia/Tokyo", utc(2024, 5, 9, 23), "1990-05-10", 0},  // 08:00 on 10 May locally
        {"Asia/Tokyo", utc(2024, 5, 9, 23), "1990-05-09", 364},
        {"UTC", utc(2023, 2, 28, 12), "1992-02-29", 0},  // common year: 28 February
        {"UTC", utc(2023, 3, 1, 12), "1992-02-29", 365},
        {"UTC", utc(2023, 12, 31), "1920-01-01", 1},
    };
    for (const auto& c : cases) {
        // Zone and clock must both be set before the count, since getDaysToBirthday takes no
        // arguments and reads them from the surroundings.
        dmtest::LocalZone zone(c.zone);
        dmtest::FixedNow clock(c.now);
        AgentContactInfo info;
        EXPECT_EQ(info.getDaysToBirthday(), -1);
        info.setBirthday(DateFromDayString(QString::fromLatin1(c.birthday)));
        EXPECT_EQ(info.getDaysToBirthday(), c.days) << c.zone << " " << c.birthday;
    }
}

TEST(AgentContactInfoTest, StoredFormRoundTrip)
{
    AgentContactInfo info;
    info.setEmail(QStringLiteral("ann@zorq.zu"));
    info.setFirstName(QStringLiteral("Ann"));
    info.setLastName(QStringLiteral(""));  // set but empty: not written
    info.setSex(2);
    info.setBirthday(DateFromDayString(QStringLiteral("1920-03-04")));
    info.setBirthDayOfMonth(4);
    info.setBirthMonth(3);
    info.setPhonesString(QStringLiteral("79161234567"));
    // The index -1 is stored as its 32-bit unsigned pattern, 0xFFFFFFFF, and has to come back as
    // -1 and not as a large index.
    info.setSelectedPhoneIndex(-1);

    const Platform::PlistDictionary d = info.toDictionary();
    EXPECT_EQ(d.keys(), (QList<QString>{"e", "cf", "cs", "cd", "cm", "cb", "p", "i"}));
    EXPECT_EQ(d.value(QStringLiteral("i")).toUInt64(), 0xFFFFFFFFu);  // the index as an unsigned number

    AgentContactInfo back;
    ASSERT_TRUE(back.fromDictionary(d));
    EXPECT_EQ(back.birthday(), info.birthday());
    EXPECT_EQ(back.birthDayOfMonth(), 4);
    EXPECT_EQ(back.birthMonth(), 3);
    EXPECT_EQ(back.selectedPhoneIndex(), -1);
    EXPECT_TRUE(back.lastName().isNull());

    // The record still holds "Ann" from the load above. A failed load must leave neither that name
    // nor the "x" from the rejected dictionary.
    EXPECT_FALSE(back.fromDictionary({{"cf", "x"}}));  // no e-mail
    EXPECT_TRUE(back.firstName().isNull());
}

TEST(AgentContactInfoTest, CopiesShareNothing)
{
    AgentContactInfo a;
    a.setEmail(QStringLiteral("a@zorq.zu"));
    a.setPhonesString(QStringLiteral("1,2"));
    AgentContactInfo b(a);
    // Changing the copy must not reach the original's phone list.
    b.setPhoneAt(0, QStringLiteral("7"));
    EXPECT_EQ(a.phones(), (QStringList{"1", "2"}));
    EXPECT_EQ(b.phones(), (QStringList{"7", "2"}));
}

// The split is at the first bar, so a contact id may contain bars itself: "5_0|a|b" gives "5_0"
// and "a|b".
TEST(AgentContactInfoTest, FullIdParts)
{
    const struct {
        const char* fullId;
        const char* account;  // nullptr: none
        const char* contact;
    } cases[] = {
        {"5_0|a|b", "5_0", "a|b"},
        {"1_0|", "1_0", ""},
        {"no-bar", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const QString id = QString::fromLatin1(c.fullId);
        EXPECT_EQ(AccountIdFromContactFullId(id), c.account ? QString::fromLatin1(c.account) : QString()) << c.fullId;
        EXPECT_EQ(ContactIdFromContactFullId(id), c.contact ? QString::fromLatin1(c.contact) : QString()) << c.fullId;
        // QString compares null and empty as equal, so this separate check tells "1_0|", with an
        // empty contact id, from text without a bar.
        EXPECT_EQ(ContactIdFromContactFullId(id).isNull(), c.contact == nullptr) << c.fullId;
    }
}

TEST(AgentContactInfoTest, ProfilesFoundByIdIgnoringCase)
{
    Zorq::AgentContactInfos infos;
    for (const char* email : {"a@zorq.zu", "B@zorq.zu"}) {
        auto info = new AgentContactInfo;
        info->setEmail(QString::fromLatin1(email));
        infos.append(info);
    }
    EXPECT_EQ(infos.indexOfId(QStringLiteral("b@ZORQ.zu")), 1);
    EXPECT_EQ(infos.indexOfId(QStringLiteral("c@zorq.zu")), -1);
}

}  // namespace
