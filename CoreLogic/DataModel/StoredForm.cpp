/*
 * Converts between property-list values and the Qt and date types that records use. The readers
 * check the value's type first and fall back on a mismatch, while the number and boolean readers
 * also parse text through intValue. Null and empty text are kept apart on reading and writing, so
 * a field stored empty comes back as present.
 */
#include "CoreLogic/DataModel/StoredForm.h"

#include "CoreLogic/DataModel/ZorqDictionary.h"

namespace Zorq::Stored {

using Platform::PlistValue;

QString text(const PlistValue& value)
{
    if (!value.isString())
        return {};
    // An empty string may arrive as null, which callers would take for an absent key, so it is
    // swapped for an empty one that is not null.
    const QString& s = value.toString();
    return s.isNull() ? QStringLiteral("") : s;
}

QByteArray data(const PlistValue& value)
{
    if (!value.isData())
        return {};
    const QByteArray& d = value.toData();
    return d.isNull() ? QByteArray("") : d;
}

int32_t int32(const PlistValue& value)
{
    if (value.isString())
        return intValue(value.toString());
    // The cast keeps the low 32 bits, so 4294967295 becomes -1 instead of being clamped.
    return int32_t(uint32_t(value.toInt64()));
}

uint32_t uint32(const PlistValue& value)
{
    if (value.isString())
        return uint32_t(intValue(value.toString()));
    return uint32_t(value.toUInt64());
}

bool boolean(const PlistValue& value)
{
    if (value.isString()) {
        const QString s = value.toString().trimmed();
        // Text that is no number is judged by its first letter: "yes" and "True" are true, "no" is
        // false.
        return intValue(s) != 0 || s.startsWith(u'Y', Qt::CaseInsensitive) || s.startsWith(u'T', Qt::CaseInsensitive);
    }
    return value.toBool();
}

std::optional<Platform::Date> date(const PlistValue& value)
{
    if (!value.isDate())
        return std::nullopt;
    return Platform::Date::fromTimeIntervalSinceReferenceDate(value.toDate());
}

QStringList texts(const PlistValue& value)
{
    QStringList out;
    for (const PlistValue& entry : value.toArray()) {
        if (entry.isString())
            out.append(text(entry));
    }
    return out;
}

PlistValue fromDate(Platform::Date date)
{
    return PlistValue::date(date.timeIntervalSinceReferenceDate());
}

Platform::PlistArray fromTexts(const QStringList& texts)
{
    Platform::PlistArray array;
    array.reserve(texts.size());
    for (const QString& t : texts)
        array.append(t);
    return array;
}

void insertText(Platform::PlistDictionary& d, const char* key, const QString& text, bool onlyWhenNotEmpty)
{
    if (onlyWhenNotEmpty ? !text.isEmpty() : !text.isNull())
        d.insert(QString::fromLatin1(key), text);
}

void insertDate(Platform::PlistDictionary& d, const char* key, const std::optional<Platform::Date>& date)
{
    if (date)
        d.insert(QString::fromLatin1(key), fromDate(*date));
}

}  // namespace Zorq::Stored
