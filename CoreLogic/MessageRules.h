#pragma once
// An account's rules for one message as functions of what is known of it,
// without the list, the files or the client: whether a message the own
// service delivers is acknowledged, stored, answered, dropped or left on the
// server, which contact a conference member it names stands for, and where a
// stored message counts. The incoming path and the account ask them and do
// what they say.
#include <cstdint>

// What becomes of a message the own service delivers.
enum class ReceivedFate {
    Dropped,       // nothing kept, nothing acknowledged: no receipt was wanted
    LeftOnServer,  // not acknowledged: the server keeps it as it came and offers it again
    Typing,        // a typing notice: nothing stored
    ReceiptOnly,   // acknowledged, nothing stored
    Stored,        // stored, then acknowledged; a stranger's under a temporary contact
    // An authorization request from somebody the list holds (not as a
    // temporary contact): authorized at once, nothing stored.
    AnsweredWithAuthorization,
    DroppedIgnored,  // from a stranger the user ignores: nothing stored
    // From a stranger the user does not hear from: an SMS, a change of a
    // conference the list does not hold, a message while strangers are not
    // allowed (an authorization request always is).
    DroppedStranger,
};

struct ReceivedMessageFacts {
    uint32_t flags = 0;  // as the record carries them (MessageFlags.h)
    // The sender's address decodes: it names somebody the client could show and answer.
    bool senderReadable = true;
    bool senderIgnored = false;
    // The account knows the sender: an SMS contact for an SMS, else a contact
    // of the list (a temporary one too). Anybody else is a stranger.
    bool senderListed = true;
    bool senderTemporary = false;
    // The user hears from people outside the list (the preference).
    bool strangersAllowed = false;
    // A conference message that only reports a change (members, title):
    // neither a member's message nor an invitation.
    bool conferenceChange = false;
};

struct ReceivedMessageRule {
    ReceivedFate fate = ReceivedFate::Dropped;
    // Acknowledged once its group is stored. Ignored people learn nothing,
    // not even that the message arrived.
    bool receipt = false;
    // Known by its digest: a live message delivered again (its receipt was
    // lost) is acknowledged again and stored once.
    bool oncePerDigest = false;
    // A wake-up signal: the sender, when listed, is woken up.
    bool wakeUp = false;
};

ReceivedMessageRule receivedMessageRuleOf(const ReceivedMessageFacts& facts);

// Which contact a member a conference message names (its author, the
// inviter, a member who joined or was added or listed) stands for.
enum class MemberFate {
    Own,     // the user: the own contact
    Listed,  // the contact of the list
    // Somebody the user ignores: no contact, so that what the member wrote or
    // the invitation it sent is dropped; a member is still listed as one.
    Ignored,
    Temporary,  // the temporary conference contact the list already holds
    Added,      // a stranger: added as a temporary conference contact
};

struct ConferenceMemberFacts {
    bool own = false;  // the id is the account's own
    bool listed = false;
    bool ignored = false;
    bool temporary = false;  // the list holds a temporary conference contact of the id
};

MemberFate conferenceMemberFateOf(const ConferenceMemberFacts& facts);

// Where a stored message counts among the contact's unread ones.
enum class UnreadSlot { None, Chat, Blog };

struct StoredMessageFacts {
    bool incoming = false;
    bool authRequest = false;
    bool blog = false;
    bool error = false;
    bool system = false;
    bool internal = false;
};

struct StoredMessageCount {
    // The contact's last received flags become the message's.
    bool lastFlags = false;
    // One more there, never more than the history holds. An authorization
    // request counts apart, as it comes.
    UnreadSlot unread = UnreadSlot::None;
    // A dated message kept in the history dates the contact's last message.
    bool datesLastMessage = false;
};

StoredMessageCount storedMessageCountOf(const StoredMessageFacts& facts);
