#pragma once
// What the outgoing operations of the own-protocol client share among their
// source files.
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/TolvaneByteStream.h"

#include <QString>

#include <cstdint>

namespace QebOutgoing {

// Conference part types of an outgoing message.
enum : uint32_t {
    kConferenceMessage = 0,
    kConferenceMemberListRequest = 1,  // asks for the members; the answer is Zorq::kConferenceMemberList
    kConferenceAddMembers = 3,
    kConferenceRemoveMembers = 8,
};

// The text in the encoding; no bytes for a text it cannot hold.
TolvaneByteStream encoded(const QString& text, QebText::Encoding encoding);

}  // namespace QebOutgoing
