#pragma once
// The call layer's names for PeerText (Platform/LogText.h): a
// contact id, a server's list or the peer's signalling as a log line holds it.
#include "Platform/LogText.h"

inline QString EscapedForLog(const QString& text)
{
    return PeerText(text);
}

// Signalling is shown longer.
inline QString ShortenedForLog(const QString& text, qsizetype shown = 300)
{
    return PeerText(text, shown);
}
