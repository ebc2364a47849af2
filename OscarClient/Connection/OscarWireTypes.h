#pragma once
// The names of what this client writes and reads on the wire: the SNACs (a
// family and a subtype, kept as family << 8 | subtype, the packet type the
// senders finish their packets with and messageType() reports), the TLV types
// of each packet or value (a TLV type means something only inside its
// container, so each container has its own names), and the meta requests.
#include <cstdint>

namespace OSCAR {

enum SnacType : std::uint16_t {
    // Generic service (family 0x01).
    kSnacClientReady = 0x0102,
    kSnacServerReady = 0x0103,
    kSnacRateRequest = 0x0106,
    kSnacRateInfo = 0x0107,
    kSnacRateAck = 0x0108,
    kSnacSelfInfoRequest = 0x010E,
    kSnacSelfInfo = 0x010F,
    kSnacIdleTime = 0x0111,
    kSnacMessageOfTheDay = 0x0113,
    kSnacServerFamilies = 0x0115,  // follows server ready: the client names the versions it speaks
    kSnacFamilyVersions = 0x0117,
    kSnacFamilyVersionsReply = 0x0118,
    kSnacSetStatus = 0x011E,
    // Location (0x02).
    kSnacLocateRightsRequest = 0x0202,
    kSnacLocationInfo = 0x0204,
    // The contacts' presence (0x03).
    kSnacBuddyRightsRequest = 0x0302,
    kSnacContactOnline = 0x030B,
    kSnacContactOffline = 0x030C,
    // Messages (0x04).
    kSnacMessageParams = 0x0402,
    kSnacMessageParamsRequest = 0x0404,
    kSnacMessageToHost = 0x0406,
    kSnacMessageFromHost = 0x0407,
    kSnacMessageAck = 0x040C,
    // Privacy (0x09).
    kSnacPrivacyRightsRequest = 0x0902,
    kSnacPrivacyRights = 0x0903,
    // The server-side list (0x13).
    kSnacListRightsRequest = 0x1302,
    kSnacListEditEnd = 0x1302,  // the same pair from the server: its own edits are done
    kSnacListRights = 0x1303,
    kSnacListRequest = 0x1304,
    kSnacList = 0x1306,
    kSnacListActivate = 0x1307,
    kSnacListAdd = 0x1308,
    kSnacListModify = 0x1309,
    kSnacListRemove = 0x130A,
    kSnacListAck = 0x130E,
    kSnacAuthorizationRequest = 0x1318,
    kSnacAuthorizationRequestFromHost = 0x131A,
    // Meta requests (0x15).
    kSnacMetaRequest = 0x1502,
    kSnacMetaReply = 0x1503,
};

// SNAC flags that announce a u16-length block between the header and the data.
constexpr std::uint16_t kSnacFlagsPrefixBlock = 0x8000;

// The sign-on packets (channel 1) and the login server's reply (channel 4).
namespace LoginTlv {
enum : std::uint16_t {
    kScreenName = 0x0001,
    kRoastedPassword = 0x0002,
    kClientName = 0x0003,
    kErrorText = 0x0004,
    kBosAddress = 0x0005,
    kCookie = 0x0006,
    kErrorCode = 0x0008,
    kCountry = 0x000E,
    kLanguage = 0x000F,
    kDistribution = 0x0014,
    kClientId = 0x0016,
    kVersionMajor = 0x0017,
    kVersionMinor = 0x0018,
    kVersionLesser = 0x0019,
    kVersionBuild = 0x001A,
    kSignOnFlag = 0x004C,  // sent empty
};
}  // namespace LoginTlv

// The own status (SNAC 0x011E) and the contacts' online notices (0x030B).
namespace StatusTlv {
enum : std::uint16_t {
    kStatus = 0x0006,
    kIpAddress = 0x000A,
    kCapabilities = 0x000D,
    kStatusItems = 0x001D,
};
// Item types inside kStatusItems.
enum : std::uint16_t {
    kItemText = 0x000E,  // the status text, which names an extended status by its URI
    kItemTitle = 0x0010,
};
}  // namespace StatusTlv

// The location info (SNAC 0x0204) and the presence rights request (0x0302).
namespace RightsTlv {
enum : std::uint16_t {
    kCapabilities = 0x0005,
    kBuddyFlags = 0x0005,
};
}  // namespace RightsTlv

// A message SNAC (0x0406, 0x0407) and the values inside it.
namespace MessageTlv {
enum : std::uint16_t {
    kChannel1Data = 0x0002,
    kRequestAck = 0x0003,
    kRendezvous = 0x0005,    // the data of channel 2
    kChannel4Data = 0x0005,  // the same type on channel 4
    kStoreOffline = 0x0006,
    // Inside kChannel1Data.
    kTextFragment = 0x0101,
    kFeatures = 0x0501,
    // Inside kRendezvous.
    kRequestNumber = 0x000A,
    kRendezvousFlag = 0x000F,  // sent empty
    kPluginData = 0x2711,
};
}  // namespace MessageTlv

// One server-side list item's TLV block.
namespace ListItemTlv {
enum : std::uint16_t {
    kAwaitingAuthorization = 0x0066,
    kMembers = 0x00C8,
    kNickname = 0x0131,
};
}  // namespace ListItemTlv

// Meta requests (SNAC 0x1502) and replies (0x1503): the body travels in one
// TLV; inside it, little-endian, a type, a subtype and tagged search values.
namespace Meta {
enum : std::uint16_t {
    kDataTlv = 0x0001,
    // Types.
    kOfflineMessages = 60,
    kRequest = 2000,
    kReply = 2010,
    // Subtypes of kRequest.
    kSetupRequest = 1060,
    kSearchByDetails = 1375,
    kSearchByNumber = 1385,
    // Subtypes of kReply.
    kBasicInfo = 200,
    kSearchResult = 420,
    kLastSearchResult = 430,
    // Tags of a search.
    kTagNumber = 0x0136,
    kTagFirstName = 0x0140,
    kTagLastName = 0x014A,
    kTagNickname = 0x0154,
    kTagAgeRange = 0x0168,
    kTagGender = 0x017C,
    kTagOnlineOnly = 0x0230,
};
// A reply's byte before its record: the request succeeded.
constexpr std::uint8_t kReplySucceeded = 10;
}  // namespace Meta

}  // namespace OSCAR
