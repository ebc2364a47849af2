// An account's rules for one message: what a delivered message becomes
// (acknowledged, stored, left on the server) and where a stored one counts.
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/MessageRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* fateName(ReceivedFate fate)
{
    switch (fate) {
    case ReceivedFate::Dropped: return "dropped";
    case ReceivedFate::LeftOnServer: return "left on the server";
    case ReceivedFate::Typing: return "typing";
    case ReceivedFate::ReceiptOnly: return "receipt only";
    case ReceivedFate::Stored: return "stored";
    }
    return "?";
}

// "stored, receipt, once": the fate, then what goes with it.
std::string describe(const ReceivedMessageRule& rule)
{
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
    std::string text = count.unread == UnreadSlot::Chat ? "chat" : count.unread == UnreadSlot::Blog ? "blog" : "-";
    if (count.lastFlags)
        text += ", last flags";
    if (count.datesLastMessage)
        text += ", dates";
    return text;
}

}  // namespace

TEST(MessageRulesTest, WhatADeliveredMessageBecomes)
{
    using namespace Zorq;
    constexpr uint32_t kDropLateA = 0x1000;
    constexpr uint32_t kDropLateB = 0x8000;
    struct Row {
        const char* what;
        ReceivedMessageFacts facts;
        const char* expected;
    };
    const Row rows[] = {
        {"a plain message", {0, true, false}, "stored, receipt, once"},
        {"no receipt wanted", {kMessageFlagNoReceipt, true, false}, "stored"},
        {"from an ignored sender", {0, true, true}, "stored"},
        {"made from an offline message", {kMessageFlagOffline, true, false}, "stored, receipt"},
        {"an unreadable sender", {0, false, false}, "left on the server"},
        {"an unreadable sender, no receipt wanted", {kMessageFlagNoReceipt, false, false}, "dropped"},
        {"an unreadable sender, dropped after the receipt", {kMessageFlagDropAfterReceipt, false, false},
         "left on the server"},
        {"typing", {kMessageFlagTyping, true, false}, "typing, receipt"},
        {"typing, an unreadable sender", {kMessageFlagTyping, false, false}, "typing, receipt"},
        {"typing, an ignored sender", {kMessageFlagTyping, true, true}, "typing"},
        {"dropped after the receipt", {kMessageFlagDropAfterReceipt, true, false}, "receipt only, receipt, once"},
        {"dropped after the receipt, a wake-up", {kMessageFlagDropAfterReceipt | kMessageFlagWakeUp, true, false},
         "receipt only, receipt, once"},
        {"a wake-up", {kMessageFlagWakeUp, true, false}, "stored, receipt, once, wake-up"},
        {"dropped late (first bit)", {kDropLateA, true, false}, "receipt only, receipt, once"},
        {"dropped late (second bit)", {kDropLateB, true, false}, "receipt only, receipt, once"},
        {"dropped late, a wake-up", {kDropLateA | kMessageFlagWakeUp, true, false},
         "receipt only, receipt, once, wake-up"},
        {"offline, ignored, dropped late", {kMessageFlagOffline | kDropLateB, true, true}, "receipt only"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(receivedMessageRuleOf(row.facts)), row.expected) << row.what;
}

TEST(MessageRulesTest, WhereAStoredMessageCounts)
{
    struct Row {
        const char* what;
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
