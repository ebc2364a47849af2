// Unread counters ("unread.bin"), view settings ("viewItems.bin") written in
// batches, and the call signalling an account passes to its client.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "ImClient/AgentRecords.h"
#include "Platform/KeyedArchive.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

using namespace accounttest;
using Zorq::AgentContact;

constexpr double kHour = 3600.0;

class AccountCountersViewTest : public AccountFixture {
protected:
    void SetUp() override { account = makeOnlineAccountWith({bob, carol, makeContact("dave@mail.example")}); }

    AccountConnection& acc() { return *account; }
    QString loginFile(const QString& name) const { return app.dataRootPath() + "/user@mail.example/" + name; }
    static Zorq::AgentContactGroup group(const QString& id)
    {
        Zorq::AgentContactGroup g;
        g.setId(id);
        g.setName("G" + id);
        return g;
    }
    // Whether a flush now writes the file: it is removed first.
    bool flushWrites(const QString& name)
    {
        QFile::remove(loginFile(name));
        acc().flushData();
        return QFile::exists(loginFile(name));
    }

    const AgentContact bob = makeContact("bob@mail.example", true);
    const AgentContact carol = makeContact("carol@mail.example");
    std::unique_ptr<AccountConnection> account;
};

TEST_F(AccountCountersViewTest, ShortStoredCountersReadAsDefaultsAndAreWrittenWhole)
{
    account.reset();
    ASSERT_TRUE(AccountStorage::savePropertyListObject(
        Platform::PlistDictionary{{"carol@mail.example", Platform::PlistArray{qint64(2), qint64(0), qint64(1)}}},
        loginFile("unread.bin")));
    account = makeOnlineAccount();

    const QString id = "carol@mail.example";
    EXPECT_EQ(acc().counters().read(id).unreadChat, 2);
    EXPECT_EQ(acc().counters().read(id).unreadAuth, 1);
    EXPECT_EQ(acc().counters().read(id).lastMessageTime, Platform::Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(acc().counters().read(id).allowedNotifications, 0xFFFFFFFFu);
    EXPECT_EQ(acc().counters().read(id).lastBirthdayReminder, Platform::Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(acc().counters().read(id).lastMessageFlags, 0u);

    // Setting what is there changes nothing and marks nothing for writing.
    EXPECT_FALSE(acc().counters().write(id, &ContactCounters::unreadChat, 2));
    acc().counters().write(id, &ContactCounters::allowedNotifications, 0xFFFFFFFFu);
    acc().counters().write(id, &ContactCounters::lastMessageTime, Platform::Date::fromTimeIntervalSince1970(0));
    EXPECT_FALSE(flushWrites("unread.bin"));

    EXPECT_TRUE(acc().counters().write(id, &ContactCounters::unreadBlog, 4));
    EXPECT_TRUE(flushWrites("unread.bin"));
    const Platform::PlistArray stored =
        Platform::Plist::readFile(loginFile("unread.bin")).value.toDictionary().value(id).toArray();
    ASSERT_EQ(stored.size(), 7);
    EXPECT_EQ(stored.at(0).toInt64(), 2);
    EXPECT_EQ(stored.at(1).toInt64(), 4);
    EXPECT_EQ(stored.at(4).toUInt64(), 0xFFFFFFFFu);
    EXPECT_FALSE(flushWrites("unread.bin"));  // written once per change
}

TEST_F(AccountCountersViewTest, TotalsCountOnlyContactsTheListHas)
{
    acc().counters().write("bob@mail.example", &ContactCounters::unreadChat, 2);
    acc().counters().write("bob@mail.example", &ContactCounters::unreadBlog, -1);
    acc().counters().write("bob@mail.example", &ContactCounters::unreadAuth, 1);
    acc().counters().write("carol@mail.example", &ContactCounters::unreadBlog, 3);
    acc().counters().write("carol@mail.example", &ContactCounters::unreadAuth, -2);
    acc().counters().write("stranger@mail.example", &ContactCounters::unreadChat, 5);
    acc().counters().write("dave@mail.example", &ContactCounters::unreadChat, 7);
    acc().contactList()->removeContact("dave@mail.example");  // gone from the list, counters kept

    EXPECT_EQ(acc().counters().totals().unreadChat, 2);
    EXPECT_EQ(acc().counters().totals().unreadBlog, 2);
    EXPECT_EQ(acc().counters().totals().unreadAuth, -1);
    EXPECT_EQ(acc().counters().totals().contactsWithUnreadChat, 1);
    EXPECT_EQ(acc().counters().totals().contactsWithUnreadBlog, 2);  // any count but zero
    EXPECT_EQ(acc().counters().totals().contactsWithUnreadAuth, 1);  // above zero only
    EXPECT_EQ(acc().counters().read("dave@mail.example").unreadChat, 7);
}

TEST_F(AccountCountersViewTest, DaysSinceTheLastBirthdayReminderAreWholeDays)
{
    struct Case {
        double secondsAgo;
        int32_t days;
    };
    const Case cases[] = {{0, 0}, {23 * kHour, 0}, {30 * kHour, 1}, {48 * kHour, 2}, {-30 * kHour, -1}};
    for (const Case& c : cases) {
        acc().counters().write("bob@mail.example", &ContactCounters::lastBirthdayReminder,
                               clock.now().addingTimeInterval(-c.secondsAgo));
        EXPECT_EQ(acc().counters().lastBirthDayNtfDaysAgo("bob@mail.example"), c.days) << c.secondsAgo;
    }
    const int32_t since1970 = int32_t(clock.now().timeIntervalSince1970() / 86400);
    EXPECT_EQ(acc().counters().lastBirthDayNtfDaysAgo("carol@mail.example"), since1970);
}

TEST_F(AccountCountersViewTest, GroupStatesAreWrittenOnlyWhenTheyChange)
{
    const Zorq::AgentContactGroup friends = group("0");
    EXPECT_FALSE(acc().viewSettings().isContactGroupViewItemCollapsed(friends));
    acc().viewSettings().setContactGroupViewItemCollapsedState(friends, false);
    EXPECT_FALSE(flushWrites("viewItems.bin"));
    acc().viewSettings().setContactGroupViewItemCollapsedState(friends, true);
    EXPECT_TRUE(acc().viewSettings().isContactGroupViewItemCollapsed(friends));
    EXPECT_TRUE(flushWrites("viewItems.bin"));
    acc().viewSettings().setContactGroupViewItemCollapsedState(friends, true);
    EXPECT_FALSE(flushWrites("viewItems.bin"));
    acc().viewSettings().setContactGroupViewItemCollapsedState(friends, false);
    EXPECT_FALSE(acc().viewSettings().isContactGroupViewItemCollapsed(friends));
    EXPECT_TRUE(flushWrites("viewItems.bin"));
    EXPECT_TRUE(plistlibKeys(loginFile("viewItems.bin")).isEmpty());
}

TEST_F(AccountCountersViewTest, TextAttributesAndTheConferencePanelShareOneEntry)
{
    const QString id = "conf@conference.mail.example";
    const Platform::PlistDictionary attributes{
        {"font", Platform::PlistDictionary{{"family", "DejaVu Sans"}, {"size", 13.0}}},
        {"color", Platform::PlistArray{0.2, 0.4, 1.0}},
    };
    EXPECT_FALSE(acc().viewSettings().chatDialogTextAttributes(id));
    EXPECT_FALSE(acc().viewSettings().isChatDialogConferencePanelCollapsed(id));

    // Hiding the panel first, then setting attributes: the panel stays hidden
    // and the attributes never show the panel key.
    acc().viewSettings().setChatDialogConferencePanelCollapsedState(id, true);
    acc().viewSettings().setChatDialogTextAttributes(id, attributes);
    EXPECT_TRUE(acc().viewSettings().isChatDialogConferencePanelCollapsed(id));
    EXPECT_EQ(acc().viewSettings().chatDialogTextAttributes(id), attributes);

    // Showing it keeps the attributes; clearing them then removes the entry.
    acc().viewSettings().setChatDialogConferencePanelCollapsedState(id, false);
    EXPECT_EQ(acc().viewSettings().chatDialogTextAttributes(id), attributes);
    acc().viewSettings().setChatDialogTextAttributes(id, std::nullopt);
    EXPECT_FALSE(acc().viewSettings().chatDialogTextAttributes(id));

    // Only the panel flag: showing the panel removes the entry entirely.
    acc().viewSettings().setChatDialogConferencePanelCollapsedState(id, true);
    EXPECT_EQ(acc().viewSettings().chatDialogTextAttributes(id), Platform::PlistDictionary());
    acc().viewSettings().setChatDialogTextAttributes(id, std::nullopt);  // the hidden panel survives clearing
    EXPECT_TRUE(acc().viewSettings().isChatDialogConferencePanelCollapsed(id));
    acc().viewSettings().setChatDialogConferencePanelCollapsedState(id, false);
    EXPECT_FALSE(acc().viewSettings().chatDialogTextAttributes(id));
    EXPECT_TRUE(flushWrites("viewItems.bin"));
    EXPECT_TRUE(plistlibKeys(loginFile("viewItems.bin")).isEmpty());

    // Attributes that cannot be archived leave the stored ones as they were.
    acc().viewSettings().setChatDialogTextAttributes(id, attributes);
    acc().viewSettings().setChatDialogTextAttributes(id, Platform::PlistDictionary{{"bad", Platform::PlistUid{1}}});
    EXPECT_EQ(acc().viewSettings().chatDialogTextAttributes(id), attributes);
}

TEST_F(AccountCountersViewTest, AFailedWriteIsTriedAgainAtTheNextFlush)
{
    acc().counters().write("bob@mail.example", &ContactCounters::unreadChat, 1);
    // A folder where the file belongs makes the write fail.
    ASSERT_TRUE(QDir().mkpath(loginFile("unread.bin")));
    acc().flushData();
    ASSERT_TRUE(QDir(loginFile("unread.bin")).removeRecursively());
    acc().flushData();
    EXPECT_EQ(plistlibKeys(loginFile("unread.bin")), QStringList{"bob@mail.example"});
}

// Both files as an outside reader sees them: plistlib, and a keyed-archive
// resolver that knows only the archive layout, no class names.
TEST_F(AccountCountersViewTest, BothFilesReadBackInPythonAfterAScriptedSession)
{
    const QString conference = "conf@conference.mail.example";
    acc().counters().write("bob@mail.example", &ContactCounters::unreadChat, 3);
    acc().counters().write("bob@mail.example", &ContactCounters::unreadBlog, 1);
    acc().counters().write("bob@mail.example", &ContactCounters::unreadAuth, 2);
    acc().counters().write("bob@mail.example", &ContactCounters::lastMessageTime, clock.now());
    acc().counters().write("bob@mail.example", &ContactCounters::allowedNotifications, 0x4);
    acc().counters().write("bob@mail.example", &ContactCounters::lastBirthdayReminder,
                           clock.now().addingTimeInterval(-kHour));
    acc().counters().write("bob@mail.example", &ContactCounters::lastMessageFlags, 0x10);
    acc().counters().write("carol@mail.example", &ContactCounters::unreadChat, 1);
    acc().counters().write("carol@mail.example", &ContactCounters::unreadChat, 0);
    acc().counters().write("dave@mail.example", &ContactCounters::unreadChat, 9);
    AgentContact removed = makeContact("dave@mail.example");
    removed.setFlags(Zorq::kContactFlagRemoved);
    acc().contacts().updateContact(removed);  // a deleted contact's counters go

    acc().viewSettings().setContactGroupViewItemCollapsedState(group("0"), true);
    acc().viewSettings().setContactGroupViewItemCollapsedState(group("65535"), true);
    acc().viewSettings().setContactGroupViewItemCollapsedState(group("65535"), false);
    acc().viewSettings().setChatDialogTextAttributes(
        "bob@mail.example",
        Platform::PlistDictionary{{"font", Platform::PlistDictionary{{"family", "DejaVu Sans"}, {"size", 13.5}}},
                                  {"color", Platform::PlistDictionary{{"r", 0.0}, {"g", 0.5}, {"b", 1.0}}},
                                  {"bold", false}});
    acc().viewSettings().setChatDialogConferencePanelCollapsedState(conference, true);
    account.reset();  // an ending account writes what changed

    const zztest::ProcessResult r = zztest::runPython(QStringLiteral(R"(
import datetime, json, plistlib, sys

def resolve(archive):
    objects = archive['$objects']
    def value(ref):
        item = objects[ref.data] if isinstance(ref, plistlib.UID) else ref
        if item == '$null':
            return None
        if isinstance(item, dict):
            if 'NS.keys' in item:
                return {value(k): value(v) for k, v in zip(item['NS.keys'], item['NS.objects'])}
            if 'NS.objects' in item:
                return [value(v) for v in item['NS.objects']]
            if 'NS.time' in item:
                return (datetime.datetime(2001, 1, 1) + datetime.timedelta(seconds=item['NS.time'])).isoformat()
            if 'NS.string' in item:
                return item['NS.string']
        return item
    return value(archive['$top']['root'])

def plain(v):
    return v.isoformat() if isinstance(v, datetime.datetime) else v

unread = plistlib.load(open(sys.argv[1], 'rb'))
views = plistlib.load(open(sys.argv[2], 'rb'))
out = {
    'unread': {k: [plain(x) for x in v] for k, v in unread.items()},
    'views': {k: resolve(plistlib.loads(v)) if isinstance(v, bytes) else v for k, v in views.items()},
}
print(json.dumps(out, sort_keys=True))
)"),
                                                      {loginFile("unread.bin"), loginFile("viewItems.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonDocument expected = QJsonDocument::fromJson(R"({
        "unread": {
            "bob@mail.example": [3, 1, 2, "2023-11-14T22:13:20", 4, "2023-11-14T21:13:20", 16],
            "carol@mail.example": [0, 0, 0, "1970-01-01T00:00:00", 4294967295, "1970-01-01T00:00:00", 0]
        },
        "views": {
            "0": true,
            "bob@mail.example": {"bold": false, "color": {"b": 1.0, "g": 0.5, "r": 0.0},
                                 "font": {"family": "DejaVu Sans", "size": 13.5}},
            "conf@conference.mail.example": {"ZorqChatDlgConfPanelHidden": true}
        }
    })");
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(QJsonDocument::fromJson(r.out), expected) << r.out.constData();
}

TEST_F(AccountCountersViewTest, CallSignallingGoesToTheClient)
{
    Qeb::UdpMedia invitation;
    invitation.session_id = 7;
    Qeb::UdpMediaAck answer;
    answer.status = 1;
    Qeb::TalkSuccess stats;
    stats.duration = 42;
    acc().allocateVoipSession();
    acc().sendUdpMedia(&invitation);
    acc().sendUdpMediaAck(&answer);
    acc().sendVoiceStats(&stats);
    acc().sendUdpMedia(nullptr);
    acc().sendUdpMediaAck(nullptr);
    acc().sendVoiceStats(nullptr);
    EXPECT_EQ(client(acc()).calls, (QStringList{"allocate", "invite:7", "answer:1", "stats:42"}));
    EXPECT_TRUE(acc().isConnected());
    client(acc()).goOffline();
    EXPECT_FALSE(acc().isConnected());
    EXPECT_EQ(acc().unsentStatFileName(), loginFile("usentStats.bin"));
}

}  // namespace
