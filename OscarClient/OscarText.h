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

// Empty when the encoding cannot carry the text.
inline void assign(OSCARByteStream& target, const QString& text, OSCAR::Encoding encoding)
{
    target.clear();
    OSCARByteStream::TakeBytes(target, OSCAR::OSCARStringUsingEncoding(text, encoding));
}

}  // namespace OscarText
