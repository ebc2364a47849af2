// The application manager's rules: what a reachability report and a
// connection's error do, when the no-network notice shows, how groups are
// renumbered, the visibility lists, the own links, the single sign-on address
// and the account folders.
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

// The steps in the order the manager takes them, then the answer.
std::string reachabilityStepText(const ReachabilityStep& step)
{
    // The retry and idle answers are printed whether set or not, so a row pins both values; the
    // steps between them appear only when taken.
    std::string text = step.retryTimer ? "retry" : "no retry";
    // The order is fixed here, so the text proves which flags are set, not the order in which a
    // manager acts on them.
    const std::pair<bool, const char*> steps[] = {
        {step.clearErrors, "clear errors"}, {step.restart, "restart"},         {step.cancelNotice, "cancel notice"},
        {step.startAll, "start all"},       {step.hideActivity, "hide"},       {step.keepNoInetError, "keep error"},
        {step.stopAllDelayed, "stop all"},  {step.showNoInetNotice, "notice"}, {step.startCommunication, "wait"},
    };
    for (const auto& [taken, name] : steps) {
        if (taken)
            text += std::string(", ") + name;
    }
    return text + (step.idleStart ? "; idle" : "; busy");
}

// Stands for the two facts mainIdle and mainOnline, which cannot both hold; Connecting leaves both
// false.
enum Main { Idle, Connecting, Online };

// The defaults describe the plain case: no notice on screen, no error waiting, and a watcher that
// had not seen the host reachable.
ReachabilityFacts factsOf(bool reachable, bool before, Main main, bool wants, bool shown = false, bool pending = false,
                          bool watcherWas = false)
{
    ReachabilityFacts facts;
    facts.reachable = reachable;
    facts.reachableBefore = before;
    facts.watcherWasReachable = watcherWas;
    facts.mainIdle = main == Idle;
    facts.mainOnline = main == Online;
    facts.autoStartCommunication = wants;
    facts.noticeShown = shown;
    facts.errorsPending = pending;
    return facts;
}

// The steps taken, by name, in their order.
std::string takenText(std::initializer_list<std::pair<bool, const char*>> steps)
{
    std::string text;
    for (const auto& [taken, name] : steps) {
        // The separator goes before each name but the first, so no step taken gives an empty text,
        // which the tables use for "nothing happens".
        if (taken)
            text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

// Writes each place as id=index, parted by spaces, so a whole renumbering compares as one string
// such as "d=2 e=3".
std::string groupsText(const QList<GroupPlace>& places)
{
    std::string text;
    for (const GroupPlace& place : places)
        text += (text.empty() ? "" : " ") + place.id.toStdString() + "=" + std::to_string(place.index);
    return text;
}

}  // namespace

// When the host is reachable, errors are cleared only if it was reachable before, and a client
// caught connecting is then restarted even if the user did not ask to connect. When it is
// unreachable, a retry is always asked for, but clients are stopped only if the user wants a
// connection and the main client is not idle.
TEST(ApplicationRulesTest, WhatAReachabilityReportDoes)
{
    struct Row {
        const char* name;
        ReachabilityFacts facts;
        const char* expected;
    };
    // Arguments after the name are: reachable, reachable before, main client, wants to connect,
    // notice shown, errors pending, watcher was reachable. For (false, true, Online, true) the
    // loss gives "keep error, stop all, notice, wait". A pending error removes "keep error" alone,
    // while a notice already shown removes both "keep error" and "notice". On the reachable side,
    // "hide" goes with "start all" unless the notice is showing.
    const Row rows[] = {
        {"the first report, reachable, at launch", factsOf(true, false, Idle, true),
         "no retry, cancel notice, start all, hide; idle"},
        {"reachable, the user did not ask to connect", factsOf(true, false, Idle, false), "no retry; idle"},
        {"reachable again while online: the errors are stale", factsOf(true, true, Online, true),
         "no retry, clear errors, cancel notice; busy"},
        {"a change under a connecting client starts over", factsOf(true, true, Connecting, false),
         "no retry, clear errors, restart, cancel notice, start all, hide; idle"},
        {"the same, the notice already shown: nothing to hide", factsOf(true, true, Connecting, true, true),
         "no retry, clear errors, restart, cancel notice, start all; idle"},
        {"a change while connecting from an unreachable host: no restart", factsOf(true, false, Connecting, true),
         "no retry, cancel notice; busy"},
        {"a live watcher's change is retried", factsOf(true, false, Idle, false, false, false, true), "retry; idle"},
        {"lost while online: error kept, stopped, noticed, waits", factsOf(false, true, Online, true),
         "retry, keep error, stop all, notice, wait; busy"},
        {"lost while online, another error waits", factsOf(false, true, Online, true, false, true),
         "retry, stop all, notice, wait; busy"},
        {"lost while online, already noticed", factsOf(false, true, Online, true, true), "retry, stop all, wait; busy"},
        {"lost while connecting: no error kept", factsOf(false, true, Connecting, true),
         "retry, stop all, notice, wait; busy"},
        {"unreachable while idle and waiting", factsOf(false, false, Idle, true), "retry, notice; idle"},
        {"unreachable while idle, already noticed", factsOf(false, false, Idle, true, true), "retry; idle"},
        {"unreachable, the user is offline", factsOf(false, true, Online, false), "retry; busy"},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
    // broke.
    for (const Row& row : rows)
        EXPECT_EQ(reachabilityStepText(reachabilityStepOf(row.facts)), row.expected) << row.name;
}

// Toggling a list flag that is set takes off just that flag; toggling one that is not set adds it
// and drops the other list's. A record that already carries both is therefore repaired only as far
// as the toggled flag goes.
TEST(ApplicationRulesTest, AContactIsOnOneVisibilityListAtMost)
{
    constexpr uint32_t kVisible = Zorq::kContactFlagVisibleList;
    constexpr uint32_t kInvisible = Zorq::kContactFlagInvisibleList;
    constexpr uint32_t kOther = Zorq::kContactFlagIgnored;
    struct Row {
        uint32_t flags, toggled, expected;
    };
    // Traced for the last-but-one row: kInvisible is set in kOther | kInvisible, so it is removed
    // and kOther stays. Starting from kInvisible alone, toggling kVisible adds the one and drops
    // the other, leaving kVisible.
    const Row rows[] = {
        {0, kVisible, kVisible},           // onto the visible list
        {kVisible, kVisible, 0},           // off it again
        {kInvisible, kVisible, kVisible},  // from one list onto the other
        {kVisible, kInvisible, kInvisible},
        {kVisible | kInvisible, kVisible, kInvisible},  // a damaged record: taking one off keeps the other
        {kOther | kInvisible, kInvisible, kOther},      // other flags kept
        {kVisible, kOther, kVisible},                   // not a list: nothing changes
    };
    for (const Row& row : rows)
        EXPECT_EQ(visibilityFlagsOf(row.flags, row.toggled), row.expected) << row.flags << " toggled " << row.toggled;
}

// Both functions return only the places that need saving, not the whole list: a group whose index
// stays the same is left out, except the moved group itself, which is always returned first.
TEST(ApplicationRulesTest, GroupsAreRenumberedWithoutGaps)
{
    // The group "c" at index 2 is the one removed or moved, so it is missing here and leaves a gap
    // between 1 and 3.
    const QList<GroupPlace> others = {{"a", 0}, {"b", 1}, {"d", 3}, {"e", 4}};
    // Groups above the gap slide down by one, d from 3 to 2 and e from 4 to 3; a and b lie below
    // it and are not returned.
    EXPECT_EQ(groupsText(groupPlacesAfterRemovalOf(others, 2)), "d=2 e=3");
    // No index lies above 4, so nothing has to move.
    EXPECT_EQ(groupsText(groupPlacesAfterRemovalOf(others, 4)), "");
    EXPECT_EQ(groupsText(groupPlacesAfterRemovalOf({}, 0)), "");

    // Indexes in `to` are counted while "c" still stands at 2. For 4, "c" goes before e: d slides
    // from 3 to 2, "c" takes 3 and e keeps 4. For 0, "c" takes 0 and pushes a to 1 and b to 2.
    // Targets 2 and 3 both mean its present place, so only "c=2" comes back.
    struct Row {
        int to;
        const char* expected;
    };
    // "c" at 2 moves before the group at `to` (5: last); before 2 or 3 it stays where it stands.
    const Row moves[] = {
        {0, "c=0 a=1 b=2"}, {1, "c=1 b=2"}, {2, "c=2"}, {3, "c=2"}, {4, "c=3 d=2"}, {5, "c=4 d=2 e=3"},
    };
    for (const Row& row : moves)
        EXPECT_EQ(groupsText(groupPlacesAfterMoveOf({"c", 2}, others, row.to)), row.expected) << "to " << row.to;
}

// The scheme decides whether a link is ours, the host part picks the action, and the path carries
// the ids. For blog links the contact in the path wins over the chat's contact, which serves only
// when the path names none.
TEST(ApplicationRulesTest, OwnLinksAndWhatTheyAsk)
{
    struct Row {
        const char* url;
        const char* chatContact;
        OwnLinkAction action;
        const char* messageId;
        const char* contactId;
        const char* postId;
    };
    using A = OwnLinkAction;
    const Row rows[] = {
        {"http://zorq.zu/resend/m1", "bob@z", A::NotOurs, "", "", ""},
        {"mailto:bob@z", "bob@z", A::NotOurs, "", "", ""},
        {"zorq://resend/m1", "bob@z", A::Resend, "m1", "bob@z", ""},
        {"zorq://resend/m1", "", A::Nothing, "", "", ""},  // outside a chat: no contact to resend to
        {"zorq://resend/", "bob@z", A::Nothing, "", "", ""},
        {"zorq://druvo", "bob@z", A::OpenBlog, "", "bob@z", ""},
        {"zorq://druvo", "", A::Nothing, "", "", ""},
        {"zorq://druvo/ann@z", "bob@z", A::OpenBlog, "", "ann@z", ""},
        {"zorq://druvo/ann@z/p7", "bob@z", A::OpenBlog, "", "ann@z", "p7"},
        {"zorq://replydruvo/ann@z/p7/x", "bob@z", A::ReplyToBlog, "", "ann@z", "p7"},
        {"zorq://somethingelse/x", "bob@z", A::Nothing, "", "", ""},
    };
    // The ids are compared for refused links too, so a link that leads to Nothing must not carry a
    // half-filled contact or message id.
    for (const Row& row : rows) {
        const OwnLink link = ownLinkOf(QUrl(QString::fromUtf8(row.url)), QString::fromUtf8(row.chatContact));
        EXPECT_EQ(link.action, row.action) << row.url;
        EXPECT_EQ(link.messageId, QString::fromUtf8(row.messageId)) << row.url;
        EXPECT_EQ(link.contactId, QString::fromUtf8(row.contactId)) << row.url;
        EXPECT_EQ(link.postId, QString::fromUtf8(row.postId)) << row.url;
    }

    // A second check, made on the message a resend link names: it must be the user's own, must not
    // have failed, and must have gone to the contact of this chat.
    struct Resend {
        bool sentByUser, failed;
        QStringList recipients;
        bool expected;
    };
    // The first row also shows that recipients are matched without regard to case: "Bob@Z" counts
    // as "bob@z", and one match among several is enough.
    const Resend resends[] = {
        {true, false, {"ann@z", "Bob@Z"}, true},
        {false, false, {"bob@z"}, false},  // the peer's message
        {true, true, {"bob@z"}, false},    // never delivered: not sent again from a link
        {true, false, {"ann@z"}, false},   // another chat's message
        {true, false, {}, false},
    };
    for (const Resend& row : resends)
        EXPECT_EQ(resendsTo(row.sentByUser, row.failed, row.recipients, "bob@z"), row.expected)
            << row.recipients.join(u',').toStdString();
}

TEST(ApplicationRulesTest, SingleSignOnAndBlogAddressesEscapeWhatTheyCarry)
{
    // Each value comes back whole from the query, whatever it holds.
    const QUrlQuery query(QUrl(singleSignOnUrlOf(QStringLiteral("http://h/a?L=%S_LOGIN&k=%S_KEY&p=%S_URL&v=%S_VER"),
                                                 QStringLiteral("http://x.zu/a b?q=1&r=2"), QStringLiteral("me+1@z"),
                                                 QStringLiteral("k&y=1"), 42)));
    // Four placeholders must give exactly four parameters. Left unescaped, the "&r=2" of the
    // target and the "&y=1" of the key would each add one.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 4);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("L"), QUrl::FullyDecoded), QStringLiteral("me+1@z"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("k"), QUrl::FullyDecoded), QStringLiteral("k&y=1"));
    // The target is encoded as an address first and then escaped as a value. Decoding the query
    // takes off only the outer layer, so the space comes back as %20.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded),
              QStringLiteral("http://x.zu/a%20b?q=1&r=2"));  // the target as an address
    EXPECT_EQ(query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), QStringLiteral("42"));
    // A missing key empties its placeholder instead of leaving the marker in the address. The
    // slash belongs to the pattern and stays, while the '@' of the login becomes %40.
    EXPECT_EQ(singleSignOnUrlOf(QStringLiteral("%S_LOGIN/%S_KEY"), {}, QStringLiteral("me@z"), {}, 1),
              QStringLiteral("me%40z/"));  // no key: empty
    // An unescaped '&' in the contact would end the frommail parameter after "a", so both ids are
    // read back whole.
    const QUrl blog(contactBlogUrlOf(QStringLiteral("d.zu"), QStringLiteral("a&b@z"), QStringLiteral("p 1")));
    EXPECT_EQ(blog.host(), QStringLiteral("d.zu"));
    EXPECT_EQ(QUrlQuery(blog).queryItemValue(QStringLiteral("frommail"), QUrl::FullyDecoded), QStringLiteral("a&b@z"));
    EXPECT_EQ(QUrlQuery(blog).queryItemValue(QStringLiteral("fromid"), QUrl::FullyDecoded), QStringLiteral("p 1"));

    // Web and mail schemes pass, in upper case as well.
    for (const char* openable : {"http://a.zu/", "HTTPS://a.zu/x", "mailto:a@z"})
        EXPECT_TRUE(isOpenableExternalUrl(QUrl(QString::fromUtf8(openable)))) << openable;
    // Own links are refused here even though ownLinkOf understands them, and so is "a.zu", which
    // has no scheme at all.
    for (const char* refused : {"file:///etc/passwd", "zorq://resend/1", "javascript:alert(1)", "", "a.zu"})
        EXPECT_FALSE(isOpenableExternalUrl(QUrl(QString::fromUtf8(refused)))) << refused;
}

// Placed folders come first, sorted by position, and the others follow in the order they were
// given. Positions need not start at 0 or be without gaps.
TEST(ApplicationRulesTest, AccountFoldersTakeTheUsersOrderAndConnectionNames)
{
    const QStringList folders = {"a", "b", "c", "d"};
    struct Row {
        QVariantMap positions;
        QStringList expected;
    };
    // With d at 0 and a at 1 the result begins "d", "a", and the unplaced b and c follow in folder
    // order. A position for an unknown folder adds no entry.
    const Row rows[] = {
        {{}, {"a", "b", "c", "d"}},
        {{{"d", 0}, {"a", 1}}, {"d", "a", "b", "c"}},
        {{{"a", 2}, {"b", 1}, {"c", 0}}, {"c", "b", "a", "d"}},
        {{{"c", 5}}, {"c", "a", "b", "d"}},  // placed after no lower position: first
        {{{"x", 0}}, {"a", "b", "c", "d"}},  // a position for no folder
    };
    for (const Row& row : rows)
        EXPECT_EQ(orderedAccountIdsOf(folders, row.positions), row.expected) << row.expected.join(u',').toStdString();

    // The two functions judge a name separately: "_1" is no connection folder, as nothing stands
    // before the underscore, yet its type still reads as 1.
    struct Name {
        const char* name;
        bool connection;
        int32_t type;
    };
    // Of the suffixes tried, only 1 gives type 1. An unknown number as in "3_2" and a suffix that
    // is no number as in "1_x" both fall back to type 0 and still count as connections.
    const Name names[] = {
        {"1_0", true, 0}, {"2_1", true, 1}, {"3_2", true, 0}, {"_1", false, 1},
        {"1_", false, 0}, {"10", false, 0}, {"1_x", true, 0}, {"", false, 0},
    };
    for (const Name& row : names) {
        EXPECT_EQ(isConnectionFolderName(QString::fromUtf8(row.name)), row.connection) << row.name;
        EXPECT_EQ(communicationTypeOfConnectionId(QString::fromUtf8(row.name)), row.type) << row.name;
    }
}

// An error met while the application is in use and the host reachable is only put off. In the
// other cases a client that is not idle is stopped, and only the main connection shows the notice
// or arranges to come back.
TEST(ApplicationRulesTest, WhatAConnectionsErrorDoes)
{
    struct Row {
        const char* name;
        bool active, reachable, main, clientIdle, autoStartCommunication, noticeShown;
        const char* expected;
    };
    // For the main client in use with the host unreachable, the three steps are "stop, notice,
    // start". Setting noticeShown removes "notice"; setting autoStartCommunication removes
    // "start", as a start is already awaited. Being put away turns "start" into "wait", even with
    // the host reachable. An idle main client has nothing to stop or resume, so only "notice" is
    // left.
    const Row rows[] = {
        {"in use, host reachable: shown later, nothing stopped", true, true, true, false, false, false, "later"},
        {"the same for another connection", true, true, false, false, true, true, "later"},
        {"in use, host unreachable: the main client stops and waits", true, false, true, false, false, false,
         "stop, notice, start"},
        {"put away: it stops and waits for the user's return", false, true, true, false, false, false,
         "stop, notice, wait"},
        {"already waiting: no second start", true, false, true, false, true, false, "stop, notice"},
        {"already told", true, false, true, false, false, true, "stop, start"},
        {"an idle main client: told only", false, false, true, true, false, false, "notice"},
        {"another connection, host unreachable: it stops alone", true, false, false, false, false, false, "stop"},
        {"another idle connection put away: nothing", false, false, false, true, false, false, ""},
    };
    for (const Row& row : rows) {
        ConnectionErrorFacts facts;
        facts.active = row.active;
        facts.reachable = row.reachable;
        facts.main = row.main;
        facts.clientIdle = row.clientIdle;
        facts.autoStartCommunication = row.autoStartCommunication;
        facts.noticeShown = row.noticeShown;
        const ConnectionErrorStep step = connectionErrorStepOf(facts);
        EXPECT_EQ(takenText({{step.shownLater, "later"},
                             {step.stopClient, "stop"},
                             {step.showNoInetNotice, "notice"},
                             {step.startCommunication, "start"},
                             {step.waitForNetwork, "wait"}}),
                  row.expected)
            << row.name;
    }
}

// While the application is put away nothing is marked or armed. Otherwise the notice is marked as
// shown even if none is to be armed, and a timer already running is replaced only when the new
// delay is shorter than its own.
TEST(ApplicationRulesTest, TheNoNetworkNoticeWaitsLongerAfterAnErrorOrWhileOnline)
{
    // The armed flag is separate from armedDelay because 0 is a real delay: the last row has a
    // timer due at once, while an unarmed row carries 0 without meaning.
    struct Row {
        const char* name;
        bool active, notify, errorsPending, mainOnline, armed;
        double armedDelay;
        const char* expected;
    };
    // Short 2 s, long 60 s.
    const Row rows[] = {
        {"put away: nothing, not even the mark", false, true, false, false, false, 0, ""},
        {"the mark only", true, false, true, false, false, 0, "shown"},
        {"a fresh loss: soon", true, true, false, false, false, 0, "shown, arm 2"},
        {"after an error: later", true, true, true, false, false, 0, "shown, arm 60"},
        {"while online: later", true, true, false, true, false, 0, "shown, arm 60"},
        {"one armed for later, now due soon: replaced", true, true, false, false, true, 60, "shown, cancel, arm 2"},
        {"one armed as soon: kept", true, true, true, false, true, 2, "shown"},
        {"one armed at once (0 s): kept", true, true, false, false, true, 0, "shown"},
    };
    for (const Row& row : rows) {
        NoInetNoticeFacts facts;
        facts.active = row.active;
        facts.notify = row.notify;
        facts.errorsPending = row.errorsPending;
        facts.mainOnline = row.mainOnline;
        facts.armed = row.armed;
        facts.armedDelay = row.armedDelay;
        // A fresh loss asks for 2 s; a pending error or an online main client asks for 60 s. With
        // 60 armed and 2 wanted, the timer is cancelled and armed anew; with 2 armed and 60
        // wanted, it is kept.
        facts.shortDelay = 2;
        facts.longDelay = 60;
        const NoInetNoticeStep step = noInetNoticeOf(facts);
        QStringList taken;
        if (step.markShown)
            taken << QStringLiteral("shown");
        if (step.cancelArmed)
            taken << QStringLiteral("cancel");
        // The delay is printed only when a timer is to be armed, so its value in the other cases
        // is left unchecked. A whole number prints without decimals, as "arm 60".
        if (step.arm)
            taken << QStringLiteral("arm %1").arg(step.delay);
        EXPECT_EQ(taken.join(QStringLiteral(", ")).toStdString(), row.expected) << row.name;
    }
}

// With the host reachable the request starts every client, but only if the main one is idle. With
// it unreachable the wait is always set, and what the user sees depends on whether the watcher has
// reported yet.
TEST(ApplicationRulesTest, WhatARequestToConnectDoes)
{
    struct Row {
        const char* name;
        bool reachable, mainIdle, flagsKnown, noticeShown;
        const char* expected;
    };
    // Before the first report, noticeShown has no effect: both such rows give "wait, activity", as
    // a missing network is not yet established. Once the flags are known, the notice replaces the
    // activity, and is itself left out if already shown.
    const Row rows[] = {
        {"reachable, the main client idle: every client starts", true, true, true, false, "start all"},
        {"reachable, the main client at work: it goes on", true, false, true, true, ""},
        {"before the watcher's first report: the wait shows", false, true, false, false, "wait, activity"},
        {"before the first report, told before: the wait shows all the same", false, true, false, true,
         "wait, activity"},
        {"known missing: the user is told", false, true, true, false, "wait, notice"},
        {"known missing, told already: only the wait", false, false, true, true, "wait"},
    };
    for (const Row& row : rows) {
        StartRequestFacts facts;
        facts.reachable = row.reachable;
        facts.mainIdle = row.mainIdle;
        facts.flagsKnown = row.flagsKnown;
        facts.noticeShown = row.noticeShown;
        const StartRequestStep step = startRequestStepOf(facts);
        EXPECT_EQ(takenText({{step.startAll, "start all"},
                             {step.waitForNetwork, "wait"},
                             {step.showActivity, "activity"},
                             {step.showNoInetNotice, "notice"}}),
                  row.expected)
            << row.name;
    }
}

// Going offline on the main connection stops everything whatever the client's state, while another
// connection stops only its own client, and only if that is at work. A status other than offline
// starts something only if the client was idle before it was picked.
TEST(ApplicationRulesTest, WhatAPickedStatusDoes)
{
    // wasIdle is the client's state before the status was applied and stateIdle the one after.
    // They differ when applying the status itself moves the client, and the start request must
    // still be made then.
    struct Row {
        const char* name;
        bool offline, main, wasIdle, stateIdle, autoStartCommunication, watcherScheduled;
        const char* expected;
    };
    // With autoStartCommunication set and the client still idle, a connection is already being
    // waited for, so the pick gives "notice" and no second request. With the client moved out of
    // idle by the status, the same facts give "request". The watcher matters only on the way to a
    // request: if it is not scheduled, "renew" joins in.
    const Row rows[] = {
        {"online on an idle main connection: the start request", false, true, true, true, false, true, "request"},
        {"the same, the watcher stopped by a sign-off: made anew first", false, true, true, true, false, false,
         "renew, request"},
        {"the main client left idle by the status itself: the request all the same", false, true, true, false, true,
         true, "request"},
        {"another connection: it starts alone", false, false, true, true, false, false, "start client"},
        {"waiting for the network, still idle: told at once", false, true, true, true, true, true, "notice"},
        {"another connection while the network is missing: told at once", false, false, true, true, true, true,
         "notice"},
        {"a client at work takes the status and goes on", false, true, false, false, true, true, ""},
        {"offline on the main connection: everything stops", true, true, false, false, true, true, "stop all"},
        {"offline on the main connection while idle: everything stops all the same", true, true, true, true, false,
         false, "stop all"},
        {"offline on another connection at work: it stops alone", true, false, false, false, true, true, "stop client"},
        {"offline on another idle connection: nothing to stop", true, false, true, true, false, true, ""},
    };
    for (const Row& row : rows) {
        StatusPickFacts facts;
        facts.offline = row.offline;
        facts.main = row.main;
        facts.wasIdle = row.wasIdle;
        facts.stateIdle = row.stateIdle;
        facts.autoStartCommunication = row.autoStartCommunication;
        facts.watcherScheduled = row.watcherScheduled;
        const StatusPickStep step = statusPickStepOf(facts);
        // Listing "renew" ahead of "request" fixes the text only; the check shows that both flags
        // are set, not that a caller renews the watcher first.
        EXPECT_EQ(takenText({{step.startClient, "start client"},
                             {step.renewWatcher, "renew"},
                             {step.startRequest, "request"},
                             {step.noInetNotice, "notice"},
                             {step.stopAll, "stop all"},
                             {step.stopClient, "stop client"}}),
                  row.expected)
            << row.name;
    }
}
