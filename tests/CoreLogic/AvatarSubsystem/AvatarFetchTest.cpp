// Downloads through the avatar manager against the avatar test peer: what
// each kind of answer leaves in the cache and tells the listeners.
#include "AvatarTestSupport.h"

#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarHttpRequest.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/AvatarSubsystem/DataDownloader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>

using namespace avatartest;

namespace {

// Runs whole downloads and checks an answer in the places where it shows: the calls to the
// listener, the manager's cache and the files on disk. A test first gives the server its routes,
// then asks the manager, then waits until the listener has heard the end of the request. The URL
// built for an address is also its cache key, and its path selects the route. Replacing the
// manager while keeping the cache folder stands for a restart.
const QString kLastModified = QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT");

// The generator is seeded with the size, so one size gives the same bytes in each run and a
// failure can be repeated.
QByteArray randomPicture(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(size);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    // Puts a zero byte near the start whatever the generator gave, so code that treats the picture
    // as a C string would cut it to one byte. The size must be at least 2.
    bytes[1] = '\0';
    return bytes;
}

class Fetch : public ServerSuite {
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        // A fatal failure in the base set-up returns only from that function. Without this check
        // the lines below would go on to use a server that may not be there.
        if (HasFatalFailure())
            return;
        manager = std::make_unique<AvatarManager>(settings());
        manager->addEventDelegate(&rec);
    }

    // Points at the same cache folder on each call, so a second manager finds the files of the
    // first.
    AvatarSettings settings() const
    {
        AvatarSettings s = server->settings(cacheDir.path());
        s.maxBodySize = 64 * 1024;
        // Lies between the delays used below: the 0.3 of the slow route passes, the 2.5 of the
        // "time-out" row does not.
        s.requestTimeout = 1.0;
        return s;
    }

    QString url(const QString& email, int type = kAvatarTypeSmall) const
    {
        return manager->common().pathFromEmail(email, type);
    }
    QString path(const QString& email, int type = kAvatarTypeSmall) const { return serverPath(url(email, type)); }

    // Asks for the picture and waits for the answer.
    bool fetch(const QString& email, bool force = false)
    {
        // Counted before asking, because a cached or refused answer reaches the listener inside
        // the call itself. A count taken afterwards would wait for an answer that had already
        // come.
        const qsizetype before = rec.finished.size();
        manager->retrieveAvatar(email, kAvatarTypeSmall, force);
        return waitFor([&] { return rec.finished.size() > before; });
    }

    // Reads through a new manager, since the fixture's own could answer from memory and hide a
    // file that was not written.
    std::optional<AvatarCacheEntry> onDisk(const QString& key) const
    {
        return AvatarDiskCacheManager(cacheDir.path()).getObject(key);
    }

};

TEST_F(Fetch, APictureIsStoredAsServedAndThenAnsweredFromTheCache)
{
    const QString email = QStringLiteral("ivan.petrov@zorq.zu");
    const QByteArray picture = randomPicture(5000);
    const QString served = server->writeFile(QStringLiteral("ivan.bin"), picture);
    server->setRoutes({{path(email), QJsonObject{{"file", "ivan.bin"}, {"last_modified", kLastModified}}}});

    ASSERT_TRUE(fetch(email));
    EXPECT_EQ(rec.updated, (QList<QPair<QString, int>>{{email, kAvatarTypeSmall}}));
    EXPECT_EQ(rec.finished.last(), (Recorder::Finish{true, email, kAvatarTypeSmall}));

    QString binaryFile;
    QString metaFile;
    manager->cacheManager().makeFileNamesForKey(url(email), &binaryFile, &metaFile);
    // Compares the stored file with the served one outside the program's own reading code; skipped
    // where the tool is not installed.
    if (zztest::haveProgram(QStringLiteral("cmp"))) {
        EXPECT_EQ(zztest::runProcess(QStringLiteral("cmp"), {served, binaryFile}).exitCode, 0);
    }
    QFile meta(metaFile);
    ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
    EXPECT_EQ(meta.readAll(), (url(email) + QLatin1Char('\n') + kLastModified).toUtf8());
    EXPECT_EQ(manager->getAvatarById(email, kAvatarTypeSmall), picture);
    EXPECT_TRUE(manager->isAvatarPhotoPresent(email, kAvatarTypeSmall));
    // Each type has its own entry, so fetching the small picture says nothing about the large one.
    EXPECT_FALSE(manager->isAvatarInfoExist(email, kAvatarTypeLarge));

    const auto requests = server->requests();
    // Must stop the test on failure, as the first element is read next.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QStringLiteral("GET"));
    EXPECT_EQ(requests[0].path, QStringLiteral("/zorq/ivan.petrov/_veskavatarsmall"));
    EXPECT_EQ(requests[0].agent, QStringLiteral("MACOSX/Kelvor/-1 (compatible; MSIE)"));

    // Answered at once from memory, and after a restart from disk.
    manager->retrieveAvatarById(email, kAvatarTypeSmall);
    // There is no wait before this check: an answer from the cache is delivered before the call
    // returns.
    EXPECT_EQ(rec.finished.size(), 2);
    EXPECT_TRUE(rec.finished.last().success);
    manager = std::make_unique<AvatarManager>(settings());
    // The listeners belong to the manager, so the new one has to be told of the recorder again.
    manager->addEventDelegate(&rec);
    manager->retrieveAvatarById(email, kAvatarTypeSmall);
    EXPECT_EQ(rec.finished.size(), 3);
    EXPECT_TRUE(rec.finished.last().success);
    EXPECT_EQ(manager->getAvatarById(email, kAvatarTypeSmall), picture);
    // Still the single request of the first fetch: neither the memory answer nor the one after the
    // restart went to the server.
    EXPECT_EQ(server->count(QStringLiteral("GET")), 1);
}

TEST_F(Fetch, EachAnswerLeavesItsEntry)
{
    // What the cache must hold afterwards. NoPicture is a wholly empty entry that replaces even a
    // cached picture. EmptyWithMeta has no picture but keeps the URL and any date. Unchanged means
    // the old entry if there was one, otherwise none.
    enum class Stored { NewPicture, NoPicture, EmptyWithMeta, Unchanged };
    struct Case {
        const char* name;
        QJsonObject route;  // at the avatar's path
        bool cachedBefore;  // a picture is cached and the request is forced
        bool success;
        Stored stored;
    };
    const QByteArray picture = randomPicture(3000);
    server->writeFile(QStringLiteral("pic.bin"), picture);
    // One byte more than the maxBodySize set in settings().
    server->writeFile(QStringLiteral("big.bin"), randomPicture(64 * 1024 + 1));
    const QJsonObject picRoute{{"file", "pic.bin"}, {"last_modified", kLastModified}};
    const QJsonObject routeOnRedirect{{"status", 302}, {"location", "/nowhere"}};
    // A 302 is itself the answer "no picture" and is not followed, while 301 and 307 are, so
    // "301-then-302" ends like a plain 302. A 404 or an empty 200 is also a final answer and is
    // stored without a picture. Server errors, short or oversized bodies, time-outs, endless
    // redirects and a redirect to a local file settle nothing, so they must not cost the user a
    // picture already cached.
    const Case cases[] = {
        {"ok", picRoute, false, true, Stored::NewPicture},
        {"forced-ok", picRoute, true, true, Stored::NewPicture},
        {"302", routeOnRedirect, false, false, Stored::NoPicture},
        {"forced-302", routeOnRedirect, true, false, Stored::NoPicture},
        {"404", QJsonObject{{"status", 404}}, false, false, Stored::EmptyWithMeta},
        {"empty-200", QJsonObject{{"last_modified", kLastModified}}, false, false, Stored::EmptyWithMeta},
        {"500", QJsonObject{{"status", 500}, {"text", "oops"}}, false, false, Stored::Unchanged},
        {"forced-500", QJsonObject{{"status", 500}}, true, false, Stored::Unchanged},
        {"forced-503", QJsonObject{{"status", 503}}, true, false, Stored::Unchanged},
        {"truncated", QJsonObject{{"file", "pic.bin"}, {"truncate", 100}}, false, false, Stored::Unchanged},
        {"forced-truncated", QJsonObject{{"file", "pic.bin"}, {"truncate", 100}}, true, false, Stored::Unchanged},
        {"over-cap", QJsonObject{{"file", "big.bin"}}, false, false, Stored::Unchanged},
        {"time-out", QJsonObject{{"file", "pic.bin"}, {"delay", 2.5}}, true, false, Stored::Unchanged},
        {"301-followed", QJsonObject{{"status", 301}, {"location", "/moved"}}, false, true, Stored::NewPicture},
        {"307-loop", QJsonObject{{"status", 307}, {"location", "/loop"}}, false, false, Stored::Unchanged},
        {"301-to-file", QJsonObject{{"status", 301}, {"location", "file:///etc/hostname"}}, false, false,
         Stored::Unchanged},
        {"301-then-302", QJsonObject{{"status", 301}, {"location", "/gone"}}, false, false, Stored::NoPicture},
    };
    const AvatarCacheEntry old{"old picture", QStringLiteral("old\nmeta")};

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each row has an address of its own, so an entry left by one row cannot answer the next.
        const QString email = QString::fromLatin1(k.name) + QStringLiteral("@inbox.zu");
        const QString key = url(email);
        server->setRoutes({{path(email), k.route},
                          {"/moved", picRoute},
                          {"/loop", QJsonObject{{"status", 307}, {"location", "/loop"}}},
                          {"/gone", routeOnRedirect}});
        // With an entry in place the request has to be forced, or the cache would answer and the
        // route would never be tried.
        if (k.cachedBefore)
            manager->cacheManager().pushObject(old, key);
        // Cleared so that the size below counts this row alone. The finished list may grow, as
        // fetch() compares it with its earlier size.
        rec.updated.clear();

        ASSERT_TRUE(fetch(email, k.cachedBefore));
        EXPECT_EQ(rec.finished.last(), (Recorder::Finish{k.success, email, kAvatarTypeSmall}));
        EXPECT_EQ(rec.updated.size(), k.success ? 1 : 0);

        // Stays without a value when nothing was cached and nothing may be stored.
        std::optional<AvatarCacheEntry> expected;
        switch (k.stored) {
        case Stored::NewPicture:
            expected = AvatarCacheEntry{picture, key + QLatin1Char('\n') + kLastModified};
            break;
        case Stored::NoPicture:
            expected = AvatarCacheEntry{};
            break;
        case Stored::EmptyWithMeta:
            // The 404 route has no date, so value() gives an empty string and the metadata is the
            // key and a line break with nothing after it.
            expected = AvatarCacheEntry{{}, key + QLatin1Char('\n') + k.route.value("last_modified").toString()};
            break;
        case Stored::Unchanged:
            if (k.cachedBefore)
                expected = old;
            break;
        }
        // Memory and disk are checked against the same expectation, so a result kept in only one
        // of them fails.
        EXPECT_EQ(manager->cacheManager().getObject(key), expected);
        EXPECT_EQ(onDisk(key), expected);
        // "Present" is read from the metadata alone: a Last-Modified value.
        QString lastModified;
        // So "empty-200" counts as present although it holds no picture, because it came with a
        // date, while "404" does not. The old entry counts too, its second line being "meta".
        const bool present = expected && DataDownloader::deserializeMetaData(expected->meta, nullptr, &lastModified) &&
                             !lastModified.isEmpty();
        EXPECT_EQ(manager->isAvatarPhotoPresent(email, kAvatarTypeSmall), present);
    }
    // The first request of "307-loop" goes to the avatar's own path, so this counts just the
    // redirects that were followed before the download gave up.
    EXPECT_EQ(server->count(QStringLiteral("GET"), QStringLiteral("/loop")), AvatarSettings().maxRedirects);
}

TEST_F(Fetch, RequestsWaitInLineAndASecondAskForOneUrlIsAnsweredFromTheStore)
{
    const QString slow = QStringLiteral("slow@zorq.zu");
    const QString next = QStringLiteral("next@zorq.zu");
    server->writeFile(QStringLiteral("pic.bin"), "picture");
    server->setRoutes({{path(slow), QJsonObject{{"file", "pic.bin"}, {"delay", 0.3}}},
                      {path(next), QJsonObject{{"file", "pic.bin"}}}});

    // All three are asked without waiting. The first is held back by its delay, so the other two
    // have to queue behind it.
    manager->retrieveAvatarById(slow, kAvatarTypeSmall);
    manager->retrieveAvatarById(slow, kAvatarTypeSmall);
    manager->retrieveAvatarById(next, kAvatarTypeSmall);
    EXPECT_TRUE(manager->dataDownloader().isFetching());
    ASSERT_TRUE(waitFor([&] { return rec.finished.size() == 3; }));
    // Answers come in the order of asking, even though the route of the last one has no delay.
    EXPECT_EQ(rec.finished, (QList<Recorder::Finish>{{true, slow, 1}, {true, slow, 1}, {true, next, 1}}));
    // One fewer than the answers: the second ask for the slow picture finds it stored, so it
    // reports success but no update.
    EXPECT_EQ(rec.updated.size(), 2);
    EXPECT_EQ(server->count(QStringLiteral("GET"), path(slow)), 1);
    EXPECT_EQ(server->count(QStringLiteral("GET"), path(next)), 1);
}

TEST_F(Fetch, IdsWithoutAvatarsAreRefusedAtOnce)
{
    for (const QString& email : {QStringLiteral("12345"), QStringLiteral("ivan@other.net"),
                                 QStringLiteral("ivan@ZORQ.ZU"), QStringLiteral("@zorq.zu")}) {
        SCOPED_TRACE(email.toStdString());
        // Forcing skips the cache but not the check of the address.
        manager->retrieveAvatarForceById(email, kAvatarTypeLarge);
        // Read straight after the call, so the refusal must be delivered before it returns.
        EXPECT_EQ(rec.finished.last(), (Recorder::Finish{false, email, kAvatarTypeLarge}));
        // Information counts as existing although there is no photo: for such an address the
        // answer is known without a request.
        EXPECT_TRUE(manager->isAvatarInfoExist(email, kAvatarTypeLarge));
        EXPECT_FALSE(manager->isAvatarPhotoPresent(email, kAvatarTypeLarge));
        EXPECT_TRUE(manager->getAvatarById(email, kAvatarTypeLarge).isEmpty());
    }
    EXPECT_FALSE(manager->dataDownloader().isFetching());
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(Fetch, AListenerMayLeaveDuringItsCall)
{
    // Takes itself off the list from inside the call, while the manager is still going through its
    // listeners.
    struct Leaver final : Recorder {
        AvatarManager* manager = nullptr;
        void amDidFinishRequest(bool success, const QString& email, int type) override
        {
            Recorder::amDidFinishRequest(success, email, type);
            manager->removeEventDelegate(this);
        }
    };
    Leaver leaver;
    leaver.manager = manager.get();
    Recorder after;
    // Leaves just the two local listeners, with the one that leaves placed before the one that
    // stays.
    manager->removeEventDelegate(&rec);
    manager->addEventDelegate(&leaver);
    manager->addEventDelegate(&leaver);  // held once
    manager->addEventDelegate(&after);

    manager->retrieveAvatarById(QStringLiteral("12345"), kAvatarTypeSmall);
    manager->retrieveAvatarById(QStringLiteral("12345"), kAvatarTypeSmall);
    EXPECT_EQ(leaver.finished.size(), 1);
    // It stands right behind the listener that leaves, so it is the one that would be skipped if
    // the removal shifted the list during the first round.
    EXPECT_EQ(after.finished.size(), 2);
}

}  // namespace
