/*
 * Checks how NotificationCenter delivers posts, above all while its list of observers is changing.
 * Board registers observers that append their letter to one string and then run an optional
 * action, which lets a case add or remove observers from inside a callback. The removal cases post
 * twice: the first string shows what the change did to the post under way, the second what list it
 * left. The other tests cover matching by name and sender, and posts from a second thread, which
 * stay queued until the main thread processes events.
 */
#include "Platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <stdexcept>
#include <thread>

using Platform::Notification;
using Platform::NotificationCenter;

namespace {

const QString kName = QStringLiteral("ZorqContactListChanged");
const QString kOther = QStringLiteral("kNetworkReachabilityChangedNotification");

// Observers named by letters; `calls` records who was called, in order.
struct Board {
    NotificationCenter center;
    QString calls;
    std::function<void(Board&)> actions[26];  // what the observer of that letter does when called

    // Gives each letter its own address inside this Board, from 1 byte in for 'A' to 26 for 'Z'.
    // The pointer serves only as an identity and is never read through.
    const void* owner(char letter) const { return reinterpret_cast<const char*>(this) + (letter - 'A') + 1; }

    void add(char letter, const QString& name = kName)
    {
        // The observer captures this, and the owner keys are offsets from it, so a Board must stay
        // at one address once add() has run.
        center.addObserver(owner(letter), name, [this, letter](const Notification&) {
            // The letter is recorded before the action runs, so an observer that removes itself or
            // throws still appears in calls.
            calls += QLatin1Char(letter);
            if (auto& act = actions[letter - 'A'])
                act(*this);
        });
    }
};

// arrange runs after A to D are registered and before the first post. It may install actions or
// change the center directly; firstPost and secondPost are the letters then expected.
struct RemovalCase {
    const char* description;
    std::function<void(Board&)> arrange;
    const char* firstPost;
    const char* secondPost;
};

// GoogleTest finds this by argument lookup and prints the description when a case fails.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.description; }

class NotificationRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(NotificationRemoval, NobodyIsSkippedAndNobodyRemovedIsCalled)
{
    Board b;
    for (char c : {'A', 'B', 'C', 'D'})
        b.add(c);
    GetParam().arrange(b);
    b.center.post(kName);
    EXPECT_EQ(b.calls, QString::fromLatin1(GetParam().firstPost));
    // Only the record is cleared. The actions stay installed, so the second post may remove an
    // observer that is already gone, as when A removes C again.
    b.calls.clear();
    b.center.post(kName);
    EXPECT_EQ(b.calls, QString::fromLatin1(GetParam().secondPost));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationRemoval, ::testing::Values(
    RemovalCase{"nothing changes", [](Board&) {}, "ABCD", "ABCD"},
    RemovalCase{"first removes itself",
                [](Board& b) { b.actions[0] = [](Board& b) { b.center.removeObserver(b.owner('A')); }; }, "ABCD", "BCD"},
    RemovalCase{"last removes itself",
                [](Board& b) { b.actions[3] = [](Board& b) { b.center.removeObserver(b.owner('D'), kName); }; }, "ABCD", "ABC"},
    RemovalCase{"one removes a later one",
                [](Board& b) { b.actions[0] = [](Board& b) { b.center.removeObserver(b.owner('C')); }; }, "ABD", "ABD"},
    RemovalCase{"one removes an earlier one",
                [](Board& b) { b.actions[2] = [](Board& b) { b.center.removeObserver(b.owner('A')); }; }, "ABCD", "BCD"},
    RemovalCase{"one removes everybody else",
                [](Board& b) {
                    // A has already been called when B removes the others, hence "AB" first; C and
                    // D must not be reached, and the second post finds B alone.
                    b.actions[1] = [](Board& b) {
                        for (char c : {'A', 'C', 'D'})
                            b.center.removeObserver(b.owner(c));
                    };
                },
                "AB", "B"},
    RemovalCase{"an observer added during a post hears the next one",
                [](Board& b) {
                    b.actions[1] = [](Board& b) {
                        // E joins the list while B is being called, yet the first post still ends
                        // with D.
                        b.add('E');
                        b.actions[1] = nullptr;
                    };
                },
                "ABCD", "ABCDE"},
    RemovalCase{"removal by name keeps the owner's other names",
                [](Board& b) {
                    b.add('B', kOther);
                    b.center.removeObserver(b.owner('B'), kName);
                    // Posting the other name here proves that B still hears it. The record must
                    // then be cleared, or this B would show up in firstPost.
                    b.center.post(kOther);
                    EXPECT_EQ(b.calls, "B");
                    b.calls.clear();
                },
                "ACD", "ACD"},
    RemovalCase{"removal by owner takes every name",
                [](Board& b) {
                    b.add('B', kOther);
                    b.center.removeObserver(b.owner('B'));
                    b.center.post(kOther);
                    EXPECT_EQ(b.calls, "");
                },
                "ACD", "ACD"},
    RemovalCase{"an observer that throws does not stop the others",
                [](Board& b) { b.actions[1] = [](Board&) { throw std::runtime_error("observer failed"); }; }, "ABCD", "ABCD"}
));

TEST(NotificationCenter, DeliversNameSenderAndUserInfoToMatchingObservers)
{
    NotificationCenter center;
    // Only the addresses of these two matter, as sender identities.
    int senderA = 0, senderB = 0;
    QStringList seen;
    center.addObserver(&seen, kName, [&](const Notification& n) {
        seen << QStringLiteral("any:%1:%2").arg(n.sender == &senderA ? "a" : "b", n.userInfo.value("newState").toString());
    });
    // Same owner and name as the observer above, but limited to one sender. Both registrations
    // count: the post from senderB reaches the two of them in order of registration, and the one
    // from senderA only the first.
    center.addObserver(&seen, kName, [&](const Notification&) { seen << QStringLiteral("onlyB"); }, &senderB);
    center.post(kName, &senderA, {{"newState", 4}});
    center.post(kName, &senderB, {{"newState", 0}});
    center.post(kOther, &senderA);
    EXPECT_EQ(seen, QStringList({"any:a:4", "any:b:0", "onlyB"}));
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheMainThread)
{
    NotificationCenter center;
    QThread* deliveredOn = nullptr;
    int delivered = 0;
    center.addObserver(&delivered, kName, [&](const Notification& n) {
        deliveredOn = QThread::currentThread();
        // Adding the posted number, not 1, also checks that userInfo came through the queue.
        delivered += n.userInfo.value("n").toInt();
    });
    std::thread poster([&] { center.post(kName, nullptr, {{"n", 1}}); });
    // Joining first means the post has been made, so a zero below shows it is waiting for the
    // event loop.
    poster.join();
    EXPECT_EQ(delivered, 0);  // queued, not run on the posting thread
    QElapsedTimer t;
    t.start();
    // The time limit turns a lost post into a failed expectation instead of an endless loop.
    while (delivered == 0 && t.elapsed() < zztest::limitMs(5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(deliveredOn, qApp->thread());
}

TEST(NotificationCenter, QueuedPostOutlivingItsCenterIsDropped)
{
    int delivered = 0;
    {
        NotificationCenter center;
        center.addObserver(&delivered, kName, [&](const Notification&) { ++delivered; });
        // The temporary thread is joined at once, so the post is queued before the center is
        // destroyed at the end of this block. The counter is declared outside it and outlives
        // both.
        std::thread([&] { center.post(kName); }).join();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

}  // namespace
