/*
 * Tests a single contact: which id it answers to, what it reads from the user agent text, how it
 * decides on presence and sameness, and how it is copied and stored. Most tests are tables of
 * inputs with the expected answer. The longest one builds contacts in many states, turns each into
 * text with every listed field, and compares a copy with an assigned contact. That comparison
 * depends on the describing helpers below, which tell a null text from an empty one. The
 * stored-form test then writes contacts to dictionaries and reads them back.
 */
#include "CoreLogic/DataModel/AgentContact.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/DataModelServices.h"

#include "DataModelTestSupport.h"

#include "Platform/PlistValue.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Zorq::AgentContact;
using dmtest::contact;

// Makes a status with nothing but a zorqcode, which is what the presence check looks at.
std::shared_ptr<AgentContactStatus> statusWithCode(int32_t zorqcode)
{
    auto s = std::make_shared<AgentContactStatus>();
    s->setZorqcode(zorqcode);
    return s;
}

TEST(AgentContactTest, PhoneContactIdIsItsPhonesOrNumber)
{
    auto c = contact(QStringLiteral("x@zorq.zu"), QStringLiteral("65537"), QStringLiteral("0000000007"),
                     Zorq::kContactFlagPhone);
    // A phone contact without phones goes by its contact number; the e-mail is passed over
    // although it is set.
    EXPECT_EQ(c->getId(), QStringLiteral("0000000007"));
    c->setPhonesString(QStringLiteral("1111,2222"));
    EXPECT_EQ(c->getId(), QStringLiteral("1111,2222"));
    // Without the phone flag the id is the e-mail again, though the phones are still there.
    // Changing flags can therefore change the id.
    c->setFlags(0);
    EXPECT_EQ(c->getId(), QStringLiteral("x@zorq.zu"));
}

TEST(AgentContactTest, ClientTitle)
{
    // A missing user agent gives no title, but an empty or unknown one gives an empty title. Keys
    // and client names are matched without regard to case, version and build are added only after
    // a known client, and of two versions the last counts. With "client=" and no name the version
    // still follows a space, which gives " 1.0".
    const struct {
        const char* userAgent;  // nullptr: none
        const char* title;      // nullptr: none
    } cases[] = {
        {nullptr, nullptr},
        {"", ""},
        {"client=\"zorqwin\" version=\"5.2\" build=\"1234\"", "Zorq for Windows 5.2 (build 1234)"},
        {"CLIENT=\"ZorqMac\"", "Zorq for Mac OS X"},
        {"version=\"1\" build=\"2\"", ""},
        {"client=\"unknown\" version=\"1\"", ""},
        {"client=\"pexa symbian\" version=\"3\"", "Pexa for Symbian 3"},
        {"client=\"pexa android\"", "Pexa for Android"},
        {"client= version=\"1.0\"", " 1.0"},
        {"client=\"zorqwin\" version=\"1\" version=\"2\"", "Zorq for Windows 2"},
    };
    for (const auto& c : cases) {
        AgentContact a;
        a.setUserAgent(c.userAgent ? QString::fromLatin1(c.userAgent) : QString());
        const QString title = a.getClientTitle();
        // Compared separately because QString treats a null and an empty text as equal, so the
        // next check could not tell them apart.
        EXPECT_EQ(title.isNull(), c.title == nullptr) << c.userAgent;
        EXPECT_EQ(title, QString::fromLatin1(c.title)) << c.userAgent;
    }
}

TEST(AgentContactTest, WindowsAgentPeer)
{
    // The answer is yes unless a properly quoted client name says otherwise. A missing user agent,
    // a missing client, an unclosed quote and an unquoted name all leave it at yes; only the
    // quoted zorqmac gives no.
    const struct {
        const char* userAgent;
        bool windows;
    } cases[] = {
        {nullptr, true},
        {"version=\"1\"", true},
        {"client=\"zorqwin", true},  // no closing quote
        {"client=\"zorqwin\"", true},
        {"Client=\"ZORQWIN\" version=\"1\"", true},
        {"client=\"zorqmac\"", false},
        {"client=zorqmac", true},  // not quoted: not recognised
    };
    for (const auto& c : cases) {
        AgentContact a;
        a.setUserAgent(c.userAgent ? QString::fromLatin1(c.userAgent) : QString());
        EXPECT_EQ(a.isWindowsAgentPeer(), c.windows) << c.userAgent;
    }
}

TEST(AgentContactTest, ClientIconAndAboutPage)
{
    AgentContact a;
    a.setUserAgent(QStringLiteral("client=\"zorqandroid\" version=\"1\""));
    // The icon and the page come from one lookup as a pair, so a client has both or neither in the
    // cases below.
    auto [icon, url] = a.getClientIconAndAboutUrl();
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(url, QStringLiteral("https://agent.zorq.example/ru/about/agent_android.html"));

    a.setUserAgent(QStringLiteral("client=\"zorqwp\""));
    EXPECT_EQ(a.getClientIconAndAboutUrl().second, QStringLiteral("https://agent.zorq.example/wp7"));

    // An unknown client, an empty name and a missing client key all give a null icon and a null
    // address, not empty ones.
    for (const char* userAgent : {"client=\"other\"", "client=", "version=\"1\""}) {
        a.setUserAgent(QString::fromLatin1(userAgent));
        auto [noIcon, noUrl] = a.getClientIconAndAboutUrl();
        EXPECT_TRUE(noIcon.isNull()) << userAgent;
        EXPECT_TRUE(noUrl.isNull()) << userAgent;
    }
}

TEST(AgentContactTest, MessagesConfirmation)
{
    // A negative number stands for unconfirmed. Confirming turns -1 into 0 and leaves a real
    // number or a missing one alone. Withdrawing turns a real or missing number into -1 but keeps
    // one that is already negative, such as -5. The real number is lost on the way: 0000065536
    // becomes -1, and confirming after that would give 0.
    const struct {
        const char* number;  // nullptr: none
        bool confirm;
        const char* after;
    } cases[] = {
        {"-1", true, "0"},
        {"0000065536", true, "0000065536"},
        {"0000065536", false, "-1"},
        {"-5", false, "-5"},
        {nullptr, true, nullptr},
        {nullptr, false, "-1"},
    };
    for (const auto& c : cases) {
        AgentContact a;
        a.setContactNumber(c.number ? QString::fromLatin1(c.number) : QString());
        a.setMessagesConfirmed(c.confirm);
        EXPECT_EQ(a.contactNumber(), c.after ? QString::fromLatin1(c.after) : QString()) << c.number;
    }
}

TEST(AgentContactTest, ConferenceMembers)
{
    AgentContact conf;
    conf.setFlags(Zorq::kContactFlagConference);
    EXPECT_FALSE(conf.hasConferenceMembers());
    conf.resetConferenceMembers();
    // After a reset the list holds a placeholder, which is a different state from having no
    // members.
    EXPECT_TRUE(conf.hasPlaceholderMembers());
    conf.setConferenceMembers({"a", "b", "c"});
    // Adding a member that is already listed moves it to the end instead of listing it twice: a,
    // b, c becomes b, c, a.
    conf.addConferenceMember(QStringLiteral("a"));
    EXPECT_EQ(conf.conferenceMembers(), (QStringList{"b", "c", "a"}));
    for (const char* id : {"b", "c", "a"})
        conf.removeConferenceMember(QString::fromLatin1(id));
    // Taking out the last member leaves the same state as a contact that never had any.
    EXPECT_FALSE(conf.hasConferenceMembers());
    conf.setConferenceMembers({});
    EXPECT_FALSE(conf.hasConferenceMembers());
    conf.setConferenceOwner(QStringLiteral(""));
    // The setter turns an empty owner into a null one, so callers need to test for only one kind
    // of absence.
    EXPECT_TRUE(conf.conferenceOwner().isNull());
}

TEST(AgentContactTest, Presence)
{
    // No status, zorqcode 0 and zorqcode 4 count as offline, while 1, 2 and 6 count as online.
    const struct {
        int32_t zorqcode;  // -1: no status
        bool online;
    } cases[] = {{-1, false}, {0, false}, {4, false}, {1, true}, {2, true}, {6, true}};
    for (const auto& c : cases) {
        AgentContact a;
        if (c.zorqcode >= 0)
            a.setStatus(statusWithCode(c.zorqcode));
        EXPECT_EQ(a.isOnline(), c.online) << c.zorqcode;
    }
}

TEST(AgentContactTest, SameContact)
{
    // The ids differ only in case, which must not matter.
    auto a = contact(QStringLiteral("Ann@zorq.zu"));
    auto b = contact(QStringLiteral("ann@ZORQ.zu"));
    EXPECT_TRUE(a->isSameContact(*b));
    b->setAccountId(QStringLiteral("1_0"));
    EXPECT_FALSE(a->isSameContact(*b));  // a missing account id matches only a missing one
    a->setAccountId(QStringLiteral("1_0"));
    EXPECT_TRUE(a->isSameContact(*b));
    // A conference and a plain contact are never the same here, even with equal id and account.
    b->setFlags(Zorq::kContactFlagConference);
    EXPECT_FALSE(a->isSameContact(*b));

    // Both phone contacts share the number 0000000009 but get different phones, so their ids
    // become 111 and 222. The contact number is then the only thing that links them.
    auto p1 = contact(QStringLiteral("p"), QStringLiteral("65537"), QStringLiteral("0000000009"), Zorq::kContactFlagPhone);
    auto p2 = contact(QStringLiteral("p"), QStringLiteral("65537"), QStringLiteral("0000000009"), Zorq::kContactFlagPhone);
    p1->setPhonesString(QStringLiteral("111"));
    p2->setPhonesString(QStringLiteral("222"));
    EXPECT_FALSE(p1->hasSameId(*p2));
    EXPECT_TRUE(p1->isSameContact(*p2));  // by contact number
    // Now neither the ids nor the numbers agree, so the contacts are different.
    p2->setContactNumber(QStringLiteral("0000000010"));
    EXPECT_FALSE(p1->isSameContact(*p2));
}

TEST(AgentContactTest, ActivePhonePrefersTheProfile)
{
    AgentContact a;
    a.setPhonesString(QStringLiteral("111,222"));
    a.setSelectedPhoneIndex(1);
    EXPECT_EQ(a.getActivePhone(), QStringLiteral("222"));
    EXPECT_TRUE(a.hasPhone(QStringLiteral("111")));

    // The profile is a local object and the contact keeps its own copy; from here on the test
    // changes it through contactInfo().
    Zorq::AgentContactInfo profile;
    profile.setPhonesString(QStringLiteral("333"));
    a.setContactInfo(&profile);
    EXPECT_EQ(a.getActivePhone(), QStringLiteral("222"));  // the profile has no selection
    // With a selection of its own the profile's phone wins over the contact's 222.
    a.contactInfo()->setSelectedPhoneIndex(0);
    EXPECT_EQ(a.getActivePhone(), QStringLiteral("333"));
    EXPECT_FALSE(a.hasPhone(QStringLiteral("111")));  // the profile's phones count when present

    // Its own profile given back is copied before the old one goes.
    a.contactInfo()->setFirstName(QStringLiteral("Ann"));
    // The argument is the very object being replaced, so freeing the old profile first would leave
    // a copy to be made from freed memory.
    a.setContactInfo(a.contactInfo());
    EXPECT_EQ(a.contactInfo()->firstName(), QStringLiteral("Ann"));
    EXPECT_EQ(a.contactInfo()->phones(), (QStringList{"333"}));
}

TEST(AgentContactTest, CopyIsIndependentAndCarriesRunTimeData)
{
    auto a = contact(QStringLiteral("a@zorq.zu"));
    a->setAccountId(QStringLiteral("1_0"));
    a->contactInfo()->setFirstName(QStringLiteral("Ann"));
    a->setAuthorizationRequired(true);
    a->setConferenceMembers({"x"});
    a->setLastMessageTime(dmtest::utc(2020, 1, 2));
    a->setAllowedNotifications(0x5);
    a->setBlogId(QStringLiteral("1f"));
    a->setLatitude(55.75);

    AgentContact b(*a);
    // The copy's profile and members are changed so that sharing with the original would show in
    // the next two checks.
    b.contactInfo()->setFirstName(QStringLiteral("Bob"));
    b.addConferenceMember(QStringLiteral("y"));
    EXPECT_EQ(a->contactInfo()->firstName(), QStringLiteral("Ann"));
    EXPECT_EQ(a->conferenceMembers(), (QStringList{"x"}));
    EXPECT_TRUE(b.authorizationRequired());
    // The copy's profile takes the flag along with the contact, though only the contact's setter
    // was called.
    EXPECT_TRUE(b.contactInfo()->authorizationRequired());
    EXPECT_EQ(b.lastMessageTime(), a->lastMessageTime());
    EXPECT_EQ(b.allowedNotifications(), 0x5u);
    EXPECT_EQ(b.blogId(), QStringLiteral("1f"));
    EXPECT_EQ(b.latitude(), 55.75);

    AgentContact fresh;
    // A new contact has the start of 1970 as its last message time rather than no time at all; no
    // time is a separate state that has to be set.
    EXPECT_EQ(fresh.lastMessageTime(), Platform::Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(fresh.allowedNotifications(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.statusIndex(), -1);
    ASSERT_NE(fresh.contactInfo(), nullptr);
    // A contact may be without a profile, so code that uses contactInfo() has to allow for null,
    // as copying and getActivePhone() do here.
    fresh.setContactInfo(nullptr);
    EXPECT_EQ(fresh.contactInfo(), nullptr);
    AgentContact copyWithoutProfile(fresh);
    EXPECT_EQ(copyWithoutProfile.contactInfo(), nullptr);
    EXPECT_TRUE(copyWithoutProfile.getActivePhone().isNull());
}

// QString compares null and empty as equal, so a null is spelled out to make the difference
// visible in the described text.
QString shown(const QString& text)
{
    return text.isNull() ? QStringLiteral("<none>") : text;
}

QString shown(const std::optional<Platform::Date>& date)
{
    return date ? QString::number(date->timeIntervalSinceReferenceDate()) : QStringLiteral("<none>");
}

// The fields shared by a contact and its profile. The status is shown by address, so a copy must
// refer to the same status object and not to an equal one. Phones are shown with their count,
// because an empty list and a list with one empty phone both join to an empty text; only the
// counts 0 and 1 differ.
QStringList describeBase(const Zorq::AgentContactInfoBase& r)
{
    return {shown(r.accountId()),   shown(r.email()),
            shown(r.nickname()),    QString::number(quintptr(r.status().get())),
            r.phones().join(u'|'),  QString::number(r.phones().size()),
            QString::number(r.selectedPhoneIndex()),
            shown(r.statusUri()),   shown(r.statusTitle()),
            shown(r.statusDescription()),
            QString::number(r.oscarFlag())};
}

// Every field, nulls told from empty texts, readable in a failure.
std::string describe(const AgentContact& c)
{
    // A new field of the contact has to be added here too, or the copy test will not notice when a
    // copy loses it.
    QStringList d = describeBase(c);
    d << QString::number(c.flags()) << shown(c.groupId()) << shown(c.contactNumber()) << QString::number(c.itemId())
      << QString::number(c.authorizationRequired()) << QString::number(c.serverFlags())
      << QString::number(c.featureFlags()) << shown(c.userAgent()) << shown(c.blogId()) << shown(c.blogTime())
      << shown(c.blogText()) << shown(c.blogExtra()) << QString::number(c.statusIndex())
      << QString::number(c.latitude()) << QString::number(c.longitude()) << shown(c.locationDescription())
      << shown(c.locationTime()) << c.conferenceMembers().join(u'|')
      << QString::number(c.conferenceMembers().size()) << shown(c.conferenceOwner()) << shown(c.lastMessageTime())
      << QString::number(c.allowedNotifications()) << shown(c.musicTrack());
    // The profile goes through the same base description and then adds its own fields; a missing
    // profile gets a text of its own, so that it cannot pass for an empty one.
    if (const Zorq::AgentContactInfo* p = c.contactInfo()) {
        d << describeBase(*p) << shown(p->firstName()) << shown(p->lastName()) << QString::number(p->sex())
          << shown(p->birthday()) << QString::number(p->cityId()) << shown(p->location())
          << QString::number(p->zodiac()) << QString::number(p->birthDayOfMonth())
          << QString::number(p->birthMonth()) << QString::number(p->countryId())
          << QString::number(p->authorizationRequired()) << shown(p->updateTime());
    } else {
        d << QStringLiteral("<no profile>");
    }
    return d.join(QStringLiteral("; ")).toStdString();
}

// Copies are made field by field; they must come out as assign() leaves a
// contact, setters' rules included, and share nothing changeable.
TEST(AgentContactTest, CopyIsTheAssignedContact)
{
    // Stands in for the program's services and answers "oscar" for one record, known by its
    // address. The source can thus be a self contact while the copies, at other addresses, are
    // not.
    struct Services final : Zorq::DataModelServices {
        const Zorq::AgentContactInfoBase* self = nullptr;
        QString selfContactProtocol(const Zorq::AgentContactInfoBase& record) const override
        {
            return &record == self ? QStringLiteral("oscar") : QString();
        }
    } services;
    // Only the address of a local object is handed over, so it has to be withdrawn before the test
    // ends. The loop below uses EXPECT and no ASSERT, which would return early and skip that.
    Zorq::setDataModelServices(&services);

    // Each function brings a new contact into one state. It is called again for every run, so no
    // run sees changes made by another.
    const struct {
        const char* what;
        std::function<void(AgentContact&)> make;
    } cases[] = {
        {"empty", [](AgentContact&) {}},
        {"plain",
         [](AgentContact& c) {
             c.setAccountId(QStringLiteral("1_0"));
             c.setEmail(QStringLiteral("ann@zorq.zu"));
             c.setNickname(QStringLiteral("Ann"));
             c.setGroupId(QStringLiteral("1"));
             c.setContactNumber(QStringLiteral("0000000001"));
             c.setStatus(statusWithCode(1));
         }},
        {"every field",
         [](AgentContact& c) {
             c.setAccountId(QStringLiteral("2_1"));
             c.setEmail(QStringLiteral("12345"));  // the second service by its id
             c.setNickname(QStringLiteral("  Bob "));
             c.setStatus(statusWithCode(6));
             c.setStatusUri(QStringLiteral("status_5"));
             c.setStatusTitle(QStringLiteral("t"));
             // Empty and not null, as for the blog extra and the last name below: a copy that
             // confuses the two must fail.
             c.setStatusDescription(QStringLiteral(""));
             c.setPhonesString(QStringLiteral("111,222"));
             c.setSelectedPhoneIndex(1);
             c.setFlags(Zorq::kContactFlagConference | 0x40000000);
             c.setGroupId(QStringLiteral("65538"));
             c.setContactNumber(QStringLiteral("-1"));
             c.setItemId(7);
             c.setServerFlags(Zorq::kServerFlagTemporary);
             c.setFeatureFlags(Zorq::kFeatureWakeUp);
             c.setUserAgent(QStringLiteral("client=\"zorqweb\""));
             c.setBlogId(QStringLiteral("1f"));
             c.setBlogTime(dmtest::utc(2021, 3, 4));
             c.setBlogText(QStringLiteral("post"));
             c.setBlogExtra(QStringLiteral(""));
             c.setStatusIndex(3);
             c.setLatitude(55.75);
             c.setLongitude(37.62);
             c.setLocationDescription(QStringLiteral("here"));
             c.setLocationTime(dmtest::utc(2021, 3, 5));
             // The empty member in the middle checks that copying neither drops nor joins entries.
             c.setConferenceMembers({"a@zorq.zu", "", "b@zorq.zu"});
             c.setConferenceOwner(QStringLiteral("a@zorq.zu"));
             // Differs from the default, which is the start of 1970, so a copy that skips the
             // field is noticed.
             c.setLastMessageTime(std::nullopt);
             c.setAllowedNotifications(0x5);
             c.setMusicTrack(QStringLiteral("song"));
             Zorq::AgentContactInfo* p = c.contactInfo();
             p->setEmail(QStringLiteral("12345"));
             p->setFirstName(QStringLiteral("Bob"));
             p->setLastName(QStringLiteral(""));
             p->setSex(1);
             p->setBirthday(dmtest::utc(1990, 2, 28));
             p->setCityId(9);
             p->setLocation(QStringLiteral(" Moscow "));
             p->setZodiac(12);
             p->setBirthDayOfMonth(28);
             p->setBirthMonth(2);
             p->setCountryId(24);
             p->setUpdateTime(dmtest::utc(2022, 1, 1));
             p->setPhones({"333"});
             // Set before the profile's flag, so that the two end up different: true on the
             // contact and false on the profile.
             c.setAuthorizationRequired(true);
             p->setAuthorizationRequired(false);  // the contact's own flag wins in a copy
         }},
        {"phones the text rule drops or splits",
         [](AgentContact& c) {
             c.setEmail(QStringLiteral("p@zorq.zu"));
             // The phones are given as a list and include entries that would not survive being
             // joined to text and split again: "4,5" would become two phones.
             c.setPhones({"12", " 3", "a", "", "4,5"});
             // Selects "4,5", the last of the five entries; an entry lost on the way would leave
             // this index out of range.
             c.setSelectedPhoneIndex(4);
             c.contactInfo()->setPhones({"x"});
         }},
        {"phone contact named by its id",
         [](AgentContact& c) {
             c.setFlags(Zorq::kContactFlagPhone);
             // The e-mail is not set, so the phones are the only id this contact has, and the
             // blank nickname below does not give it a name.
             c.setPhonesString(QStringLiteral("79161234567"));
             c.setContactNumber(QStringLiteral("0000000009"));
             c.setNickname(QStringLiteral(" "));
         }},
        {"loaded with an empty owner",
         [](AgentContact& c) {
             // Loading is a different way in than the setters: setConferenceOwner() would turn the
             // empty owner into null. The copy has to come out like the assigned contact however
             // the source got its values.
             c.fromDictionary({{"f", uint32_t(Zorq::kContactFlagConference)},
                               {"e", "c@conference.zorq.zu"},
                               {"n", ""},
                               {"d", "65538"},
                               {"c", "0000000004"},
                               {"co", ""},
                               {"p", Platform::PlistArray{"1", "x"}}});
         }},
        {"without profile",
         [](AgentContact& c) {
             c.setEmail(QStringLiteral("n@zorq.zu"));
             c.setAuthorizationRequired(true);
             // Dropped last, after the flag was set, so the copy has to take the flag from the
             // contact without a profile to read or write.
             c.setContactInfo(nullptr);
         }},
    };
    for (const auto& c : cases) {
        // Each state is run once as an ordinary contact and once as a self contact.
        for (bool self : {false, true}) {
            AgentContact source;
            c.make(source);
            services.self = self ? &source : nullptr;  // a self contact answers by its account's protocol
            AgentContact assigned;
            // The assigned contact is the yardstick. The copy is compared with it and not with the
            // source, because the setters' rules may change a value on the way.
            assigned.assign(source);
            // Taken before the copy exists, so that the last check also notices a copy that
            // changes its source.
            const std::string before = describe(source);
            AgentContact copy(source);
            EXPECT_EQ(describe(copy), describe(assigned)) << c.what << (self ? " (self)" : "");

            // Changes the parts that could be shared: phones, members and the profile. This also
            // runs for the states without phones, so index 0 must be accepted there.
            copy.setPhoneAt(0, QStringLiteral("9"));
            copy.addConferenceMember(QStringLiteral("new@zorq.zu"));
            if (copy.contactInfo()) {
                copy.contactInfo()->setPhoneAt(0, QStringLiteral("8"));
                copy.contactInfo()->setNickname(QStringLiteral("other"));
            }
            EXPECT_EQ(describe(source), before) << c.what;
        }
    }
    // The services object above is about to go out of scope, and other tests expect none to be
    // set.
    Zorq::setDataModelServices(nullptr);
}

TEST(AgentContactTest, StoredForm)
{
    auto a = contact(QStringLiteral("a@zorq.zu"), QStringLiteral(""), QStringLiteral("0000000003"));
    a->setConferenceOwner(QStringLiteral("o@zorq.zu"));  // not a conference: not written
    a->setConferenceMembers({"m"});
    Platform::PlistDictionary d = a->toDictionary();
    // The keys are compared in order, and this order is not alphabetical. Zero server flags,
    // phones and user agent are absent, since nothing was set for them.
    EXPECT_EQ(d.keys(), (QList<QString>{"f", "d", "c", "e", "n", "i"}));  // "d" is set though empty

    // With the conference flag the owner set earlier is now written, so it was kept all along and
    // only left out of the stored form.
    a->setFlags(Zorq::kContactFlagConference);
    a->resetConferenceMembers();
    d = a->toDictionary();
    EXPECT_TRUE(d.contains(QStringLiteral("co")));
    EXPECT_FALSE(d.contains(QStringLiteral("cm")));  // only the placeholder

    a->setConferenceMembers({"m1", "m2"});
    a->contactInfo()->setEmail(QStringLiteral("a@zorq.zu"));  // a profile loads only with its id
    a->contactInfo()->setCityId(7);
    a->setUserAgent(QStringLiteral("client=\"zorqweb\""));
    AgentContact back;
    // Loading reports success as a bool, and the checks below make sense only if it worked.
    ASSERT_TRUE(back.fromDictionary(a->toDictionary()));
    EXPECT_EQ(back.conferenceMembers(), (QStringList{"m1", "m2"}));
    back.addConferenceMember(QStringLiteral("m3"));  // a loaded list stays changeable
    back.removeConferenceMember(QStringLiteral("m1"));
    EXPECT_EQ(back.conferenceMembers(), (QStringList{"m2", "m3"}));
    EXPECT_EQ(back.contactInfo()->cityId(), 7);
    EXPECT_EQ(back.userAgent(), a->userAgent());
    EXPECT_TRUE(back.groupId().isEmpty());
    // The group id was empty and not null, and it has to come back that way, because the key
    // itself is required.
    EXPECT_FALSE(back.groupId().isNull());

    // A profile without its id does not load: the contact keeps a new one.
    Platform::PlistDictionary noProfileId = a->toDictionary();
    // The nested dictionary is taken out, changed and put back in; changing info alone would not
    // reach noProfileId.
    Platform::PlistDictionary info = noProfileId.value(QStringLiteral("ci")).toDictionary();
    info.remove(QStringLiteral("e"));
    noProfileId.insert(QStringLiteral("ci"), info);
    // This loads over a contact that already has city 7. The 0 below shows that the old profile is
    // replaced and not left in place when the new one fails to load.
    ASSERT_TRUE(back.fromDictionary(noProfileId));
    const AgentContact fresh;
    ASSERT_NE(back.contactInfo(), nullptr);
    EXPECT_EQ(back.contactInfo()->cityId(), 0);
    // Compared through shown(), so that a null e-mail or nickname does not pass for an empty one.
    EXPECT_EQ(shown(back.contactInfo()->email()), shown(fresh.contactInfo()->email()));
    EXPECT_EQ(shown(back.contactInfo()->nickname()), shown(fresh.contactInfo()->nickname()));

    // The id, the group and the contact number are each required; without any one of them the
    // whole record is refused.
    for (const char* missing : {"e", "d", "c"}) {
        Platform::PlistDictionary partial = a->toDictionary();
        partial.remove(QString::fromLatin1(missing));
        EXPECT_FALSE(back.fromDictionary(partial)) << missing;
    }
}

}  // namespace
