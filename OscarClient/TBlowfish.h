#pragma once
// Blowfish in ECB mode as the spam complaint uses it: the cipher itself comes
// from libcrypto; the padding (a full extra block always, every pad byte the
// last data byte XOR 0xCC) and the 56-byte key limit are this class's.
#include <QByteArray>

#include <cstdint>
#include <memory>

class TBlowfish final {
public:
    static constexpr int kMaxKeyLength = 56;

    TBlowfish();
    ~TBlowfish();
    TBlowfish(const TBlowfish&) = delete;
    TBlowfish& operator=(const TBlowfish&) = delete;

    // False for an empty key or one longer than 56 bytes; the old key stays.
    bool SetKey(const void* key, std::size_t length);
    // One block in place, halves as big-endian words.
    void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    // The input rounded up to a multiple of 8, plus 8, encrypted block by
    // block; empty without a key.
    QByteArray EncryptEcb(const QByteArray& plain) const;

private:
    struct Key;
    std::unique_ptr<Key> _key;
};
