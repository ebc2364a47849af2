/*
 * Makes text fit for one log line: the cut is chosen first, then the kept characters are copied or
 * escaped one code point at a time. PeerText and LogLine share that path through shown() and
 * differ in their limit and in whether a backslash is escaped; LogLine first scans for a line it
 * can return untouched. Limits count UTF-16 units of the source, so escapes can make the result
 * longer than the limit.
 */
#include "Platform/LogText.h"

namespace {

bool shownAsItIs(char32_t c)
{
    if (c < 0x80)
        return c >= 0x20 && c != 0x7F;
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

void appendEscaped(QString& out, char32_t c)
{
    if (c == u'\n')
        out += QLatin1String("\\n");
    else if (c == u'\r')
        out += QLatin1String("\\r");
    else if (c == u'\t')
        out += QLatin1String("\\t");
    else if (c < 0x100)
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
}

// The characters of `text` up to `end`, escaped; the backslash too when asked.
void appendShown(QString& out, QStringView text, qsizetype end, bool escapeBackslash)
{
    for (qsizetype i = 0; i < end;) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        // A surrogate without its partner keeps width 1 and its own code, which shownAsItIs()
        // refuses, so it comes out escaped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (c == u'\\' && escapeBackslash)
            out += QLatin1String("\\\\");
        else if (shownAsItIs(c))
            out += text.mid(i, width);
        else
            appendEscaped(out, c);
        i += width;
    }
}

// Where a text cut after `shown` characters ends: never inside a surrogate pair.
qsizetype cutAt(QStringView text, qsizetype shown)
{
    if (text.size() <= shown)
        return text.size();
    qsizetype cut = shown;
    // With a limit of 64 and a high surrogate at index 63, the cut moves back to 63 and the whole
    // pair is left out.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}

QString shown(QStringView text, qsizetype most, bool escapeBackslash)
{
    const qsizetype end = cutAt(text, most);
    QString out;
    out.reserve(end + 16);
    appendShown(out, text, end, escapeBackslash);
    // The number given is the length of the whole text, not of the part left out.
    if (end < text.size())
        out += QStringLiteral("…(%1 characters)").arg(text.size());
    return out;
}

}  // namespace

QString PeerText(QStringView text, qsizetype shownCharacters)
{
    return shown(text, shownCharacters, true);
}

QString LogLine(const QString& line)
{
    // Most lines hold nothing to escape; a surrogate pair takes the long way.
    bool plain = line.size() <= kLogLineCharacters;
    for (qsizetype i = 0; plain && i < line.size(); ++i)
        plain = shownAsItIs(line.at(i).unicode());
    return plain ? line : shown(line, kLogLineCharacters, false);
}
