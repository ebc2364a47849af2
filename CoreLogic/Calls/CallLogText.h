#pragma once
// Text from outside (the peer's signalling, contact ids, the server's lists)
// as a log line shows it: the backslash, control and format characters and
// line separators escaped ("\\", "\n", "\x00", "\u{202e}"), so that none of
// it can break, forge or hide a line of the log.
#include <QString>

QString EscapedForLog(const QString& text);
// The same for a long text: its first `shown` characters, then its length.
QString ShortenedForLog(const QString& text, qsizetype shown = 300);
