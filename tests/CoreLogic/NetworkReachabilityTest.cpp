/*
 * Checks how a reachability watcher turns target reports into marks and notifications, first
 * against a scripted target, then against the Linux target on loopback and in a network namespace.
 * In the scripted half, FakeState is shared by the test and the target the watcher owns, so a
 * report goes from the test through the stored callback into the watcher, which posts a
 * notification that Observer records. In the Linux half the reports come out of the Qt event loop,
 * so those tests have to pump events through waitFor before they can expect a post. The namespace
 * test starts this same binary a second time and judges it by its output.
 */
#include "CoreLogic/LinuxReachabilityTarget.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/NetworkReachabilityTarget.h"

#include "Platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kReachable = NetworkReachabilityTarget::kReachable;
constexpr uint32_t kConnectionRequired = NetworkReachabilityTarget::kConnectionRequired;

// The platform target as a script: flags the test sets, reports it sends.
struct FakeState {
    // What getFlags answers at this moment. A test may change it without reporting, which tells an
    // answer read from the target apart from one remembered from a report.
    uint32_t flags = 0;
    bool readable = true;
    bool scheduleFails = false;
    int schedules = 0;
    int unschedules = 0;
    // Filled by a successful schedule and emptied by unschedule, so a report after a stop ends
    // here and reaches nobody.
    NetworkReachabilityTarget::Callback callback;

    void report(uint32_t newFlags)
    {
        // Stored before the callback runs, so a watcher that asks getFlags while handling the
        // report reads the new value.
        flags = newFlags;
        // The call goes through a copy because handling a report can lead to unschedule, which
        // empties the stored function. Without the copy, the function would be destroyed while it
        // is still running.
        if (const auto cb = callback)
            cb(newFlags);
    }
};

class FakeTarget final : public NetworkReachabilityTarget {
public:
    explicit FakeTarget(std::shared_ptr<FakeState> state) : _state(std::move(state)) {}

    bool getFlags(uint32_t& flags) const override
    {
        // Written even when the read is to fail, so a watcher that ignored the return value would
        // show up as reachable.
        flags = _state->flags;
        return _state->readable;
    }
    bool schedule(Callback callback) override
    {
        // Counted before the failure check: refused attempts are in the number too.
        ++_state->schedules;
        if (_state->scheduleFails)
            return false;
        _state->callback = std::move(callback);
        return true;
    }
    void unschedule() override
    {
        ++_state->unschedules;
        _state->callback = nullptr;
    }

private:
    std::shared_ptr<FakeState> _state;
};

// What observers of the notification saw, post by post.
struct Seen {
    // Kept for comparison only; the watcher behind it may be gone by the time a test looks.
    const void* sender;
    bool flagsKnown;
    bool wasReachable;
};

class Observer final {
public:
    explicit Observer(std::function<void(const Platform::Notification&)> also = {})
    {
        // Registered under this object's address, and the lambda keeps that address too, so the
        // destructor has to remove the entry before the object goes away.
        Platform::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(kNetworkReachabilityChangedNotification),
            [this, also](const Platform::Notification& n) {
                const auto* watcher = static_cast<const NetworkReachability*>(n.sender);
                // The marks are copied out before the extra action runs, because that action may
                // destroy the watcher.
                posts.push_back({n.sender, watcher->FlagsKnown(), watcher->WasReachable()});
                if (also)
                    also(n);
            });
    }
    ~Observer() { Platform::NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<Seen> posts;
};

// The condition is tested before any event is processed, so one that already holds returns at
// once. With a condition that stays false it serves as a pause that keeps the event loop running.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000)
{
    QDeadlineTimer deadline(zztest::limitMs(milliseconds));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as nothing is pending, so without the sleep this loop
        // would keep a processor busy.
        QThread::msleep(2);
    }
    return true;
}

// The order of the members matters: the watcher's initializer uses the state, so the state has to
// be declared first. Destruction runs the other way, and the watcher goes before this reference to
// the state.
struct FakeWatcher {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::unique_ptr<NetworkReachability> watcher = NetworkReachability::Create(std::make_unique<FakeTarget>(state));
};

TEST(NetworkReachability, FlagsAreUnknownUntilTheFirstReport)
{
    FakeWatcher f;
    Observer observer;
    f.state->flags = kReachable;
    ASSERT_TRUE(f.watcher->Start());
    EXPECT_TRUE(f.watcher->IsScheduled());
    EXPECT_FALSE(f.watcher->FlagsKnown());
    EXPECT_FALSE(f.watcher->IsReachable());  // the network is up, but no report yet

    f.state->report(kReachable);
    ASSERT_EQ(observer.posts.size(), 1u);
    EXPECT_EQ(observer.posts[0].sender, f.watcher.get());
    EXPECT_TRUE(observer.posts[0].flagsKnown);
    EXPECT_FALSE(observer.posts[0].wasReachable);  // observers see the marks of before the report
    EXPECT_TRUE(f.watcher->IsReachable());
    EXPECT_TRUE(f.watcher->WasReachable());

    // A second Start succeeds without asking the target again: the count stays at 1 and the flags
    // already known are kept.
    EXPECT_TRUE(f.watcher->Start());  // already scheduled
    EXPECT_EQ(f.state->schedules, 1);
    EXPECT_TRUE(f.watcher->FlagsKnown());
}

TEST(NetworkReachability, ReachableMeansNoConnectionRequired)
{
    const struct {
        const char* name;
        uint32_t flags;
        bool readable;
        bool reachable;
    } cases[] = {
        {"reachable", kReachable, true, true},
        {"needs a connection first", kReachable | kConnectionRequired, true, false},
        {"connection required only", kConnectionRequired, true, false},
        {"neither", 0, true, false},
        {"flags cannot be read", kReachable, false, false},
    };
    for (const auto& c : cases) {
        // A new watcher for each row, since WasReachable outlasts a loss and the first row would
        // otherwise leave its mark on the later ones.
        FakeWatcher f;
        ASSERT_TRUE(f.watcher->Start());
        // In the last row the report itself says kReachable but getFlags fails, and both marks
        // stay false: the value passed to the callback is not enough.
        f.state->readable = c.readable;
        f.state->report(c.flags);
        EXPECT_TRUE(f.watcher->FlagsKnown()) << c.name;
        EXPECT_EQ(f.watcher->IsReachable(), c.reachable) << c.name;
        EXPECT_EQ(f.watcher->WasReachable(), c.reachable) << c.name;
    }
}

TEST(NetworkReachability, ALossAfterReachableRearmsAndKeepsTheMarks)
{
    FakeWatcher f;
    Observer observer;
    ASSERT_TRUE(f.watcher->Start());
    f.state->report(0);  // down from the start: nothing to re-arm
    EXPECT_FALSE(f.watcher->WasReachable());
    EXPECT_EQ(f.state->schedules, 1);

    f.state->report(kReachable);
    EXPECT_TRUE(f.watcher->WasReachable());
    // This loss follows a reachable state, so the target is unscheduled once and scheduled a
    // second time, while both marks survive the re-arming.
    f.state->report(0);
    EXPECT_EQ(f.state->unschedules, 1);
    EXPECT_EQ(f.state->schedules, 2);
    EXPECT_TRUE(f.watcher->IsScheduled());
    EXPECT_TRUE(f.watcher->FlagsKnown());
    EXPECT_TRUE(f.watcher->WasReachable());
    EXPECT_FALSE(f.watcher->IsReachable());

    f.state->report(0);  // still down: every report re-arms again
    EXPECT_EQ(f.state->schedules, 3);
    EXPECT_TRUE(f.watcher->WasReachable());
    // Four reports so far, 0, kReachable, 0 and 0, with one post each; re-arming adds none of its
    // own.
    EXPECT_EQ(observer.posts.size(), 4u);

    // A re-arm that cannot schedule leaves the watcher stopped and silent.
    f.state->scheduleFails = true;
    // This report is still posted, as the fifth. Only then does the re-arm fail, so the kReachable
    // report below finds no callback and the count stays at 5.
    f.state->report(0);
    EXPECT_FALSE(f.watcher->IsScheduled());
    EXPECT_FALSE(f.watcher->FlagsKnown());
    EXPECT_FALSE(f.watcher->WasReachable());
    f.state->report(kReachable);
    EXPECT_EQ(observer.posts.size(), 5u);
}

TEST(NetworkReachability, StopAndFailedStart)
{
    FakeWatcher f;
    Observer observer;
    ASSERT_TRUE(f.watcher->Start());
    f.state->report(kReachable);
    f.watcher->Stop();
    EXPECT_FALSE(f.watcher->IsScheduled());
    EXPECT_EQ(f.state->unschedules, 1);
    f.state->report(kReachable);
    EXPECT_EQ(observer.posts.size(), 1u);  // nothing after the stop
    EXPECT_TRUE(f.watcher->IsReachable());  // still answered from the current flags
    // Changed without a report: the stopped watcher's answer turns false at once, so it comes from
    // getFlags and not from the last report.
    f.state->flags = 0;
    EXPECT_FALSE(f.watcher->IsReachable());
    f.watcher->Stop();
    EXPECT_EQ(f.state->unschedules, 1);

    f.state->scheduleFails = true;
    EXPECT_FALSE(f.watcher->Start());
    EXPECT_FALSE(f.watcher->IsScheduled());
    EXPECT_FALSE(f.watcher->FlagsKnown());

    f.state->scheduleFails = false;
    ASSERT_TRUE(f.watcher->Start());
    f.watcher.reset();  // destruction unschedules
    // One from the first Stop and one from the destruction. The second Stop and the failed Start
    // added nothing.
    EXPECT_EQ(f.state->unschedules, 2);
}

TEST(NetworkReachability, AnObserverMayDestroyTheWatcher)
{
    FakeWatcher f;
    // The watcher is destroyed in the middle of its own post, so nothing in it may be touched once
    // the observers have run.
    Observer observer([&f](const Platform::Notification&) { f.watcher.reset(); });
    ASSERT_TRUE(f.watcher->Start());
    f.state->report(kReachable);
    EXPECT_EQ(f.watcher, nullptr);
    EXPECT_EQ(f.state->unschedules, 1);
}

TEST(NetworkReachability, CreateRefusesMissingTargets)
{
    EXPECT_EQ(NetworkReachability::Create(QString()), nullptr);
    // One character more than the 253 a DNS name may have in text form.
    EXPECT_EQ(NetworkReachability::Create(QString(254, QLatin1Char('a'))), nullptr);
    EXPECT_EQ(NetworkReachability::Create(std::unique_ptr<NetworkReachabilityTarget>()), nullptr);
    EXPECT_NE(NetworkReachability::Create(QStringLiteral("example.invalid")), nullptr);  // nothing looked up yet
}

// The Linux target on this machine's own loopback: the first report comes
// from the event loop, after Start has returned.
TEST(LinuxReachability, FirstReportComesAfterStartReturns)
{
    // A numeric address and a name, so both ways of giving a host are covered.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        Observer observer;
        auto watcher = NetworkReachability::Create(QString::fromLatin1(host));
        ASSERT_NE(watcher, nullptr);
        ASSERT_TRUE(watcher->Start()) << host;
        // No event has been processed since Start, so a post here would mean a report sent from
        // within Start itself.
        EXPECT_TRUE(observer.posts.empty()) << host;
        EXPECT_FALSE(watcher->IsReachable()) << host;
        ASSERT_TRUE(waitFor([&] { return !observer.posts.empty(); })) << host;
        EXPECT_TRUE(watcher->IsReachable()) << host;
        EXPECT_TRUE(watcher->WasReachable()) << host;
    }
}

// ---- in a network namespace of its own ----

constexpr const char* kInNamespace = "ZZ_REACHABILITY_IN_NETNS";

// A failure is recorded with the program's own error text, and the result is returned as well so
// that the caller can stop by asserting on it.
bool ip(const QStringList& args)
{
    const auto r = zztest::runProcess("ip", args);
    if (r.exitCode != 0)
        ADD_FAILURE() << "ip " << qPrintable(args.join(' ')) << ": " << r.err.constData();
    return r.exitCode == 0;
}

// Runs inside `unshare -n`: a veth pair with 10.203.0.1/24 on our side; the
// watched host 10.204.0.1 lies behind 10.203.0.2 and is reachable only while a
// route leads there. Nothing is sent: the probe only asks for a route.
void followRoutesInsideNamespace()
{
    const auto veth = zztest::runProcess("ip", {"link", "add", "zzv0", "type", "veth", "peer", "name", "zzv1"});
    if (veth.exitCode != 0)
        GTEST_SKIP() << "no veth pair in the namespace: " << veth.err.constData();
    ASSERT_TRUE(ip({"addr", "add", "10.203.0.1/24", "dev", "zzv0"}));
    ASSERT_TRUE(ip({"link", "set", "zzv0", "up"}));
    // Both ends have to be up: a veth interface has carrier only while its peer is up too.
    ASSERT_TRUE(ip({"link", "set", "zzv1", "up"}));

    Observer observer;
    auto watcher = NetworkReachability::Create(QStringLiteral("10.204.0.1"));
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(watcher->Start());
    ASSERT_TRUE(waitFor([&] { return watcher->FlagsKnown(); }));
    EXPECT_FALSE(watcher->IsReachable());
    EXPECT_FALSE(watcher->WasReachable());

    const struct {
        QStringList command;
        bool reachable;
    } steps[] = {
        {{"route", "add", "10.204.0.0/24", "via", "10.203.0.2"}, true},
        {{"route", "del", "10.204.0.0/24"}, false},
        {{"route", "add", "default", "via", "10.203.0.2"}, true},
        {{"link", "set", "zzv0", "down"}, false},  // the link's routes go with it
        {{"link", "set", "zzv0", "up"}, false},    // the address comes back, the default route does not
        {{"route", "add", "10.204.0.0/16", "via", "10.203.0.2"}, true},
        {{"route", "flush", "10.204.0.0/16"}, false},
    };
    for (const auto& step : steps) {
        // Taken before the command runs, so a post counts however soon it arrives.
        const size_t postsBefore = observer.posts.size();
        ASSERT_TRUE(ip(step.command));
        // If the watcher already gives the expected answer there may be no post to wait for; the
        // loop then only pumps events for a while and checks that the answer holds.
        const bool changes = step.reachable != watcher->IsReachable();
        if (changes)
            ASSERT_TRUE(waitFor([&] { return observer.posts.size() > postsBefore; })) << qPrintable(step.command.join(' '));
        else
            waitFor([] { return false; }, 200);
        EXPECT_EQ(watcher->IsReachable(), step.reachable) << qPrintable(step.command.join(' '));
        // Once up, a loss keeps the mark; re-arming while down does not spin.
        if (!step.reachable && watcher->WasReachable()) {
            const size_t postsNow = observer.posts.size();
            waitFor([] { return false; }, 300);
            // One late post is allowed. A re-arm that brought on the next report by itself would
            // push the count well beyond that within the pause.
            EXPECT_LE(observer.posts.size() - postsNow, 1u) << qPrintable(step.command.join(' '));
        }
    }
    EXPECT_TRUE(watcher->WasReachable());
    EXPECT_TRUE(watcher->IsScheduled());
}

TEST(LinuxReachability, FollowsRoutesInANetworkNamespace)
{
    // Set only for the inner run. It has to be tested first, or the inner process would start yet
    // another one.
    if (qEnvironmentVariableIsSet(kInNamespace)) {
        followRoutesInsideNamespace();
        return;
    }
    if (!zztest::haveProgram("unshare") || !zztest::haveProgram("ip"))
        GTEST_SKIP() << "unshare or ip not installed (util-linux, iproute2: scripts/install-deps.sh)";
    // A trial run with a command that does nothing tells a machine that forbids namespaces from a
    // failure of the test proper.
    const auto probe = zztest::runProcess("unshare", {"-n", "true"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "cannot make a network namespace here (needs root or user namespaces): "
                     << probe.err.trimmed().constData();

    const auto run = zztest::runProcess(
        "unshare", {"-n", "--", "env", QString::fromLatin1(kInNamespace) + "=1", QCoreApplication::applicationFilePath(),
                    "--gtest_filter=LinuxReachability.FollowsRoutesInANetworkNamespace"},
        {}, 60000);
    const QByteArray output = run.out + run.err;
    // Looked at before the result: a skipped inner test also exits with 0 but does not count as
    // passed, so the check for one passed test would fail.
    if (output.contains("[  SKIPPED ]"))
        GTEST_SKIP() << output.constData();
    EXPECT_EQ(run.exitCode, 0) << output.constData();
    // The exit code is not enough, since a filter that matches no test can also end with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

}  // namespace
