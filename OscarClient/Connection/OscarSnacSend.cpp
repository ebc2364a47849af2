// The SNAC senders of the online session: messages, list edits,
// authorization requests and searches.
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "OscarClient/Connection/OscarSnacWire.h"
#include "OscarClient/Connection/OscarWireTypes.h"

#include <QRandomGenerator>

#include <stdexcept>

namespace OSCAR {

namespace {

// Both extended headers of a server-relayed message carry it; process-wide
// like the header counters. Runs 0x7FFE, 0x7FFD, ... 1, then 0x7FFF again.
std::uint16_t g_downCounter = 0x7FFF;

// Steps first and returns the new value, wrapping before 0, so 0 is never handed out.
std::uint16_t nextDownCounter()
{
    g_downCounter = g_downCounter - 1 == 0 ? 0x7FFF : std::uint16_t(g_downCounter - 1);
    return g_downCounter;
}

// The braced text form of the GUID in kCapUnicodeMessages, sent as characters rather than as its
// 16 bytes.
constexpr char kUnicodeCapabilityText[] = "{0946134E-4C7F-11D1-8222-444553540000}";

// A u16 length field, refused when the value cannot be announced in it.
void writeLength16(OSCARByteStream& out, std::size_t length, bool littleEndian = false)
{
    // 65535 passes and 65536 throws. The senders catch the exception and return false before
    // SendPacket, so no packet leaves with a truncated length field.
    if (length > 0xFFFF)
        throw std::length_error("value of " + std::to_string(length) + " bytes for a u16 length");
    littleEndian ? out.writeUInt16LE(std::uint16_t(length)) : out.writeUInt16BE(std::uint16_t(length));
}

void writeChannel1Text(OSCARByteStream& packet, const _oscar_icbm_t& message)
{
    OSCARByteStream data;
    data.WriteTlvU16(MessageTlv::kFeatures, 0x0106);
    data.writeUInt16BE(MessageTlv::kTextFragment);
    // The fragment's length also covers the two u16 charset fields written next: a 5-byte text
    // announces 9, and the longest text that fits is 65531 bytes.
    writeLength16(data, std::size_t(message.text.length()) + 4);
    // Only the label is chosen here. The text goes out byte for byte, so it must already be in the
    // encoding the message names.
    data.writeUInt16BE(message.encoding == Encoding::Windows1251 ? 0 : 2);  // charset
    data.writeUInt16BE(0x0020);                                              // charset subset
    data.writeStream(&message.text);
    packet.WriteTlvBuffer(MessageTlv::kChannel1Data, &data);
    // An empty TLV whose presence alone asks the server to keep the message for a recipient who is
    // offline.
    packet.WriteTlvBuffer(MessageTlv::kStoreOffline, nullptr);
}

// Builds from the inside out, the plug-in block, then the rendezvous block, then the packet,
// because a TLV's length goes before its value.
void writeChannel2Text(OSCARByteStream& packet, const _oscar_icbm_t& message, std::uint16_t counter)
{
    OSCARByteStream plugin;  // little-endian throughout
    // Size of the first header after this field: version 2, GUID 16, then 2 + 4 + 1 and the
    // counter's 2 make 27. A field added or resized up to that counter changes this number.
    plugin.writeUInt16LE(27);
    plugin.writeUInt16LE(10);  // version
    const std::uint8_t zeros[16] = {};
    plugin.writeBytes(zeros, 16);  // the plain message plug-in
    plugin.writeUInt16LE(0);
    plugin.writeUInt32LE(3);
    plugin.writeUInt8(0);
    plugin.writeUInt16LE(counter);
    // Size of the second header in the same way: the counter's 2 bytes and three zero u32 values,
    // 2 + 12 = 14.
    plugin.writeUInt16LE(14);
    plugin.writeUInt16LE(counter);
    for (int i = 0; i < 3; ++i)
        plugin.writeUInt32LE(0);
    plugin.writeUInt8(1);     // plain text
    plugin.writeUInt8(0);     // flags
    plugin.writeUInt16LE(0);  // status
    plugin.writeUInt16LE(4);  // priority
    // Counts the closing zero written after the text, so a 5-byte text announces 6.
    writeLength16(plugin, std::size_t(message.text.length()) + 1, true);
    plugin.writeStream(&message.text);
    plugin.writeUInt8(0);
    plugin.writeUInt32LE(0);  // text colour
    plugin.writeUInt32LE(0);  // background colour
    // 38 characters, the 36 of the GUID and its two braces. The array's terminating zero is left
    // out of both the length and the bytes.
    plugin.writeUInt32LE(sizeof kUnicodeCapabilityText - 1);
    plugin.writeBytes(kUnicodeCapabilityText, sizeof kUnicodeCapabilityText - 1);

    OSCARByteStream rendezvous;
    rendezvous.writeUInt16BE(0);  // request
    // Must be the same cookie that SendMessage wrote at the head of the packet.
    rendezvous.writeUInt64BE(message.cookie);
    rendezvous.writeBytes(kCapServerRelay, 16);
    rendezvous.WriteTlvU16(MessageTlv::kRequestNumber, 1);
    rendezvous.WriteTlvBuffer(MessageTlv::kRendezvousFlag, nullptr);
    rendezvous.WriteTlvBuffer(MessageTlv::kPluginData, &plugin);
    packet.WriteTlvBuffer(MessageTlv::kRendezvous, &rendezvous);
    packet.WriteTlvBuffer(MessageTlv::kRequestAck, nullptr);
}

// Tags of a details search: u16 tag, u16 length of the value, then the value:
// u16 length + 1, the bytes and a terminating zero. Little-endian like the
// whole meta body.
void writeSearchText(OSCARByteStream& data, std::uint16_t tag, const OSCARByteStream& text)
{
    // An empty field writes no tag at all, so it does not take part in the search.
    if (text.length() == 0)
        return;
    data.writeUInt16LE(tag);
    // The outer length adds the inner u16 and the closing zero: a 4-byte name gives 7 here and 5
    // in the next field. This check comes first and covers the larger value, so the cast below
    // cannot lose bits.
    writeLength16(data, std::size_t(text.length()) + 3, true);
    data.writeUInt16LE(std::uint16_t(text.length() + 1));
    data.writeStream(&text);
    data.writeUInt8(0);
}

}  // namespace

// Returns false, with nothing sent, for a channel other than 1 or 2 and for a value too long for
// its length field.
bool OscarConnection::SendMessage(_oscar_icbm_t& message)
{
    if (message.channel != 1 && message.channel != 2)
        return false;
    auto* random = QRandomGenerator::global();
    // Two 32-bit draws make the 64-bit cookie. It is stored in the caller's record, where it can
    // be compared with the cookie of a later _oscar_msg_ack_t.
    message.cookie = std::uint64_t(random->generate()) << 32 | random->generate();
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    try {
        packet.writeUInt64BE(message.cookie);
        packet.writeUInt16BE(message.channel);
        packet.WriteLengthPrefixed(message.screenName);
        if (message.channel == 1) {
            writeChannel1Text(packet, message);
        } else {
            // The counter moves only for a message that fits, so the peer sees no gaps.
            const std::uint16_t saved = g_downCounter;
            try {
                writeChannel2Text(packet, message, nextDownCounter());
            } catch (const std::length_error&) {
                // If the counter stood at 0x7FF0, the failed message took 0x7FEF. Restoring 0x7FF0
                // lets the next message take 0x7FEF again.
                g_downCounter = saved;
                throw;
            }
        }
    } catch (const std::length_error&) {
        return false;
    }
    return SendPacket(packet, kSnacMessageToHost);
}

// Common body of add, modify and remove, which differ only in the SNAC type. The item's TLVs are
// collected in their own stream first because their total length precedes them in the packet.
bool OscarConnection::SendSsiItem(const _oscar_ssi_item_t& item, std::uint16_t type)
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    try {
        OSCARByteStream tlvs;
        if (item.awaitingAuthorization)
            tlvs.WriteTlvBuffer(ListItemTlv::kAwaitingAuthorization, nullptr);
        if (item.nickname.length() > 0)
            tlvs.WriteTlvBuffer(ListItemTlv::kNickname, &item.nickname);
        // The member ids form one TLV of consecutive u16 values, so three members take 6 bytes.
        // Without members the TLV is left out.
        if (!item.members.empty()) {
            OSCARByteStream members;
            for (const std::uint16_t id : item.members)
                members.writeUInt16BE(id);
            tlvs.WriteTlvBuffer(ListItemTlv::kMembers, &members);
        }
        writeLength16(packet, item.name.length());
        packet.writeStream(&item.name);
        packet.writeUInt16BE(item.groupId);
        packet.writeUInt16BE(item.itemId);
        packet.writeUInt16BE(item.type);
        writeLength16(packet, tlvs.length());
        packet.writeStream(&tlvs);
    } catch (const std::length_error&) {
        return false;
    }
    return SendPacket(packet, type);
}

bool OscarConnection::SendSsiAdd(const _oscar_ssi_item_t& item)
{
    return SendSsiItem(item, kSnacListAdd);
}

bool OscarConnection::SendSsiModify(const _oscar_ssi_item_t& item)
{
    return SendSsiItem(item, kSnacListModify);
}

bool OscarConnection::SendSsiRemove(const _oscar_ssi_item_t& item)
{
    return SendSsiItem(item, kSnacListRemove);
}

bool OscarConnection::SendSsiActivate()
{
    return SendEmptySnac(kSnacListActivate);
}

bool OscarConnection::SendSsiListRequest()
{
    // The tail of a list whose last part was never seen must not eat the answer.
    _listTailDropped = false;
    // Cleared before the request goes out, so the answer is not read against the state of an
    // earlier list.
    _listPartsFollow = false;
    return SendEmptySnac(kSnacListRequest);
}

bool OscarConnection::SendAuthorizationRequest(const _oscar_auth_request_t& request)
{
    OSCARByteStream packet(OSCARByteStream::WithFlapAndSnac);
    try {
        packet.WriteLengthPrefixed(request.screenName);
        writeLength16(packet, request.message.length());
        packet.writeStream(&request.message);
        packet.writeUInt16BE(0);
    } catch (const std::length_error&) {
        return false;
    }
    return SendPacket(packet, kSnacAuthorizationRequest);
}

// A number that is not a decimal u32 would search for 0: refused.
bool OscarConnection::SendSearchByNumber(const _oscar_search_t& search)
{
    // A typed "0" gives the same result as unreadable text and is refused with it.
    const std::uint32_t number = decimalNumber(search.number);
    if (number == 0)
        return false;
    OSCARByteStream data;
    data.writeUInt16LE(Meta::kTagNumber);
    data.writeUInt16LE(4);
    data.writeUInt32LE(number);
    return SendMetaRequest(Meta::kRequest, Meta::kSearchByNumber, &data);
}

// Unset criteria are left out of the body, but the online-only tag is written in every case, so
// even an empty search record sends a request.
bool OscarConnection::SendSearchByDetails(const _oscar_search_t& search)
{
    OSCARByteStream data;
    try {
        writeSearchText(data, Meta::kTagNickname, search.nickname);
        writeSearchText(data, Meta::kTagFirstName, search.firstName);
        writeSearchText(data, Meta::kTagLastName, search.lastName);
    } catch (const std::length_error&) {
        return false;
    }
    if (search.gender != 0) {
        data.writeUInt16LE(Meta::kTagGender);
        data.writeUInt16LE(1);
        data.writeUInt8(search.gender);
    }
    // One bound is enough to send both: from 18 with no upper bound goes out as 18 and 0.
    if (search.ageFrom != 0 || search.ageTo != 0) {
        data.writeUInt16LE(Meta::kTagAgeRange);
        data.writeUInt16LE(4);
        data.writeUInt16BE(search.ageFrom);  // the bounds alone are big-endian
        data.writeUInt16BE(search.ageTo);
    }
    data.writeUInt16LE(Meta::kTagOnlineOnly);
    data.writeUInt16LE(1);
    data.writeUInt8(search.onlineOnly);
    return SendMetaRequest(Meta::kRequest, Meta::kSearchByDetails, &data);
}

}  // namespace OSCAR
