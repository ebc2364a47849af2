#pragma once
// What a log line may hold of text from outside. A text a peer sets (an
// address, a screen name, a nickname, a title, a file name, a status text, a
// candidate list, signalling) goes into a line through PeerText alone: its
// first characters, then how long it was, and whatever could break, forge or
// hide a line (line breaks and other control characters, format characters
// such as the direction overrides, line and paragraph separators, lone
// surrogates) shown escaped, as the backslash is ("\\", "\n", "\x00",
// "\u{202e}"). The layer check keeps the rule for the log calls of the
// protocol clients and the accounts.
//
// The log's writers also take every whole line through LogLine, which shows
// the same characters escaped (the backslash as it is) and cuts a line longer
// than kLogLineCharacters: no line, whoever built it, spans two lines or
// grows with what a peer sent.
#include <QString>
#include <QStringView>

inline constexpr qsizetype kPeerTextCharacters = 64;
inline constexpr qsizetype kLogLineCharacters = 1024;

QString PeerText(QStringView text, qsizetype shown = kPeerTextCharacters);
QString LogLine(const QString& line);
