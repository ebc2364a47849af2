#pragma once
// Text helpers the records, the windows and the protocol clients share.
#include <QString>

// The text without the characters U+0001..U+0020 at either end (other white
// space and U+0000 stay); null stays null.
QString TrimmedText(const QString& text);

// As TrimmedText, but null when nothing is left.
QString TrimmedOrNil(const QString& text);

// True when every character is a decimal digit; also for the empty text.
bool IsAllDigits(const QString& text);

// Cyrillic letters spelled in Latin letters for SMS; other characters are kept.
QString TransliterateCyrillic(const QString& text);

// The text when it has at most `maximumLength` UTF-16 units; otherwise cut
// before the last white-space or line-end character among the first
// `maximumLength`, else before the last punctuation character there, else
// after maximumLength - 1 units, and "…" appended. A cut never splits a
// surrogate pair.
QString ShortenedText(const QString& text, int maximumLength);
