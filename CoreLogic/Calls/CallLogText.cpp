/*
 * Turns text into a single visible log line by replacing control, format and other unprintable
 * characters with escapes. The shortening variant cuts first and escapes afterwards, so an escape
 * is never split.
 */
#include "CoreLogic/Calls/CallLogText.h"

namespace {

bool printable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

}  // namespace

QString EscapedForLog(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Goes by whole code points, so a character stored as a surrogate pair is judged once.
    for (const char32_t c : text.toUcs4()) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (printable(c))
            out += QString::fromUcs4(&c, 1);
        else if (c < 0x100)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString ShortenedForLog(const QString& text, qsizetype shown)
{
    if (text.size() <= shown)
        return EscapedForLog(text);
    // Never half a surrogate pair at the cut.
    qsizetype cut = shown;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    // The count is the full text's length before escaping.
    return EscapedForLog(text.left(cut)) + QStringLiteral("… (%1 characters)").arg(text.size());
}
