/*
 * Pins down the value behaviour of Candidate: what an empty one holds, which fields make two of
 * them different, what a copy keeps and how a preference is parsed from text. Each table case
 * starts from a fresh object, so no change carries over into the next.
 */
#include "voip/transport/Candidate.h"

#include <gtest/gtest.h>

#include <functional>

using cricket::Candidate;
using talk_base::SocketAddress;

namespace {

// Every field is given a value, so changing any one of them, or losing it in a copy, can be
// noticed.
Candidate sample()
{
    return Candidate("audio_rtp", "udp", SocketAddress("10.0.0.1", 5000), 1.0f, "user", "pass",
                     "local", "eth0", 2);
}

TEST(Candidate, DefaultsAreEmpty)
{
    const Candidate c;
    EXPECT_EQ(c.name(), "");
    EXPECT_TRUE(c.address().IsEmpty());
    EXPECT_EQ(c.address().relayChannel(), -1);
    EXPECT_EQ(c.preference(), 0.0f);
    EXPECT_EQ(c.generation(), 0u);
}

TEST(Candidate, EquivalenceIgnoresOnlyPreferenceAndNetworkName)
{
    struct Case {
        const char* change;
        std::function<void(Candidate&)> apply;
        bool equivalent;
    } const cases[] = {
        {"nothing", [](Candidate&) {}, true},
        {"preference", [](Candidate& c) { c.set_preference(0.5f); }, true},
        {"network name", [](Candidate& c) { c.set_network_name("wlan0"); }, true},
        {"name", [](Candidate& c) { c.set_name("video_rtp"); }, false},
        {"protocol", [](Candidate& c) { c.set_protocol("tcp"); }, false},
        {"port", [](Candidate& c) { c.set_address(SocketAddress("10.0.0.1", 5001)); }, false},
        {"relay channel",
         [](Candidate& c) {
             // The channel lives inside the address, so the address is copied out, changed and set
             // back. It therefore counts for equivalence although host and port are unchanged.
             SocketAddress a = c.address();
             a.SetRelayChannel(3);
             c.set_address(a);
         },
         false},
        {"username", [](Candidate& c) { c.set_username("other"); }, false},
        {"password", [](Candidate& c) { c.set_password("other"); }, false},
        {"type", [](Candidate& c) { c.set_type("stun"); }, false},
        {"generation", [](Candidate& c) { c.set_generation(3); }, false},
    };
    for (const Case& c : cases) {
        Candidate changed = sample();
        c.apply(changed);
        EXPECT_EQ(sample().IsEquivalent(changed), c.equivalent) << c.change;
    }
}

TEST(Candidate, CopyKeepsTheRelayChannel)
{
    Candidate original = sample();
    SocketAddress a = original.address();
    a.SetRelayChannel(11);
    original.set_address(a);
    const Candidate copy = original;
    EXPECT_EQ(copy.address().relayChannel(), 11);
    EXPECT_TRUE(copy.IsEquivalent(original));
    // Compared on its own because IsEquivalent ignores the network name and would not notice its
    // loss.
    EXPECT_EQ(copy.network_name(), "eth0");
}

TEST(Candidate, ReadsPreferenceFromTextStart)
{
    struct Case {
        const char* text;
        float expected;
    } const cases[] = {
        {"0.9", 0.9f}, {"  0.5", 0.5f}, {"1.5abc", 1.5f}, {"-2", -2.0f}, {"1e-1", 0.1f},
        {"abc", 0.25f}, {"", 0.25f},  // no number: unchanged
    };
    for (const Case& c : cases) {
        Candidate candidate;
        // Starts from a value that no text in the table gives, so "unchanged" can be told from a
        // failed parse that stored 0. Trailing text does no harm: "1.5abc" gives 1.5.
        candidate.set_preference(0.25f);
        candidate.set_preference_str(c.text);
        EXPECT_FLOAT_EQ(candidate.preference(), c.expected) << c.text;
    }
}

}  // namespace
