#include "CoreLogic/Calls/CallRules.h"

namespace {

bool hadMedia(CallState state)
{
    return state == CallState::MediaFlowing || state == CallState::MediaLost;
}

// What the call had become when it ended, whoever ended it.
CallEnding endingAt(CallState state)
{
    switch (state) {
    case CallState::MediaFlowing: return CallEnding::Talked;
    // Media lost when it ended: so it reads on both sides, whichever ended it.
    case CallState::MediaLost: return CallEnding::CutOff;
    case CallState::Connecting: return CallEnding::Failed;
    default: return CallEnding::NotAnswered;
    }
}

CallEnd byUser(const CallEndFacts& facts)
{
    CallEnd end;
    end.ends = true;
    end.hangUp = true;
    // Only a call that got as far as an answer counts.
    if (facts.hasCallObject && facts.state > CallState::Inviting) {
        end.stats = facts.state == CallState::MediaFlowing ? CallStats::Success : CallStats::Failure;
        end.cancelled = facts.answerTimerRunning;
    }
    switch (facts.state) {
    // The user gave up on a call still connecting: no failure of the connection.
    case CallState::Connecting: end.record = CallEnding::Cancelled; break;
    case CallState::Ringing: end.record = CallEnding::Declined; break;
    default: end.record = endingAt(facts.state);
    }
    return end;
}

CallEnd byPeer(const CallEndFacts& facts)
{
    CallEnd end;
    end.ends = true;
    end.state = CallState::EndedByPeer;
    if (facts.state > CallState::Inviting)
        end.stats = CallStats::Success;
    switch (facts.state) {
    // Declined while it rang there; given up while it rang here: missed.
    case CallState::Inviting: end.record = CallEnding::Declined; break;
    case CallState::Ringing: end.record = CallEnding::NotAnswered; break;
    default: end.record = endingAt(facts.state);
    }
    // Answered here and given up there before any media: the user waited for nothing.
    if (end.record == CallEnding::Failed)
        end.notice = CallNotice::Failed;
    return end;
}

// Ended here by what the call saw, not by the user: the peer hears the hang-up
// and the statistics count a failure.
CallEnd byWatch(const CallEndFacts& facts)
{
    const CallState s = facts.state;
    const bool placing = s == CallState::RequestingSession || s == CallState::Inviting;
    CallEnd end;
    switch (facts.by) {
    case CallEnder::AnswerTimer:
        // With media flowing the timer is off; a late one changes nothing.
        end.ends = s != CallState::MediaFlowing;
        end.record = hadMedia(s) ? CallEnding::CutOff : endingAt(s);
        end.notice = placing ? CallNotice::NoAnswer : CallNotice::None;
        break;
    case CallEnder::PeerOffline:
        end.ends = true;
        end.record = placing ? CallEnding::Offline : hadMedia(s) ? CallEnding::CutOff : endingAt(s);
        end.notice = placing ? CallNotice::Offline : CallNotice::None;
        break;
    case CallEnder::PeerSilent:
        end.ends = s == CallState::MediaLost;
        end.record = CallEnding::CutOff;
        break;
    default: break;
    }
    // An answered call that never had media failed; a call that rang here
    // unanswered is a missed call, whose record is its notice.
    if (s == CallState::Connecting)
        end.notice = CallNotice::Failed;
    end.hangUp = true;
    end.stats = facts.hasCallObject ? CallStats::Failure : CallStats::None;
    return end;
}

}  // namespace

CallEnd callEndOf(const CallEndFacts& facts)
{
    // No call, or one ending already.
    if (isCallFree(facts.state))
        return {};
    switch (facts.by) {
    case CallEnder::User: return byUser(facts);
    case CallEnder::Peer: return byPeer(facts);
    case CallEnder::QuitTold: {
        CallEnd end;
        end.ends = true;
        return end;
    }
    default: return byWatch(facts);
    }
}

CrossedAction crossedActionOf(const CrossingFacts& facts)
{
    if (facts.event == CrossingEvent::TheirAnswerToOurs)
        // Before media only: with media flowing they run the call we answered.
        return facts.state == CallState::Connecting ? CrossedAction::RestoreOurs : CrossedAction::Ignore;
    if (!facts.ourCallToSender)
        return CrossedAction::NotCrossed;
    switch (facts.state) {
    // They answered ours already: theirs crossed that answer.
    case CallState::Connecting: return CrossedAction::KeepOurs;
    case CallState::RequestingSession:
        // Before ours went out theirs is the only one.
        return CrossedAction::AnswerTheirs;
    case CallState::Inviting:
        if (facts.senderSignalledOurs)
            return CrossedAction::KeepOurs;
        // Nothing shows ours reached them (it may have been lost, or be on its
        // way): theirs is answered, since they may never see ours.
        return facts.ownId.toLower() < facts.senderId.toLower() ? CrossedAction::AnswerTheirsHoldOurs
                                                                : CrossedAction::AnswerTheirs;
    default: return CrossedAction::NotCrossed;
    }
}

CallObjectStep callObjectStepOf(const CallObjectFacts& facts)
{
    CallObjectStep step;
    if (!facts.running) {
        // Held only while the call rings, and only on a voip object that is there.
        if (facts.state != CallState::Ringing || facts.engine == CallEngine::Failed)
            return step;
        step.action = facts.engine == CallEngine::Made ? CallObjectAction::StartHeld : CallObjectAction::WaitForEngine;
        return step;
    }
    if (facts.answersRinging && facts.heldObject) {
        step.action = CallObjectAction::ReleaseHeld;
        return step;
    }
    // The peer drops a call object of another invitation by the same rules.
    step.dropFirst = facts.callObject;
    const bool engineThere = !step.dropFirst && facts.engine != CallEngine::Making;
    step.action = engineThere ? CallObjectAction::Start : CallObjectAction::WaitForEngine;
    return step;
}

bool takesPeerTexts(CallState state)
{
    return state == CallState::Connecting || state == CallState::MediaFlowing || state == CallState::MediaLost;
}

MediaStart mediaStartOf(CallState state)
{
    // A late report never brings an ended call back, nor answers a ringing one.
    if (isCallFree(state) || state == CallState::Ringing || state == CallState::MediaFlowing)
        return {};
    return {true, state == CallState::MediaLost};
}
