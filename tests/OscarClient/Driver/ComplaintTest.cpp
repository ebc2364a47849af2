// The spam complaint's cipher against published vectors and an independent
// implementation, and the complaint as the endpoint receives it.
#include "DriverTestSupport.h"

#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "OscarClient/TBlowfish.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QSslCertificate>
#include <QTest>

using namespace oscartest;

namespace {

// Runs the bare block cipher over the text, each 8-byte block on its own and without padding, so
// the tests can check the cipher and the padding separately.
QByteArray encryptBlocks(const TBlowfish& cipher, const QByteArray& plain)
{
    QByteArray out;
    // Only whole blocks are encrypted, and leftover bytes at the end are ignored. Callers
    // therefore pass multiples of 8.
    for (qsizetype i = 0; i + 8 <= plain.size(); i += 8) {
        const auto* b = reinterpret_cast<const uint8_t*>(plain.constData() + i);
        // The halves are big-endian: bytes 01 23 45 67 become 0x01234567. Each byte is widened to
        // unsigned before the shift, since a value of 0x80 or more shifted by 24 would not fit a
        // signed int.
        uint32_t l = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        uint32_t r = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
        // Both halves are replaced in place by the encrypted ones, which the loop below writes out
        // again with the highest byte first.
        cipher.EncryptBlock(l, r);
        for (const uint32_t half : {l, r})
            for (int shift = 24; shift >= 0; shift -= 8)
                out.append(char(half >> shift));
    }
    return out;
}

TEST(TBlowfish, PublishedVectors)
{
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const Vector& v : vectors) {
        TBlowfish cipher;
        // The keys are raw bytes that may include zeros, so SetKey gets their size along with the
        // pointer.
        const QByteArray key = QByteArray::fromHex(v.key);
        ASSERT_TRUE(cipher.SetKey(key.constData(), std::size_t(key.size())));
        EXPECT_EQ(encryptBlocks(cipher, QByteArray::fromHex(v.plain)).toHex(), QByteArray(v.cipher)) << v.key;
    }
}

// Text that already fills its last block gets 8 more bytes. Otherwise the last block is filled and
// a whole one added: 13 bytes get 3 + 8 = 11, and 4 bytes get 4 + 8 = 12. The filler is the last
// byte of the text XOR 0xCC, so "abcd" is padded with 0x64 ^ 0xCC = 0xA8.
TEST(TBlowfish, PaddingAlwaysAddsABlockOfTheLastByteXorCC)
{
    TBlowfish cipher;
    const QByteArray key("complaint key");
    ASSERT_TRUE(cipher.SetKey(key.constData(), std::size_t(key.size())));
    struct Case {
        QByteArray plain;
        QByteArray padded;
    } cases[] = {
        {QByteArray(16, 'x'), QByteArray(16, 'x') + QByteArray(8, char('x' ^ 0xCC))},
        {QByteArray(13, 'x') , QByteArray(13, 'x') + QByteArray(11, char('x' ^ 0xCC))},
        {QByteArray("abcd"), QByteArray("abcd") + QByteArray(12, char(0xA8))},
    };
    for (const Case& c : cases) {
        const QByteArray out = cipher.EncryptEcb(c.plain);
        EXPECT_EQ(out.size(), c.padded.size()) << c.plain.constData();
        // The expected side pads by hand and uses the bare block cipher, so a failure here while
        // the published vectors pass points to the padding.
        EXPECT_EQ(out, encryptBlocks(cipher, c.padded)) << c.plain.constData();
    }
}

TEST(TBlowfish, KeysUpTo56BytesMatchAnIndependentImplementation)
{
    // The key ends in the number of whole days since 1970: 1700000000 / 86400 is 19675 and a
    // fraction. Those five digits and the 38 characters of a GUID in braces make up the 43.
    const QByteArray key43 = OscarCommunicationManager::complaintKey(
        QStringLiteral("{0123ABCD-4567-89EF-0123-456789ABCDEF}"), 1'700'000'000);
    ASSERT_EQ(key43.size(), 43) << "a five-digit day number";
    EXPECT_TRUE(key43.endsWith("19675"));
    // 24 bytes are three whole blocks, so neither side has to pad.
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdef");
    // One key has the length that complaints really use, the other is the longest one SetKey
    // accepts.
    for (const QByteArray& key : {key43, QByteArray(56, 'k')}) {
        TBlowfish cipher;
        ASSERT_TRUE(cipher.SetKey(key.constData(), std::size_t(key.size())));
        const zztest::ProcessResult r = zztest::runProcess(
            QStringLiteral("python3"), {DriverFixture::checkScript(), QStringLiteral("encrypt"),
                                        QString::fromLatin1(key.toHex()), QString::fromLatin1(plain.toHex())});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // The script's output is trimmed because a line end after the hex digits would break the
        // comparison.
        EXPECT_EQ(encryptBlocks(cipher, plain).toHex(), r.out.trimmed()) << key.size();
    }
    // A new cipher that has never accepted a key. 57 bytes is one too many, and after the refusal
    // encryption must return nothing instead of output made with an unset key.
    TBlowfish cipher;
    const QByteArray tooLong(57, 'k');
    EXPECT_FALSE(cipher.SetKey(tooLong.constData(), std::size_t(tooLong.size())));
    EXPECT_TRUE(cipher.EncryptEcb("abc").isEmpty()) << "no key, no ciphertext";
}

class OscarComplaint : public DriverFixture {};

TEST_F(OscarComplaint, EndpointReceivesWhatDecryptsToTheMessage)
{
    // The last argument makes the peer serve HTTPS. Its ca.pem is read on the next line, so the
    // server has to be started first.
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789")}, true));
    settings.connection.caCertificates = QSslCertificate::fromPath(tmp.filePath(QStringLiteral("ca.pem")));
    settings.complaintKeyGuid = QStringLiteral("{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    OscarCommunicationManager::setDefaultSettings(settings);
    makeAccount(QStringLiteral("123456789"));

    // Declared before the message, which is given a pointer to it, so the contact is destroyed
    // after the message.
    Zorq::AgentContact spammer;
    spammer.setEmail(QStringLiteral("666"));
    Zorq::AgentChatMessage message;
    message.setContact(&spammer);
    message.setTime(Platform::Date::fromTimeIntervalSince1970(1'699'999'000));
    // Quotes, markup characters and Cyrillic together: the text comes back unchanged only if
    // escaping, encoding and encryption each keep it whole.
    message.setText(QStringLiteral("Buy \"cheap\" <pills> & 'more' — сейчас"));
    // The account was never told to start communication, so the complaint has to go out without a
    // signed-on connection.
    client->reportOnSpamMessage(message);
    ASSERT_TRUE(waitForEvent(QStringLiteral("http")));
    EXPECT_EQ(client->statForKey(QStringLiteral("kZorqStatAntispamPressedCnt")), 1u);

    const QJsonObject request = server.events(QStringLiteral("http"))[0];
    EXPECT_EQ(request[QLatin1String("status")].toInt(), 200);
    QFile body(tmp.filePath(QStringLiteral("body.txt")));
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write(request[QLatin1String("body")].toString().toLatin1());
    // Closing the file flushes it, which must happen before the script opens it by name.
    body.close();
    // The key changes with the day number, so it is derived again from the current clock and not
    // from a fixed time or the message's own.
    const QByteArray key = OscarCommunicationManager::complaintKey(settings.complaintKeyGuid,
                                                                   qint64(CoreClock::current().now().timeIntervalSince1970()));
    const zztest::ProcessResult r = zztest::runProcess(
        QStringLiteral("python3"), {checkScript(), QStringLiteral("complaint"), QString::fromUtf8(key), body.fileName()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject attributes = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(attributes[QLatin1String("type")].toString(), QStringLiteral("0"));
    EXPECT_EQ(attributes[QLatin1String("uin_spam")].toString(), QStringLiteral("666"));
    EXPECT_EQ(attributes[QLatin1String("uin_from")].toString(), QStringLiteral("123456789"))
        << "unconnected: the login";
    // This is the message's own time in whole Unix seconds, not the time of the report.
    EXPECT_EQ(attributes[QLatin1String("message_time")].toString(), QStringLiteral("1699999000"));
    EXPECT_EQ(attributes[QLatin1String("text")].toString(), message.text());
}

}  // namespace
