/*
 * Encrypts and decrypts texts with AES through OpenSSL's EVP interface. encryptDecrypt prepares
 * the key bytes and converts between text and bytes, and runCipher does the block work in either
 * direction, reporting failure as empty bytes that become a null string. The default key is shared
 * state, guarded by g_keyMutex.
 */
#include "CoreLogic/DataModel/CryptoHelper.h"

#include "Platform/Base64.h"

#include <QMutex>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <memory>

const char* const CryptoHelper::kBuiltInDefaultKey = "tz9#Qe4!Vk2rLw7%";

namespace {

constexpr int kBlock = 16;

QMutex g_keyMutex;
QString g_defaultKey = QString::fromLatin1(CryptoHelper::kBuiltInDefaultKey);

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Empty result when the cipher produces nothing (the caller's failure case).
QByteArray runCipher(const QByteArray& input, const unsigned char key[kBlock], bool encrypt)
{
    if (input.isEmpty() || input.size() > (1 << 28))
        return {};
    // With its zero byte, a 15-letter ASCII text fills 16 bytes and gets no padding; an 8-letter
    // one has 9 bytes and is padded to 16. Decryption can't tell which happened, so it leaves
    // padding in place.
    const bool pad = encrypt && input.size() % kBlock != 0;
    if (!encrypt && input.size() % kBlock != 0)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const unsigned char iv[kBlock] = {};
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    // The extra block leaves room for padding.
    QByteArray out(input.size() + kBlock, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), dst + len, &tail) != 1)
        return {};
    out.truncate(len + tail);
    return out;
}

}  // namespace

QString CryptoHelper::defaultKey()
{
    QMutexLocker lock(&g_keyMutex);
    return g_defaultKey;
}

void CryptoHelper::setDefaultKey(const QString& key)
{
    QMutexLocker lock(&g_keyMutex);
    g_defaultKey = key.isNull() ? QString::fromLatin1(kBuiltInDefaultKey) : key;
}

QString CryptoHelper::encryptDecrypt(const QString& text, const QString& key, bool encrypt)
{
    if (text.isNull())
        return {};
    unsigned char keyBytes[kBlock] = {};
    const QByteArray keyText = (key.isNull() ? defaultKey() : key).toUtf8();
    // The limit counts UTF-8 bytes, not characters: eight Cyrillic letters already fill the key.
    std::copy_n(keyText.constData(), qMin<qsizetype>(kBlock, keyText.size()), keyBytes);

    if (encrypt) {
        QByteArray plain = text.toUtf8();
        plain.append('\0');
        // A failed encryption gives nothing rather than the text itself,
        // which the caller would store in the clear.
        const QByteArray cipher = runCipher(plain, keyBytes, true);
        return cipher.isEmpty() ? QString() : Base64::base64Encoding(cipher);
    }

    const QByteArray plain = runCipher(Base64::dataWithBase64EncodedString(text), keyBytes, false);
    // The first zero byte ends the text, which also drops any padding behind it. A failed
    // decryption is empty, has no zero byte and returns null below.
    const qsizetype end = plain.indexOf('\0');
    if (end < 0)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = utf8(QByteArrayView(plain.constData(), end));
    // Decoding runs when the QString is built, so errors can only be asked for afterwards.
    if (utf8.hasError())
        return {};
    // Null means failure, so an empty text that decrypted properly must come back non-null.
    if (result.isNull())
        result = QStringLiteral("");
    return result;
}
