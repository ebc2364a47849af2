/*
 * Decodes bytes into text, looks up localized strings and compares strings with null kept apart
 * from empty. Decoding picks a path by encoding: plain Latin-1 widening, Qt's decoder for the
 * Unicode forms, or ICU for Windows-1251. In the two decoder helpers a null result means failure,
 * so they return a non-null empty string when valid input yields no text.
 */
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Localized.h"

#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <memory>

namespace Zorq {
namespace {

QString decodeWithQt(QStringDecoder::Encoding encoding, const char* bytes, qsizetype length)
{
    // Qt keeps a dangling odd byte of UTF-16 as state instead of an error.
    if (encoding != QStringDecoder::Utf8 && length % 2 != 0)
        return {};
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return {};
    return text.isNull() ? QStringLiteral("") : text;
}

QString decodeWithIcu(const char* converterName, const char* bytes, qsizetype length)
{
    UErrorCode status = U_ZERO_ERROR;
    // The deleter does not run on a null pointer, so a failed open needs no cleanup of its own.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(converterName, &status), &ucnv_close);
    if (U_FAILURE(status) || length > (1 << 28))
        return {};
    // Unmapped bytes are an error, never a replacement character.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // Windows-1251 gives one UTF-16 unit per byte, so this leaves room to spare, including for the
    // terminator. The length limit of 2^28 above keeps the size within the int32_t that ICU takes.
    QString out(length * 2 + 1, Qt::Uninitialized);
    const int32_t n = ucnv_toUChars(cnv.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                    bytes, int32_t(length), &status);
    // ICU calls do nothing once the status holds a failure, so this one check covers both setting
    // the callback and converting.
    if (U_FAILURE(status))
        return {};
    out.truncate(n);
    return out.isNull() ? QStringLiteral("") : out;
}

}  // namespace

QString stringWithBytes(const char* bytes, qsizetype length, StringEncoding encoding)
{
    if (length < 0 || (!bytes && length > 0))
        return {};
    switch (encoding) {
    case StringEncoding::ASCII:
        // Stricter than Latin-1: a single byte above 0x7F rejects the whole input.
        for (qsizetype i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(bytes[i]) > 0x7F)
                return {};
        }
        return QString::fromLatin1(bytes, length);
    case StringEncoding::ISOLatin1:
        return QString::fromLatin1(bytes, length);
    case StringEncoding::UTF8:
        return decodeWithQt(QStringDecoder::Utf8, bytes, length);
    case StringEncoding::UTF16BigEndian:
        return decodeWithQt(QStringDecoder::Utf16BE, bytes, length);
    case StringEncoding::UTF16LittleEndian:
        return decodeWithQt(QStringDecoder::Utf16LE, bytes, length);
    case StringEncoding::Unicode:
        // The mark picks the byte order and is removed before decoding: FF FE 41 00 gives "A" as
        // little-endian, and so does 00 41 without a mark, read as big-endian.
        if (length >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
            return decodeWithQt(QStringDecoder::Utf16LE, bytes + 2, length - 2);
        if (length >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
            return decodeWithQt(QStringDecoder::Utf16BE, bytes + 2, length - 2);
        return decodeWithQt(QStringDecoder::Utf16BE, bytes, length);
    case StringEncoding::WindowsCP1251:
        return decodeWithIcu("windows-1251", bytes, length);
    }
    // Reached when a number outside the enumeration was cast to it; such input counts as
    // undecodable.
    return {};
}

QString loc(const QString& key)
{
    return Platform::LocalizedString(key);
}

QString locForSex(const QString& key, int32_t sex)
{
    if (sex == 1 || sex == 2) {
        const QString variant = key + (sex == 1 ? QStringLiteral("_Male") : QStringLiteral("_Female"));
        const QString text = Platform::LocalizedString(variant);
        // A missing entry comes back as its own key, so getting the variant key back means the
        // table has no such form, and the plain key is used instead.
        if (text != variant)
            return text;
    }
    return Platform::LocalizedString(key);
}

bool equals(const QString& a, const QString& b)
{
    // Qt's == treats a null and an empty string as equal, hence the explicit tests. Two nulls are
    // unequal here, two empty strings are equal.
    return !a.isNull() && !b.isNull() && a == b;
}

}  // namespace Zorq
