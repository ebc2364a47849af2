/*
 * Checks a payload type table that starts with static entries, accepts or refuses registrations,
 * moves a codec that registers again under another number, and gives up dynamic entries but not
 * static ones. All cases share one table and run in order, so a verdict can depend on the rows
 * before it.
 */
#include "voip/engine/codecs/PayloadTypes.h"

#include <gtest/gtest.h>

using namespace webrtc;

namespace {

TEST(PayloadTypeTable, KeepsOneTypePerCodecOutsideTheRtcpRange)
{
    PayloadTypeTable table;
    ASSERT_NE(table.Find(0), nullptr);
    EXPECT_EQ(table.Find(0)->name, "PCMU");
    EXPECT_EQ(table.Find("pcma", 8000)->type, 8);

    const struct {
        PayloadType payload;
        bool accepted;
    } cases[] = {
        {{"telephone-event", 8000, 1, 101}, true},
        {{"telephone-event", 8000, 1, 101}, true},   // again, unchanged
        {{"telephone-event", 8000, 1, 72}, false},   // would read as RTCP SR
        {{"telephone-event", 8000, 1, 95}, false},
        {{"telephone-event", 8000, 1, 128}, false},
        {{"PCMA", 8000, 1, 0}, false},               // PCMU's static type
        {{"X-other", 8000, 1, 101}, false},          // taken
        {{"telephone-event", 8000, 1, 110}, true},   // moves
        {{"telephone-event", 16000, 1, 111}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.Register(c.payload), c.accepted) << c.payload.name << " " << int(c.payload.type);
    // The move to 110 freed 101, while the 16000 Hz entry at 111 is separate because the clock
    // rate is part of the key.
    EXPECT_EQ(table.Find(101), nullptr);
    EXPECT_EQ(table.Find("telephone-event", 8000)->type, 110);
    EXPECT_FALSE(table.Deregister(0));
    EXPECT_TRUE(table.Deregister(110));
    EXPECT_EQ(table.Find(110), nullptr);
}

}  // namespace
