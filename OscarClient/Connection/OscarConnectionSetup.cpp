// The fixed exchange that takes a fresh BOS session to a usable one, and the
// status and meta-request senders it shares with the account driver.
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacWire.h"
#include "OscarClient/Connection/OscarWireTypes.h"

namespace OSCAR {

namespace {

constexpr std::uint8_t kCapTyping[16] = {0x56, 0x3F, 0xC8, 0x09, 0x0B, 0x6F, 0x41, 0xBD,
                                         0x9F, 0x79, 0x42, 0x26, 0x09, 0xDF, 0xA2, 0xF3};

// Each word packs the family in its high half and the version in its low half: 0x00130004 is
// family 0x0013 at version 4. One big-endian 32-bit write therefore gives the same bytes as two
// 16-bit fields.
constexpr std::uint32_t kFamilyVersions[] = {0x00150001, 0x00130004, 0x000C0001, 0x000B0001,
                                             0x000A0001, 0x00090001, 0x00080001, 0x00040001,
                                             0x00030001, 0x00020001, 0x00010003};

struct ClientReadyFamily {
    std::uint16_t family;
    std::uint16_t version;
};
constexpr ClientReadyFamily kClientReady[] = {{0x0001, 4}, {0x0013, 4}, {0x0002, 1}, {0x0003, 1}, {0x0015, 1},
                                              {0x0004, 1}, {0x0006, 1}, {0x0009, 1}, {0x000A, 1}, {0x000B, 1}};
constexpr std::uint16_t kToolId = 0x0110;
constexpr std::uint16_t kToolVersion = 0x08E4;

// Asked in this order once the rate classes are acknowledged.
constexpr std::uint16_t kRightsRequests[] = {kSnacSelfInfoRequest, kSnacListRightsRequest, kSnacListRequest,
                                             kSnacLocateRightsRequest};

}  // namespace

// The list has a flag of its own because its parts may still be arriving after OnPrivacyRights has
// ended the setup. ReadSsiList clears that flag once it has read the last part.
bool OscarConnection::signOnAwaits(quint32 type) const
{
    switch (type) {
    case kSnacServerReady:
    case kSnacRateInfo:
    case kSnacSelfInfo:
    case kSnacMessageOfTheDay:
    case kSnacServerFamilies:
    case kSnacPrivacyRights:
    case kSnacListRights:
        return _setupUnderWay;
    case kSnacList:
        return _listAwaited;
    default:
        return false;
    }
}

// The server's packets drive the exchange: its families are answered with versions, its message of
// the day with the rate request, its rate info with the acknowledgement and the rights requests.
// True means the type was taken here, not that a reply went out, since the senders' results are
// dropped. kSnacList gives false.
bool OscarConnection::dispatchSnac()
{
    switch (messageType()) {
    case kSnacServerReady:
        return true;
    case kSnacRateInfo:
        OnRateInfo();
        return true;
    case kSnacSelfInfo:
        OnSelfInfo();
        return true;
    case kSnacMessageOfTheDay:
        SendRateRequest();
        return true;
    case kSnacServerFamilies:
        SendFamilyVersions();
        return true;
    case kSnacPrivacyRights:
        OnPrivacyRights();
        return true;
    case kSnacListRights:
        // The status goes out here and once more from ReadSsiList, when the last part of an
        // awaited list has been read.
        SendStatus();
        return true;
    default:
        return false;
    }
}

bool OscarConnection::SendEmptySnac(std::uint16_t type)
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    return SendPacket(packet, type);
}

bool OscarConnection::SendFamilyVersions()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    for (const std::uint32_t v : kFamilyVersions)
        packet.writeUInt32BE(v);
    return SendPacket(packet, kSnacFamilyVersions);
}

bool OscarConnection::SendRateRequest()
{
    return SendEmptySnac(kSnacRateRequest);
}

// Nothing is read from the packet; its arrival alone starts the burst. The privacy request goes
// last because its reply runs OnPrivacyRights, which ends the setup, and signOnAwaits stops
// claiming the other rights replies from then on.
void OscarConnection::OnRateInfo()
{
    SendRateAck();
    for (const std::uint16_t type : kRightsRequests)
        SendEmptySnac(type);
    SendBuddyRightsRequest();
    SendEmptySnac(kSnacMessageParamsRequest);
    SendEmptySnac(kSnacPrivacyRightsRequest);
}

// Acknowledges the fixed classes 1 to 5, two bytes each, whatever the rate info listed.
bool OscarConnection::SendRateAck()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    for (std::uint16_t rateClass = 1; rateClass <= 5; ++rateClass)
        packet.writeUInt16BE(rateClass);
    return SendPacket(packet, kSnacRateAck);
}

bool OscarConnection::SendBuddyRightsRequest()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    packet.WriteTlvU16(RightsTlv::kBuddyFlags, 5);
    return SendPacket(packet, kSnacBuddyRightsRequest);
}

// The server's form of the own screen name replaces the one typed; an empty
// one would leave nothing to log in with next time and is not taken.
void OscarConnection::OnSelfInfo()
{
    auto name = _currentPacket.ReadByteString();
    if (name->length() > 0)
        OSCARByteStream::TakeBytes(_userInfo.screenName, std::move(name));
    _currentPacket.readUInt16BE();  // warning level
    const std::uint16_t count = _currentPacket.readUInt16BE();
    // The items are read only to move past them. The loop also ends at the first failed ReadTlv,
    // so a count larger than the packet holds does not keep it running.
    for (std::uint16_t i = 0; i < count && _currentPacket.ReadTlv(); ++i) {
    }
}

// The last step of the setup: the client names itself ready.
void OscarConnection::OnPrivacyRights()
{
    // From here signOnAwaits answers false for the setup types, while the list stays awaited under
    // its own flag.
    _setupUnderWay = false;
    SendLocationInfo();
    SendIcbmParams();
    SendClientReady();
    SendIdleTime();
    SendMetaRequest(Meta::kOfflineMessages, 0, nullptr);
    OSCARByteStream data;
    // The length is given because the data contains zero bytes; 4 also leaves out the literal's
    // own terminator.
    data.writeBytes("\x01\x00\x01\x00", 4);
    SendMetaRequest(Meta::kRequest, Meta::kSetupRequest, &data);
}

// The capabilities stand back to back in one TLV with no count or separator, so a block of another
// size would shift the ones behind it.
bool OscarConnection::SendLocationInfo()
{
    OSCARByteStream caps;
    caps.writeBytes(kCapUnicodeMessages, 16);
    caps.writeBytes(kCapTyping, 16);
    caps.writeBytes(kCapServerRelay, 16);
    caps.writeBytes(_userInfo.ownCapability.data(), _userInfo.ownCapability.size());
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    packet.WriteTlvBuffer(RightsTlv::kCapabilities, &caps);
    return SendPacket(packet, kSnacLocationInfo);
}

// The fields carry no tags, so their order and widths are the format: 2+4+2+2+2+4 makes a 16-byte
// body.
bool OscarConnection::SendIcbmParams()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    packet.writeUInt16BE(0);     // channel
    packet.writeUInt32BE(11);    // flags
    packet.writeUInt16BE(8000);  // largest message
    packet.writeUInt16BE(900);   // largest sender warning
    packet.writeUInt16BE(999);   // largest receiver warning
    packet.writeUInt32BE(0);     // shortest message interval
    return SendPacket(packet, kSnacMessageParams);
}

bool OscarConnection::SendClientReady()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    // Each family takes 8 bytes, so the ten entries make an 80-byte body.
    for (const auto& f : kClientReady) {
        packet.writeUInt16BE(f.family);
        packet.writeUInt16BE(f.version);
        packet.writeUInt16BE(kToolId);
        packet.writeUInt16BE(kToolVersion);
    }
    return SendPacket(packet, kSnacClientReady);
}

bool OscarConnection::SendIdleTime()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    packet.writeUInt32BE(0);
    return SendPacket(packet, kSnacIdleTime);
}

// A status URI travels as a status item with the title; without one the
// plain status word goes, and an URI sent before is cleared on the server.
bool OscarConnection::SendStatus()
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    const auto& info = _userInfo;
    if (info.statusUri.length() > 0) {
        // The item's length byte also covers the title's 2-byte length and the 2-byte zero behind
        // it, so 251 title bytes are the limit: a 300-byte title is cut to 251 and the length byte
        // becomes 255.
        const std::uint32_t titleLength = std::min<std::uint32_t>(info.statusTitle.length(), 0xFF - 4);
        // A status URI longer than the status item can carry is refused, not cut.
        if (8 + titleLength + 4 + info.statusUri.length() > 0xFFFF)
            return false;
        OSCARByteStream item;
        item.writeUInt16BE(StatusTlv::kItemTitle);
        item.writeUInt8(4);
        item.writeUInt8(std::uint8_t(titleLength + 4));
        item.writeUInt16BE(std::uint16_t(titleLength));
        item.writeBytes(info.statusTitle.data(), titleLength);
        item.writeUInt16BE(0);
        item.WriteTlvBuffer(StatusTlv::kItemText, &info.statusUri);
        packet.WriteTlvBuffer(StatusTlv::kStatusItems, &item);
        // A plain status sent earlier is reset to 0, so that it does not stand beside the URI.
        if (_lastStatusSent != 0)
            packet.WriteTlvU32(StatusTlv::kStatus, 0);
    } else {
        packet.WriteTlvU32(StatusTlv::kStatus, info.statusCode);
        if (_lastStatusUriSent.length() > 0) {
            OSCARByteStream clear;
            clear.writeUInt16BE(StatusTlv::kItemTitle);
            // This one zero fills both the flags byte and the length byte that the other branch
            // writes separately.
            clear.writeUInt16BE(0);
            clear.WriteTlvBuffer(StatusTlv::kItemText, nullptr);
            packet.WriteTlvBuffer(StatusTlv::kStatusItems, &clear);
        }
    }
    const bool sent = SendPacket(packet, kSnacSetStatus);
    // The next call looks at these two values to decide whether an earlier status or URI has to be
    // cleared.
    _lastStatusSent = info.statusCode;
    _lastStatusUriSent = info.statusUri;
    return sent;
}

// The meta body is little-endian inside the big-endian TLV.
bool OscarConnection::SendMetaRequest(std::uint16_t type, std::uint16_t subtype, const TolvaneByteStream* data)
{
    OSCARByteStream meta;
    // A screen name that is not a plain 32-bit decimal number goes out as 0.
    meta.writeUInt32LE(decimalNumber(_userInfo.screenName));
    meta.writeUInt16LE(type);
    // The cast wraps the number to 16 bits, so 0xFFFF is followed by 0.
    meta.writeUInt16LE(std::uint16_t(_lastReceivedSequence + 1));
    // Other types end after the sequence number; their subtype and data arguments are ignored.
    if (type == Meta::kRequest) {
        meta.writeUInt16LE(subtype);
        meta.writeStream(data);
    }
    // The two bytes kept free are for the length word written next, which shares the TLV's 16-bit
    // length with the body. That word does not count itself: the 4-byte setup request makes a meta
    // part of 14 bytes and a TLV value of 16.
    if (meta.length() > 0xFFFF - 2)
        return false;
    OSCARByteStream body;
    body.writeUInt16LE(std::uint16_t(meta.length()));
    body.writeStream(&meta);
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    packet.WriteTlvBuffer(Meta::kDataTlv, &body);
    return SendPacket(packet, kSnacMetaRequest);
}

std::uint32_t decimalNumber(const TolvaneByteStream& text)
{
    std::uint64_t number = 0;
    for (std::uint32_t i = 0; i < text.length(); ++i) {
        const std::uint8_t c = text.byteAt(i);
        // Checking before the multiplication keeps the 64-bit value small however long the text
        // is. 4294967296 still passes, as 429496729 is not above the limit before its last digit,
        // and is turned into 0 by the final test. Empty text gives 0 too.
        if (c < '0' || c > '9' || number > 0xFFFFFFFFull / 10)
            return 0;
        number = number * 10 + (c - '0');
    }
    return number > 0xFFFFFFFFull ? 0 : std::uint32_t(number);
}

}  // namespace OSCAR
