/*
 * Converts between the byte fields of protocol records and QString, in two directions and with two
 * attitudes to bad input. Decoding is either strict, where a fault gives a null text, or
 * forgiving, where faults are replaced and logged once per text. Encoding clears its target first,
 * so a text that does not fit leaves no bytes behind. The overloads for streams and string data
 * hand their bytes on to the pointer versions, so the rules sit in one place.
 */
#include "CoreLogic/QebCommunicationManagerText.h"

#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"
#include "Platform/StringData.h"
#include "ImClient/TextConversion.h"
#include "ImClient/TolvaneByteStream.h"

namespace QebText {

QString decode(const std::uint8_t* bytes, std::size_t n, Encoding encoding)
{
    // No bytes are a valid empty text; a null result is kept for bytes that do not decode.
    if (n == 0)
        return QStringLiteral("");
    switch (encoding) {
    case Encoding::Ascii:
        // The whole run is checked before converting, because fromLatin1 would accept bytes above
        // 0x7F as letters.
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] > 0x7F)
                return QString();
        }
        return QString::fromLatin1(reinterpret_cast<const char*>(bytes), qsizetype(n));
    case Encoding::Utf16LE:
        return Qeb::decodeUtf16LE(bytes, n, true);
    case Encoding::Windows1251: {
        TolvaneByteStream stream;
        stream.writeBytes(bytes, n);
        return Qeb::stringWithQebString(stream, Qeb::Encoding::Windows1251);
    }
    }
    return QString();
}

QString decode(const IMC::StringData& value, Encoding encoding)
{
    return decode(value.data(), value.length(), encoding);
}

QString decode(const TolvaneByteStream& value, Encoding encoding)
{
    return decode(value.data(), value.length(), encoding);
}

QString read(const std::uint8_t* bytes, std::size_t n, Encoding encoding, const char* what, QStringView whose)
{
    const Qeb::Charset charset = encoding == Encoding::Ascii       ? Qeb::Charset::Ascii
                                 : encoding == Encoding::Utf16LE ? Qeb::Charset::Utf16LE
                                                                 : Qeb::Charset::Windows1251;
    Qeb::TextFaults faults;
    QString text = Qeb::decodeReplacing(bytes, n, charset, &faults);
    if (faults.any())
        WriteToLog(QStringLiteral("own-service %1 %2: %3")
                       .arg(QLatin1String(what), PeerText(whose), Qeb::describeFaults(faults, charset, n)));
    return text;
}

QString read(const TolvaneByteStream& value, Encoding encoding, const char* what, QStringView whose)
{
    return read(value.data(), value.length(), encoding, what, whose);
}

bool assign(TolvaneByteStream& out, const QString& text, Encoding encoding)
{
    out.clear();
    // A null and an empty text both succeed with the stream left empty.
    if (text.isEmpty())
        return true;
    if (encoding == Encoding::Ascii) {
        for (QChar c : text) {
            if (c.unicode() > 0x7F)
                return false;
        }
        const QByteArray bytes = text.toLatin1();
        out.writeBytes(bytes.constData(), std::size_t(bytes.size()));
        return true;
    }
    bool ok = true;
    const auto bytes = Qeb::QebStringUsingEncoding(
        text, encoding == Encoding::Utf16LE ? Qeb::Encoding::Utf16LE : Qeb::Encoding::Windows1251, &ok);
    if (ok)
        out.writeStream(bytes.get());
    return ok;
}

QString trimmedOrNull(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // U+0000 is not blank and stops the trimming; space, tab, "Ann", space gives "Ann".
    const auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 0x20; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return begin == end ? QString() : text.mid(begin, end - begin);
}

}  // namespace QebText
