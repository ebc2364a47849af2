// The packet codec: TLV writers and readers, header counters, FLAP header
// reading and text conversion, on bytes built by hand.
#include "OscarClient/Connection/OSCARByteStream.h"
#include "OscarClient/Connection/OscarPacket.h"
#include "OscarClient/Connection/OscarWebLogin.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

namespace {

// Copies the stream's bytes with an explicit length, so zero bytes inside a packet do not end the
// copy early.
QByteArray bytesOf(const TolvaneByteStream& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.data()), s.length());
}

// Builds a stream from hex digits. The tests read such a stream from its first byte, so writing
// must leave the read position at the start.
OSCARByteStream streamOf(const QByteArray& hex)
{
    OSCARByteStream s;
    const QByteArray raw = QByteArray::fromHex(hex);
    s.writeBytes(raw.constData(), raw.size());
    return s;
}

// Each case writes into a stream of its own and the whole content is compared, so a stray byte
// before or after the field fails as well.
TEST(OscarCodec, WritersLayOutTypeLengthValue)
{
    OSCARByteStream name;
    name.writeBytes("12345", 5);
    const OSCARByteStream empty;
    // A TLV is a 16-bit type, a 16-bit length and the value, all big-endian: type 0x0014 with the
    // 32-bit value 198 gives 0014, 0004, 000000c6. A null string or buffer still writes its type,
    // with length 0. The length-prefixed form has no type and a single length byte.
    struct Case {
        const char* what;
        std::function<void(OSCARByteStream&)> write;
        QByteArray hex;
    } cases[] = {
        {"u16", [](auto& s) { s.WriteTlvU16(0x0017, 1); }, "001700020001"},
        {"u32", [](auto& s) { s.WriteTlvU32(0x0014, 198); }, "00140004000000c6"},
        {"string", [](auto& s) { s.WriteTlvString(0x000F, "en"); }, "000f0002656e"},
        {"null string", [](auto& s) { s.WriteTlvString(0x000F, nullptr); }, "000f0000"},
        {"buffer", [&](auto& s) { s.WriteTlvBuffer(0x0001, &name); }, "000100053132333435"},
        {"null buffer", [](auto& s) { s.WriteTlvBuffer(0x004C, nullptr); }, "004c0000"},
        {"bytes", [](auto& s) { s.WriteTlvBytes(0x0006, "\x01\x02\x03", 3); }, "00060003010203"},
        {"length-prefixed", [&](auto& s) { s.WriteLengthPrefixed(name); }, "053132333435"},
        {"empty length-prefixed", [&](auto& s) { s.WriteLengthPrefixed(empty); }, "00"},
    };
    for (const auto& c : cases) {
        OSCARByteStream s;
        c.write(s);
        EXPECT_EQ(bytesOf(s).toHex(), c.hex) << c.what;
    }
}

TEST(OscarCodec, WritersRefuseValuesTheirLengthCannotCarry)
{
    OSCARByteStream s;
    // 0x10000 bytes is one more than a 16-bit length can state (65535).
    const QByteArray big(0x10000, 'x');
    EXPECT_THROW(s.WriteTlvBytes(1, big.constData(), big.size()), std::length_error);
    OSCARByteStream longName;
    // 256 is one more than the single length byte can state.
    longName.writeBytes(big.constData(), 256);
    EXPECT_THROW(s.WriteLengthPrefixed(longName), std::length_error);
    // Both writers must check the size before they write anything: a type or length left behind by
    // a refused value would corrupt the packet being built.
    EXPECT_EQ(s.length(), 0u);
}

TEST(OscarCodec, ReadTlvWalksTheListAndKeepsNumbers)
{
    // u8 value, u16 value, u32 value, a 3-byte value, then a u16 value ending the packet.
    OSCARByteStream s = streamOf("0001000107" "0002000201f4" "000300040000c0de" "0004000361626300050002abcd");
    // The number is the value read big-endian when it is 1, 2 or 4 bytes long: 01f4 gives 500. For
    // other lengths only the bytes in data are meaningful, so the fourth entry still expects
    // 0xC0DE from the third.
    struct Want {
        std::uint16_t type;
        std::uint16_t length;
        std::uint32_t number;
        QByteArray value;
    } want[] = {{1, 1, 7, "07"}, {2, 2, 500, "01f4"}, {3, 4, 0xC0DE, "0000c0de"}, {4, 3, 0xC0DE, "616263"},
                {5, 2, 0xABCD, "abcd"}};
    for (const auto& w : want) {
        // ASSERT rather than EXPECT, because after a failed read the checks below would look at an
        // earlier TLV.
        ASSERT_TRUE(s.ReadTlv()) << w.type;
        EXPECT_EQ(s.tlv().type, w.type);
        EXPECT_EQ(s.tlv().length, w.length);
        EXPECT_EQ(s.tlv().number, w.number) << "a 3-byte value leaves the number as it was";
        EXPECT_EQ(bytesOf(*s.tlv().data).toHex(), w.value);
    }
    // Running out of bytes exactly between two TLVs is a normal end: the result is false with type
    // 0, and no exception.
    EXPECT_FALSE(s.ReadTlv());
    EXPECT_EQ(s.tlv().type, 0);
}

TEST(OscarCodec, ListEndLeavesTheLastValue)
{
    // A zero type ends the list although two more bytes follow it. The value read before stays
    // available, so a caller may still use it after the loop has ended.
    OSCARByteStream s = streamOf("000600020102" "0000" "ffff");
    ASSERT_TRUE(s.ReadTlv());
    EXPECT_FALSE(s.ReadTlv());
    ASSERT_TRUE(s.tlv().data);
    EXPECT_EQ(bytesOf(*s.tlv().data).toHex(), "0102");

    // The zero type is decisive here too: the length 1 behind it has no value byte, yet that is a
    // list end and not a short read. No TLV came before, so data stays null.
    OSCARByteStream zeros = streamOf("00000001");
    EXPECT_FALSE(zeros.ReadTlv());
    EXPECT_FALSE(zeros.tlv().data);
}

TEST(OscarCodec, ValuesPastTheEndAreReadErrors)
{
    // Each input stops inside a TLV: within the type, within the length, or before the value is
    // complete. The reader must throw for these, since returning false would make a damaged packet
    // look like a finished list.
    struct Case {
        const char* what;
        QByteArray hex;
    } cases[] = {
        {"length beyond the bytes", "0005000a0102"},
        {"length without value", "00050001"},
        {"largest length, few bytes", "0005ffff00"},
        {"type cut to one byte", "05"},
        {"length cut to one byte", "000500"},
        {"type without length", "0005"},
    };
    for (const auto& c : cases) {
        OSCARByteStream s = streamOf(c.hex);
        EXPECT_THROW(s.ReadTlv(), ShortReadError) << c.what;
    }
    // The length byte promises five bytes and only one follows.
    OSCARByteStream name = streamOf("0561");
    EXPECT_THROW(name.ReadByteString(), ShortReadError);
    // The length byte 3 covers "abc" and leaves "d" over. The one-byte read below finds "d" only
    // if the string read consumed its length byte and exactly three more.
    OSCARByteStream ok = streamOf("0361626364");
    EXPECT_EQ(bytesOf(*ok.ReadByteString()), "abc");
    TolvaneByteStream target;
    OSCARByteStream::TakeBytes(target, ok.ReadBytes(1));
    EXPECT_EQ(bytesOf(target), "d");
}

// Both ways of copying are covered: the copy constructor, whose source has a current TLV, and
// assignment, whose target has one. In either case the result must start without a TLV.
TEST(OscarCodec, CopiesTakeTheBytesNotTheTlvState)
{
    OSCARByteStream a = streamOf("000100020203");
    ASSERT_TRUE(a.ReadTlv());
    OSCARByteStream b(a);
    EXPECT_FALSE(b.tlv().data);
    OSCARByteStream c = streamOf("000100020203");
    ASSERT_TRUE(c.ReadTlv());
    // The target's own TLV came from bytes that are now replaced, so it has to be dropped along
    // with them.
    c = streamOf("0a0b");
    EXPECT_EQ(bytesOf(c).toHex(), "0a0b");
    EXPECT_FALSE(c.tlv().data);
}

// --- headers and counters ---

class OscarHeaders : public ::testing::Test {
protected:
    // The counters are shared by the whole process. Without this reset the expected sequence
    // numbers and request ids would depend on which tests ran before.
    void SetUp() override { OSCAR::setPacketCounters(0, 0); }
};

TEST_F(OscarHeaders, FinalizeWritesFlapAndSnacInTheReservedBytes)
{
    // This form reserves 16 bytes, 6 for the FLAP header and 10 for the SNAC header, so 20 bytes
    // of body make 36 in all.
    OSCARByteStream snac(OSCARByteStream::WithFlapAndSnac);
    const QByteArray body(20, '\x55');
    snac.writeBytes(body.constData(), body.size());
    EXPECT_EQ(OSCAR::FinalizePacket(snac, 0x0117), 1);
    EXPECT_EQ(snac.length(), 36u);
    // Marker 2a, channel 2, sequence 1, then length 001e, which is 30: the SNAC header's 10 bytes
    // plus the body's 20, without the FLAP header. The type 0x0117 is split into family 0001 and
    // subtype 0017, followed by zero flags and request id 1.
    EXPECT_EQ(bytesOf(snac).left(16).toHex(), "2a020001001e" "0001" "0017" "0000" "00000001");
    snac.writeUInt8(0xEE);  // the write cursor is back at the end
    EXPECT_EQ(snac.byteAt(36), 0xEE);

    OSCARByteStream flap(OSCARByteStream::WithFlap);
    flap.writeUInt32BE(1);
    // Without a SNAC header the second argument is the channel. The sequence goes on to 2, as both
    // kinds of packet draw from one counter.
    EXPECT_EQ(OSCAR::FinalizePacket(flap, 1), 2);
    EXPECT_EQ(bytesOf(flap).toHex(), "2a010002000400000001");
    EXPECT_EQ(OSCAR::packetCounters().snacRequestId, 1u) << "a FLAP-only packet takes no request id";
}

TEST_F(OscarHeaders, CountersWrapAfterTheSignBit)
{
    // Both counters start at the largest value without the top bit. The next number still sets
    // that bit (0x8000), and the one after it is 0, so the wrap comes long before the integer type
    // itself would overflow.
    OSCAR::setPacketCounters(0x7FFF, 0x7FFFFFFF);
    std::uint16_t seqs[3];
    std::uint32_t ids[3];
    for (int i = 0; i < 3; ++i) {
        OSCARByteStream p(OSCARByteStream::WithFlapAndSnac);
        seqs[i] = OSCAR::FinalizePacket(p, 0x0106);
        ids[i] = OSCAR::packetCounters().lastSnac.requestId;
    }
    EXPECT_EQ(seqs[0], 0x8000);
    EXPECT_EQ(seqs[1], 0);
    EXPECT_EQ(seqs[2], 1);
    EXPECT_EQ(ids[0], 0x80000000u);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(ids[2], 1u);
}

TEST_F(OscarHeaders, FinalizeRefusesWhatTheHeaderCannotHold)
{
    // Nothing was reserved here, and the four bytes written are fewer than a FLAP header takes.
    OSCARByteStream bare;
    bare.writeUInt32BE(1);
    EXPECT_THROW(OSCAR::FinalizePacket(bare, 0x0102), std::length_error);
    OSCARByteStream huge(OSCARByteStream::WithFlap);
    // One byte more than the FLAP header's 16-bit length field can state.
    const QByteArray body(0x10000, 'x');
    huge.writeBytes(body.constData(), body.size());
    EXPECT_THROW(OSCAR::FinalizePacket(huge, 2), std::length_error);
    EXPECT_EQ(OSCAR::packetCounters().flapSequence, 0) << "a refused packet takes no number";
}

TEST_F(OscarHeaders, HeaderReaderSkipsBytesBeforeTheMarker)
{
    TolvaneByteStream junk;
    // The size is given explicitly because the literal contains zero bytes. The first byte is not
    // the marker 2a, so the reader reports one byte and a zero marker, although a 2a comes right
    // after it.
    junk.writeBytes("\x00\x2a\x02\x00\x05\x00", 6);
    OSCAR::_oscar_packet_flap_t flap;
    EXPECT_EQ(OSCAR::ReadFlapHeader(junk, flap), 1u);
    EXPECT_EQ(flap.marker, 0);

    TolvaneByteStream header;
    // A complete header with none of its 258 (0x0102) body bytes: the reader needs only these six
    // bytes to succeed.
    header.writeBytes("\x2a\x02\x00\x05\x01\x02", 6);
    EXPECT_EQ(OSCAR::ReadFlapHeader(header, flap), 6u);
    EXPECT_EQ(flap.channel, 2);
    EXPECT_EQ(flap.sequence, 5);
    EXPECT_EQ(flap.length, 0x0102);
}

// --- text ---

TEST(OscarText, EncodingsRoundTripAndRefuseWhatTheyCannotCarry)
{
    struct Case {
        OSCAR::Encoding encoding;
        QString text;
        QByteArray hex;  // empty: not representable
    } cases[] = {
        {OSCAR::Encoding::Windows1251, QStringLiteral("Ян 1"), "dfed2031"},
        {OSCAR::Encoding::Ascii, QStringLiteral("status_chat"), "7374617475735f63686174"},
        {OSCAR::Encoding::Ascii, QStringLiteral("é"), ""},
        {OSCAR::Encoding::Utf8, QStringLiteral("Я"), "d0af"},
        {OSCAR::Encoding::Utf16BE, QStringLiteral("Aя"), "0041044f"},
        {OSCAR::Encoding::Windows1251, QStringLiteral("€→"), ""},
    };
    for (const auto& c : cases) {
        // The result is dereferenced for refused texts too, so a refusal has to be an empty stream
        // and not a null pointer. One character is enough to refuse the whole text: code page 1251
        // has the euro sign but not the arrow.
        const auto bytes = OSCAR::OSCARStringUsingEncoding(c.text, c.encoding);
        EXPECT_EQ(bytesOf(*bytes).toHex(), c.hex) << c.text.toStdString();
        // Refused texts have no way back: their empty bytes would decode to an empty string, not
        // to the original.
        if (!c.hex.isEmpty()) {
            EXPECT_EQ(OSCAR::stringWithOSCARString(*bytes, c.encoding), c.text);
        }
    }
    // The strict decoder answers null for the whole input: 28 cannot continue the sequence c3
    // begins, 80 lies outside ASCII, and three bytes leave half a UTF-16 unit.
    struct Bad {
        OSCAR::Encoding encoding;
        QByteArray hex;
    } bad[] = {{OSCAR::Encoding::Utf8, "c328"}, {OSCAR::Encoding::Ascii, "80"}, {OSCAR::Encoding::Utf16BE, "004100"}};
    for (const auto& b : bad)
        EXPECT_TRUE(OSCAR::stringWithOSCARString(streamOf(b.hex), b.encoding).isNull()) << b.hex.constData();
    // A lone surrogate, high or low, is read as U+FFFD; a pair stays one character.
    struct Surrogates {
        QByteArray hex;
        QString text;
    } surrogates[] = {{"d8000041", QStringLiteral("\uFFFDA")},
                      {"0041dc00", QStringLiteral("A\uFFFD")},
                      {"dc00d800", QStringLiteral("\uFFFD\uFFFD")},
                      {"d83dde00", QStringLiteral("\U0001F600")}};
    for (const auto& c : surrogates)
        EXPECT_EQ(OSCAR::stringWithOSCARString(streamOf(c.hex), OSCAR::Encoding::Utf16BE), c.text) << c.hex.constData();
    // Null means undecodable, so an empty input must give an empty string that is not null.
    const QString empty = OSCAR::stringWithOSCARString(OSCARByteStream(), OSCAR::Encoding::Utf8);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
}

// Message texts always decode: what cannot be read is U+FFFD, counted, and a
// last odd byte of UTF-16 is dropped; U+FFFD the bytes spell out is no fault.
TEST(OscarText, ReplacingDecoderYieldsTextForEveryByteString)
{
    using OSCAR::Encoding;
    // In "dc00004200" the lone surrogate counts as one replacement, 0042 is "B", and the last byte
    // is dropped without being counted. A single byte "41" is both dropped and counted, because
    // otherwise nothing would show that a text had been there.
    const struct {
        Encoding encoding;
        QByteArray hex;
        QString text;
        int replaced;
        bool oddByteDropped;
    } cases[] = {
        {Encoding::Utf8, "c0af", QStringLiteral("\uFFFD\uFFFD"), 2, false},        // overlong "/"
        {Encoding::Utf8, "eda080", QStringLiteral("\uFFFD\uFFFD\uFFFD"), 3, false},  // an encoded surrogate
        {Encoding::Utf8, "41efbfbd42", QStringLiteral("A\uFFFDB"), 0, false},
        {Encoding::Utf8, "41e282", QStringLiteral("A\uFFFD\uFFFD"), 2, false},  // cut short: a mark per byte
        {Encoding::Utf16BE, "dc00004200", QStringLiteral("\uFFFDB"), 1, true},
        {Encoding::Utf16BE, "00410042", QStringLiteral("AB"), 0, false},
        {Encoding::Utf16BE, "41", QStringLiteral("\uFFFD"), 1, true},  // no whole character at all
        {Encoding::Windows1251, "dfed98", QStringLiteral("Ян\uFFFD"), 1, false},  // 0x98 is undefined
        {Encoding::Ascii, "41c3", QStringLiteral("A\uFFFD"), 1, false},
        {Encoding::Utf8, "", QString(), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex.constData());
        OSCAR::TextFaults faults;
        const QString text = OSCAR::stringWithOSCARStringReplacing(streamOf(c.hex), c.encoding, &faults);
        // Checked apart from the text, because QString compares a null string equal to an empty
        // one.
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(text, c.text.isNull() ? QStringLiteral("") : c.text);
        EXPECT_EQ(faults.replaced, c.replaced);
        EXPECT_EQ(faults.oddByteDropped, c.oddByteDropped);
    }
}

// --- web login replies ---

TEST(OscarWebLogin, ReplyFieldsAndEscaping)
{
    // The reply has two value elements, a tail element that is never closed, and one letter
    // written as both a hexadecimal and a decimal entity (0x42F is 1071).
    const QString reply = QStringLiteral("<r><statusCode>200</statusCode><a>tok</a><attr><value>x</value>"
                                         "<name>displayName</name><value>Name</value></attr><t>a&amp;b&lt;&#x42F;&#1071;&quot;&apos;&gt;&bogus;&#0;&</t>"
                                         "<tail>end");
    struct Field {
        QString name;
        // The search starts at this offset: from 0 the first value, "x", is found, and from the
        // position of "displayName" the one after it, "Name".
        qsizetype from;
        QString want;  // null: absent
    } fields[] = {
        {QStringLiteral("statusCode"), 0, QStringLiteral("200")},
        {QStringLiteral("a"), 0, QStringLiteral("tok")},
        {QStringLiteral("value"), 0, QStringLiteral("x")},
        {QStringLiteral("value"), reply.indexOf(QLatin1String("displayName")), QStringLiteral("Name")},
        {QStringLiteral("tail"), 0, QStringLiteral("end")},
        // Entities decoded; unknown, zero and unterminated ones kept as they stand.
        {QStringLiteral("t"), 0, QStringLiteral("a&b<ЯЯ\"'>&bogus;&#0;&")},
        {QStringLiteral("cookie"), 0, QString()},
    };
    for (const auto& f : fields) {
        const QString got = OSCAR::WebLogin::replyField(reply, f.name, f.from);
        EXPECT_EQ(got, f.want) << f.name.toStdString();
        // An absent field must be null and not just empty, a difference the comparison above
        // cannot see.
        EXPECT_EQ(got.isNull(), f.want.isNull()) << f.name.toStdString();
    }
    // Letters, digits and !*'()~-._ stay as they are. Everything else becomes %XX for each UTF-8
    // byte, so a space is %20 and not a plus sign, and the Cyrillic letter takes two escapes.
    EXPECT_EQ(OSCAR::WebLogin::escape(QStringLiteral("a b;/?:@&=+$,!*'()~-._Я")),
              QStringLiteral("a%20b%3B%2F%3F%3A%40%26%3D%2B%24%2C!*'()~-._%D0%AF"));
}

}  // namespace
