// The own contact with its stored status, nickname, micro-post and music
// track, and the custom statuses of an account.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/OnlineStatusItem.h"

#include <QDir>
#include <QFile>

namespace {

using namespace accounttest;
using AccountOwnContactTest = AccountFixture;

// A file that is missing or does not parse reads as an empty dictionary, so the lookups in the
// tests fail as plain expectations instead of dereferencing an empty optional.
Platform::PlistDictionary readPlistDictionary(const QString& path)
{
    const std::optional<Platform::PlistValue> value = AccountStorage::loadPropertyListObjectFromFile(path);
    return value ? value->toDictionary() : Platform::PlistDictionary();
}

QStringList urisOf(const AccountConnection::CustomStatusList& statuses)
{
    QStringList uris;
    for (const CustomOnlineStatusItemInfo& status : statuses)
        uris << status.uri();
    return uris;
}

TEST_F(AccountOwnContactTest, WithoutAFileTheOwnContactStartsOnlineAndWritesIt)
{
    writeUserPlist({{"name", "user"}, {"domain", "mail.example"}});
    auto account = makeAccount();
    RecordingDelegate listener;
    // The listener has to be there before selfContact(): the first call reports the own contact,
    // and that report is the single event expected below.
    account->addDelegate(&listener);

    const Zorq::AgentContact* self = account->selfContact();
    ASSERT_NE(self->status(), nullptr);
    EXPECT_EQ(self->status()->zorqcode(), 1);
    EXPECT_EQ(self->email(), "user@mail.example");
    EXPECT_EQ(self->accountId(), "1_0");
    EXPECT_EQ(listener.events, QStringList{"prop:2:user@mail.example"});
    // "statusIdx" is not among the keys: it is written for a position of 0 or more, as the next
    // test checks.
    EXPECT_EQ(plistlibKeys(connectionFolder() + "/contact.plist"),
              (QStringList{"e", "f", "i", "n", "onlineStatus", "specStatusUri", "statusTitle", "statusZorqCode"}));
}

TEST_F(AccountOwnContactTest, TheLastStatusComesBackAtTheNextStart)
{
    writeUserPlist({{"name", "user"}, {"domain", "mail.example"}});
    // The status is a function of the account because it is asked twice: of the first account to
    // set it, and of the restarted one to compare the title.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<AgentContactStatus>(AccountConnection&)> status;
        int32_t zorqcode;
        QString uri;
        int32_t index;
    };
    const Case cases[] = {
        {"do not disturb", [](AccountConnection& a) { return a.standartStatusForZorqCode(3); }, 3, "status_dnd", 2},
        // Not in the standard list: no position, found again by its URI.
        {"extended", [](AccountConnection& a) { return a.extStatusList().at(1); }, 6, "status_22", -1},
        {"away, without URI", [](AccountConnection& a) { return a.standartStatusForZorqCode(2); }, 2, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner scope ends the first account before the second starts on the same folder,
            // so the status can come back through the stored file alone.
            auto account = makeAccount();
            // The title and the position passed here must have no effect: the position read back
            // is the case's own, not 7, and the title is that of the status.
            account->ownContact().setSelfContactOnlineStatus(c.status(*account), "ignored", 7);
            EXPECT_EQ(account->selfContact()->statusIndex(), c.index);
            // The cases share one folder, and the first stores position 2, so a key left over from
            // it would show in the two cases without a position.
            EXPECT_EQ(readPlistDictionary(connectionFolder() + "/contact.plist").contains("statusIdx"), c.index >= 0);
        }
        auto restarted = makeAccount();
        const Zorq::AgentContact* self = restarted->selfContact();
        ASSERT_NE(self->status(), nullptr);
        EXPECT_EQ(self->status()->zorqcode(), c.zorqcode);
        EXPECT_EQ(self->statusUri(), c.uri);
        EXPECT_EQ(self->statusIndex(), c.index);
        EXPECT_EQ(self->statusTitle(), c.status(*restarted)->title());
        // While offline the stored status is the own status; online, the client's.
        EXPECT_EQ(restarted->ownContact().selfContactOnlineStatus(), self->status());
    }
    auto online = makeOnlineAccount();
    client(*online).onlineStatus = online->standartStatusForZorqCode(2);
    // This compares pointers: the client's very status object is wanted, not one with the same
    // code.
    EXPECT_EQ(online->ownContact().selfContactOnlineStatus(), client(*online).onlineStatus);
}

TEST_F(AccountOwnContactTest, ADamagedFileIsReplacedByTheDefaultStatus)
{
    QDir().mkpath(connectionFolder());
    QFile damaged(connectionFolder() + "/contact.plist");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The text starts with the signature of a binary property list, but no valid list follows it.
    damaged.write("bplist00 damaged");
    // Closing writes out what QFile still buffers, so the account finds the damaged bytes on disk.
    damaged.close();

    auto account = makeAccount();
    EXPECT_EQ(account->selfContact()->status()->zorqcode(), 1);
    // An unreadable file would give 0 here, so 1 shows that a good file has taken the place of the
    // damaged one.
    EXPECT_EQ(readPlistDictionary(connectionFolder() + "/contact.plist").value("statusZorqCode").toInt(), 1);
}

TEST_F(AccountOwnContactTest, NicknameIsStoredMicroPostAndTrackAreOnlyReported)
{
    auto account = makeOnlineAccount();
    // The first call reports the own contact; making it before the listener is added keeps that
    // report out of the events checked at the end.
    account->selfContact();
    RecordingDelegate listener;
    account->addDelegate(&listener);

    // The spaces around the nickname are dropped both in memory and in the file.
    account->ownContact().setSelfContactNick("  Me  ");
    EXPECT_EQ(account->selfContact()->nickname(), "Me");
    EXPECT_EQ(readPlistDictionary(connectionFolder() + "/contact.plist").value("n").toString(), "Me");

    // With the file gone, its absence at the end shows that none of the four calls below stored
    // anything.
    QFile::remove(connectionFolder() + "/contact.plist");
    account->ownContact().setSelfContactBlogId("b1", clock.now(), "posted");
    // A null id leaves the known "b1" in place and changes the text alone.
    account->ownContact().setSelfContactBlogId(QString(), clock.now(), "edited");
    account->ownContact().setSelfContactMusicTrackName("Song");
    EXPECT_EQ(account->selfContact()->blogId(), "b1");
    EXPECT_EQ(account->selfContact()->blogText(), "edited");
    EXPECT_EQ(account->selfContact()->musicTrack(), "Song");
    account->ownContact().setSelfContactMusicTrackName("");
    // An empty track name clears the track to a null string, not merely to an empty one.
    EXPECT_TRUE(account->selfContact()->musicTrack().isNull());
    EXPECT_FALSE(QFile::exists(connectionFolder() + "/contact.plist"));
    // One event for the nickname, then one for each of the two micro-post and two track calls.
    EXPECT_EQ(listener.events, (QStringList{"prop:3:user@mail.example", "prop:4:user@mail.example",
                                            "prop:4:user@mail.example", "prop:4:user@mail.example",
                                            "prop:4:user@mail.example"}));
}

TEST_F(AccountOwnContactTest, CustomStatusesDefaultUntilTheUserEditsThem)
{
    const QStringList ownDefaults = {"status_27", "status_22", "status_17", "status_21", "status_14"};
    auto account = makeAccount();
    EXPECT_FALSE(account->ownContact().wasCustomOnlineStatusesChanged());
    const AccountConnection::CustomStatusList defaults = account->ownContact().customOnlineStatuses();
    EXPECT_EQ(urisOf(defaults), ownDefaults);
    for (const CustomOnlineStatusItemInfo& status : defaults) {
        EXPECT_TRUE(status.enabled());
        EXPECT_EQ(status.title(), Zorq::OnlineStatusItem::titleForId(status.uri()));
    }
    // Asking for the defaults must not store them, or they would pass for the user's own list.
    EXPECT_FALSE(QFile::exists(connectionFolder() + "/statuses.plist"));

    // The second service's account offers the same moods by its own URIs, titled as ours.
    auto oscar = makeAccount("2_1", false, 1);
    const AccountConnection::CustomStatusList oscarDefaults = oscar->ownContact().customOnlineStatuses();
    EXPECT_EQ(urisOf(oscarDefaults),
              (QStringList{"0pexamood22", "0pexamood64", "pexamood202", "0pexamood9", "0pexamood50"}));
    // The two lists match place by place: "pexamood202" is third, as "status_17" is in our
    // defaults, and so carries its title.
    EXPECT_EQ(oscarDefaults.at(2).title(), Zorq::OnlineStatusItem::titleForId("status_17"));

    RecordingDelegate listener;
    account->addDelegate(&listener);
    CustomOnlineStatusItemInfo mine;
    mine.setUri("status_5");
    mine.setTitle("At the lake");
    mine.setEnabled(true);
    account->ownContact().setCustomOnlineStatuses({mine});
    EXPECT_TRUE(account->ownContact().wasCustomOnlineStatusesChanged());
    EXPECT_EQ(plistlibKeys(connectionFolder() + "/statuses.plist", "list/0"), (QStringList{"on", "title", "uri"}));
    const AccountConnection::CustomStatusList stored = account->ownContact().customOnlineStatuses();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).title(), "At the lake");
    EXPECT_TRUE(stored.at(0).enabled());

    // An emptied list leaves the file without "list": the defaults come back.
    account->ownContact().setCustomOnlineStatuses({});
    // Still true although the list reads as the defaults again: it tells that the user edited the
    // statuses, not that they differ.
    EXPECT_TRUE(account->ownContact().wasCustomOnlineStatusesChanged());
    EXPECT_TRUE(plistlibKeys(connectionFolder() + "/statuses.plist").isEmpty());
    EXPECT_EQ(urisOf(account->ownContact().customOnlineStatuses()), ownDefaults);
    EXPECT_EQ(listener.events, (QStringList{"prop:34", "prop:34"}));

    // Entries that are not dictionaries are skipped.
    ASSERT_TRUE(AccountStorage::savePropertyListObject(
        Platform::PlistDictionary{
            {"list", Platform::PlistArray{"junk", 1, Platform::PlistDictionary{{"uri", "status_9"}}}}},
        connectionFolder() + "/statuses.plist"));
    // The file was replaced without the account's doing, and the next call shows its content, so
    // the list is not served from memory.
    const AccountConnection::CustomStatusList skipped = account->ownContact().customOnlineStatuses();
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped.at(0).uri(), "status_9");
    EXPECT_FALSE(skipped.at(0).enabled());  // no title
}

}  // namespace
