#pragma once
// Contact-list bodies for the benchmarks: plain lists of real-looking
// contacts, and the hostile shapes, whose masks cost nothing in body size
// while every record takes a single byte.
#include "ImClient/ContactList.h"
#include "tests/ImClient/ConnectionTestSupport.h"

#include <QByteArray>
#include <QString>

namespace clshapes {

using imctest::lps;
using imctest::u32;

inline QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Every field of the full mask, a Cyrillic nickname, phones and a nested set.
inline QByteArray contactRecord(int i)
{
    QByteArray c = u32(i % 7 == 0 ? 0x100000 : 0) + u32(std::uint32_t(i % 20));
    c += lps(QByteArray("contact") + QByteArray::number(i) + "@zorq.test");
    c += lps(utf16(QStringLiteral("Контакт номер %1").arg(i)));
    c += u32(i % 5 == 0) + u32(1) + lps("+79161234567,+74951234567") + lps("status_chat");
    c += lps(utf16(QStringLiteral("Свободен"))) + lps(utf16(QStringLiteral("поговорим?")));
    c += u32(0x4810) + lps("client=win 5.9");
    c += u32(std::uint32_t(i)) + u32(1) + u32(1300000000);
    c += lps(utf16(QStringLiteral("Пост"))) + lps({}) + lps({});
    c += lps(i % 3 == 0 ? u32(2) + lps("geo-point") + lps("55.75") : QByteArray());
    return c;
}

// 20 named groups and the full contact mask.
inline QByteArray plainHeader()
{
    QByteArray body = u32(0) + u32(20) + lps("us") + lps(Qeb::kContactMaskLetters);
    for (int g = 0; g < 20; ++g)
        body += u32(0) + lps(utf16(QStringLiteral("Группа %1").arg(g)));
    return body;
}

inline QByteArray contactListBody(int contacts)
{
    QByteArray body = plainHeader();
    for (int i = 0; i < contacts; ++i)
        body += contactRecord(i);
    return body;
}

enum Shape { Plain, LongContactMask, LongGroupMask, WideRecord, ShortMask, kShapes };
inline const char* const kShapeNames[] = {
    "plain list", "long contact mask, 1-byte contacts", "long group mask, 1-byte groups",
    "one record of a wide mask", "one-letter mask, 1-byte contacts"};

// A body of about `size` bytes in the given shape.
inline QByteArray shapedBody(Shape shape, int size)
{
    switch (shape) {
    case Plain: {
        QByteArray body = plainHeader();
        for (int i = 0; body.size() < size; ++i)
            body += contactRecord(i);
        return body;
    }
    case LongContactMask:
        // Half the body is mask letters that read nothing, half contacts.
        return u32(0) + u32(0) + lps("us") + lps("z" + QByteArray(size / 2, 'x')) + QByteArray(size / 2, '\0');
    case LongGroupMask:
        return u32(0) + u32(std::uint32_t(size / 2)) + lps("z" + QByteArray(size / 2, 'x')) + lps("u") +
               QByteArray(size / 2, '\0');
    case WideRecord: {
        // Alternating letters that each read bytes: one contact holds them all.
        const int pairs = size / 7;
        QByteArray mask;
        for (int i = 0; i < pairs; ++i)
            mask += "zs";
        return u32(0) + u32(0) + lps("us") + lps(mask) + QByteArray(pairs * 5, '\0');
    }
    case ShortMask:
        // The same records as the long contact mask, twice as many: the
        // floor that a body of one-byte records costs.
        return u32(0) + u32(0) + lps("us") + lps("z") + QByteArray(size, '\0');
    default:
        return {};
    }
}

}  // namespace clshapes
