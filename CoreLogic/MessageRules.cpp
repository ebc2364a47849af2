#include "CoreLogic/MessageRules.h"

#include "CoreLogic/DataModel/MessageFlags.h"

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
    rule.fate = (flags & Zorq::kMessageFlagsDropLate) ? ReceivedFate::ReceiptOnly : ReceivedFate::Stored;
    return rule;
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
