// An account's rules for one message: what a delivered message becomes
// (acknowledged, stored, answered, dropped, left on the server), which
// contact a conference member stands for, and where a stored one counts.
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/MessageRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected strings of received messages start with these words, so rewording a fate means
// rewording its rows. With no default case the compiler can warn about an enumerator that has no
// name here; such a fate would read "?" and match no row.
const char* fateName(ReceivedFate fate)
{
    switch (fate) {
    case ReceivedFate::Dropped: return "dropped";
    case ReceivedFate::LeftOnServer: return "left on the server";
    case ReceivedFate::Typing: return "typing";
    case ReceivedFate::ReceiptOnly: return "receipt only";
    case ReceivedFate::Stored: return "stored";
    case ReceivedFate::AnsweredWithAuthorization:
        return "answered with an authorization";
    case ReceivedFate::DroppedIgnored:
        return "dropped: ignored";
    case ReceivedFate::DroppedStranger:
        return "dropped: stranger";
    }
    return "?";
}

// "stored, receipt, once": the fate, then what goes with it.
std::string describe(const ReceivedMessageRule& rule)
{
    // Parts are added in a fixed order and a false one leaves no trace, so an expected string also
    // states what must not happen: "stored" alone means no receipt, no once and no wake-up.
    std::string text = fateName(rule.fate);
    if (rule.receipt)
        text += ", receipt";
    if (rule.oncePerDigest)
        text += ", once";
    if (rule.wakeUp)
        text += ", wake-up";
    return text;
}

std::string describe(const StoredMessageCount& count)
{
    // The dash stands for no unread slot: a sent message, which only moves the last date, reads
    // "-, dates".
    std::string text = count.unread == UnreadSlot::Chat ? "chat" : count.unread == UnreadSlot::Blog ? "blog" : "-";
    if (count.lastFlags)
        text += ", last flags";
    if (count.datesLastMessage)
        text += ", dates";
    return text;
}

}  // namespace

// Rows combine conditions to fix which one wins. Typing comes before the sender's readability, so
// an unreadable sender still gives typing with a receipt. An unreadable sender beats dropping
// after the receipt. Dropping late beats the ignored fate, yet ignoring still withholds the
// receipt, which is why the last row is a bare "receipt only".
TEST(MessageRulesTest, WhatADeliveredMessageBecomes)
{
    using namespace Zorq;
    // This bit and the next lead to the same fate as kMessageFlagDropAfterReceipt but treat a
    // wake-up differently: 0x1000 together with kMessageFlagWakeUp keeps it, while
    // kMessageFlagDropAfterReceipt loses it.
    constexpr uint32_t kDropLateA = 0x1000;
    constexpr uint32_t kDropLateB = 0x8000;
    struct Row {
        const char* what;
        // Filled by position: the flags, false for an unreadable sender, then whether the sender
        // is ignored and, in one row, listed. A bool inserted among these members would shift the
        // meaning of the rows and still compile.
        ReceivedMessageFacts facts;
        const char* expected;
    };
    const Row rows[] = {
        {"a plain message", {0, true, false}, "stored, receipt, once"},
        {"no receipt wanted", {kMessageFlagNoReceipt, true, false}, "stored"},
        {"from a stranger the user ignores", {0, true, true, false}, "dropped: ignored"},
        {"made from an offline message", {kMessageFlagOffline, true, false}, "stored, receipt"},
        {"an unreadable sender", {0, false, false}, "left on the server"},
        {"an unreadable sender, no receipt wanted", {kMessageFlagNoReceipt, false, false}, "dropped"},
        {"an unreadable sender, dropped after the receipt",
         {kMessageFlagDropAfterReceipt, false, false},
         "left on the server"},
        {"typing", {kMessageFlagTyping, true, false}, "typing, receipt"},
        {"typing, an unreadable sender", {kMessageFlagTyping, false, false}, "typing, receipt"},
        {"typing, an ignored sender", {kMessageFlagTyping, true, true}, "typing"},
        {"dropped after the receipt", {kMessageFlagDropAfterReceipt, true, false}, "receipt only, receipt, once"},
        {"dropped after the receipt, a wake-up",
         {kMessageFlagDropAfterReceipt | kMessageFlagWakeUp, true, false},
         "receipt only, receipt, once"},
        {"a wake-up", {kMessageFlagWakeUp, true, false}, "stored, receipt, once, wake-up"},
        {"dropped late (first bit)", {kDropLateA, true, false}, "receipt only, receipt, once"},
        {"dropped late (second bit)", {kDropLateB, true, false}, "receipt only, receipt, once"},
        {"dropped late, a wake-up",
         {kDropLateA | kMessageFlagWakeUp, true, false},
         "receipt only, receipt, once, wake-up"},
        {"offline, ignored, dropped late", {kMessageFlagOffline | kDropLateB, true, true}, "receipt only"},
    };
    // describe() returns a std::string, so this compares text and not the addresses of two
    // literals.
    for (const Row& row : rows)
        EXPECT_EQ(describe(receivedMessageRuleOf(row.facts)), row.expected) << row.what;
}

// Who a message to be stored reaches: the known sender, or a stranger as the
// preference allows; an authorization request from a listed person is
// answered instead.
TEST(MessageRulesTest, WhoAMessageReaches)
{
    using namespace Zorq;
    // With strangers allowed, a conference missing from the list lets a member's message through,
    // but not a change of the conference itself.
    constexpr uint32_t kConference = kMessageFlagConference;
    struct Row {
        const char* what;
        // Rows name only what departs from the defaults: a readable, listed sender who is not
        // ignored, with strangers not allowed. Changing a default in the struct changes what these
        // rows test.
        ReceivedMessageFacts facts;
        const char* expected;
    };
    // Ignoring beats both the strangers preference and an authorization request. A stranger's
    // authorization request is otherwise stored even with strangers not allowed. SMS closes both
    // ways in: an unlisted number is dropped with strangers allowed, and a report is dropped even
    // as an authorization request. A dropped stranger still gets the receipt, unlike an ignored
    // one.
    const Row rows[] = {
        {"a stranger, strangers not allowed", {.senderListed = false}, "dropped: stranger, receipt, once"},
        {"a stranger, strangers allowed", {.senderListed = false, .strangersAllowed = true}, "stored, receipt, once"},
        {"a stranger the user ignores, strangers allowed",
         {.senderIgnored = true, .senderListed = false, .strangersAllowed = true},
         "dropped: ignored"},
        {"a stranger's authorization request",
         {.flags = kMessageFlagAuthRequest, .senderListed = false},
         "stored, receipt, once"},
        {"an ignored stranger's authorization request",
         {.flags = kMessageFlagAuthRequest, .senderIgnored = true, .senderListed = false},
         "dropped: ignored"},
        {"an authorization request from the list",
         {.flags = kMessageFlagAuthRequest},
         "answered with an authorization, receipt, once"},
        {"an authorization request from a temporary contact",
         {.flags = kMessageFlagAuthRequest, .senderTemporary = true},
         "stored, receipt, once"},
        {"an authorization request, no receipt wanted",
         {.flags = kMessageFlagAuthRequest | kMessageFlagNoReceipt},
         "answered with an authorization"},
        {"an SMS from a known number", {.flags = kMessageFlagSms}, "stored, receipt, once"},
        {"an SMS from an unknown number, strangers allowed",
         {.flags = kMessageFlagSms, .senderListed = false, .strangersAllowed = true},
         "dropped: stranger, receipt, once"},
        {"an SMS report from an unknown number, as an authorization request",
         {.flags = kMessageFlagSmsReport | kMessageFlagAuthRequest, .senderListed = false},
         "dropped: stranger, receipt, once"},
        {"a member's message in a conference the list does not hold",
         {.flags = kConference, .senderListed = false, .strangersAllowed = true},
         "stored, receipt, once"},
        {"a change of a conference the list does not hold",
         {.flags = kConference, .senderListed = false, .strangersAllowed = true, .conferenceChange = true},
         "dropped: stranger, receipt, once"},
        {"a change of a listed conference", {.flags = kConference, .conferenceChange = true}, "stored, receipt, once"},
        {"a wake-up from a stranger",
         {.flags = kMessageFlagWakeUp, .senderListed = false},
         "dropped: stranger, receipt, once, wake-up"},
        {"dropped late from a stranger: no admission asked",
         {.flags = 0x1000, .senderListed = false},
         "receipt only, receipt, once"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(receivedMessageRuleOf(row.facts)), row.expected) << row.what;
}

// Which contact a member a conference message names stands for: the
// lookups overlap (an id may be the user's own and listed, listed and
// ignored, ignored and left a temporary contact by an earlier conference).
TEST(MessageRulesTest, WhoAConferenceMemberIs)
{
    struct Row {
        const char* what;
        ConferenceMemberFacts facts;
        MemberFate expected;
    };
    // The order of precedence is own, listed, ignored, temporary, and Added when nothing holds. An
    // id both listed and ignored is therefore Listed, and one both ignored and temporary is
    // Ignored.
    const Row rows[] = {
        {"the user", {.own = true}, MemberFate::Own},
        {"the user, also listed and ignored", {.own = true, .listed = true, .ignored = true}, MemberFate::Own},
        {"a listed contact", {.listed = true}, MemberFate::Listed},
        {"a listed contact also ignored", {.listed = true, .ignored = true}, MemberFate::Listed},
        {"a listed contact with a temporary one too", {.listed = true, .temporary = true}, MemberFate::Listed},
        {"an ignored stranger", {.ignored = true}, MemberFate::Ignored},
        {"an ignored stranger an earlier conference made temporary",
         {.ignored = true, .temporary = true},
         MemberFate::Ignored},
        {"a stranger met in an earlier conference", {.temporary = true}, MemberFate::Temporary},
        {"a stranger", {}, MemberFate::Added},
    };
    for (const Row& row : rows)
        EXPECT_EQ(conferenceMemberFateOf(row.facts), row.expected) << row.what;
}

// The three answers are independent. Last flags follow incoming messages alone. An unread slot
// needs an incoming message that is not an authorization request, with micro-posts counted apart
// from chat. The last date moves for sent and received messages alike, but not for micro-posts,
// system lines, errors or internal entries.
TEST(MessageRulesTest, WhereAStoredMessageCounts)
{
    struct Row {
        const char* what;
        // Also filled by position, so swapping two bools in the struct would change what the rows
        // say without a compile error.
        StoredMessageFacts facts;
        const char* expected;
    };
    // incoming, authorization request, blog, error, system, internal
    const Row rows[] = {
        {"a received message", {true, false, false, false, false, false}, "chat, last flags, dates"},
        {"a received micro-post", {true, false, true, false, false, false}, "blog, last flags"},
        {"an authorization request", {true, true, false, false, false, false}, "-, last flags, dates"},
        {"a sent message", {false, false, false, false, false, false}, "-, dates"},
        {"a sent micro-post", {false, false, true, false, false, false}, "-"},
        {"a received system line", {true, false, false, false, true, false}, "chat, last flags"},
        {"a received error", {true, false, false, true, false, false}, "chat, last flags"},
        {"an internal entry", {false, false, false, false, false, true}, "-"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(storedMessageCountOf(row.facts)), row.expected) << row.what;
}
