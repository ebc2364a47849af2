#pragma once
// The course of the one call, as the call session, its windows and the log
// see it. The numbers are the ones the state notification carries ("newState",
// "oldState") and the log shows; 5, 9 and 10 are never used.
#include <QVariant>

enum class CallState : int {
    // No call: a new one may be placed, an invitation rings.
    Idle = 0,
    // Placed here: waiting for the server's call session.
    RequestingSession = 1,
    // The invitation went out: the peer's phone rings.
    Inviting = 2,
    // Answered (by the peer or here): media connecting.
    Connecting = 3,
    // An invitation came: this side rings.
    Ringing = 4,
    // The peer's voice arrives.
    MediaFlowing = 6,
    // The peer declined or hung up; the teardown to Idle follows.
    EndedByPeer = 7,
    // Hung up here, or ended by the answer timer; the teardown to Idle follows.
    EndedLocally = 8,
    // The peer's voice stopped mid-call; the answer timer ends the call unless it returns.
    MediaLost = 11,
};

// The state a notification's number names.
inline CallState callStateOf(const QVariant& number)
{
    return static_cast<CallState>(number.toInt());
}

// No call is under way, so a new one may be placed.
inline bool isCallFree(CallState state)
{
    return state == CallState::Idle || state == CallState::EndedByPeer || state == CallState::EndedLocally;
}

// Ended, on either side, and not yet torn down.
inline bool isStoppedCallState(CallState state)
{
    return state == CallState::EndedByPeer || state == CallState::EndedLocally;
}

// A short name for the log: "ringing", "media flowing".
const char* callStateName(CallState state);
