#pragma once
// A byte block as lower-case hexadecimal digits, two per byte, without
// separators ("0aff" for 0x0A 0xFF); empty for an empty block.
#include <QByteArray>
#include <QString>

inline QString hexString(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
