#pragma once
// Texts to and from the driver's wire records.
#include "OscarClient/Connection/OSCARByteStream.h"

#include <QString>

namespace OscarText {

// Empty for bytes that are not valid in the encoding: screen names and other
// values a replaced character would make into something else.
inline QString decode(const TolvaneByteStream& bytes, OSCAR::Encoding encoding)
{
    const QString text = OSCAR::stringWithOSCARString(bytes, encoding);
    return text.isNull() ? QString() : text;
}

// A text people wrote, as received: never null for bytes, what the encoding
// cannot read as U+FFFD, and one log line "second-service <what> <whose>: <the
// faults>" when anything was wrong.
QString read(const TolvaneByteStream& bytes, OSCAR::Encoding encoding, const char* what, QStringView whose);

// Empty when the encoding cannot carry the text.
inline void assign(OSCARByteStream& target, const QString& text, OSCAR::Encoding encoding)
{
    target.clear();
    OSCARByteStream::TakeBytes(target, OSCAR::OSCARStringUsingEncoding(text, encoding));
}

}  // namespace OscarText
