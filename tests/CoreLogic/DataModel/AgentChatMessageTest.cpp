/*
 * Checks what a chat message needs in order to load, how its stored form keeps direction, when it
 * groups with another, what a copy carries and how rich text and a colour are packed into a
 * compressed blob. Many message tests build their input with the Chat fixture and pass the self
 * contact to the call under test, since direction is relative to it. Stored data leaves through
 * toDictionary and returns through fromDictionary, while rich text enters through setRtfData or as
 * a raw blob and leaves through the decoding readers. Python scripts read the stored dictionary
 * and both read and write the blob, so a mistake made alike by the C++ writer and reader still
 * shows. The last test drives the inflating code on its own, with its size cap.
 */
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/GZip.h"

#include "DataModelTestSupport.h"

#include "Platform/PlistValue.h"

#include <gtest/gtest.h>

namespace {

using Zorq::AgentChatMessage;
using Zorq::AgentContact;
using dmtest::contact;
using dmtest::utc;

const Platform::Date kTime = utc(2024, 3, 1, 12);

// Three contacts of one account, and a factory for messages between them. The defaults give a
// plain message that can be stored and loaded again, so a test changes just the property it is
// about. Messages are built from these contacts, so keep the fixture alive as long as they are in
// use.
struct Chat {
    Chat()
    {
        // Loading stamps the self's account on the contact it restores, so the peers carry the
        // same account id as the self.
        self->setAccountId(QStringLiteral("1_0"));
        peer->setAccountId(QStringLiteral("1_0"));
        other->setAccountId(QStringLiteral("1_0"));
    }
    // A message by `from` to `to` at kTime + offset.
    std::unique_ptr<AgentChatMessage> message(const AgentContact& from, const AgentContact& to, double offset = 0,
                                              uint32_t flags = 0) const
    {
        auto m = std::make_unique<AgentChatMessage>();
        m->setContact(&from);
        // The recipient is a new copy, so the message's list holds its own object and the
        // fixture's contact is left alone.
        m->contacts().add(new AgentContact(to));
        m->setTime(kTime.addingTimeInterval(offset));
        m->setText(QStringLiteral("hello"));
        m->setFlags(flags);
        return m;
    }
    std::unique_ptr<AgentContact> self = contact(QStringLiteral("me@zorq.zu"));
    std::unique_ptr<AgentContact> peer = contact(QStringLiteral("peer@zorq.zu"), QStringLiteral("1"), QStringLiteral("2"));
    std::unique_ptr<AgentContact> other = contact(QStringLiteral("other@zorq.zu"), QStringLiteral("1"), QStringLiteral("3"));
};

// A time is needed in each case, even for a wake-up or a call. Text is needed too, unless the
// wake-up flag 0x4000 is set or the message is a call record. An SMS must also have a phone that
// is not empty.
TEST(AgentChatMessageTest, LoadingNeedsTimeTextAndSmsPhone)
{
    const Platform::PlistValue time = Platform::PlistValue::date(kTime.timeIntervalSinceReferenceDate());
    // The "ic" key must be true to excuse missing text; its mere presence with false does not,
    // which the sixth case pins down.
    const struct {
        const char* what;
        Platform::PlistDictionary d;
        bool loads;
    } cases[] = {
        {"plain", {{"d", time}, {"t", "hi"}}, true},
        {"no time", {{"t", "hi"}}, false},
        {"empty text", {{"d", time}, {"t", ""}}, false},
        {"wake-up without text", {{"d", time}, {"g", 0x4000u}}, true},
        {"missed call without text", {{"d", time}, {"ic", true}, {"cf", 1u}}, true},
        {"not a call record, without text", {{"d", time}, {"ic", false}}, false},
        {"sms without phone", {{"d", time}, {"t", "hi"}, {"s", 1}}, false},
        {"sms with empty phone", {{"d", time}, {"t", "hi"}, {"s", 1}, {"p", ""}}, false},
        {"sms", {{"d", time}, {"t", "hi"}, {"s", 1}, {"p", "79161234567"}}, true},
    };
    for (const auto& c : cases) {
        AgentChatMessage m;
        EXPECT_EQ(m.fromDictionary(c.d, nullptr), c.loads) << c.what;
    }
    // A missed call as the call session stores it comes back as it went.
    AgentChatMessage missed;
    // No text is set here, so the reload below succeeds just because the call record mark survives
    // the dictionary.
    missed.setTime(kTime);
    missed.setIsCallRecord(true);
    missed.setCallMissed(true);
    AgentChatMessage loaded;
    ASSERT_TRUE(loaded.fromDictionary(missed.toDictionary(nullptr), nullptr));
    EXPECT_TRUE(loaded.isCallRecord());
    EXPECT_TRUE(loaded.callFlags() & Zorq::kCallFlagMissed);
    EXPECT_TRUE(loaded.text().isEmpty());
}

// The dictionary names one end of the conversation: the recipient under "c" for an outgoing
// message, the sender under "n" for an incoming one. The other end is filled in from the self
// contact given to fromDictionary, so saving and loading must use the same self.
TEST(AgentChatMessageTest, StoredFormKeepsDirection)
{
    const Chat chat;
    const auto outgoing = chat.message(*chat.self, *chat.peer);
    ASSERT_TRUE(outgoing->isOutgoing(chat.self.get()));
    const Platform::PlistDictionary out = outgoing->toDictionary(chat.self.get());
    // Comparing lists checks the order of the keys as well as their presence, so moving a write in
    // toDictionary breaks this.
    EXPECT_EQ(out.keys(), (QList<QString>{"s", "g", "c", "d", "t"}));
    AgentChatMessage loadedOut;
    ASSERT_TRUE(loadedOut.fromDictionary(out, chat.self.get()));
    ASSERT_NE(loadedOut.contact(), nullptr);
    EXPECT_TRUE(loadedOut.contact()->isSameContact(*chat.self));
    ASSERT_EQ(loadedOut.contacts().count(), 1);
    EXPECT_TRUE(loadedOut.contacts().at(0)->isSameContact(*chat.peer));  // stamped with the self's account

    const auto incoming = chat.message(*chat.peer, *chat.self);
    const Platform::PlistDictionary in = incoming->toDictionary(chat.self.get());
    EXPECT_EQ(in.keys(), (QList<QString>{"s", "g", "n", "d", "t"}));
    AgentChatMessage loadedIn;
    ASSERT_TRUE(loadedIn.fromDictionary(in, chat.self.get()));
    EXPECT_TRUE(loadedIn.contact()->isSameContact(*chat.peer));
    ASSERT_EQ(loadedIn.contacts().count(), 1);
    EXPECT_TRUE(loadedIn.contacts().at(0)->isSameContact(*chat.self));

    // A conference message by someone else restores its member; a system
    // message without one gets none.
    auto conference = chat.message(*chat.peer, *chat.self, 0, Zorq::kMessageFlagConference);
    // The member is the actual writer within the conference and differs here from the sender, so
    // restoring the sender by mistake would be noticed.
    conference->setConferenceMember(chat.other.get());
    AgentChatMessage loadedConference;
    ASSERT_TRUE(loadedConference.fromDictionary(conference->toDictionary(chat.self.get()), chat.self.get()));
    EXPECT_TRUE(loadedConference.conferenceMember()->isSameContact(*chat.other));
    // The same target object is loaded again from here on, so each load must replace the member
    // left by the previous one: first the other contact, then the self, then none.
    Platform::PlistDictionary noMember = conference->toDictionary(chat.self.get());
    noMember.remove(QStringLiteral("ms"));
    ASSERT_TRUE(loadedConference.fromDictionary(noMember, chat.self.get()));
    // With "ms" gone and no system flag, loading falls back to the self contact as the writer,
    // even though the message itself comes from the peer.
    EXPECT_TRUE(loadedConference.conferenceMember()->isSameContact(*chat.self));
    // Inserting under an existing key replaces the flags, so this is the same dictionary with the
    // system bit added.
    noMember.insert(QStringLiteral("g"), Zorq::kMessageFlagConference | Zorq::kMessageFlagSystem);
    ASSERT_TRUE(loadedConference.fromDictionary(noMember, chat.self.get()));
    EXPECT_EQ(loadedConference.conferenceMember(), nullptr);
}

// Sets every optional part in one message so that a single dictionary shows the full key order,
// and lets Python check the value types that a C++ round trip could hide.
TEST(AgentChatMessageTest, StoredFormReadByPython)
{
    const Chat chat;
    auto m = chat.message(*chat.peer, *chat.self);
    m->setId(QStringLiteral("1a"));
    m->setIsSms(true);
    m->setSmsPhone(QStringLiteral("79161234567"));
    // The top bit is set, so the number would turn negative if it were stored as a signed 32-bit
    // value; Python compares it with the positive one.
    m->setFlags(0x80000010);
    m->setIsError(true);
    m->setIsBlog(true);
    m->setIsCallRecord(true);
    m->setCallMissed(true);
    m->setCallOutgoing(true);
    // Missed is bit 1 and outgoing is bit 2, so the flags go 1, 3 and then 2. Clearing one must
    // leave the other, and the script expects "cf" to be 2.
    m->setCallMissed(false);
    m->setRtfData(QByteArrayLiteral("{\\rtf1 hi}"), std::nullopt);
    // The type check on "s" is needed because True == 1 in Python, so a boolean would pass the
    // comparison alone. The date is compared with a datetime without a zone, which holds the UTC
    // time of kTime.
    EXPECT_EQ(dmtest::checkWithPython(m->toDictionary(chat.self.get()), QStringLiteral(R"(
assert list(data) == ["i", "s", "p", "g", "n", "d", "t", "e", "b", "r", "ic", "cf"], list(data)
assert data["s"] == 1 and type(data["s"]) is int
assert data["g"] == 0x80000010 and data["cf"] == 2
assert data["d"] == datetime.datetime(2024, 3, 1, 12), data["d"]
assert data["e"] is True and data["b"] is True and data["ic"] is True
assert isinstance(data["r"], bytes) and data["n"]["e"] == "peer@zorq.zu"
)")),
              "ok");
}

// Internal is decided by the top byte of the flags: 0xFFFFFF sets all the lower 24 bits and is
// still not internal. That row is not outgoing either, since it includes the 0x8 bit of an
// authorization request.
TEST(AgentChatMessageTest, FlagsAndDirection)
{
    const Chat chat;
    const struct {
        uint32_t flags;
        bool internal;
        bool outgoing;  // written by the self contact
    } cases[] = {
        {0, false, true},
        {0x40, false, true},
        {0x4000, false, true},
        {0x8, false, false},  // an authorization request is never outgoing
        {0x400000, false, true},
        {0xFFFFFF, false, false},
        {0x01000000, true, true},
        {0x80000000, true, true},
    };
    for (const auto& c : cases) {
        const auto m = chat.message(*chat.self, *chat.peer, 0, c.flags);
        EXPECT_EQ(m->isInternal(), c.internal) << std::hex << c.flags;
        EXPECT_EQ(m->isOutgoing(chat.self.get()), c.outgoing) << std::hex << c.flags;
    }
    // Without a self contact there is nothing to compare the sender with, so the answer is false
    // and not a crash.
    EXPECT_FALSE(chat.message(*chat.self, *chat.peer)->isOutgoing(nullptr));
    EXPECT_FALSE(chat.message(*chat.peer, *chat.self)->isOutgoing(chat.self.get()));
}

// Two messages group when sender and direction match, neither is of a special kind and the newer
// one is at most 60 seconds later. Each row changes one of these against the same first message.
TEST(AgentChatMessageTest, Grouping)
{
    const Chat chat;
    const auto first = chat.message(*chat.peer, *chat.self);
    // The limit includes 60 and works one way: 60 s groups, 60.5 s does not, yet a message 600 s
    // earlier does, because its difference is negative.
    const struct {
        const char* what;
        std::unique_ptr<AgentChatMessage> newer;
        bool groups;
    } cases[] = {
        {"60 s later", chat.message(*chat.peer, *chat.self, 60), true},
        {"60.5 s later", chat.message(*chat.peer, *chat.self, 60.5), false},
        {"earlier", chat.message(*chat.peer, *chat.self, -600), true},
        {"other sender", chat.message(*chat.other, *chat.self, 1), false},
        {"other direction", chat.message(*chat.self, *chat.peer, 1), false},
        {"system", chat.message(*chat.peer, *chat.self, 1, 0x40), false},
        {"internal", chat.message(*chat.peer, *chat.self, 1, 0x01000000), false},
        {"file", chat.message(*chat.peer, *chat.self, 1, 0x800000), false},
        {"wake-up", chat.message(*chat.peer, *chat.self, 1, 0x4000), false},
        {"auth request", chat.message(*chat.peer, *chat.self, 1, 0x8), false},
    };
    // The rows own their messages through unique_ptr and cannot be copied, so the loop has to take
    // them by reference.
    for (const auto& c : cases)
        EXPECT_EQ(first->canGroupWith(c.newer.get(), chat.self.get()), c.groups) << c.what;

    auto sms = chat.message(*chat.peer, *chat.self, 1);
    sms->setIsSms(true);
    EXPECT_FALSE(first->canGroupWith(sms.get(), chat.self.get()));
    EXPECT_FALSE(first->canGroupWith(nullptr, chat.self.get()));
    auto untimed = chat.message(*chat.peer, *chat.self, 1);
    // The time is an optional value, and a message without one cannot be placed within the 60
    // seconds, so it stays alone.
    untimed->setTime(std::nullopt);
    EXPECT_FALSE(first->canGroupWith(untimed.get(), chat.self.get()));

    // In a conference the writers must agree too.
    const uint32_t conf = Zorq::kMessageFlagConference;
    // Sender, direction and time agree in this pair, so the conference member alone decides the
    // three results below.
    auto a = chat.message(*chat.peer, *chat.self, 0, conf);
    auto b = chat.message(*chat.peer, *chat.self, 1, conf);
    a->setConferenceMember(chat.other.get());
    b->setConferenceMember(chat.other.get());
    EXPECT_TRUE(a->canGroupWith(b.get(), chat.self.get()));
    b->setConferenceMember(chat.self.get());
    EXPECT_FALSE(a->canGroupWith(b.get(), chat.self.get()));
    b->setConferenceMember(nullptr);  // incoming without a member: nobody
    EXPECT_FALSE(a->canGroupWith(b.get(), chat.self.get()));
}

// A copy takes the content, contacts, children and archive offset, but starts without conference
// member, call data and parent. Code that copies a message and needs those has to set them again.
TEST(AgentChatMessageTest, CopiesLeaveOutMemberCallAndParent)
{
    const Chat chat;
    auto m = chat.message(*chat.peer, *chat.self, 0, Zorq::kMessageFlagConference);
    m->setConferenceMember(chat.other.get());
    m->setIsCallRecord(true);
    m->setCallFlags(3);
    m->setArchiveOffset(42);
    m->addChildMessage(chat.message(*chat.peer, *chat.self, 1).release());
    auto parent = std::make_unique<AgentChatMessage>();
    // The raw pointer is taken before release() hands the message to the parent; m is null after
    // that, so held is the way to reach the original.
    AgentChatMessage* held = m.get();
    parent->addChildMessage(m.release());

    AgentChatMessage copy(*held);
    EXPECT_EQ(copy.conferenceMember(), nullptr);
    EXPECT_FALSE(copy.isCallRecord());
    EXPECT_EQ(copy.callFlags(), 0);
    EXPECT_EQ(copy.parentMessage(), nullptr);
    EXPECT_EQ(copy.archiveOffset(), 42u);
    ASSERT_EQ(copy.childMessages().count(), 1);
    // Children are copied along and must point to the new message. A child still pointing to the
    // original would dangle once that is destroyed.
    EXPECT_EQ(copy.childMessages().at(0)->parentMessage(), &copy);
    // Different addresses prove a deep copy of the contacts, and the lookup below shows that id
    // and account came with them.
    EXPECT_NE(copy.contacts().at(0), held->contacts().at(0));
    EXPECT_EQ(copy.contacts().indexOfId(QStringLiteral("me@zorq.zu"), QStringLiteral("1_0")), 0);

    AgentChatMessage fresh;
    // An unset offset is all ones and not zero, so zero remains usable as a real offset.
    EXPECT_EQ(fresh.archiveOffset(), ~uint64_t(0));
}

// Three messages lie at 0, 100 and 200 seconds, with a child at 101 under the second. The id
// lookup and the total count take the child in, while the lookup by time does not.
TEST(AgentChatMessageTest, HistoryLookups)
{
    const Chat chat;
    Zorq::AgentChatMessagesList history;
    for (int i = 0; i < 3; ++i) {
        auto m = chat.message(*chat.peer, *chat.self, i * 100);
        // The number becomes lowercase hex text: 0xA0 + 2 gives "a2", which is why the search for
        // "A2" fails.
        m->setIdFromNumber(0xA0 + i);
        history.append(m.release());
    }
    auto child = chat.message(*chat.peer, *chat.self, 101);
    child->setId(QStringLiteral("c1"));
    history.at(1)->addChildMessage(child.release());

    EXPECT_EQ(history.at(2)->id(), QStringLiteral("a2"));
    // A child's id yields the index of its top-level parent, 1 here, and not a position of its
    // own.
    EXPECT_EQ(history.indexOfId(QStringLiteral("c1")), 1);
    EXPECT_EQ(history.indexOfId(QStringLiteral("A2")), -1);  // exact
    EXPECT_EQ(history.indexOfId(QString()), -1);
    // Three top-level messages plus one child make 4.
    EXPECT_EQ(history.totalCount(), 4);
    EXPECT_EQ(history.findByTime(kTime.addingTimeInterval(200)), history.at(2));
    // The time has to match exactly; one millisecond off finds nothing.
    EXPECT_EQ(history.findByTime(kTime.addingTimeInterval(200.001)), nullptr);
    EXPECT_EQ(history.findByTime(kTime.addingTimeInterval(101)), nullptr);  // children are not searched
    EXPECT_EQ(history.findByTime(std::nullopt), nullptr);
}

// ---- packed rich text ----

TEST(PackedRichTextTest, ColourAndRtfRoundTrip)
{
    AgentChatMessage m;
    m.setRtfData(QByteArrayLiteral("{\\rtf1 a}"), std::nullopt);
    ASSERT_TRUE(m.textColor().has_value());
    EXPECT_EQ(*m.textColor(), Color::calibratedRgb(0, 0, 0, 1));  // no colour packs as black

    m.setRtfData(QByteArrayLiteral("{\\rtf1 a}"), Color::calibratedRgb(1.0, 0.5, 0.0));
    // The green part is 0.5 * 255 = 127.5, cut to 127 when packed. Comparing with 0.5 would fail.
    EXPECT_EQ(*m.textColor(), Color::calibratedRgb(1.0, 127 / 255.0, 0.0, 1));
    EXPECT_EQ(m.decodeTextAttributes(), QByteArrayLiteral("{\\rtf1 a}"));

    // Empty RTF drops the blob as a whole, so the colour given with it is lost too, and every
    // reader below reports nothing.
    m.setRtfData(QByteArray(), Color::calibratedRgb(1, 1, 1));
    EXPECT_TRUE(m.textAttributesData().isNull());
    EXPECT_FALSE(m.decodeTextAttributes().has_value());
    EXPECT_FALSE(m.textColor().has_value());
    EXPECT_TRUE(m.rtfDataForReading().isNull());
}

// A blob is inflated once; whatever replaces it, here or in a copy, reads anew.
TEST(PackedRichTextTest, ReadsFollowTheBlobAcrossCopies)
{
    AgentChatMessage m;
    m.setRtfData(QByteArrayLiteral("{\\rtf1 one}"), Color::calibratedRgb(1, 0, 0));
    // Decoding before the copy matters: the message has already inflated its blob once, so a stale
    // result would show up after the replacement below.
    ASSERT_EQ(m.decodeTextAttributes(), QByteArrayLiteral("{\\rtf1 one}"));
    const AgentChatMessage copy(m);

    // The new blob cannot be inflated. Both readers must fail on it and not return the earlier
    // text or colour, while the copy keeps its own.
    m.setTextAttributesData(QByteArrayLiteral("not zlib"));
    EXPECT_FALSE(m.decodeTextAttributes().has_value());
    EXPECT_FALSE(m.textColor().has_value());
    EXPECT_EQ(copy.decodeTextAttributes(), QByteArrayLiteral("{\\rtf1 one}"));
    EXPECT_EQ(*copy.textColor(), Color::calibratedRgb(1, 0, 0, 1));

    // Assignment has to replace the failed result as well, and clear() must then drop the good
    // one.
    m = copy;
    EXPECT_EQ(*m.textColor(), Color::calibratedRgb(1, 0, 0, 1));
    m.clear();
    EXPECT_FALSE(m.textColor().has_value());
}

TEST(PackedRichTextTest, NormalisationAndCocoaMarker)
{
    AgentChatMessage m;
    m.setRtfData(QByteArrayLiteral("{\\rtf1\\cocoartf1038 {\\f0 TimesNewRomanPSMT;} a\\uc0\\u8232 b\\u8232 c}"), std::nullopt);
    EXPECT_EQ(m.decodeTextAttributes(), QByteArrayLiteral("{\\rtf1\\cocoartf1038 {\\f0 Times New Roman;} a\\par b\\par c}"));
    EXPECT_TRUE(m.isCocoaRtf());
    EXPECT_EQ(m.rtfDataForReading(), QByteArrayLiteral("{\\rtf1\\cocoartf1038 {\\f0 TimesNewRomanPSMT;} a\\par b\\par c}"));

    // The CYR variant of the font is mapped to the same platform name on reading.
    m.setRtfData(QByteArrayLiteral("{\\fonttbl\\f0 Times New Roman CYR;}"), std::nullopt);
    EXPECT_EQ(m.rtfDataForReading(), QByteArrayLiteral("{\\fonttbl\\f0 TimesNewRomanPSMT;}"));

    // The marker counts when some character stands before its backslash and that character is not
    // itself a backslash. The digits after the word are optional.
    const struct {
        const char* rtf;
        bool cocoa;
    } cases[] = {
        {"{\\rtf1\\ansi\\cocoartf949", true},
        {"x1\\cocoartf", true},           // after a digit
        {"\\cocoartf102", false},         // at the very start
        {"{\\\\cocoartf102", false},      // an escaped backslash followed by the word
        {"{\\rtf1 plain}", false},
    };
    for (const auto& c : cases) {
        m.setRtfData(QByteArray(c.rtf), std::nullopt);
        EXPECT_EQ(m.isCocoaRtf(), c.cocoa) << c.rtf;
    }

    // The hex escape ends at the brace, as "}" is no hex digit, so this is the single byte 0xE9.
    // With such a byte in the text, neither the writing nor the reading step rewrites anything.
    const QByteArray latin1("{\\rtf1 caf\xe9}");  // not ASCII: stored unchanged
    m.setRtfData(latin1, std::nullopt);
    EXPECT_EQ(m.decodeTextAttributes(), latin1);
    EXPECT_EQ(m.rtfDataForReading(), latin1);
}

// Pins the inflated layout: a little-endian item count, then each item as a 4-byte length and its
// bytes. The RTF here has 10 bytes, so the colour length sits at offset 18 and the four colour
// bytes at 22.
TEST(PackedRichTextTest, PythonReadsOurBlob)
{
    AgentChatMessage m;
    m.setRtfData(QByteArrayLiteral("{\\rtf1 hi}"), Color::calibratedRgb(1.0, 0.5, 0.0));
    EXPECT_EQ(dmtest::checkWithPython(Platform::PlistValue(m.textAttributesData()), QStringLiteral(R"(
import struct, zlib
raw = zlib.decompress(data)
count, n = struct.unpack_from("<II", raw)
assert count == 2, count
assert raw[8:8 + n] == b"{\\rtf1 hi}", raw
(m,) = struct.unpack_from("<I", raw, 8 + n)
assert m == 4 and raw[12 + n:] == bytes([0xff, 0x7f, 0x00, 0x00]), raw[8 + n:].hex()
)")),
              "ok");
}

TEST(PackedRichTextTest, BlobMadeByPythonReadsBack)
{
    // The script prints the compressed bytes as hex, since raw binary might be altered on its way
    // through a text stream; fromHex undoes it.
    const zztest::ProcessResult r = zztest::runPython(QStringLiteral(R"(
import struct, sys, zlib
rtf = b"{\\rtf1\\ansi peer}"
body = struct.pack("<I", 2) + struct.pack("<I", len(rtf)) + rtf + struct.pack("<I", 4) + bytes([10, 20, 30, 0])
sys.stdout.write(zlib.compress(body, 9).hex())
)"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    AgentChatMessage m;
    m.setTextAttributesData(QByteArray::fromHex(r.out));
    EXPECT_EQ(m.decodeTextAttributes(), QByteArrayLiteral("{\\rtf1\\ansi peer}"));
    // The fourth colour byte is 0, yet the colour reads with alpha 1, so that byte must not be
    // taken as opacity.
    EXPECT_EQ(m.textColor(), Color::calibratedRgb(10 / 255.0, 20 / 255.0, 30 / 255.0, 1));
}

// The blob is remote input: damage gives nothing, never a shorter success.
TEST(PackedRichTextTest, DamagedBlobsGiveNothing)
{
    AgentChatMessage good;
    // The content need not be RTF, because unpacking looks at lengths and not at the text.
    good.setRtfData(QByteArray(300, 'x'), Color::calibratedRgb(1, 0, 0));
    const QByteArray blob = good.textAttributesData();

    const auto pack = [](const QByteArray& content) { return *GZip::compressedData(content); };
    // Copies the number in host byte order, which matches the format just on a little-endian
    // machine.
    const auto u32 = [](uint32_t v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 4);  // the test host is little-endian
    };
    // The items are judged one by one: a missing or 3-byte colour loses the colour but keeps the
    // RTF, while a length of 100 with 3 bytes left gives nothing. Cutting 6 bytes removes the
    // 4-byte zlib checksum and the end of the data.
    const struct {
        const char* what;
        QByteArray blob;
        bool rtf;
        bool colour;
    } cases[] = {
        {"whole", blob, true, true},
        {"truncated stream", blob.left(blob.size() - 6), false, false},
        {"corrupt", QByteArray(blob).replace(4, 4, "\xff\xff\xff\xff"), false, false},
        {"not zlib", QByteArrayLiteral("hello"), false, false},
        {"count 0", pack(u32(0)), false, false},
        {"count 1", pack(u32(1) + u32(2) + "ab"), true, false},
        {"item cut short", pack(u32(2) + u32(100) + "abc"), false, false},
        {"colour of 3 bytes", pack(u32(2) + u32(2) + "ab" + u32(3) + "abc"), true, false},
        {"no colour item", pack(u32(2) + u32(2) + "ab"), true, false},
    };
    for (const auto& c : cases) {
        AgentChatMessage m;
        m.setTextAttributesData(c.blob);
        EXPECT_EQ(m.decodeTextAttributes().has_value(), c.rtf) << c.what;
        EXPECT_EQ(m.textColor().has_value(), c.colour) << c.what;
    }
}

// Covers outputs of 131072 and 393233 bytes, so a stream has to be read to its end and not just
// for its first part.
TEST(GZipTest, InflatesWholeStreamsWithinTheCap)
{
    const QByteArray exact(0x20000, 'a');
    EXPECT_EQ(GZip::uncompressedData(*GZip::compressedData(exact)), exact);
    const QByteArray longer(0x20000 * 3 + 17, 'b');
    EXPECT_EQ(GZip::uncompressedData(*GZip::compressedData(longer)), longer);
    // A valid stream of nothing inflates to an empty array, which is a success; input with no
    // bytes at all, as in the last check, is a failure.
    EXPECT_EQ(GZip::uncompressedData(*GZip::compressedData(QByteArray())), QByteArray(""));

    // One byte above the default cap, though it packs into less than 10000 bytes, so the size of
    // the input says little about the size of the output.
    const QByteArray bomb(GZip::kMaxUncompressedSize + 1, '\0');
    const QByteArray packed = *GZip::compressedData(bomb);
    EXPECT_LT(packed.size(), 10000);
    EXPECT_FALSE(GZip::uncompressedData(packed).has_value());
    // The second argument replaces the default cap, and the cap is inclusive: a limit equal to the
    // size passes, one byte less fails.
    EXPECT_TRUE(GZip::uncompressedData(packed, bomb.size()).has_value());
    EXPECT_FALSE(GZip::uncompressedData(packed, bomb.size() - 1).has_value());
    EXPECT_FALSE(GZip::uncompressedData(QByteArray()).has_value());
}

}  // namespace
