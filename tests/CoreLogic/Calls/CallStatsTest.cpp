// The call statistics: sent while online, kept in the account's file while
// offline, sent once after the next contact list, crash markers by the rules,
// and a damaged file moved aside instead of blocking or being lost unseen.
#include "AccountTestSupport.h"

#include "CoreLogic/Calls/VOIPCallStat.h"

#include "Platform/KeyedArchive.h"
#include "Platform/WholeFile.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace accounttest;

const QString kStatsPeer = QStringLiteral("olga@zorq.test");

// The service asks for the call state through a callback that reads inCall, so a test changes the
// answer by setting the field before it calls the service. Each test starts with a fresh account
// that is online.
class CallStatsTest : public AccountFixture {
protected:
    CallStatsTest() : service([this] { return inCall; }) { account = makeOnlineAccount(); }
    FakeCommunicationManager& wire() { return client(*account); }
    QString file() const { return account->unsentStatFileName(); }
    // Entries differ in flags, profile and fail alone. The session id and peer are fixed and the
    // other fields keep their defaults, so a rule that treats two entries differently must go by
    // one of those three.
    VOIPCallStat entry(uint32_t flags, const QString& profile, bool fail = false) const
    {
        VOIPCallStat s;
        s.sessionId = 7;
        s.profileId = profile;
        s.opponent = kStatsPeer;
        s.flags = int32_t(flags);
        s.fail = fail;
        return s;
    }

    std::unique_ptr<AccountConnection> account;
    bool inCall = false;
    VOIPCallStatService service;
};

TEST_F(CallStatsTest, OfflineRecordWaitsForTheNextContactList)
{
    // Online, the record goes straight to the wire and no file is made.
    service.sendStatsForSession(99, kStatsPeer, kCallStatSuccess, 5, true, false, account.get());
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].session_id, 99u);
    EXPECT_FALSE(QFile::exists(file()));

    wire().goOffline();
    service.sendStatsForSession(100, kStatsPeer, kCallStatSuccess, 5, true, false, account.get());
    // The count is still 1 from the online send, so nothing left while offline and the record must
    // be in the file.
    EXPECT_EQ(wire().talks.size(), 1u);
    const QList<VOIPCallStat> kept = ReadCallStats(file());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].sessionId, 100);
    EXPECT_EQ(kept[0].profileId, account->accountId());
    EXPECT_EQ(kept[0].opponent, kStatsPeer);
    EXPECT_EQ(uint32_t(kept[0].flags), kCallStatSuccess);
    EXPECT_EQ(kept[0].duration, 5);
    EXPECT_TRUE(kept[0].initiator);
    EXPECT_FALSE(kept[0].fail);
    // A keyed archive whose root is the array of entries.
    QFile raw(file());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    // The header of a binary property list. It pins the format on disk, which a round trip through
    // ReadCallStats alone would not show.
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_TRUE(Platform::KeyedArchive::unarchiveData(bytes).value.isArray());

    wire().goOnline();
    service.sendSavedStatsForAccountConnection(account.get());
    // The second call stands for a further contact list. The first has emptied the file, so the
    // total stays at 2: session 99 sent directly and session 100 from the file.
    service.sendSavedStatsForAccountConnection(account.get());
    ASSERT_EQ(wire().talks.size(), 2u);
    EXPECT_EQ(wire().talks[1].session_id, 100u);
    EXPECT_EQ(wire().talks[1].flags, kCallStatSuccess);
    // Sending leaves the file in place with an empty list in it, so a test for leftovers must read
    // the entries and not look for the file.
    EXPECT_TRUE(QFile::exists(file()));
    EXPECT_TRUE(ReadCallStats(file()).isEmpty());
}

TEST_F(CallStatsTest, CrashMarkerRules)
{
    const QString mine = account->accountId();
    const QString other = QStringLiteral("someone@else.test");
    const struct {
        const char* what;
        bool inCall;
        int sent;  // of the kept marker and the kept success entry
    } sending[] = {
        {"during a call the marker is dropped", true, 1},
        {"with no call it is sent", false, 2},
    };
    for (const auto& c : sending) {
        // The fake wire gathers talks across both cases, so without this the second count would
        // include the first case's sends.
        wire().talks.clear();
        ASSERT_TRUE(WriteCallStats(file(), {entry(kCallStatCrashMarker, mine, true), entry(kCallStatSuccess, mine)}));
        inCall = c.inCall;
        service.sendSavedStatsForAccountConnection(account.get());
        EXPECT_EQ(int(wire().talks.size()), c.sent) << c.what;
        // The file ends up empty in both cases: a marker dropped during a call is not kept for a
        // later try.
        EXPECT_TRUE(ReadCallStats(file()).isEmpty()) << c.what;
    }

    // Clearing takes only this account's failed markers.
    const QList<VOIPCallStat> stored = {entry(kCallStatCrashMarker, mine, true), entry(kCallStatCrashMarker, other, true),
                                        entry(kCallStatCrashMarker, mine, false), entry(kCallStatFailure, mine, true)};
    // Each of the last three entries misses one condition: another profile, fail not set, or a
    // flag other than the crash marker. Only the first meets all three, so mid(1) is what must
    // remain, in the same order.
    ASSERT_TRUE(WriteCallStats(file(), stored));
    service.clearCrashedFailStatsForAccountConnection(account.get());
    EXPECT_EQ(ReadCallStats(file()), stored.mid(1));
}

TEST_F(CallStatsTest, UnreadableFileIsMovedAsideAndCountsAsEmpty)
{
    wire().goOffline();
    QDir().mkpath(QFileInfo(file()).path());
    ASSERT_TRUE(Platform::writeWholeFile(file(), "not an archive"));
    // Being offline sends this record to the file, where the service meets the unreadable bytes.
    // The last two arguments are the initiator and cancelBeforeBroken flags.
    service.sendStatsForSession(5, kStatsPeer, kCallStatFailure, 0, false, true, account.get());
    const QList<VOIPCallStat> kept = ReadCallStats(file());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].cancelBeforeBroken);
    // The old bytes must survive unchanged beside the new file, under its name with .bad added.
    QFile bad(file() + QStringLiteral(".bad"));
    ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
    EXPECT_EQ(bad.readAll(), QByteArray("not an archive"));
}

}  // namespace
