#include "CoreLogic/MessageRules.h"

#include "CoreLogic/DataModel/MessageFlags.h"

namespace {

// Who a message the rules would store reaches: a known sender, or a stranger
// as the preferences allow.
ReceivedFate admittedFate(const ReceivedMessageFacts& facts)
{
    const uint32_t flags = facts.flags;
    const bool authRequest = flags & Zorq::kMessageFlagAuthRequest;
    if (authRequest && facts.senderListed && !facts.senderTemporary)
        return ReceivedFate::AnsweredWithAuthorization;
    if (facts.senderListed)
        return ReceivedFate::Stored;
    if ((flags & Zorq::kMessageFlagConference) && facts.conferenceChange)
        return ReceivedFate::DroppedStranger;
    if (flags & (Zorq::kMessageFlagSms | Zorq::kMessageFlagSmsReport))
        return ReceivedFate::DroppedStranger;
    if (facts.senderIgnored)
        return ReceivedFate::DroppedIgnored;
    // A stranger reaches the user only by asking for authorization, unless
    // the user accepts messages from people outside the list.
    return authRequest || facts.strangersAllowed ? ReceivedFate::Stored : ReceivedFate::DroppedStranger;
}

}  // namespace

ReceivedMessageRule receivedMessageRuleOf(const ReceivedMessageFacts& facts)
{
    const uint32_t flags = facts.flags;
    ReceivedMessageRule rule;
    const bool typing = flags & Zorq::kMessageFlagTyping;
    const bool receiptWanted = !(flags & Zorq::kMessageFlagNoReceipt);
    // A sender that does not decode names nobody the client could show,
    // answer or list; a typing notice holds nothing to keep.
    if (!facts.senderReadable && !typing) {
        rule.fate = receiptWanted ? ReceivedFate::LeftOnServer : ReceivedFate::Dropped;
        return rule;
    }
    rule.receipt = receiptWanted && !facts.senderIgnored;
    if (typing) {
        rule.fate = ReceivedFate::Typing;
        return rule;
    }
    // An offline message is known by its own id instead.
    rule.oncePerDigest = rule.receipt && !(flags & Zorq::kMessageFlagOffline);
    if (flags & Zorq::kMessageFlagDropAfterReceipt) {
        rule.fate = ReceivedFate::ReceiptOnly;
        return rule;
    }
    rule.wakeUp = flags & Zorq::kMessageFlagWakeUp;
    rule.fate = (flags & Zorq::kMessageFlagsDropLate) ? ReceivedFate::ReceiptOnly : admittedFate(facts);
    return rule;
}

MemberFate conferenceMemberFateOf(const ConferenceMemberFacts& facts)
{
    if (facts.own)
        return MemberFate::Own;
    if (facts.listed)
        return MemberFate::Listed;
    // Before the temporary contacts: ignoring somebody does not drop the
    // temporary contact an earlier conference made.
    if (facts.ignored)
        return MemberFate::Ignored;
    return facts.temporary ? MemberFate::Temporary : MemberFate::Added;
}

StoredMessageCount storedMessageCountOf(const StoredMessageFacts& facts)
{
    StoredMessageCount count;
    if (facts.incoming) {
        count.lastFlags = true;
        if (!facts.authRequest)
            count.unread = facts.blog ? UnreadSlot::Blog : UnreadSlot::Chat;
    }
    count.datesLastMessage = !facts.error && !facts.blog && !facts.system && !facts.internal;
    return count;
}
