// The call's rules on what the call saw: how each ending reads, what it
// reports and tells the peer, what a call that crosses ours does, what
// becomes of the library's call object while its voip object is made and as
// the call is answered, and where the peer's texts and media count.
#include "CoreLogic/Calls/CallRecords.h"
#include "CoreLogic/Calls/CallRules.h"
#include "CoreLogic/CallState.h"

#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <gtest/gtest.h>

namespace {

// Checks the call rules as plain questions and answers: each test holds a table of rows, hands the
// facts of a row to one rule and compares what comes back with the row's expected value. No
// session, clock or library object is made here, so a row depends neither on the others nor on
// their order. Endings are compared as text: describe flattens the rule's result into one line,
// while enderName only labels a row that failed. The other tests compare the returned values
// directly. A failed expectation does not stop the loop, so one run shows all the rows that
// differ.
const char* enderName(CallEnder by)
{
    switch (by) {
    case CallEnder::User: return "the user";
    case CallEnder::Peer: return "the peer";
    case CallEnder::AnswerTimer: return "the answer timer";
    case CallEnder::PeerOffline: return "the peer offline";
    case CallEnder::PeerSilent: return "the peer silent";
    case CallEnder::QuitTold: return "a quit told already";
    }
    // Reached only by a value the switch does not name. Without a default case there, a compiler
    // can still warn when CallEnder gains an enumerator.
    return "?";
}

// "ended here, hang-up failure cancelled: cut-off, notice failed"; "-" when it does not end.
std::string describe(const CallEnd& end)
{
    // The other fields are not looked at when the call goes on, so the dash stands for the whole
    // result.
    if (!end.ends)
        return "-";
    std::string text = callStateName(end.state);
    // One comma serves up to three words, each bringing its own leading space: hang-up, failure
    // and cancelled give "ended here, hang-up failure cancelled". With none of them the state is
    // followed by the colon alone, as in "ended by the peer: declined".
    if (end.hangUp || end.stats != CallStats::None || end.cancelled)
        text += ",";
    if (end.hangUp)
        text += " hang-up";
    if (end.stats != CallStats::None)
        text += end.stats == CallStats::Success ? " success" : " failure";
    if (end.cancelled)
        text += " cancelled";
    // Indexed by the numeric value of the record's enum, so the words must stay in that order. An
    // enumerator put in the middle would shift the words after it, and one past the last word
    // would read beyond the array.
    static const char* const records[] = {"talked", "cut-off", "not-answered", "declined",
                                          "offline", "failed", "cancelled"};
    // The record is optional: a quit that was told already still ends the call, yet leaves nothing
    // more to write, and must read differently from every kind of record.
    text += std::string(": ") + (end.record ? records[int(*end.record)] : "no record");
    // Indexed by the notice's numeric value, under the same rule of order as the records. The
    // entries carry their own separator, so they can be appended as they are.
    static const char* const notices[] = {"", ", notice offline", ", notice no-answer", ", notice failed"};
    return text + notices[int(end.notice)];
}

TEST(CallRules, HowEachEndingReadsAndWhatItTells)
{
    using S = CallState;
    using E = CallEnder;
    const struct {
        CallState state;
        CallEnder by;
        // False in the Ringing rows although an object may be gathering by then: a held one does
        // not count as the call's until the user answers.
        bool hasCallObject;
        // False in the AnswerTimer rows, where the timer has just run out, and in the MediaFlowing
        // rows, since no timer runs while media flows.
        bool answerTimerRunning;
        // Compared as a whole line, so a changed state name or one extra word from describe fails
        // the row.
        const char* expected;
    } cases[] = {
        // Hung up here.
        {S::RequestingSession, E::User, false, true, "ended here, hang-up: not-answered"},
        {S::Inviting, E::User, true, true, "ended here, hang-up: not-answered"},
        {S::Ringing, E::User, false, true, "ended here, hang-up: declined"},
        {S::Connecting, E::User, true, true, "ended here, hang-up failure cancelled: cancelled"},
        {S::MediaFlowing, E::User, true, false, "ended here, hang-up success: talked"},
        // Media lost when it ended: cut off, as the peer's record reads.
        {S::MediaLost, E::User, true, true, "ended here, hang-up failure cancelled: cut-off"},
        {S::Idle, E::User, false, false, "-"},
        {S::EndedLocally, E::User, true, false, "-"},
        // By the peer: nothing goes back, and statistics once past the invitation.
        {S::Inviting, E::Peer, true, true, "ended by the peer: declined"},
        {S::Ringing, E::Peer, false, true, "ended by the peer, success: not-answered"},
        {S::Connecting, E::Peer, true, true, "ended by the peer, success: failed, notice failed"},
        {S::MediaFlowing, E::Peer, true, false, "ended by the peer, success: talked"},
        {S::MediaLost, E::Peer, true, true, "ended by the peer, success: cut-off"},
        // By the answer timer.
        {S::RequestingSession, E::AnswerTimer, false, false, "ended here, hang-up: not-answered, notice no-answer"},
        {S::Inviting, E::AnswerTimer, true, false, "ended here, hang-up failure: not-answered, notice no-answer"},
        {S::Ringing, E::AnswerTimer, false, false, "ended here, hang-up: not-answered"},
        {S::Connecting, E::AnswerTimer, true, false, "ended here, hang-up failure: failed, notice failed"},
        {S::MediaFlowing, E::AnswerTimer, true, false, "-"},
        {S::MediaLost, E::AnswerTimer, true, false, "ended here, hang-up failure: cut-off"},
        // The peer offline at the server, or silent while media is lost.
        {S::RequestingSession, E::PeerOffline, false, false, "ended here, hang-up: offline, notice offline"},
        {S::Inviting, E::PeerOffline, true, true, "ended here, hang-up failure: offline, notice offline"},
        {S::Ringing, E::PeerOffline, false, true, "ended here, hang-up: not-answered"},
        {S::Connecting, E::PeerOffline, true, true, "ended here, hang-up failure: failed, notice failed"},
        {S::MediaFlowing, E::PeerOffline, true, false, "ended here, hang-up failure: cut-off"},
        {S::MediaLost, E::PeerSilent, true, true, "ended here, hang-up failure: cut-off"},
        {S::MediaFlowing, E::PeerSilent, true, false, "-"},
        // A quit that told the peer and the chat from the main thread: only the teardown.
        {S::Inviting, E::QuitTold, true, true, "ended here: no record"},
        {S::Idle, E::QuitTold, false, false, "-"},
    };
    for (const auto& c : cases) {
        // Filled by position. The last two facts are both bool, so swapping them would compile and
        // ask about a different call.
        const CallEnd end = callEndOf({c.state, c.by, c.hasCallObject, c.answerTimerRunning});
        EXPECT_EQ(describe(end), c.expected) << callStateName(c.state) << ", ended by " << enderName(c.by);
    }
}

// Rounding has to come before the split into minutes and seconds: 5999.7 becomes 6000 seconds and
// reads 100:00, where splitting first could give 99:60. Minutes run on past 59 without an hours
// field. A declined call reads the same whatever its seconds, here 12.
TEST(CallRules, TheRecordReadsTheDurationToTheNearestSecond)
{
    // Takes the sentence from the same localized template the record uses, so the test holds in
    // any interface language and pins only the duration put into it.
    const auto cutOff = [](const char* duration) {
        return Platform::StringWithFormat(Platform::LocalizedString(QStringLiteral("_voip_record_cut_off")),
                                          QString::fromLatin1(duration));
    };
    const struct {
        CallEnding ending;
        double seconds;
        QString expected;
    } cases[] = {
        {CallEnding::Talked, 0, "00:00"},
        {CallEnding::Talked, 2.4, "00:02"},
        {CallEnding::Talked, 2.96, "00:03"},
        {CallEnding::Talked, 125, "02:05"},
        {CallEnding::Talked, 5999.7, "100:00"},
        {CallEnding::CutOff, 2.96, cutOff("00:03")},
        {CallEnding::Declined, 12, Platform::LocalizedString(QStringLiteral("_voip_record_declined"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callRecordText(c.ending, c.seconds), c.expected) << c.seconds;
}

// Identity decides only when both invitations are really out. While ours still waits for its
// session theirs is answered even if we are the lower, and once the sender has signalled for ours
// or answered it, ours is kept. A call of ours put on hold comes back only if its answer arrives
// before media flows.
TEST(CallRules, WhatACallCrossingOursDoes)
{
    using A = CrossedAction;
    // The capital B matters: by character code 'B' (66) sorts before 'a' (97), which would make
    // Boris the lower. In lower case anna is the lower, so her call is the one held rather than
    // given up.
    const QString anna = QStringLiteral("anna@zorq.test"), boris = QStringLiteral("Boris@zorq.test");
    const struct {
        const char* what;
        CrossingEvent event;
        CallState state;
        bool ourCallToSender;
        bool senderSignalledOurs;
        QString own, sender;
        CrossedAction expected;
    } cases[] = {
        {"both invitations cross, ours the lower", CrossingEvent::TheirInvitation, CallState::Inviting, true, false,
         anna, boris, A::AnswerTheirsHoldOurs},
        {"both invitations cross, ours the higher", CrossingEvent::TheirInvitation, CallState::Inviting, true, false,
         boris, anna, A::AnswerTheirs},
        {"identities compared in lower case", CrossingEvent::TheirInvitation, CallState::Inviting, true, false,
         QStringLiteral("ZOE@zorq.test"), anna, A::AnswerTheirs},
        {"ours still waits for its call session", CrossingEvent::TheirInvitation, CallState::RequestingSession, true,
         false, anna, boris, A::AnswerTheirs},
        {"their signalling for ours came first", CrossingEvent::TheirInvitation, CallState::Inviting, true, true, boris,
         anna, A::KeepOurs},
        {"they answered ours first", CrossingEvent::TheirInvitation, CallState::Connecting, true, false, anna, boris,
         A::KeepOurs},
        {"ours has media: busy", CrossingEvent::TheirInvitation, CallState::MediaFlowing, true, false, anna, boris,
         A::NotCrossed},
        {"not our call to them", CrossingEvent::TheirInvitation, CallState::Ringing, false, false, anna, boris,
         A::NotCrossed},
        {"they answer our held one before media", CrossingEvent::TheirAnswerToOurs, CallState::Connecting, true, false,
         anna, boris, A::RestoreOurs},
        {"they answer our held one after media", CrossingEvent::TheirAnswerToOurs, CallState::MediaLost, true, false,
         anna, boris, A::Ignore},
    };
    for (const auto& c : cases) {
        // Set by name because the two identities are both strings: swapped in a positional list
        // they would compile and turn round which one is the lower.
        CrossingFacts facts;
        facts.event = c.event;
        facts.state = c.state;
        facts.ourCallToSender = c.ourCallToSender;
        facts.senderSignalledOurs = c.senderSignalledOurs;
        facts.ownId = c.own;
        facts.senderId = c.sender;
        EXPECT_EQ(crossedActionOf(facts), c.expected) << c.what;
    }
}

// Follows an incoming call through its steps: wait while the engine is made, start held once it is
// there, release on the answer. A failed engine leaves a ringing call alone, but an answered or
// placed call goes on to Start all the same. When a crossing swaps calls, the action is to wait
// even though an engine is made, since that one belongs to the object being dropped.
TEST(CallRules, WhatTheCallObjectDoesWhileItsEngineIsMadeAndAsTheCallIsAnswered)
{
    using S = CallState;
    using G = CallEngine;
    using A = CallObjectAction;
    const struct {
        const char* what;
        // A held object sets both of the last two facts, as it is a call object not yet released.
        // It is released only when the user answers the ringing call; in the last row it is
        // dropped instead.
        CallObjectFacts facts;  // state, running, answersRinging, engine, callObject, heldObject
        bool dropFirst;
        CallObjectAction expected;
    } cases[] = {
        // Ringing here: held, gathering, once the voip object is there.
        {"rings, its engine being made", {S::Ringing, false, false, G::Making, false, false}, false, A::WaitForEngine},
        {"rings, its engine there", {S::Ringing, false, false, G::Made, false, false}, false, A::StartHeld},
        {"rings, no engine can be made", {S::Ringing, false, false, G::Failed, false, false}, false, A::Nothing},
        {"the engine comes once it was answered",
         {S::Connecting, false, false, G::Made, false, false},
         false,
         A::Nothing},
        {"the engine comes once it ended", {S::Idle, false, false, G::Made, false, false}, false, A::Nothing},
        // Answered here: the held one goes on, else one starts once the engine is there.
        {"answered, held one there", {S::Connecting, true, true, G::Made, true, true}, false, A::ReleaseHeld},
        {"answered while its engine is made",
         {S::Connecting, true, true, G::Making, false, false},
         false,
         A::WaitForEngine},
        {"answered, no engine can be made", {S::Connecting, true, true, G::Failed, false, false}, false, A::Start},
        // Placed here.
        {"invited, engine being made", {S::Inviting, true, false, G::Making, false, false}, false, A::WaitForEngine},
        {"invited, engine there", {S::Inviting, true, false, G::Made, false, false}, false, A::Start},
        {"invited, no engine can be made", {S::Inviting, true, false, G::Failed, false, false}, false, A::Start},
        // Swapped by a crossing: the object of the other invitation goes, a new engine is made.
        {"their call answered over ours", {S::Connecting, true, true, G::Made, true, false}, true, A::WaitForEngine},
        {"ours restored over theirs", {S::Connecting, true, false, G::Made, true, false}, true, A::WaitForEngine},
        {"a held one is no crossing's", {S::Connecting, true, false, G::Made, true, true}, true, A::WaitForEngine},
    };
    for (const auto& c : cases) {
        const CallObjectStep step = callObjectStepOf(c.facts);
        // Checked apart from the action, because waiting for an engine reads the same whether or
        // not an old object must go first.
        EXPECT_EQ(step.dropFirst, c.dropFirst) << c.what;
        EXPECT_EQ(step.action, c.expected) << c.what;
    }
}

TEST(CallRules, WhereThePeersTextsAndMediaCount)
{
    using S = CallState;
    const struct {
        CallState state;
        // Texts that come while the call is still being invited are not lost: the session keeps
        // them and passes them on, in order, once the peer accepts.
        bool takesTexts;
        // False for MediaFlowing, where a further report of media begins nothing new, and for
        // calls that are ringing here, idle or ended.
        bool mediaStarts;
        // True only after a loss, so the duration spans the gap: 11 seconds of talk, 3 of silence
        // and 26 more are recorded as 00:40, not 00:26.
        bool keepsStart;
    } cases[] = {
        {S::Idle, false, false, false},         {S::RequestingSession, false, true, false},
        {S::Inviting, false, true, false},      {S::Connecting, true, true, false},
        {S::Ringing, false, false, false},      {S::MediaFlowing, true, false, false},
        {S::MediaLost, true, true, true},       {S::EndedByPeer, false, false, false},
        {S::EndedLocally, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(takesPeerTexts(c.state), c.takesTexts) << callStateName(c.state);
        const MediaStart media = mediaStartOf(c.state);
        EXPECT_EQ(media.starts, c.mediaStarts) << callStateName(c.state);
        EXPECT_EQ(media.keepsStart, c.keepsStart) << callStateName(c.state);
    }
}

}  // namespace
