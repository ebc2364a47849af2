#pragma once
// The symmetric cipher that protects passwords stored in account files:
// AES-128-CBC with a zero IV over the UTF-8 text and a terminating zero byte,
// padded only when that is not a whole number of blocks, as Base64 text.
#include <QString>

class CryptoHelper final {
public:
    // Encrypting: the Base64 cipher text (null if the cipher fails). Decrypting:
    // the plain text, or a null string when the input does not decrypt (bad
    // Base64, wrong length, no terminator, not UTF-8), so a damaged entry never
    // passes for a password.
    // A null key selects defaultKey(); only the first 16 bytes of a key count
    // and a shorter key is filled with zero bytes.
    static QString encryptDecrypt(const QString& text, const QString& key, bool encrypt);

    // The key used when callers pass none. It is a setting (the preferences
    // store installs it at start-up) whose default keeps stored files readable.
    static QString defaultKey();
    static void setDefaultKey(const QString& key);
    static const char* const kBuiltInDefaultKey;
};
