/*
 * Trims, tests, respells and shortens text, working on UTF-16 units. Each function depends on its
 * arguments alone and keeps no state, so the order of calls does not matter. The two trimming
 * functions share one character test, and transliteration first turns a letter into a table index,
 * then reads its spelling there.
 */
#include "CoreLogic/DataModel/TextFunctions.h"

#include <algorithm>
#include <array>

namespace {

bool isTrimmed(QChar c)
{
    return c.unicode() >= 0x0001 && c.unicode() <= 0x0020;
}

// Capitals А..Я with Ё after Е; the small letters take the same spellings in
// lower case.
constexpr std::array<const char*, 33> kCapitals = {
    "A", "B", "V", "G", "D", "E", "Yo", "Zh", "Z", "I", "Iy", "K", "L", "M", "N", "O", "P",
    "R", "S", "T", "U", "F", "X", "C", "Ch", "Sh", "Sh", "'", "I", "'", "E", "U", "Ia"};

// The position of a letter in the table; -1 for any other character.
int cyrillicIndex(char16_t c, bool* capital)
{
    *capital = c >= u'А' && c <= u'Я';
    if (c == u'Ё' || c == u'ё') {
        *capital = c == u'Ё';
        return 6;
    }
    char16_t base = 0;
    if (*capital)
        base = u'А';
    else if (c >= u'а' && c <= u'я')
        base = u'а';
    else
        return -1;
    // Ё has slot 6 in the table but no place in the letter range, so later letters move up by one:
    // Е stays at 5, Ж goes from 6 to 7 and Я from 31 to 32.
    const int offset = c - base;
    return offset < 6 ? offset : offset + 1;  // skip the slot of Ё
}

}  // namespace

QString TrimmedText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QString TrimmedOrNil(const QString& text)
{
    const QString trimmed = TrimmedText(text);
    return trimmed.isEmpty() ? QString() : trimmed;
}

bool IsAllDigits(const QString& text)
{
    // QChar::isDigit also accepts decimal digits of other scripts, which Zorq::intValue does not
    // read.
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

QString TransliterateCyrillic(const QString& text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        bool capital = false;
        const int index = cyrillicIndex(c.unicode(), &capital);
        if (index < 0) {
            out.append(c);
            continue;
        }
        const QString latin = QString::fromLatin1(kCapitals[size_t(index)]);
        out.append(capital ? latin : latin.toLower());
    }
    return out;
}

QString ShortenedText(const QString& text, int maximumLength)
{
    if (text.size() <= maximumLength)
        return text;
    const qsizetype window = std::max(maximumLength, 0);
    qsizetype cut = -1;
    // With a limit of 10, "hello world foo" is searched from unit 9 down, the space at 5 is found
    // and the result is "hello…". Punctuation is tried only if no space was found.
    for (qsizetype i = window - 1; i >= 0 && cut < 0; --i) {
        if (text.at(i).isSpace())
            cut = i;
    }
    for (qsizetype i = window - 1; i >= 0 && cut < 0; --i) {
        if (text.at(i).isPunct())
            cut = i;
    }
    if (cut < 0)
        cut = std::max<qsizetype>(window - 1, 0);
    // A high surrogate just before the cut would lose its other half, so the whole pair is
    // dropped.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}
