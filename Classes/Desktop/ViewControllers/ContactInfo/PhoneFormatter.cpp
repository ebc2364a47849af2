/*
 * Rewrites a phone number while it is being typed and judges the finished text separately.
 * validate() hands each proposed text to partialStringReplacement(), which repairs the start, cuts
 * the tail and strips separators. objectValueForString() repairs nothing and only accepts or
 * refuses, so the two can be called independently; no state is kept between calls.
 */
#include "PhoneFormatter.h"

#include "Platform/Localized.h"

namespace {

// "+" is not in this set, so a second "+" further in ends the part that is kept.
bool isPhoneCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u'(' || c == u')' || c == u' ';
}

bool isFormattingCharacter(QChar c)
{
    return c == u'-' || c == u'(' || c == u')' || c == u' ';
}

QString withoutFormatting(QString text)
{
    text.removeIf(isFormattingCharacter);
    return text;
}

}  // namespace

// For example "8 (916) 1x2" becomes "+8 (916) 1x2", then "+7 (916) 1x2", is cut before "x" and
// ends as "+79161".
QString PhoneFormatter::partialStringReplacement(const QString& proposed)
{
    if (proposed.isEmpty())
        return proposed;
    QString working = proposed;
    bool corrected = false;
    if (working.at(0) != u'+') {
        working.prepend(u'+');
        corrected = true;
    }
    if (working.indexOf(u'8') == 1) {
        working.replace(QStringLiteral("+8"), QStringLiteral("+7"));
        corrected = true;
    }
    // Only "+" is left here, and it is turned into an empty text.
    if (working.size() < 2)
        return QString();
    qsizetype stop = 1;
    while (stop < working.size() && isPhoneCharacter(working.at(stop)))
        ++stop;
    if (stop < working.size() || corrected)
        return withoutFormatting(working.left(stop));
    // Formatting characters are only dropped within the first 128.
    for (qsizetype i = 0; i < qMin<qsizetype>(working.size(), 128); ++i) {
        if (isFormattingCharacter(working.at(i)))
            return withoutFormatting(working);
    }
    return working;
}

QValidator::State PhoneFormatter::validate(QString& input, int& pos) const
{
    const QString replacement = partialStringReplacement(input);
    // The cursor moves only when the text was changed; otherwise editing in the middle of a number
    // keeps its place.
    if (replacement != input) {
        input = replacement;
        pos = int(input.size());
    }
    return Acceptable;
}

std::optional<QString> PhoneFormatter::objectValueForString(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("");
    if (text.size() == 1) {
        if (text == u"+")
            return text;
        return std::nullopt;
    }
    if (text.at(0) != u'+')
        return std::nullopt;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (!text.at(i).isDigit())
            return std::nullopt;
    }
    return text;
}

QString PhoneFormatter::errorDescription()
{
    return Platform::LocalizedString(QStringLiteral("PhoneFormat"));
}
