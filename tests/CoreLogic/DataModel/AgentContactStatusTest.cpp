/*
 * Tests the lookup of status entries by wire word, by zorqcode and by URI, first on a small list
 * made by hand and then on the catalogue that comes with the program. The hand-made list holds the
 * awkward cases: duplicate keys, empty URIs and a flag bit that is already in the code. The
 * catalogue test loads the real lists for both communication types and checks that the entries the
 * rest of the program relies on are there.
 */
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <gtest/gtest.h>

namespace {

using S = AgentContactStatus;

// Code and flag go in as separate keys, while a lookup takes them combined in a single word.
std::shared_ptr<S> entry(uint32_t code, uint32_t flag, int32_t zorqcode, const char* uri)
{
    return S::fromDictionary({{QStringLiteral("code"), code},
                              {QStringLiteral("flag"), flag},
                              {QStringLiteral("zorqcode"), zorqcode},
                              {QStringLiteral("title"), QStringLiteral("t")},
                              {QStringLiteral("uri"), QString::fromLatin1(uri)}});
}

TEST(AgentContactStatusTest, LooksUpByWordNumberAndUri)
{
    const AgentContactStatusList list{
        entry(1, 0, 1, "status_online"),  // 0
        entry(1, 0x80000000, 5, ""),      // 1
        entry(0x40000001, 0x40000000, 7, "x"),  // 2
        entry(0, 0, 0, ""),               // 3: another zorqcode 0
        entry(0, 0, 0, "offline"),        // 4: the offline entry is the last
    };
    // An entry matches when its code and flag joined by a bitwise or equal the word. Entry 1 gives
    // 0x80000000 | 1 = 0x80000001. Entry 2 has the flag bit in its code already, so the or leaves
    // 0x40000001, where a sum would give 0x80000001. Word 0 finds the first of the two zero
    // entries, index 3.
    const struct {
        uint32_t word;
        int index;  // -1: none
    } byCode[] = {{1, 0}, {0x80000001, 1}, {0x40000001, 2}, {2, -1}, {0, 3}};
    for (const auto& c : byCode)
        EXPECT_EQ(S::findByCode(list, c.word), c.index < 0 ? nullptr : list[c.index]) << std::hex << c.word;

    // Zorqcode 0 is special: it gives the last entry of the list, not the first match, which would
    // be index 3.
    EXPECT_EQ(S::findByZorqCode(list, 0), list[4]);
    EXPECT_EQ(S::findByZorqCode(list, 5), list[1]);
    EXPECT_EQ(S::findByZorqCode(list, 9), nullptr);
    // With no last entry to return, an empty list must give null.
    EXPECT_EQ(S::findByZorqCode({}, 0), nullptr);

    EXPECT_EQ(S::findByUri(list, QStringLiteral("status_online")), list[0]);
    // URIs are compared with regard to case, unlike contact ids.
    EXPECT_EQ(S::findByUri(list, QStringLiteral("STATUS_ONLINE")), nullptr);
    EXPECT_EQ(S::findByUri(list, QStringLiteral("")), nullptr);  // even though entries have an empty URI
}

TEST(AgentContactStatusTest, EntriesFromTheCatalogue)
{
    const auto online = S::fromDictionary({{QStringLiteral("code"), 1},
                                           {QStringLiteral("zorqcode"), 1},
                                           {QStringLiteral("title"), QStringLiteral("Online")}});
    EXPECT_EQ(online->description(), QStringLiteral("Online, code 1, zorqcode 1"));
    // A missing flag reads as 0.
    EXPECT_EQ(online->flag(), 0u);

    const auto ext = S::extendedFromDictionary({{QStringLiteral("title"), QStringLiteral("Dreaming")},
                                                {QStringLiteral("uri"), QStringLiteral("status_27")},
                                                {QStringLiteral("code"), 5},
                                                {QStringLiteral("image"), QStringLiteral("status_27")}});
    // An extended entry gets zorqcode 6 whatever the dictionary says, and the code 5 given above
    // is ignored. Having no code of its own to show, it also has no description.
    EXPECT_EQ(ext->zorqcode(), 6);
    EXPECT_EQ(ext->code(), 0u);
    EXPECT_TRUE(ext->description().isNull());

    const auto copy = ext->copy();
    // The copy is a new object with equal texts, so the two can be changed separately.
    EXPECT_NE(copy, ext);
    EXPECT_EQ(copy->uri(), ext->uri());
    EXPECT_EQ(copy->title(), ext->title());
}

// The catalogue shipped in Resources/ agrees with what the protocol clients
// look up: own-protocol wire words, zorqcodes and URIs, and OSCAR status words.
TEST(AgentContactStatusTest, ShippedCatalogue)
{
    const AgentContactStatusList* own = S::statusListForQeb();
    const AgentContactStatusList* oscar = S::statusListForOscar();
    ASSERT_TRUE(own && oscar);
    ASSERT_FALSE(own->isEmpty());
    ASSERT_FALSE(oscar->isEmpty());
    EXPECT_EQ(S::statusListForCommunicationType(0), own);  // loaded once, the same list after
    EXPECT_EQ(S::statusListForCommunicationType(2), nullptr);

    // Word 0x80000001 is code 1 with the flag 0x80000000. In the last row word 1 gives zorqcode 2,
    // the OSCAR answer; the own list would give 1.
    const struct {
        int type;
        uint32_t word;
        int32_t zorqcode;
    } byWord[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 4, 3}, {0, 0x80000001, 5}, {0, 0, 0},
        {1, 0x0000, 1}, {1, 0x0001, 2}, {1, 0x0013, 3}, {1, 0x0100, 5},
        {2, 0x0001, 2},  // any type but 0 searches the OSCAR list
    };
    for (const auto& c : byWord) {
        const auto s = S::standardStatusForCode(c.word, c.type);
        // Stops the test on a missing entry, because the next line dereferences it.
        ASSERT_TRUE(s) << c.type << " " << c.word;
        EXPECT_EQ(s->zorqcode(), c.zorqcode) << c.type << " " << c.word;
    }
    for (int type : {0, 1}) {
        const AgentContactStatusList& list = *S::statusListForCommunicationType(type);
        // Holds only while the offline entry stands last in each catalogue list, so new entries
        // must go before it.
        EXPECT_EQ(S::standardStatusForZorqCode(0, type), list.constLast());
        EXPECT_EQ(list.constLast()->zorqcode(), 0);
        for (int32_t z : {1, 2, 3, 5})
            EXPECT_EQ(S::standardStatusForZorqCode(z, type)->zorqcode(), z) << type;
        for (const auto& s : list) {
            EXPECT_FALSE(s->title().isEmpty());
            EXPECT_FALSE(s->image().isEmpty());
        }
    }
    // Unlike the lookup by word, a lookup by zorqcode with an unknown type finds nothing.
    EXPECT_EQ(S::standardStatusForZorqCode(1, 2), nullptr);
    EXPECT_EQ(S::standardStatusForUri(QStringLiteral("status_online"), 0)->zorqcode(), 1);
    EXPECT_EQ(S::standardStatusForUri(QStringLiteral("status_dnd"), 0)->zorqcode(), 3);
    // The same URI is known to type 0 only.
    EXPECT_EQ(S::standardStatusForUri(QStringLiteral("status_online"), 1), nullptr);
    EXPECT_EQ(S::standardStatusForUri(QString(), 0), nullptr);
    // The unknown-word fallback of the accounts needs an entry flagged 0x80000000.
    EXPECT_TRUE(std::any_of(own->begin(), own->end(), [](const auto& s) { return s->flag() == 0x80000000u; }));

    // OSCAR announces statuses that carry a URI as word 0 plus the URI, so its
    // standard statuses have none.
    for (const auto& s : *oscar)
        EXPECT_TRUE(s->uri().isEmpty()) << s->title().toStdString();

    // Extended statuses: the default custom statuses of both protocols and
    // the mobile status must be known.
    const AgentContactStatusList ownExt = S::loadList(QStringLiteral("extStatusList"), 0, true);
    const AgentContactStatusList oscarExt = S::loadList(QStringLiteral("extStatusList"), 1, true);
    for (const char* uri : {"status_27", "status_22", "status_17", "status_21", "status_14", "status_mobile"})
        EXPECT_TRUE(S::findByUri(ownExt, QString::fromLatin1(uri))) << uri;
    for (const char* uri : {"0pexamood22", "0pexamood64", "pexamood202", "0pexamood9", "0pexamood50"})
        EXPECT_TRUE(S::findByUri(oscarExt, QString::fromLatin1(uri))) << uri;
    // Extended entries of both protocols are checked against the own standard list: a URI found in
    // both would make a lookup by URI ambiguous.
    for (const auto& s : ownExt + oscarExt) {
        EXPECT_EQ(s->zorqcode(), 6);
        EXPECT_FALSE(s->title().isEmpty());
        EXPECT_TRUE(S::findByUri(*own, s->uri()) == nullptr);
    }
    // Here the image name differs from the URI, so one cannot stand in for the other.
    EXPECT_EQ(S::findByUri(ownExt, QStringLiteral("status_mobile"))->image(), QStringLiteral("status_vesk_mobile"));
}

}  // namespace
