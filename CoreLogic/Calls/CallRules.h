#pragma once
// The call's rules as functions of what the call saw, without threads,
// timers or the library: how a call ends (what the peer, the statistics, the
// chat and the user are told), what an invitation or answer that crosses our
// own call does, what becomes of the library's call object while its voip
// object is made and as the call is answered, and in which states the peer's
// texts and media count. The call session asks them and does what they say.
#include "CoreLogic/CallState.h"

#include <QString>

#include <optional>

// How a call ended, as its record reads.
enum class CallEnding {
    Talked,       // the duration
    CutOff,       // the duration, cut off: media was lost when it ended
    NotAnswered,  // placed and never answered; missed when it rang here
    Declined,     // declined by whoever it rang at
    Offline,      // placed to a contact known to be offline
    Failed,       // answered, and media never flowed
    Cancelled,    // hung up here while it was still connecting
};

// Why the user is told of an ending, beside its record.
enum class CallNotice { None, Offline, NoAnswer, Failed };

// Who or what ends the call.
enum class CallEnder {
    User,         // hung up, declined or cancelled here, or the application quits
    Peer,         // the peer hung up or declined
    AnswerTimer,  // no answer, no media after the answer, or media lost, for the answer timeout
    PeerOffline,  // the server shows the peer offline (or did when the call was placed)
    PeerSilent,   // media lost, and nothing from the peer for the silence bound
    // A quit that could not wait for the queue told the peer and the chat
    // already: only the teardown is left.
    QuitTold,
};

struct CallEndFacts {
    // Where the call stood: whether it rang, was answered, had media, and
    // whether that media was lost.
    CallState state = CallState::Idle;
    CallEnder by = CallEnder::User;
    // The library had a call object, so the call counts in the statistics.
    bool hasCallObject = false;
    // The answer timer ran: a call hung up here before media flowed (or after it was lost) was cancelled.
    bool answerTimerRunning = false;
};

enum class CallStats { None, Success, Failure };

struct CallEnd {
    // False: this does not end a call in its state, and nothing happens.
    bool ends = false;
    // Announced before the teardown.
    CallState state = CallState::EndedLocally;
    // The peer is told (an answer with status 0).
    bool hangUp = false;
    CallStats stats = CallStats::None;
    bool cancelled = false;
    // None: the record was left already.
    std::optional<CallEnding> record;
    CallNotice notice = CallNotice::None;
};

CallEnd callEndOf(const CallEndFacts& facts);

// What comes from the contact our own call goes to, crossing it.
enum class CrossingEvent {
    TheirInvitation,     // the contact invites us
    TheirAnswerToOurs,   // the contact answers our invitation that we held back after answering theirs
};

enum class CrossedAction {
    NotCrossed,  // no crossing: handled as any invitation (busy) or answer
    KeepOurs,    // their invitation goes unanswered: ours reached them and stands
    AnswerTheirs,  // ours goes without a word; theirs is answered
    // Theirs is answered, ours held: should they answer ours as well, the
    // call of the lower identity stands on both sides, and ours is the lower.
    AnswerTheirsHoldOurs,
    RestoreOurs,  // they answered our held invitation: ours stands again
    Ignore,       // their answer to our held invitation comes when the call runs on: dropped
};

struct CrossingFacts {
    CrossingEvent event = CrossingEvent::TheirInvitation;
    CallState state = CallState::Idle;
    // The current call is ours, placed from the account the event came to, to its sender.
    bool ourCallToSender = false;
    // The sender's signalling for our call came: it runs ours.
    bool senderSignalledOurs = false;
    QString ownId;
    QString senderId;
};

CrossedAction crossedActionOf(const CrossingFacts& facts);

// The voip object of the current call: being made (or not yet asked for),
// there, or failed (the call goes on, and the library calls do nothing).
enum class CallEngine { Making, Made, Failed };

struct CallObjectFacts {
    CallState state = CallState::Idle;
    // The call needs a call object that runs: placed here, answered here, or
    // swapped by a crossing. Else it is one held while the call rings here.
    bool running = false;
    // The answer here to the invitation that rang: a call object held while
    // it rang is this call's.
    bool answersRinging = false;
    CallEngine engine = CallEngine::Making;
    // The library has a call object, held or not; held while the call rang.
    bool callObject = false;
    bool heldObject = false;
};

enum class CallObjectAction {
    Nothing,        // none: the call no longer rings, or no voip object can be made for a held one
    WaitForEngine,  // asked for again once the voip object is there
    Start,
    StartHeld,    // gathering, silent to the peer, while the call rings here
    ReleaseHeld,  // the one held while the call rang goes on as the answered call's
};

struct CallObjectStep {
    // The call object there (of another invitation) goes first, without a
    // word to the peer; a voip object is made anew for the next.
    bool dropFirst = false;
    CallObjectAction action = CallObjectAction::Nothing;
};

// What becomes of the library's call object as the call asks for one, or as
// its voip object comes.
CallObjectStep callObjectStepOf(const CallObjectFacts& facts);

// The peer's signalling texts reach the library in these states (before
// them they wait for the answer; after a loss media may come back).
bool takesPeerTexts(CallState state);

// Media the library reports in `state`: whether it starts (or restarts) the
// call's media, and whether the call's start stays (media back after a loss).
struct MediaStart {
    bool starts = false;
    bool keepsStart = false;
};
MediaStart mediaStartOf(CallState state);
