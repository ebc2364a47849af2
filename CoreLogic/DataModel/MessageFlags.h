#pragma once
// The message flags and conference payload kinds of the own protocol, kept by
// the chat model as they travel: the model, both protocol directions and the
// offline-message decoder read them from here.
#include <cstdint>

namespace Zorq {

// Message flags; the low 24 bits are the own protocol's, the top byte ours.
inline constexpr uint32_t kMessageFlagOffline = 0x1;  // made from an offline message
inline constexpr uint32_t kMessageFlagNoReceipt = 0x4;  // no receipt wanted
inline constexpr uint32_t kMessageFlagAuthRequest = 0x8;  // text is a Base64 authorization payload
inline constexpr uint32_t kMessageFlagSystem = 0x40;
inline constexpr uint32_t kMessageFlagRichText = 0x80;
inline constexpr uint32_t kMessageFlagDropAfterReceipt = 0x200;
inline constexpr uint32_t kMessageFlagTyping = 0x400;  // a typing notification
inline constexpr uint32_t kMessageFlagSms = 0x800;
inline constexpr uint32_t kMessageFlagsDropLate = 0x1000 | 0x8000;  // also dropped after the receipt
inline constexpr uint32_t kMessageFlagSmsReport = 0x2000;
inline constexpr uint32_t kMessageFlagWakeUp = 0x4000;
inline constexpr uint32_t kMessageFlagsSpamReport = 0x10000 | kMessageFlagNoReceipt;
inline constexpr uint32_t kMessageFlagInviteToSocialNetwork = 0x80000;
inline constexpr uint32_t kMessageFlagText1251 = 0x200000;  // text in code page 1251 rather than UTF-16LE
inline constexpr uint32_t kMessageFlagConference = 0x400000;  // a conference payload follows
inline constexpr uint32_t kMessageFlagFileTransfer = 0x800000;  // a file-hosting link, set by this client
inline constexpr uint32_t kMessageInternalFlags = 0xFF000000;  // any of them: an internal entry
// What a chat message keeps of a packet's flags, and sends of its own.
inline constexpr uint32_t kMessageFlagsCarried = 0x69FECD;

// A peer's wake-up signal: the wake-up bit without the system bit (a refused
// wake-up comes back with both).
inline constexpr bool IsWakeUpSignal(uint32_t flags)
{
    return (flags & (kMessageFlagWakeUp | kMessageFlagSystem)) == kMessageFlagWakeUp;
}

// What a message's conference payload carries.
enum ConferenceKind : uint32_t {
    kConferenceMemberMessage = 0,
    kConferenceMemberList = 2,
    kConferenceMembersAdded = 3,
    kConferenceMemberJoined = 4,
    kConferenceMemberLeft = 5,
    kConferenceGone = 6,
    kConferenceInvitation = 7,
    kConferenceMembersRemoved = 8,
    kConferenceSelfRemoved = 9,  // this account was removed
};

}  // namespace Zorq
