// Update checks: when runs are scheduled, which pictures a run checks, and
// what a HEAD answer leads to. The clock is set by the test; only the first
// delay is shortened, so the periodic run never fires by itself.
#include "AvatarTestSupport.h"

#include "CoreLogic/AvatarSubsystem/AvatarAccountsSource.h"
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarUpdater.h"
#include "CoreLogic/AvatarSubsystem/DataDownloader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using namespace avatartest;

namespace {

// The two stamps differ by one day: a picture cached with kOld is fetched again when the HEAD
// answer says kNew, and left alone when it says kOld.
const QString kOld = QStringLiteral("Mon, 01 Jan 2024 10:00:00 GMT");
const QString kNew = QStringLiteral("Tue, 02 Jan 2024 10:00:00 GMT");

// The account data the manager reads. A finished run writes its time to last, which then decides
// the delay of the next activation; stored keeps every write, so a test can tell one run from two.
struct FakeAccounts final : AvatarAccountsSource {
    QList<Account> accounts;
    std::optional<Platform::Date> last;
    QList<Platform::Date> stored;

    QList<Account> avatarAccounts() const override { return accounts; }
    std::optional<Platform::Date> lastAvatarsCheckTime() const override { return last; }
    void setLastAvatarsCheckTime(Platform::Date date) override
    {
        stored.append(date);
        last = date;
    }
};

class Updates : public ServerSuite {
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so this one has to stop by
        // itself or it would go on with a server that does not run.
        if (HasFatalFailure())
            return;
        // The source reads the member now, so a test moves time by assigning to it. It captures
        // this fixture and therefore has to be taken out again in TearDown.
        Platform::Date::setNowSource([this] { return now; });
        AvatarSettings settings = server->settings(cacheDir.path());
        settings.firstCheckDelay = 0.05;
        manager = std::make_unique<AvatarManager>(settings, &accounts);
        manager->addEventDelegate(&rec);
    }
    void TearDown() override
    {
        // The manager was given the address of accounts, a member of this class that is destroyed
        // before the base class's manager. Resetting it here ends it while accounts, rec and the
        // clock source are still there.
        manager.reset();
        Platform::Date::setNowSource({});
    }

    QString url(const QString& email, int type = kAvatarTypeSmall) const { return manager->avatarUrl(email, type); }
    QString path(const QString& email, int type = kAvatarTypeSmall) const { return serverPath(url(email, type)); }
    QStringList heads() const
    {
        QStringList out;
        for (const auto& r : server->requests())
            if (r.method == QLatin1String("HEAD"))
                out << r.path;
        return out;
    }
    // Puts an entry into the disk cache as an earlier download would leave it: the picture, and
    // meta data holding the URL and the Last-Modified text, under the URL as key. Each size has
    // its own URL and so its own entry.
    void cache(const QString& email, const QByteArray& picture, const QString& lastModified,
               int type = kAvatarTypeSmall)
    {
        const QString key = url(email, type);
        manager->cacheManager().pushObject({picture, DataDownloader::serializeMetaDataParam1(key, lastModified)}, key);
    }

    // Starts a periodic run a period after the last one and waits until it
    // and the downloads it started are over.
    bool runChecks()
    {
        const int before = rec.checksFinished;
        // With the last run stored at T and the clock at T + 7200, nothing is left of the period,
        // so only the shortened first delay of 0.05 s remains to wait.
        now = now.addingTimeInterval(manager->settings().checkPeriod);
        // Activating keeps a timer that already runs, and after a run one is set for 7200 s. Only
        // switching off first makes the delay be worked out anew from the moved clock.
        manager->setAutoUpdateActive(false);
        manager->setAutoUpdateActive(true);
        // A download starts from the answer to a HEAD and can outlast the check, so the end of the
        // check alone would let a test count its GETs too early.
        return waitFor([&] { return rec.checksFinished > before && !manager->dataDownloader().isFetching(); });
    }

    // A fixed start makes the expected delays and stored times independent of the real clock.
    Platform::Date now = Platform::Date::fromTimeIntervalSince1970(1.7e9);
    FakeAccounts accounts;
};

// The delay is what is left of the 7200 s period, at least 10 s and at most a whole period. A
// check 3600 s ago leaves 3600; 7195 s ago leaves 5, raised to 10; 9000 s ago leaves -1800, raised
// to 10 too; a check 100 s in the future would leave 7300, cut to 7200.
TEST_F(Updates, TheFirstRunWaitsForWhatIsLeftOfThePeriod)
{
    struct Case {
        const char* name;
        std::optional<double> secondsAgo;  // the main account's last check
        double delay;
    };
    const Case cases[] = {
        {"no main account", std::nullopt, 10}, {"7195 s ago", 7195, 10}, {"3600 s ago", 3600, 3600},
        {"just now", 0, 7200},                 {"9000 s ago", 9000, 10}, {"in the future", -100, 7200},
    };
    // A manager of its own with the default delays, since the fixture's shortened first delay
    // would hide the 10 s minimum.
    AvatarManager defaults(AvatarSettings{.cacheFolder = cacheDir.path()}, &accounts);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        accounts.last = k.secondsAgo ? std::optional(now.addingTimeInterval(-*k.secondsAgo)) : std::nullopt;
        defaults.setAutoUpdateActive(true);
        defaults.setAutoUpdateActive(true);  // the timer that runs stays
        EXPECT_TRUE(defaults.autoUpdateActive());
        EXPECT_EQ(defaults.avatarUpdater().scheduledDelay(), k.delay);
        // Without this the timer would be kept and the next case would read the delay of this one.
        defaults.setAutoUpdateActive(false);
        EXPECT_FALSE(defaults.autoUpdateActive());
        EXPECT_EQ(defaults.avatarUpdater().scheduledDelay(), std::nullopt);
    }
}

TEST_F(Updates, ActivatingTwiceRunsOnceAndSwitchingOffStopsTheTimer)
{
    manager->setAutoUpdateActive(true);
    manager->setAutoUpdateActive(true);
    ASSERT_TRUE(waitFor([&] { return rec.checksFinished == 1; }));
    // Well over the 0.05 s first delay, so a second timer left by the repeated activation would
    // have fired by now.
    QTest::qWait(300);
    EXPECT_EQ(rec.checksFinished, 1);
    EXPECT_EQ(accounts.stored, QList<Platform::Date>{now});
    EXPECT_EQ(manager->avatarUpdater().scheduledDelay(), 7200);

    manager->setAutoUpdateActive(false);
    // With no last check the next activation gets the short delay again; a timer that survived the
    // switch-off would then fire within the 300 ms below. With the stored time it would wait 7200
    // s and prove nothing.
    accounts.last.reset();
    manager->setAutoUpdateActive(true);
    manager->setAutoUpdateActive(false);
    QTest::qWait(300);
    EXPECT_EQ(rec.checksFinished, 1);
}

TEST_F(Updates, ARunChecksTheSmallPictureOfEveryLiveContactOnce)
{
    // Ivan is a contact of both accounts and is asked for once. The flags 0x1 and 0x80, the name
    // without a domain and the address at other.net keep the other contacts of the first account
    // out, while 0x4 does not keep anna out. An account's own address follows its contacts, and an
    // empty one adds nothing.
    accounts.accounts = {
        {{{QStringLiteral("ivan@zorq.zu"), 0},
          {QStringLiteral("gone@zorq.zu"), 0x1},
          {QStringLiteral("conference@zorq.zu"), 0x80},
          {QStringLiteral("12345"), 0},
          {QStringLiteral("stranger@other.net"), 0}},
         QStringLiteral("me@inbox.zu")},
        {{{QStringLiteral("anna@list.zu"), 0x4}, {QStringLiteral("ivan@zorq.zu"), 0}}, QString()},
    };
    ASSERT_TRUE(runChecks());
    EXPECT_EQ(heads(), (QStringList{path(QStringLiteral("ivan@zorq.zu")), path(QStringLiteral("me@inbox.zu")),
                                    path(QStringLiteral("anna@list.zu"))}));
    EXPECT_EQ(server->count(QStringLiteral("GET")), 0);  // every path answers 404, nothing was cached
    EXPECT_EQ(rec.checksFinished, 1);
    EXPECT_EQ(accounts.stored, QList<Platform::Date>{now});
    EXPECT_EQ(manager->avatarUpdater().scheduledDelay(), 7200);
}

TEST_F(Updates, WhatACheckFindsDecidesTheDownload)
{
    // NoPictureMeta is an empty picture stored with meta data, Redirected an empty entry stored
    // without. The difference matters: a 404 after the first leads to no GET.
    enum class Cached { Nothing, Picture, NoPictureMeta, Redirected };
    struct Case {
        const char* name;
        Cached cached;  // with Last-Modified kOld
        QJsonObject route;
        int gets;
        bool updated;  // a new picture arrived
        bool pictureAfter;
    };
    server->writeFile(QStringLiteral("new.bin"), "new picture");
    const QJsonObject changed{{"file", "new.bin"}, {"last_modified", kNew}};
    // A GET follows when the date differs or no picture is cached for one the server has. A 404
    // for a cached picture also costs one GET, after which the picture is gone, but a 500 leaves
    // the old picture in place.
    const Case cases[] = {
        {"same", Cached::Picture, QJsonObject{{"file", "new.bin"}, {"last_modified", kOld}}, 0, false, true},
        {"changed", Cached::Picture, changed, 1, true, true},
        {"not cached", Cached::Nothing, changed, 1, true, true},
        {"now has one", Cached::Redirected, changed, 1, true, true},
        {"removed", Cached::Picture, QJsonObject{{"status", 404}}, 1, false, false},
        {"still none", Cached::NoPictureMeta, QJsonObject{{"status", 404}}, 0, false, false},
        {"no picture", Cached::Redirected, QJsonObject{{"status", 302}, {"location", "/x"}}, 0, false, false},
        {"server error", Cached::Picture, QJsonObject{{"status", 500}}, 0, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString email = QString::fromLatin1(k.name).remove(QLatin1Char(' ')) + QStringLiteral("@zorq.zu");
        switch (k.cached) {
        case Cached::Nothing:
            break;
        case Cached::Picture:
            cache(email, "old picture", kOld);
            break;
        case Cached::NoPictureMeta:
            cache(email, {}, {});
            break;
        case Cached::Redirected:
            manager->cacheManager().pushObject({}, url(email));
            break;
        }
        accounts.accounts = {{{{email, 0}}, QString()}};
        server->setRoutes({{path(email), k.route}});
        server->clearLog();
        rec.updated.clear();

        ASSERT_TRUE(runChecks());
        EXPECT_EQ(heads(), QStringList{path(email)});
        EXPECT_EQ(server->count(QStringLiteral("GET")), k.gets);
        // Only the arrival of a picture is reported as an update; the removal of one is not.
        EXPECT_EQ(rec.updated.size(), k.updated ? 1 : 0);
        EXPECT_EQ(manager->isAvatarPhotoPresent(email, kAvatarTypeSmall), k.pictureAfter);
        if (k.updated) {
            EXPECT_EQ(rec.updated.last(), (QPair<QString, int>{email, kAvatarTypeSmall}));
            EXPECT_EQ(manager->getAvatarById(email, kAvatarTypeSmall), QByteArray("new picture"));
        }
    }
}

TEST_F(Updates, ARunInProgressEndsBySchedulingTheNext)
{
    const QString email = QStringLiteral("slow@zorq.zu");
    accounts.accounts = {{{{email, 0}}, QString()}};
    // The answer is held back 0.3 s, long enough to see the run in progress and to switch off in
    // the middle of it.
    server->setRoutes({{path(email), QJsonObject{{"status", 500}, {"delay", 0.3}}}});
    manager->setAutoUpdateActive(true);
    ASSERT_TRUE(waitFor([&] { return manager->avatarUpdater().isChecking(); }));
    manager->setAutoUpdateActive(false);  // no timer while running: nothing to stop
    ASSERT_TRUE(waitFor([&] { return rec.checksFinished == 1; }));
    // The end of the run sets the next timer whatever was switched during it, so auto update reads
    // as active again.
    EXPECT_TRUE(manager->autoUpdateActive());
    EXPECT_EQ(manager->avatarUpdater().scheduledDelay(), 7200);
}

TEST_F(Updates, ADownloadHasTheOtherCachedSizesCheckedOncePerList)
{
    const QString email = QStringLiteral("ivan@zorq.zu");
    server->writeFile(QStringLiteral("pic.bin"), "picture");
    const QJsonObject route{{"file", "pic.bin"}, {"last_modified", kOld}};
    server->setRoutes({{path(email, kAvatarTypeSmall), route}, {path(email, kAvatarTypeStandard), route}});
    // Its date equals the one the server gives, so the check of this size ends without a GET.
    cache(email, "standard", kOld, kAvatarTypeStandard);  // the large size is not cached

    // Forces the small picture to be fetched, then waits for the download's report and for the end
    // of the check it may set off on the other sizes.
    const auto download = [&] {
        const qsizetype before = rec.finished.size();
        manager->retrieveAvatarForceById(email, kAvatarTypeSmall);
        return waitFor([&] { return rec.finished.size() > before && !manager->avatarUpdater().isChecking(); });
    };
    ASSERT_TRUE(download());
    EXPECT_EQ(heads(), QStringList{path(email, kAvatarTypeStandard)});
    EXPECT_EQ(rec.checksFinished, 1);
    EXPECT_EQ(manager->avatarUpdater().scheduledDelay(), 7200);

    // The URL is in the list already: no new check until a periodic run.
    ASSERT_TRUE(download());
    // Leaves time for an unwanted second check to send its HEAD before they are counted.
    QTest::qWait(200);
    EXPECT_EQ(heads().size(), 1);

    accounts.accounts = {{{{email, 0}}, QString()}};
    // The periodic run starts a new list that holds the small picture only, so the standard one
    // can be checked again below. That makes three finished checks: after the first download, the
    // periodic run and the forced one.
    ASSERT_TRUE(runChecks());
    manager->avatarUpdater().forceUpdateCheckWithId(email, kAvatarTypeStandard);
    ASSERT_TRUE(waitFor([&] { return rec.checksFinished == 3; }));
    EXPECT_EQ(heads(), (QStringList{path(email, kAvatarTypeStandard), path(email, kAvatarTypeSmall),
                                    path(email, kAvatarTypeStandard)}));
    // Both GETs come from the forced downloads; every check found the cached date unchanged.
    EXPECT_EQ(server->count(QStringLiteral("GET")), 2);
}

}  // namespace
