/*
 * Converts between bytes and Base64 text. Decoding collects four digits at a time and turns each
 * full group into three bytes; encoding takes three bytes at a time and can break the lines.
 */
#include "Platform/Base64.h"

namespace Base64 {
namespace {

// A character's position is its value; valueOf() has to stay the exact inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

}  // namespace

QByteArray dataWithBase64EncodedString(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        // The whole text is checked first, so one non-ASCII character anywhere gives empty data,
        // not a partial result.
        if (c.unicode() > 0x7F)
            return {};
    }
    out.reserve(text.size() / 4 * 3 + 2);
    int group[4] = {};
    int count = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'=') {
            // The first "=" ends the data; a partial group yields what it holds.
            if (count >= 1)
                out.append(char((group[0] << 2) | (group[1] >> 4)));
            // Two digits hold one byte, three hold two: "TQ==" has the values 19 and 16, giving
            // 77, the letter "M".
            if (count >= 3)
                out.append(char(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
            return out;
        }
        const int v = valueOf(c);
        if (v < 0)
            continue;
        group[count++] = v;
        if (count == 4) {
            out.append(char((group[0] << 2) | (group[1] >> 4)));
            out.append(char(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
            out.append(char(((group[2] & 0x03) << 6) | group[3]));
            count = 0;
            // A single digit before "=" is combined with group[1], which must then be zero and not
            // a leftover of the previous group.
            group[1] = group[2] = group[3] = 0;
        }
    }
    return out;
}

QString base64Encoding(const QByteArray& data)
{
    return base64EncodingWithLineLength(data, 0);
}

QString base64EncodingWithLineLength(const QByteArray& data, int lineLength)
{
    QString out;
    out.reserve((data.size() + 2) / 3 * 4 + (lineLength > 0 ? data.size() / lineLength + 1 : 0));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    int lineCounter = 0;
    for (qsizetype i = 0; i < n; i += 3) {
        const qsizetype real = qMin<qsizetype>(3, n - i);
        const unsigned b0 = bytes[i];
        // Absent bytes count as zero bits: a lone "M" gives the digits "T" and "Q", then "==".
        const unsigned b1 = real > 1 ? bytes[i + 1] : 0;
        const unsigned b2 = real > 2 ? bytes[i + 2] : 0;
        out.append(QLatin1Char(kAlphabet[b0 >> 2]));
        out.append(QLatin1Char(kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)]));
        out.append(real > 1 ? QLatin1Char(kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)]) : QLatin1Char('='));
        out.append(real > 2 ? QLatin1Char(kAlphabet[b2 & 0x3F]) : QLatin1Char('='));
        lineCounter += 4;
        // The counter moves in steps of four, so a length of 10 breaks after 12 characters. A
        // final group that reaches the length is followed by a break too.
        if (lineLength != 0 && lineCounter >= lineLength) {
            out.append(QLatin1Char('\n'));
            lineCounter = 0;
        }
    }
    return out;
}

}  // namespace Base64
