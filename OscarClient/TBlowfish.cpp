/*
 * Encrypts with libcrypto's Blowfish under a key schedule that SetKey() builds and both encrypting
 * methods read. Without one, EncryptBlock() leaves its words unchanged and EncryptEcb() returns
 * empty data.
 */
#include "OscarClient/TBlowfish.h"

// The low-level Blowfish calls are deprecated in OpenSSL 3 yet present; the
// EVP interface would need the legacy provider loaded for the same cipher.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

struct TBlowfish::Key {
    BF_KEY schedule;
};

TBlowfish::TBlowfish() = default;
TBlowfish::~TBlowfish()
{
    // OPENSSL_cleanse is not optimised away as a plain memset before freeing may be.
    if (_key)
        OPENSSL_cleanse(&_key->schedule, sizeof _key->schedule);
}

bool TBlowfish::SetKey(const void* key, std::size_t length)
{
    // Checked before the schedule is touched, so a refused key leaves the old one working.
    if (!key || length == 0 || length > kMaxKeyLength)
        return false;
    if (!_key)
        _key = std::make_unique<Key>();
    BF_set_key(&_key->schedule, int(length), static_cast<const unsigned char*>(key));
    return true;
}

void TBlowfish::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const
{
    if (!_key)
        return;
    BF_LONG halves[2] = {left, right};
    BF_encrypt(halves, &_key->schedule);
    left = std::uint32_t(halves[0]);
    right = std::uint32_t(halves[1]);
}

QByteArray TBlowfish::EncryptEcb(const QByteArray& plain) const
{
    if (!_key)
        return {};
    // 5 bytes become 16, 8 become 16, and empty input becomes 8.
    const qsizetype padded = (plain.size() + 7) / 8 * 8 + 8;
    QByteArray out = plain;
    // A last byte 0x41 gives pad bytes of 0x8D; empty input gives 0xCC.
    const char pad = char((plain.isEmpty() ? 0 : std::uint8_t(plain.back())) ^ 0xCC);
    out.append(padded - plain.size(), pad);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    for (qsizetype i = 0; i < padded; i += 8)
        BF_ecb_encrypt(bytes + i, bytes + i, &_key->schedule, BF_ENCRYPT);
    return out;
}
