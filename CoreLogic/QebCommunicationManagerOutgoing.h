#pragma once
// What the outgoing operations of the own-protocol client share among their
// source files.
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/TolvaneByteStream.h"

#include <QString>

#include <cstdint>

class QebCommunicationManager;

namespace Zorq {
class AgentContact;
}

namespace QebOutgoing {

// Conference part types of an outgoing message.
enum : uint32_t {
    kConferenceMessage = 0,
    kConferenceMemberList = 1,
    kConferenceAddMembers = 3,
    kConferenceRemoveMembers = 8,
};

// The text in the encoding; no bytes for a text it cannot hold.
TolvaneByteStream encoded(const QString& text, QebText::Encoding encoding);

// The text of an authorization request: Base64 of a u32 count 2 and the
// nickname and the text as length-prefixed UTF-16LE strings.
QString authorizationPayload(const QString& nickname, const QString& text);

// A conference this client only knows locally is put on the server list
// first (online only, and once: not while such a request waits).
void autoAuthorizeConference(QebCommunicationManager& client, const Zorq::AgentContact& conference);

}  // namespace QebOutgoing
