/*
 * Pins down what the Base64 helpers return for set inputs: how the decoder treats unfinished
 * groups, padding and foreign characters, what the encoder produces, and where it breaks lines.
 * The last test joins both directions, so the decoder has to skip the breaks the encoder puts in.
 */
#include "Platform/Base64.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    const char* text;
    QByteArray bytes;
};

TEST(Base64Test, DecodesLeniently)
{
    // In "Q=", Q has the value 16; as the top six bits of a byte that makes 64, "@".
    const DecodeCase cases[] = {
        {"QQ==", QByteArray("A")},
        {"QQ", QByteArray()},               // unterminated group is dropped
        {"Q Q = =", QByteArray("A")},       // foreign characters skipped
        {"QUI=", QByteArray("AB")},
        {"QUJD", QByteArray("ABC")},
        {"QUJDRA", QByteArray("ABC")},
        {"QUJD=RA==", QByteArray("ABC")},   // the first "=" ends the data
        {"Q=", QByteArray("@")},             // one value before "=" still gives a byte
        {"=QUJD", QByteArray()},
        {"YW\nJj\r\n", QByteArray("abc")},
        {"", QByteArray()},
        {"////", QByteArray("\xff\xff\xff")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64::dataWithBase64EncodedString(QString::fromLatin1(c.text)), c.bytes) << c.text;
    EXPECT_TRUE(Base64::dataWithBase64EncodedString(QString()).isEmpty());
    // One character past ASCII empties the whole result, whereas foreign ASCII characters are only
    // skipped.
    EXPECT_TRUE(Base64::dataWithBase64EncodedString(QStringLiteral("QUJD\u00e9")).isEmpty());  // not ASCII
}

TEST(Base64Test, Encodes)
{
    const std::pair<QByteArray, const char*> cases[] = {
        {QByteArray("abc"), "YWJj"},
        {QByteArray("A"), "QQ=="},
        {QByteArray("AB"), "QUI="},
        {QByteArray(), ""},
        {QByteArray("\0\xff", 2), "AP8="},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Base64::base64Encoding(bytes), QString::fromLatin1(text)) << text;
}

TEST(Base64Test, BreaksLinesAfterTheGroupThatReachesTheLength)
{
    const QByteArray nine("abcdefghi");  // three groups: YWJj ZGVm Z2hp
    // The last line holds 4 of 8 characters and gets no break; at length 4 it is full and ends
    // with one.
    EXPECT_EQ(Base64::base64EncodingWithLineLength(nine, 8), QStringLiteral("YWJjZGVm\nZ2hp"));
    EXPECT_EQ(Base64::base64EncodingWithLineLength(nine, 4), QStringLiteral("YWJj\nZGVm\nZ2hp\n"));
    // Not a multiple of four: a line may run up to three characters over.
    EXPECT_EQ(Base64::base64EncodingWithLineLength(nine, 5), QStringLiteral("YWJjZGVm\nZ2hp"));
    EXPECT_EQ(Base64::base64EncodingWithLineLength(nine, 0), QStringLiteral("YWJjZGVmZ2hp"));
}

TEST(Base64Test, RoundTripsEveryLength)
{
    QByteArray bytes;
    for (int n = 0; n < 40; ++n) {
        // Lengths 0 to 39 cover each remainder modulo 3, and 7 breaks lines after 8 characters.
        EXPECT_EQ(Base64::dataWithBase64EncodedString(Base64::base64EncodingWithLineLength(bytes, 7)), bytes);
        bytes.append(char(n * 37));
    }
}

}  // namespace
