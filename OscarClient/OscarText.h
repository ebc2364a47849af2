#pragma once
// Texts to and from the driver's wire records.
#include "OscarClient/Connection/OSCARByteStream.h"

#include <QString>

namespace OscarText {

// Empty for bytes that are not valid in the encoding.
inline QString decode(const TolvaneByteStream& bytes, OSCAR::Encoding encoding)
{
    const QString text = OSCAR::stringWithOSCARString(bytes, encoding);
    return text.isNull() ? QString() : text;
}

// For the log: what was wrong with a text of `length` bytes.
inline QString describeFaults(const OSCAR::TextFaults& faults, OSCAR::Encoding encoding, std::size_t length)
{
    const char* name = encoding == OSCAR::Encoding::Utf8      ? "UTF-8"
                       : encoding == OSCAR::Encoding::Utf16BE ? "UTF-16BE"
                       : encoding == OSCAR::Encoding::Ascii   ? "ASCII"
                                                              : "code page 1251";
    QString text = QStringLiteral("%1 bytes of malformed %2").arg(length).arg(QLatin1String(name));
    if (faults.replaced > 0)
        text += QStringLiteral(", %1 replaced with U+FFFD").arg(faults.replaced);
    if (faults.oddByteDropped)
        text += QStringLiteral(", odd last byte dropped");
    return text;
}

// Empty when the encoding cannot carry the text.
inline void assign(OSCARByteStream& target, const QString& text, OSCAR::Encoding encoding)
{
    target.clear();
    OSCARByteStream::TakeBytes(target, OSCAR::OSCARStringUsingEncoding(text, encoding));
}

}  // namespace OscarText
