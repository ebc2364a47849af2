#include "CoreLogic/DataModel/AgentContact.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"

#include "DataModelTestSupport.h"

#include "Platform/PlistValue.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using Zorq::AgentContact;
using dmtest::contact;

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
    EXPECT_EQ(c->getId(), QStringLiteral("0000000007"));
    c->setPhonesString(QStringLiteral("1111,2222"));
    EXPECT_EQ(c->getId(), QStringLiteral("1111,2222"));
    c->setFlags(0);
    EXPECT_EQ(c->getId(), QStringLiteral("x@zorq.zu"));
}

TEST(AgentContactTest, ClientTitle)
{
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
        EXPECT_EQ(title.isNull(), c.title == nullptr) << c.userAgent;
        EXPECT_EQ(title, QString::fromLatin1(c.title)) << c.userAgent;
    }
}

TEST(AgentContactTest, WindowsAgentPeer)
{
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
    auto [icon, url] = a.getClientIconAndAboutUrl();
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(url, QStringLiteral("https://agent.zorq.example/ru/about/agent_android.html"));

    a.setUserAgent(QStringLiteral("client=\"zorqwp\""));
    EXPECT_EQ(a.getClientIconAndAboutUrl().second, QStringLiteral("https://agent.zorq.example/wp7"));

    for (const char* userAgent : {"client=\"other\"", "client=", "version=\"1\""}) {
        a.setUserAgent(QString::fromLatin1(userAgent));
        auto [noIcon, noUrl] = a.getClientIconAndAboutUrl();
        EXPECT_TRUE(noIcon.isNull()) << userAgent;
        EXPECT_TRUE(noUrl.isNull()) << userAgent;
    }
}

TEST(AgentContactTest, MessagesConfirmation)
{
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
    EXPECT_TRUE(conf.hasPlaceholderMembers());
    conf.setConferenceMembers({"a", "b", "c"});
    conf.addConferenceMember(QStringLiteral("a"));
    EXPECT_EQ(conf.conferenceMembers(), (QStringList{"b", "c", "a"}));
    for (const char* id : {"b", "c", "a"})
        conf.removeConferenceMember(QString::fromLatin1(id));
    EXPECT_FALSE(conf.hasConferenceMembers());
    conf.setConferenceMembers({});
    EXPECT_FALSE(conf.hasConferenceMembers());
    conf.setConferenceOwner(QStringLiteral(""));
    EXPECT_TRUE(conf.conferenceOwner().isNull());
}

TEST(AgentContactTest, Presence)
{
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
    auto a = contact(QStringLiteral("Ann@zorq.zu"));
    auto b = contact(QStringLiteral("ann@ZORQ.zu"));
    EXPECT_TRUE(a->isSameContact(*b));
    b->setAccountId(QStringLiteral("1_0"));
    EXPECT_FALSE(a->isSameContact(*b));  // a missing account id matches only a missing one
    a->setAccountId(QStringLiteral("1_0"));
    EXPECT_TRUE(a->isSameContact(*b));
    b->setFlags(Zorq::kContactFlagConference);
    EXPECT_FALSE(a->isSameContact(*b));

    auto p1 = contact(QStringLiteral("p"), QStringLiteral("65537"), QStringLiteral("0000000009"), Zorq::kContactFlagPhone);
    auto p2 = contact(QStringLiteral("p"), QStringLiteral("65537"), QStringLiteral("0000000009"), Zorq::kContactFlagPhone);
    p1->setPhonesString(QStringLiteral("111"));
    p2->setPhonesString(QStringLiteral("222"));
    EXPECT_FALSE(p1->hasSameId(*p2));
    EXPECT_TRUE(p1->isSameContact(*p2));  // by contact number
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

    Zorq::AgentContactInfo profile;
    profile.setPhonesString(QStringLiteral("333"));
    a.setContactInfo(&profile);
    EXPECT_EQ(a.getActivePhone(), QStringLiteral("222"));  // the profile has no selection
    a.contactInfo()->setSelectedPhoneIndex(0);
    EXPECT_EQ(a.getActivePhone(), QStringLiteral("333"));
    EXPECT_FALSE(a.hasPhone(QStringLiteral("111")));  // the profile's phones count when present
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
    b.contactInfo()->setFirstName(QStringLiteral("Bob"));
    b.addConferenceMember(QStringLiteral("y"));
    EXPECT_EQ(a->contactInfo()->firstName(), QStringLiteral("Ann"));
    EXPECT_EQ(a->conferenceMembers(), (QStringList{"x"}));
    EXPECT_TRUE(b.authorizationRequired());
    EXPECT_TRUE(b.contactInfo()->authorizationRequired());
    EXPECT_EQ(b.lastMessageTime(), a->lastMessageTime());
    EXPECT_EQ(b.allowedNotifications(), 0x5u);
    EXPECT_EQ(b.blogId(), QStringLiteral("1f"));
    EXPECT_EQ(b.latitude(), 55.75);

    AgentContact fresh;
    EXPECT_EQ(fresh.lastMessageTime(), Platform::Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(fresh.allowedNotifications(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.statusIndex(), -1);
    ASSERT_NE(fresh.contactInfo(), nullptr);
    fresh.setContactInfo(nullptr);
    EXPECT_EQ(fresh.contactInfo(), nullptr);
    AgentContact copyWithoutProfile(fresh);
    EXPECT_EQ(copyWithoutProfile.contactInfo(), nullptr);
    EXPECT_TRUE(copyWithoutProfile.getActivePhone().isNull());
}

TEST(AgentContactTest, StoredForm)
{
    auto a = contact(QStringLiteral("a@zorq.zu"), QStringLiteral(""), QStringLiteral("0000000003"));
    a->setConferenceOwner(QStringLiteral("o@zorq.zu"));  // not a conference: not written
    a->setConferenceMembers({"m"});
    Platform::PlistDictionary d = a->toDictionary();
    EXPECT_EQ(d.keys(), (QList<QString>{"f", "d", "c", "e", "n", "i"}));  // "d" is set though empty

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
    ASSERT_TRUE(back.fromDictionary(a->toDictionary()));
    EXPECT_EQ(back.conferenceMembers(), (QStringList{"m1", "m2"}));
    back.addConferenceMember(QStringLiteral("m3"));  // a loaded list stays changeable
    back.removeConferenceMember(QStringLiteral("m1"));
    EXPECT_EQ(back.conferenceMembers(), (QStringList{"m2", "m3"}));
    EXPECT_EQ(back.contactInfo()->cityId(), 7);
    EXPECT_EQ(back.userAgent(), a->userAgent());
    EXPECT_TRUE(back.groupId().isEmpty());
    EXPECT_FALSE(back.groupId().isNull());

    for (const char* missing : {"e", "d", "c"}) {
        Platform::PlistDictionary partial = a->toDictionary();
        partial.remove(QString::fromLatin1(missing));
        EXPECT_FALSE(back.fromDictionary(partial)) << missing;
    }
}

}  // namespace
