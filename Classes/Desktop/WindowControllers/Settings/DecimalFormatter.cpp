/*
 * Accepts text made of decimal digits and converts it to an int.
 */
#include "DecimalFormatter.h"

#include <climits>

QValidator::State DecimalFormatter::validate(QString& input, int&) const
{
    for (QChar c : input) {
        if (c < u'0' || c > u'9')
            return Invalid;
    }
    return Acceptable;
}

int DecimalFormatter::intValue(const QString& text)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    // Text such as 2147483648, or digits too long even for qlonglong, ends as INT_MAX.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value > INT_MAX)
        return ok || !text.isEmpty() ? INT_MAX : 0;
    return int(value);
}
