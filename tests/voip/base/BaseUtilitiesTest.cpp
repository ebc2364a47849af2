/*
 * Checks three independent helpers: a byte buffer written and read back in network order, a random
 * string generator, and a signal whose slots may change while it is being emitted. The tests share
 * no state.
 */
#include "voip/base/ByteBuffer.h"
#include "voip/base/Random.h"
#include "voip/base/Signal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace talk_base;

namespace {

TEST(ByteBuffer, WritesNetworkOrderAndReadsBack)
{
    ByteBuffer out;
    out.WriteUInt8(0xAB);
    out.WriteUInt16(0x1234);
    out.WriteUInt32(0xDEADBEEF);
    out.WriteString("xy");
    // The explicit length 9 is 1 + 2 + 4 bytes of numbers plus the two letters, so the string goes
    // in with neither a length nor a terminator.
    EXPECT_EQ(std::string(out.Data(), out.Length()), std::string("\xAB\x12\x34\xDE\xAD\xBE\xEFxy", 9));

    ByteBuffer in(out.Data(), out.Length());
    uint8_t b = 0;
    uint16_t s = 0;
    uint32_t l = 0;
    std::string text;
    ASSERT_TRUE(in.ReadUInt8(&b) && in.ReadUInt16(&s) && in.ReadUInt32(&l));
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(l, 0xDEADBEEFu);
    // A short read fails and consumes nothing.
    EXPECT_FALSE(in.ReadUInt32(&l));
    // Two bytes are left, so asking for three must fail and leave both for the read that follows.
    EXPECT_FALSE(in.ReadString(&text, 3));
    EXPECT_FALSE(in.Consume(3));
    EXPECT_EQ(in.Length(), 2u);
    ASSERT_TRUE(in.ReadString(&text, 2));
    EXPECT_EQ(text, "xy");
    EXPECT_FALSE(in.ReadUInt8(&b));
}

TEST(Random, DrawsFromTheSixtyFourSymbols)
{
    const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string s = CreateRandomString(12);
        ASSERT_EQ(s.size(), 12u);
        EXPECT_EQ(s.find_first_not_of(allowed), std::string::npos) << s;
        seen.insert(s);
    }
    // Twelve draws from 64 symbols give 2^72 possible strings, so a repeat among fifty points to a
    // broken generator, not to chance.
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(CreateRandomString(0), "");
}

TEST(Signal, SlotsMayDisconnectDuringEmission)
{
    Signal<int> signal;
    std::vector<std::string> calls;
    int second = 0;
    const int first = signal.Connect([&](int v) {
        calls.push_back("first " + std::to_string(v));
        // The slot captures this variable by reference because the second slot's id is known only
        // after the next Connect.
        signal.Disconnect(second);
    });
    second = signal.Connect([&](int v) { calls.push_back("second " + std::to_string(v)); });
    signal.Connect([&](int v) { calls.push_back("third " + std::to_string(v)); });
    // The first slot removes the second before its turn, so the second never runs, while the third
    // is still reached in the same emission.
    signal(1);
    signal.Disconnect(first);
    signal(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "third 1", "third 2"}));
    signal.DisconnectAll();
    EXPECT_FALSE(signal.HasSlots());
}

}  // namespace
