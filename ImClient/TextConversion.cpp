/*
 * Converts between QString and the bytes of several charsets, in two manners. The strict functions
 * refuse bad input, giving a null QString or a false flag, while decodeReplacing puts U+FFFD in
 * its place and reports what it changed through TextFaults. Null and empty strings therefore
 * differ here, and several lines exist only to keep an empty result from being null. Code page
 * 1251 goes through an ICU converter held per thread; UTF-16 is assembled by hand from byte pairs
 * and then checked for unpaired surrogates.
 */
#include "ImClient/TextConversion.h"

#include "Platform/StringData.h"
#include "ImClient/TolvaneByteStream.h"

#include <QString>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// One strict converter per thread, opened on first use.
UConverter* cp1251()
{
    // A converter keeps state between calls, so threads must not share one. The initializer runs
    // once per thread: if opening fails, this thread gets null on every later call too.
    thread_local std::unique_ptr<UConverter, ConverterCloser> conv = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterCloser> c(ucnv_open("windows-1251", &err));
        if (U_FAILURE(err))
            return std::unique_ptr<UConverter, ConverterCloser>();
        // ICU substitutes a character by default; the stop callbacks turn anything unmappable into
        // an error, on which the strict functions rely.
        ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err))
            return std::unique_ptr<UConverter, ConverterCloser>();
        return c;
    }();
    // A conversion stopped by an error may leave state behind, which must not leak into the next
    // text.
    if (conv)
        ucnv_reset(conv.get());
    return conv.get();
}

// The code page leaves 0x98 undefined; the converter's table passes it
// through as the invisible control U+0098.
constexpr std::uint8_t kUndefined1251 = 0x98;

// Null QString when the bytes hold a byte the code page does not define.
QString decode1251(const std::uint8_t* bytes, std::size_t n)
{
    UConverter* conv = cp1251();
    if (!conv)
        return {};
    // Empty but not null, since null means failure to the callers.
    if (n == 0)
        return QString(QLatin1String(""));
    if (std::memchr(bytes, kUndefined1251, n))
        return {};
    // One unit per byte, plus room for the terminator ICU adds; the returned length leaves the
    // terminator out.
    std::vector<UChar> out(n + 1);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const char*>(bytes), static_cast<int32_t>(n), &err);
    if (U_FAILURE(err))
        return {};
    return QString(reinterpret_cast<const QChar*>(out.data()), len);
}

bool encode1251(const QString& text, std::vector<char>& out)
{
    UConverter* conv = cp1251();
    if (!conv)
        return false;
    // Each character needs at most one byte in this code page, so the space is ample; the resize
    // below cuts off the terminator and the spare zeros. After a false return the contents of out
    // mean nothing.
    out.assign(std::size_t(text.size()) * 2 + 1, 0);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                        reinterpret_cast<const UChar*>(text.utf16()),
                                        static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err))
        return false;
    out.resize(static_cast<std::size_t>(len));
    return true;
}

// Writes the units as they are, with no byte order mark, terminator or surrogate check.
void appendUtf16LE(const QChar* chars, qsizetype n, TolvaneByteStream& out)
{
    for (qsizetype i = 0; i < n; ++i)
        out.writeUInt16LE(chars[i].unicode());
}

// A single-byte code page: byte by byte, so that an undefined byte costs one character.
QString decode1251Replacing(const std::uint8_t* bytes, std::size_t n, int& replaced)
{
    // The whole run is tried first, so the slow loop runs only for text that has a fault. Bytes C0
    // 98 C1 become the letter for C0, U+FFFD and the letter for C1, with one replacement counted.
    // Without a converter every byte is replaced.
    QString text = decode1251(bytes, n);
    if (!text.isNull())
        return text;
    text = QString(QLatin1String(""));
    text.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        const QString one = decode1251(bytes + i, 1);
        if (one.size() == 1) {
            text += one;
            continue;
        }
        text += QChar(QChar::ReplacementCharacter);
        ++replaced;
    }
    return text;
}

// An unpaired surrogate becomes U+FFFD, since a stored text holding one
// makes its whole file unreadable; returns how many were replaced.
int replaceUnpairedSurrogates(QString& text)
{
    int replaced = 0;
    const qsizetype count = text.size();
    const QChar* at = text.constData();
    qsizetype i = 0;
    while (i < count && !at[i].isSurrogate())
        ++i;
    if (i == count)
        return 0;  // the common case, left without detaching
    // The non-const data() may copy shared text, so it is called only once a surrogate is found.
    // The scan goes on from that position, as nothing before it can need a change.
    QChar* chars = text.data();
    for (; i < count; ++i) {
        if (!chars[i].isSurrogate())
            continue;
        // A proper pair is stepped over whole. In D83D D83D DE00 the first unit is followed by
        // another high one and is replaced, while the last two stay as a pair.
        if (chars[i].isHighSurrogate() && i + 1 < count && chars[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        chars[i] = QChar(QChar::ReplacementCharacter);
        ++replaced;
    }
    return replaced;
}

// The whole code units, surrogates as they are; a last odd byte is left out.
QString utf16Units(const std::uint8_t* bytes, std::size_t n, bool bigEndian)
{
    const qsizetype count = qsizetype(n / 2);
    QString text(count, Qt::Uninitialized);
    QChar* chars = text.data();
    // Index of the high byte within each pair; 1 - high is the low one. Bytes 41 04 give U+0441 in
    // little-endian order and U+4104 in big-endian order.
    const int high = bigEndian ? 0 : 1;
    for (qsizetype i = 0; i < count; ++i)
        chars[i] = QChar(char16_t(bytes[2 * i + high] << 8 | bytes[2 * i + 1 - high]));
    return text.isNull() ? QStringLiteral("") : text;
}

const char* charsetName(Qeb::Charset charset)
{
    switch (charset) {
    case Qeb::Charset::Windows1251: return "code page 1251";
    case Qeb::Charset::Ascii: return "ASCII";
    case Qeb::Charset::Latin1: return "ISO-8859-1";
    case Qeb::Charset::Utf8: return "UTF-8";
    case Qeb::Charset::Utf16LE: return "UTF-16LE";
    case Qeb::Charset::Utf16BE: return "UTF-16BE";
    }
    return "?";
}

}  // namespace

namespace Qeb {

// Never returns null, whatever the bytes; faults may be null when the caller does not need the
// report.
QString decodeReplacing(const std::uint8_t* bytes, std::size_t n, Charset charset, TextFaults* faults)
{
    TextFaults found;
    const auto* data = reinterpret_cast<const char*>(bytes);
    const qsizetype size = qsizetype(n);
    QString text;
    switch (charset) {
    case Charset::Windows1251:
        text = decode1251Replacing(bytes, n, found.replaced);
        break;
    case Charset::Ascii:
        // Latin-1 maps each byte to the code point of the same value, so a unit above 0x7F is
        // exactly one byte outside ASCII.
        text = QString::fromLatin1(data, size);
        for (QChar& c : text) {
            if (c.unicode() > 0x7F) {
                c = QChar(QChar::ReplacementCharacter);
                ++found.replaced;
            }
        }
        break;
    case Charset::Latin1:
        text = QString::fromLatin1(data, size);
        break;
    case Charset::Utf8: {
        // The decoder reads what it cannot decode as U+FFFD; those the bytes
        // spelled out themselves (EF BF BD) are no fault.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // Stateless, so a sequence cut off at the end is replaced at once instead of being held
        // for a later call.
        text = decoder.decode(QByteArrayView(data, size));
        // Bytes 41 FF EF BF BD decode to two U+FFFD, one of them spelled out, so one replacement
        // is reported.
        const qsizetype spelled = QByteArrayView(data, size).count(QByteArrayView("\xEF\xBF\xBD", 3));
        found.replaced = int(text.count(QChar(QChar::ReplacementCharacter)) - spelled) + replaceUnpairedSurrogates(text);
        break;
    }
    case Charset::Utf16LE:
    case Charset::Utf16BE:
        found.oddByteDropped = n % 2 != 0;
        text = utf16Units(bytes, n, charset == Charset::Utf16BE);
        found.replaced = replaceUnpairedSurrogates(text);
        break;
    }
    // Bytes that held no whole character still stand for something.
    if (text.isEmpty() && n > 0) {
        // A single byte of UTF-16 makes no unit, so it ends here as one U+FFFD, with both the
        // replacement and the dropped byte reported.
        text = QString(QChar(QChar::ReplacementCharacter));
        found.replaced = std::max(found.replaced, 1);
    }
    if (faults)
        *faults = found;
    return text.isNull() ? QStringLiteral("") : text;
}

// The opening words say malformed even when no fault is set, so call this only when there is one.
// Seven UTF-16LE bytes with one bad surrogate read "7 bytes of malformed UTF-16LE, 1 replaced with
// U+FFFD, odd last byte dropped".
QString describeFaults(const TextFaults& faults, Charset charset, std::size_t length)
{
    QString text = QStringLiteral("%1 bytes of malformed %2").arg(length).arg(QLatin1String(charsetName(charset)));
    if (faults.replaced > 0)
        text += QStringLiteral(", %1 replaced with U+FFFD").arg(faults.replaced);
    if (faults.oddByteDropped)
        text += QStringLiteral(", odd last byte dropped");
    return text;
}

QString stringWithQebString(const TolvaneByteStream& stream, Encoding encoding)
{
    const std::uint8_t* bytes = stream.data();
    const std::size_t n = stream.length();
    // Strict: a byte the code page does not define makes the whole result null. Every other
    // encoding value is read as UTF-16LE.
    if (encoding == Encoding::Windows1251)
        return decode1251(bytes, n);
    return decodeUtf16LE(bytes, n);
}

QString decodeUtf16LE(const std::uint8_t* bytes, std::size_t n, bool replaceUnpaired)
{
    // An odd length is refused even when replaceUnpaired is set; that flag forgives surrogates
    // only.
    if (n % 2)
        return {};
    QString text = utf16Units(bytes, n, false);
    const bool replaced = replaceUnpairedSurrogates(text);
    return replaceUnpaired || !replaced ? text : QString();
}

// The stream is never null. When a character does not fit code page 1251 it stays empty, with no
// partial text, so only ok tells a failure from an empty text. UTF-16LE output cannot fail.
std::unique_ptr<TolvaneByteStream> QebStringUsingEncoding(const QString& text, Encoding encoding, bool* ok)
{
    auto out = std::make_unique<TolvaneByteStream>();
    bool converted = true;
    if (encoding == Encoding::Windows1251) {
        std::vector<char> bytes;
        converted = encode1251(text, bytes);
        if (converted)
            out->writeBytes(bytes.data(), bytes.size());
    } else {
        appendUtf16LE(text.constData(), text.size(), *out);
    }
    if (ok)
        *ok = converted;
    return out;
}

}  // namespace Qeb

namespace IMC {

QString toNSStringCP1251(const StringData& value)
{
    // Here an empty value gives null, unlike in decode1251, so the caller cannot tell it from
    // undecodable bytes by the result alone.
    if (value.isEmpty())
        return {};
    return decode1251(value.data(), value.length());
}

void fromNSStringUTF16LE(const QString& text, StringData& out)
{
    // The text ends at its first U+0000: "ab", a zero and "c" store the four bytes 61 00 62 00.
    const qsizetype cut = text.indexOf(QChar(0));
    const qsizetype n = cut < 0 ? text.size() : cut;
    TolvaneByteStream bytes;
    appendUtf16LE(text.constData(), n, bytes);
    out.assign(bytes.data(), bytes.length());
}

}  // namespace IMC
