#pragma once
// Offline messages of the own protocol arrive as MIME text. This fills the
// record a live chat message is read into, so that both take one path from
// there on.
class QByteArray;
class QString;

namespace Qeb {
struct MessageAck;
}

// `mime` holds the message's bytes as the server sent them (headers in code
// page 1251). Fills `record` (reset first) and `dateText` (the Date header,
// unfolded; null when absent):
// - false with an empty record: no From header, nothing to deliver;
// - false with a filled record: a conference "members added" or "members
//   removed" message (kinds 3 and 8) that lists no members;
// - true otherwise. A message without any text is still delivered, as a system
//   message with the localized "ErrorCannotParseOfflineMsgText".
// The From header's bytes fill `from` as they came, whether they decode or
// not: what a sender that does not decode leads to is the caller's choice.
// Bytes of the text or the conference title that do not decode are read as
// U+FFFD; `unreadable` (when given) says which and why, for the log, and is
// null when everything decoded.
// The record's flags carry 0x4 (no receipt); the caller adds the offline mark.
bool createAgentMessageAckFromMime(const QByteArray& mime, QString* dateText, Qeb::MessageAck* record,
                                   QString* unreadable = nullptr);
