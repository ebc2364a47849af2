/*
 * Checks STUN messages in both directions: messages built from attributes are written and compared
 * with hand-made bytes, and hand-made bytes are read and queried. Small helpers assemble the
 * headers and attributes, so expected bytes do not come from the writer under test. The cases
 * cover the two header forms, padding, XOR masking, skipped attributes, refused input and typed
 * lookups. A separate Python codec finally reads and writes the same format, which would expose a
 * mistake shared by our reader and writer.
 */
#include "voip/base/ByteBuffer.h"
#include "voip/transport/StunMessage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <string>

using namespace cricket;
using talk_base::ByteBuffer;

namespace {

// Keeps the low byte of each number, so zeros and values above 0x7F can be listed without the
// length and escape traps of string literals.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Copies by explicit length, since messages contain zero bytes. The check is an EXPECT because a
// fatal gtest assertion cannot be used in a function that returns a value.
std::string written(const StunMessage& message)
{
    ByteBuffer buffer;
    EXPECT_TRUE(message.Write(&buffer));
    return std::string(buffer.Data(), buffer.Length());
}

// The buffer ends with this call, so what the message reports afterwards must be held by the
// message itself. Bytes left over after one message go unnoticed here.
bool readInto(StunMessage* message, const std::string& wire)
{
    ByteBuffer buffer(wire);
    return message->Read(&buffer);
}

// Builds the 20 fixed bytes of either form. A 12-byte identifier gets the cookie 0x2112A442 in
// front, 4 + 4 + 12, and a 16-byte one fills the same space alone, 4 + 16. The length counts the
// attributes after the header and is not checked, so tests can pass a wrong one.
std::string header(uint16_t type, uint16_t length, const std::string& id = "abcdefghijkl")
{
    std::string out = bytes({type >> 8, type & 0xFF, length >> 8, length & 0xFF});
    if (id.size() == 12)
        out += bytes({0x21, 0x12, 0xA4, 0x42});
    return out + id;
}

// The default of 0xFFFF means that the length field takes the size of the value. No padding is
// added, so a value whose size is not a multiple of four needs it appended by the caller.
std::string attribute(uint16_t type, const std::string& value, uint16_t declared = 0xFFFF)
{
    const uint16_t length = declared == 0xFFFF ? uint16_t(value.size()) : declared;
    return bytes({type >> 8, type & 0xFF, length >> 8, length & 0xFF}) + value;
}

TEST(StunMessage, WritesBothHeaderForms)
{
    // An untouched message is already writable: type 0 and an identifier of twelve '0' characters,
    // not zero bytes.
    StunMessage fresh;
    EXPECT_EQ(written(fresh), header(0, 0, "000000000000"));

    StunMessage modern;
    modern.SetType(kStunBindingRequest);
    // The identifier's length alone picks the form: 12 bytes brings the cookie, 16 bytes leaves it
    // out.
    modern.AssignTransactionId("0123456789ab");
    EXPECT_FALSE(modern.IsClassicForm());
    EXPECT_EQ(written(modern), bytes({0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}) + "0123456789ab");

    StunMessage classic;
    classic.SetType(kStunAllocateRequest);
    classic.AssignTransactionId("0123456789abcdef");
    EXPECT_TRUE(classic.IsClassicForm());
    EXPECT_EQ(written(classic), bytes({0, 3, 0, 0}) + "0123456789abcdef");

    // Any other identifier length would make a header no reader can frame.
    StunMessage odd;
    odd.AssignTransactionId("short");
    EXPECT_FALSE(odd.HasValidIdLength());
    ByteBuffer buffer;
    // The refusal must come before the first byte is written, or the buffer would be left with a
    // partial header.
    EXPECT_FALSE(odd.Write(&buffer));
    EXPECT_EQ(buffer.Length(), 0u);
}

TEST(StunMessage, ReadsTheIdentifierOfEitherForm)
{
    StunMessage m;
    ASSERT_TRUE(readInto(&m, header(kStunBindingResponse, 0, "0123456789ab")));
    EXPECT_EQ(m.transaction_id(), "0123456789ab");
    EXPECT_EQ(m.type(), kStunBindingResponse);

    // The first four bytes, ZYXW, are not the cookie, so they belong to the identifier and all 16
    // are returned. Reading into the same object also replaces the earlier identifier.
    ASSERT_TRUE(readInto(&m, header(kStunSendResponse, 0, "ZYXW0123456789ab")));
    EXPECT_EQ(m.transaction_id(), "ZYXW0123456789ab");
    EXPECT_TRUE(m.IsClassicForm());
}

TEST(StunMessage, WritesAttributeValuesWithPadding)
{
    StunMessage m;
    m.SetType(kStunSendRequest);
    m.AssignTransactionId("0123456789ab");

    auto username = StunAttribute::NewBytesAttribute(kStunAttrUsername);
    // Five bytes take 4 for the attribute header, 5 for the value and 3 of padding, so the message
    // length grows by 12.
    username->CopyInBytes("abcde");
    m.AddAttribute(std::move(username));
    EXPECT_EQ(m.length(), 12u);

    auto error = StunAttribute::NewErrorCodeAttribute();
    error->SetCode(500);
    error->SetReason("SERVER ERROR");
    // An attribute's own length leaves out its header: 4 bytes of code plus 12 of reason text make
    // 16.
    EXPECT_EQ(error->length(), 16u);
    m.AddAttribute(std::move(error));

    auto destination = StunAttribute::NewAddressAttribute(kStunAttrDestinationAddress);
    destination->SetPort(0x1234);
    destination->SetIP(0xC0000207);
    m.AddAttribute(std::move(destination));

    // Port and IP are set in plain form and masked with the cookie while being written. The port
    // 0x1234 goes out as 0x1234 ^ 0x2112 = 0x3326, unlike the destination address above with the
    // same values.
    auto mapped = StunAttribute::NewAddressAttribute(kStunAttrXorMappedAddress);
    mapped->SetPort(0x1234);
    mapped->SetIP(0xC0000207);
    m.AddAttribute(std::move(mapped));

    auto options = StunAttribute::NewUInt32Attribute(kStunAttrOptions);
    // Bit 0 is the lowest bit of the value, so it lands in the last of the four bytes.
    options->SetBit(0, true);
    m.AddAttribute(std::move(options));

    auto unknown = StunAttribute::NewUnknownListAttribute();
    // One 16-bit type makes a value of 2 bytes, so 2 bytes of padding follow it.
    unknown->AppendValue(0x0024);
    m.AddAttribute(std::move(unknown));

    // The header length is the sum of the padded sizes, 12 + 20 + 12 + 12 + 8 + 8 = 72, while each
    // attribute's own length field gives the unpadded size. The writer pads with the letter p.
    const std::string expected = header(kStunSendRequest, 12 + 20 + 12 + 12 + 8 + 8, "0123456789ab")
        + attribute(kStunAttrUsername, "abcde") + "ppp"
        + attribute(kStunAttrErrorCode, bytes({0, 0, 0x01, 0xF4}) + "SERVER ERROR")
        + attribute(kStunAttrDestinationAddress, bytes({0, 1, 0x12, 0x34, 0xC0, 0, 2, 7}))
        + attribute(kStunAttrXorMappedAddress, bytes({0, 1, 0x12 ^ 0x21, 0x34 ^ 0x12, 0xC0 ^ 0x21, 0 ^ 0x12, 2 ^ 0xA4, 7 ^ 0x42}))
        + attribute(kStunAttrOptions, bytes({0, 0, 0, 1}))
        + attribute(kStunAttrUnknownAttributes, bytes({0, 0x24})) + "pp";
    EXPECT_EQ(m.length(), 72u);
    EXPECT_EQ(written(m), expected);
}

TEST(StunMessage, RoundTripsEveryAttributeKind)
{
    StunMessage out;
    out.SetType(kStunDataIndication);
    out.AssignTransactionId("0123456789abcdef");
    auto source = StunAttribute::NewAddressAttribute(kStunAttrMappedAddress);
    source->SetPort(5000);
    source->SetIP(0x0A000001);
    out.AddAttribute(std::move(source));
    auto data = StunAttribute::NewBytesAttribute(kStunAttrData);
    // The length 9 is given explicitly because the payload has a zero as its second byte. Three
    // bytes of padding follow on the wire and must not return as part of the value.
    data->AdoptBytes(std::string("\x80\x00payload", 9));
    out.AddAttribute(std::move(data));
    auto channel = StunAttribute::NewUInt32Attribute(kStunAttrRelayChannel);
    channel->SetValue(7);
    out.AddAttribute(std::move(channel));
    auto token = StunAttribute::NewBytesAttribute(kStunAttrRelayToken);
    token->CopyInBytes("0123456789abcdef");
    out.AddAttribute(std::move(token));
    auto error = StunAttribute::NewErrorCodeAttribute();
    error->SetCode(430);
    error->SetReason("STALE CREDENTIALS");
    out.AddAttribute(std::move(error));
    auto unknown = StunAttribute::NewUnknownListAttribute();
    unknown->AppendValue(0x0024);
    unknown->AppendValue(0x0025);
    out.AddAttribute(std::move(unknown));

    StunMessage in;
    ASSERT_TRUE(readInto(&in, written(out)));
    EXPECT_EQ(in.type(), kStunDataIndication);
    // Equal lengths show that the reader counts padding as the writer does.
    EXPECT_EQ(in.length(), out.length());
    EXPECT_EQ(in.transaction_id(), "0123456789abcdef");
    ASSERT_EQ(in.attributes().size(), 6u);
    ASSERT_TRUE(in.FindAddress(kStunAttrMappedAddress));
    EXPECT_EQ(in.FindAddress(kStunAttrMappedAddress)->port(), 5000);
    EXPECT_EQ(in.FindAddress(kStunAttrMappedAddress)->ip(), 0x0A000001u);
    EXPECT_EQ(in.FindBytes(kStunAttrData)->bytes(), std::string("\x80\x00payload", 9));
    EXPECT_EQ(in.FindUInt32(kStunAttrRelayChannel)->value(), 7u);
    EXPECT_EQ(in.FindBytes(kStunAttrRelayToken)->bytes(), "0123456789abcdef");
    EXPECT_EQ(in.FindErrorCode()->GetCode(), 430);
    EXPECT_EQ(in.FindErrorCode()->reason(), "STALE CREDENTIALS");
    ASSERT_EQ(in.FindUnknownList()->Size(), 2u);
    EXPECT_EQ(in.FindUnknownList()->GetType(1), 0x0025);
}

TEST(StunMessage, SkipsAttributesItCannotTake)
{
    // This attribute follows each skipped one. It is found only if the reader steps over exactly
    // the skipped value and its padding, so one byte of drift would lose it.
    const std::string relayChannel = attribute(kStunAttrRelayChannel, bytes({0, 0, 0, 9}));
    // A known type with a size the reader does not take is dropped just like an unknown type, and
    // the message is still accepted. A 5-byte username is therefore written without complaint but
    // not read back.
    struct Case {
        const char* what;
        std::string attributes;
    } const cases[] = {
        {"username of 5 bytes", attribute(kStunAttrUsername, "abcde") + "ppp"},
        {"mapped address of 12 bytes", attribute(kStunAttrMappedAddress, std::string(12, '\1'))},
        {"integrity of 16 bytes", attribute(kStunAttrMessageIntegrity, std::string(16, 'i'))},
        {"unknown type, odd length", attribute(0x8022, "agent") + std::string(3, '\0')},
        {"lifetime of 8 bytes", attribute(kStunAttrLifetime, std::string(8, '\0'))},
    };
    for (const Case& c : cases) {
        const std::string body = c.attributes + relayChannel;
        StunMessage m;
        ASSERT_TRUE(readInto(&m, header(kStunDataIndication, uint16_t(body.size())) + body)) << c.what;
        // Just the relay channel remains, so skipped attributes leave no empty entry behind.
        ASSERT_EQ(m.attributes().size(), 1u) << c.what;
        EXPECT_EQ(m.FindUInt32(kStunAttrRelayChannel)->value(), 9u) << c.what;
    }
}

TEST(StunMessage, RefusesMalformedMessages)
{
    // A well-formed attribute of 12 bytes, 4 of header and 8 of value. The cases below break what
    // surrounds it.
    const std::string address = attribute(kStunAttrMappedAddress, bytes({0, 1, 0, 80, 10, 0, 0, 1}));
    // Lengths are held against both the bytes at hand and the size declared in the header. A
    // declared 14 leaves 2 bytes after the address, too few for another attribute header. A
    // declared 8 cannot hold 4 + 8 bytes, even for an attribute that would be skipped.
    struct Case {
        const char* what;
        std::string wire;
    } const cases[] = {
        {"short header", header(kStunBindingResponse, 0).substr(0, 19)},
        {"top bit of type", header(0x8001, 0)},
        {"length past the bytes", header(kStunBindingResponse, 12) + address.substr(0, 11)},
        {"address family 2", header(kStunBindingResponse, 12) + attribute(kStunAttrMappedAddress, bytes({0, 2, 0, 80, 10, 0, 0, 1}))},
        {"truncated attribute header", header(kStunBindingResponse, 14) + address + bytes({0, 6})},
        {"skipped value past the message", header(kStunBindingResponse, 8) + attribute(0x8022, "12345678")},
        // The declared length ends inside the value although more bytes follow.
        {"value past the declared length", header(kStunBindingResponse, 8) + address},
    };
    for (const Case& c : cases) {
        StunMessage m;
        EXPECT_FALSE(readInto(&m, c.wire)) << c.what;
    }
}

TEST(StunMessage, ConsumesExactlyOneMessage)
{
    // The declared 8 bytes cover one attribute, 4 of header and 4 of value, so the second message
    // starts straight after them.
    const std::string first = header(kStunBindingResponse, 8) + attribute(kStunAttrLifetime, bytes({0, 0, 0, 60}));
    const std::string second = header(kStunBindingRequest, 0, "second-id-12");
    ByteBuffer buffer(first + second);
    StunMessage m;
    ASSERT_TRUE(m.Read(&buffer));
    EXPECT_EQ(m.FindUInt32(kStunAttrLifetime)->value(), 60u);
    // The second read continues where the first stopped, so the reader may take nothing beyond the
    // declared length.
    ASSERT_TRUE(m.Read(&buffer));
    EXPECT_EQ(m.transaction_id(), "second-id-12");
    EXPECT_TRUE(m.attributes().empty());  // the earlier ones went with the re-read
    EXPECT_EQ(buffer.Length(), 0u);
}

TEST(StunMessage, LookupsAnswerOnlyTheirTypes)
{
    const std::string xorMapped = attribute(kStunAttrXorMappedAddress,
                                            bytes({0, 1, 0x12 ^ 0x21, 0x34 ^ 0x12, 0xC0 ^ 0x21, 0 ^ 0x12, 2 ^ 0xA4, 7 ^ 0x42}));
    StunMessage m;
    ASSERT_TRUE(readInto(&m, header(kStunBindingResponse, 12) + xorMapped));
    // Asking for the mapped address also finds its XOR form, and the attribute keeps its real
    // type. Port and IP are already unmasked: 0x3326 ^ 0x2112 = 0x1234.
    const StunAddressAttribute* mapped = m.FindAddress(kStunAttrMappedAddress);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->type(), kStunAttrXorMappedAddress);
    EXPECT_EQ(mapped->port(), 0x1234);
    EXPECT_EQ(mapped->ip(), 0xC0000207u);
    EXPECT_FALSE(m.FindAddress(kStunAttrDestinationAddress));
    // A lookup is bound to a kind of value as well as to a type. Asking for an address under a
    // type that holds bytes, or for bytes under an address type, gives null.
    EXPECT_FALSE(m.FindAddress(kStunAttrUsername));
    EXPECT_FALSE(m.FindUInt32(kStunAttrXorMappedAddress));
    EXPECT_FALSE(m.FindBytes(kStunAttrXorMappedAddress));
    EXPECT_FALSE(m.FindErrorCode());

    // The factories return null for a type that belongs to another kind, so a caller with a
    // variable type must check before use.
    EXPECT_FALSE(StunAttribute::NewAddressAttribute(kStunAttrErrorCode));
    EXPECT_FALSE(StunAttribute::NewUInt32Attribute(kStunAttrUsername));
    EXPECT_FALSE(StunAttribute::NewBytesAttribute(kStunAttrRelayChannel));
    // An address has its fixed 8 bytes from the start, while a bytes attribute is empty until it
    // is given a value.
    EXPECT_EQ(StunAttribute::NewAddressAttribute(kStunAttrMappedAddress)->length(), 8u);
    EXPECT_EQ(StunAttribute::NewBytesAttribute(kStunAttrRelayToken)->length(), 0u);
}

TEST(StunMessage, ErrorCodesTravelAsTheirInteger)
{
    // The code is split as a plain integer, not by hundreds: 401 = 1 * 256 + 145, so the class
    // byte is 1 and the number byte 0x91.
    struct Case {
        int code;
        uint8_t errorClass, number;
        std::string wire;
    } const cases[] = {
        {401, 1, 0x91, bytes({0, 0, 0x01, 0x91})},
        {420, 1, 0xA4, bytes({0, 0, 0x01, 0xA4})},
        {430, 1, 0xAE, bytes({0, 0, 0x01, 0xAE})},
        {500, 1, 0xF4, bytes({0, 0, 0x01, 0xF4})},
    };
    for (const Case& c : cases) {
        auto error = StunAttribute::NewErrorCodeAttribute();
        error->SetCode(c.code);
        EXPECT_EQ(error->error_class(), c.errorClass) << c.code;
        EXPECT_EQ(error->number(), c.number) << c.code;
        ByteBuffer buffer;
        // Writing an attribute directly gives its value alone. The type and length in front of it
        // come from the message.
        error->Write(&buffer);
        EXPECT_EQ(std::string(buffer.Data(), buffer.Length()), c.wire) << c.code;
    }
    // A class-and-number code of another sender reads back by the same rule.
    StunMessage m;
    ASSERT_TRUE(readInto(&m, header(kStunAllocateErrorResponse, 8) + attribute(kStunAttrErrorCode, bytes({0, 0, 4, 30}))));
    // The bytes 4 and 30, which mean 430 when read as hundreds and remainder, come back as 1054.
    // Code that compares against 430 will not match such a sender.
    EXPECT_EQ(m.FindErrorCode()->GetCode(), 4 * 256 + 30);
}

TEST(StunMessage, MapsRequestsToTheirAnswers)
{
    // The last two rows are not among the known requests and fall back to the binding answers, so
    // the caller gets a usable type and no sign that the request was unfamiliar.
    struct Case {
        uint16_t request, response, error;
    } const cases[] = {
        {kStunBindingRequest, kStunBindingResponse, kStunBindingErrorResponse},
        {kStunSharedSecretRequest, kStunSharedSecretResponse, kStunSharedSecretErrorResponse},
        {kStunAllocateRequest, kStunAllocateResponse, kStunAllocateErrorResponse},
        {kStunSendRequest, kStunSendResponse, kStunSendErrorResponse},
        {0x0000, kStunBindingResponse, kStunBindingErrorResponse},
        {0x0009, kStunBindingResponse, kStunBindingErrorResponse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetStunResponseType(c.request), c.response) << c.request;
        EXPECT_EQ(GetStunErrorResponseType(c.request), c.error) << c.request;
    }
}

// An outside encoder and decoder (Python's struct) agree with ours byte by byte.
TEST(StunMessage, AgreesWithAnIndependentCodec)
{
    // With "encode" the script prints a classic message as hex; otherwise it takes a message in
    // hex and prints its fields as JSON. It pads with zeros where our writer uses letters, so
    // agreement also shows that neither reader depends on the padding bytes. The 0x8022 attribute
    // is there to be skipped.
    const QString script = QStringLiteral(R"PY(
import json, struct, sys
def attr(t, v):
    return struct.pack('!HH', t, len(v)) + v + b'\0' * (-len(v) % 4)
if sys.argv[1] == 'encode':
    body = attr(0x0001, struct.pack('!BBHI', 0, 1, 40000, 0xC6336407))
    body += attr(0x0013, b'hello')
    body += attr(0x8022, b'agent 1.0')
    body += attr(0x0019, struct.pack('!I', 77))
    msg = struct.pack('!HH', 0x0115, len(body)) + bytes(range(16)) + body
    sys.stdout.write(msg.hex())
else:
    data = bytes.fromhex(sys.stdin.read())
    t, n, cookie = struct.unpack('!HHI', data[:8])
    tid, pos, out = data[8:20], 20, {}
    while pos < 20 + n:
        at, al = struct.unpack('!HH', data[pos:pos + 4])
        v = data[pos + 4:pos + 4 + al]
        pos += 4 + al + (-al % 4)
        if at == 0x0020:
            _, fam, port, ip = struct.unpack('!BBHI', v)
            v = struct.pack('!BBHI', 0, fam, port ^ 0x2112, ip ^ 0x2112A442)
        out['%04x' % at] = v.hex()
    json.dump({'type': t, 'cookie': '%08x' % cookie, 'id': tid.decode(), 'attrs': out, 'size': len(data)}, sys.stdout)
)PY");

    const zztest::ProcessResult encoded = zztest::runPython(script, {"encode"});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err.toStdString();
    // Messages cross the process boundary as hex, so zero bytes and newline translation cannot
    // alter them.
    const QByteArray wire = QByteArray::fromHex(encoded.out);
    StunMessage in;
    ASSERT_TRUE(readInto(&in, wire.toStdString()));
    EXPECT_EQ(in.type(), kStunDataIndication);
    // The identifier starts with a zero byte and needs its length of 16 spelled out. Its first
    // four bytes are not the cookie, so the message is read in the classic form.
    EXPECT_EQ(in.transaction_id(), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
    EXPECT_EQ(in.FindAddress(kStunAttrMappedAddress)->ip(), 0xC6336407u);
    EXPECT_EQ(in.FindAddress(kStunAttrMappedAddress)->port(), 40000);
    EXPECT_EQ(in.FindBytes(kStunAttrData)->bytes(), "hello");
    EXPECT_EQ(in.FindUInt32(kStunAttrRelayChannel)->value(), 77u);

    StunMessage out;
    out.SetType(kStunAllocateRequest);
    // Twelve characters select the form with the cookie, which the script expects at bytes 4 to 7
    // before it takes the identifier from bytes 8 to 19.
    out.AssignTransactionId("Qw3+/eRtyUio");
    auto cookie = StunAttribute::NewBytesAttribute(kStunAttrMagicCookie);
    cookie->CopyInBytes(std::string("\x72\xc6\x4b\xc6", 4));
    out.AddAttribute(std::move(cookie));
    auto username = StunAttribute::NewBytesAttribute(kStunAttrUsername);
    username->CopyInBytes("user12345");
    out.AddAttribute(std::move(username));
    auto mapped = StunAttribute::NewAddressAttribute(kStunAttrXorMappedAddress);
    mapped->SetPort(3478);
    mapped->SetIP(0x7F000001);
    out.AddAttribute(std::move(mapped));
    const std::string ours = written(out);

    const zztest::ProcessResult decoded =
        zztest::runPython(script, {"decode"}, QByteArray::fromStdString(ours).toHex());
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(decoded.out).object();
    EXPECT_EQ(json["type"].toInt(), 3);
    EXPECT_EQ(json["cookie"].toString(), "2112a442");
    EXPECT_EQ(json["id"].toString(), "Qw3+/eRtyUio");
    // The script counts the bytes it received, so this catches bytes lost or added on the way.
    EXPECT_EQ(json["size"].toInt(), int(ours.size()));
    const QJsonObject attrs = json["attrs"].toObject();
    EXPECT_EQ(attrs["000f"].toString(), "72c64bc6");
    // Nine bytes come back exactly, which shows that the length on the wire leaves out the three
    // bytes of padding.
    EXPECT_EQ(attrs["0006"].toString(), QByteArray("user12345").toHex());
    // The script has removed the XOR mask itself, leaving family 1, port 0x0D96 = 3478 and the IP
    // 127.0.0.1.
    EXPECT_EQ(attrs["0020"].toString(), "00010d967f000001");
}

}  // namespace
