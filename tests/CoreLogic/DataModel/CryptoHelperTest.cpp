/*
 * Checks a text cipher whose one function works both ways: the last argument is true to encrypt
 * into Base64 and false to decrypt, and a null string reports failure. The tests cover block sizes
 * and round trips, compare the raw bytes with what the openssl program decrypts, feed in input
 * that cannot be decrypted, and try missing, short and long keys. The default key is state shared
 * by all callers, so the test that changes it also puts it back.
 */
#include "CoreLogic/DataModel/CryptoHelper.h"

#include "Platform/Base64.h"
#include "support/TestSupport.h"


#include <gtest/gtest.h>

namespace {

// Sixteen Latin-1 characters, exactly one AES-128 key, so nothing is filled up or cut off.
const QString kKey = QStringLiteral("0123456789abcdef");

TEST(CryptoHelperTest, PadsOnlyWhenTheTerminatedTextIsNotWholeBlocks)
{
    // The size is the UTF-8 length plus one for the terminator, rounded up to 16: 15 + 1 stays 16,
    // 16 + 1 = 17 becomes 32, and the empty text still takes a block for its terminator. Ordinary
    // PKCS#7 would add a whole block to 16 bytes; here they get none.
    const struct {
        QString text;
        int cipherBytes;
    } cases[] = {
        {QStringLiteral("fifteen-bytes!!"), 16},  // 15 + terminator = one block, no padding
        {QStringLiteral("sixteen-bytes!!!"), 32},
        {QStringLiteral(""), 16},
        {QStringLiteral("\u043f\u0430\u0440\u043e\u043b\u044c"), 16},  // 12 UTF-8 bytes
    };
    for (const auto& c : cases) {
        const QString encrypted = CryptoHelper::encryptDecrypt(c.text, kKey, true);
        EXPECT_EQ(Base64::dataWithBase64EncodedString(encrypted).size(), c.cipherBytes) << c.text.toStdString();
        // The Base64 must be a single line, without the breaks some encoders insert.
        EXPECT_FALSE(encrypted.contains(u'\n'));
        EXPECT_EQ(CryptoHelper::encryptDecrypt(encrypted, kKey, false), c.text);
    }
    // One block of 16 bytes makes 24 Base64 characters, four for each started group of three
    // bytes.
    EXPECT_EQ(CryptoHelper::encryptDecrypt(QStringLiteral("fifteen-bytes!!"), kKey, true).size(), 24);
}

// An outside implementation must read what we wrote: AES-128-CBC, zero IV,
// the text and its zero terminator, then (when needed) PKCS#7 bytes.
TEST(CryptoHelperTest, OutputDecryptsWithOpenssl)
{
    if (!zztest::haveProgram(QStringLiteral("openssl")))
        GTEST_SKIP() << "openssl not installed";
    const QByteArray hexKey = kKey.toLatin1().toHex();
    for (const QString& text : {QStringLiteral("fifteen-bytes!!"), QStringLiteral("sixteen-bytes!!!")}) {
        const QByteArray cipher = Base64::dataWithBase64EncodedString(CryptoHelper::encryptDecrypt(text, kKey, true));
        // With -nopad openssl returns the terminator and padding as they are. Its own padding
        // check would refuse the 15-byte text, whose block ends in the zero terminator. The key
        // and IV are passed in hex, so 32 zeros stand for 16 zero bytes.
        const auto r = zztest::runProcess(
            QStringLiteral("openssl"),
            {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-nopad"),
             QStringLiteral("-K"), QString::fromLatin1(hexKey), QStringLiteral("-iv"), QString(32, u'0')},
            cipher);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QByteArray expected = text.toUtf8() + '\0';
        // For the 16-byte text this is 17 % 16 = 1, so 15 bytes of value 15 follow.
        if (expected.size() % 16 != 0)
            expected += QByteArray(16 - expected.size() % 16, char(16 - expected.size() % 16));
        EXPECT_EQ(r.out, expected);
    }
}

TEST(CryptoHelperTest, WhatDoesNotDecryptIsNoPassword)
{
    const QString good = CryptoHelper::encryptDecrypt(QStringLiteral("secret"), kKey, true);
    // Each entry fails at a different stage. Ten Base64 characters carry only 7 whole bytes, less
    // than a block, while the 16 bytes of 'x' are a full block whose decrypted content is
    // rejected.
    const QString cases[] = {
        QStringLiteral("not base64 at all!"),
        good.left(10),                                    // not a whole block
        QStringLiteral(""),
        Base64::base64Encoding(QByteArray(16, 'x')),      // decrypts to noise
    };
    for (const QString& stored : cases)
        EXPECT_TRUE(CryptoHelper::encryptDecrypt(stored, kKey, false).isNull()) << stored.toStdString();
    EXPECT_TRUE(CryptoHelper::encryptDecrypt(QString(), kKey, false).isNull());
    EXPECT_TRUE(CryptoHelper::encryptDecrypt(QString(), kKey, true).isNull());
    // With a wrong key the test asks only that the text does not come back, not that the result is
    // null.
    EXPECT_NE(CryptoHelper::encryptDecrypt(good, QStringLiteral("fedcba9876543210"), false),
              QStringLiteral("secret"));
}

TEST(CryptoHelperTest, DefaultKeyIsASettingAndShortKeysAreZeroFilled)
{
    const QString builtIn = QString::fromLatin1(CryptoHelper::kBuiltInDefaultKey);
    ASSERT_EQ(builtIn.size(), 16);
    // This holds only while nothing earlier in the process has left another default key set.
    EXPECT_EQ(CryptoHelper::defaultKey(), builtIn);
    // A null key selects the default key. Equal input gives equal output because the IV is fixed,
    // so two results can be compared directly.
    const QString withDefault = CryptoHelper::encryptDecrypt(QStringLiteral("pw"), QString(), true);
    EXPECT_EQ(withDefault, CryptoHelper::encryptDecrypt(QStringLiteral("pw"), builtIn, true));

    CryptoHelper::setDefaultKey(kKey);
    EXPECT_EQ(CryptoHelper::encryptDecrypt(QStringLiteral("pw"), QString(), true),
              CryptoHelper::encryptDecrypt(QStringLiteral("pw"), kKey, true));
    // A null string restores the built-in key; without this, later tests in the same process would
    // run with kKey as the default.
    CryptoHelper::setDefaultKey(QString());
    EXPECT_EQ(CryptoHelper::defaultKey(), builtIn);

    // Five characters and eleven zeros make 16. QStringLiteral takes its length from the array, so
    // the embedded zeros are kept.
    EXPECT_EQ(CryptoHelper::encryptDecrypt(QStringLiteral("pw"), QStringLiteral("short"), true),
              CryptoHelper::encryptDecrypt(QStringLiteral("pw"), QStringLiteral("short\0\0\0\0\0\0\0\0\0\0\0"), true));
    // Characters after the sixteenth have no effect on the result.
    EXPECT_EQ(CryptoHelper::encryptDecrypt(QStringLiteral("pw"), kKey + QStringLiteral("ignored"), true),
              CryptoHelper::encryptDecrypt(QStringLiteral("pw"), kKey, true));
}

}  // namespace
