// The SNAC readers of the online session. Each parses the rest of the current
// packet with a bounded reader: a length or count that claims more bytes than
// the packet holds makes the packet malformed, reported as false, and never
// reads past it or loops on it.
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "OscarClient/Connection/OscarSnacWire.h"
#include "OscarClient/Connection/OscarWireTypes.h"

#include <algorithm>

namespace OSCAR {

namespace {

void assignBytes(TolvaneByteStream& target, const std::uint8_t* bytes, std::size_t n)
{
    target.clear();
    target.writeBytes(bytes, n);
}

void readByteString(SnacReader& in, TolvaneByteStream& target)
{
    const std::uint8_t n = in.u8();
    assignBytes(target, in.bytes(n), n);
}

// A value of 1, 2 or 4 bytes as a big-endian number; others leave `old`.
std::uint32_t tlvNumber(SnacReader value, std::uint32_t old)
{
    const std::size_t n = value.remaining();
    if (n != 1 && n != 2 && n != 4)
        return old;
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < n; ++i)
        number = number << 8 | value.u8();
    return number;
}

// Keeps the first 16 bytes of a status item; the length says how many.
template <typename Length>
void keep16(std::array<std::uint8_t, 16>& field, Length& length, const std::uint8_t* bytes, std::size_t n)
{
    field.fill(0);
    const std::size_t kept = std::min<std::size_t>(n, field.size());
    std::memcpy(field.data(), bytes, kept);
    length = Length(kept);
}

void readStatusTextItem(SnacReader& in, _oscar_user_status_t& status)
{
    const std::uint16_t n = in.u16();
    keep16(status.statusText, status.statusTextLength, in.bytes(n), n);
    status.statusItemFlags = 0;
}

// TLV 0x001D: a status text item, or another item (its hash, or the status
// text when its flags are 4) that a status text item may follow.
void readStatusItems(SnacReader in, _oscar_user_status_t& status)
{
    status.statusItemType = in.u16();
    if (status.statusItemType == StatusTlv::kItemText) {
        readStatusTextItem(in, status);
        return;
    }
    status.statusItemFlags = in.u8();
    status.statusItemLength = in.u8();
    const std::uint8_t* value = in.bytes(status.statusItemLength);
    if (status.statusItemFlags == 4)
        keep16(status.statusText, status.statusTextLength, value, status.statusItemLength);
    else {
        std::uint8_t held = 0;
        keep16(status.itemHash, held, value, status.statusItemLength);
    }
    if (!in.atEnd() && in.u16() == StatusTlv::kItemText)
        readStatusTextItem(in, status);
}

// Every lead byte is followed by its continuation bytes within the text; any
// other byte with the top bit set, or an empty text, is not UTF-8 here.
bool isUtf8(const std::uint8_t* text, std::size_t n)
{
    if (n == 0)
        return false;
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = text[i++];
        if (b < 0x80)
            continue;
        int follow = 0;
        if ((b & 0xE0) == 0xC0)
            follow = 1;
        else if ((b & 0xF0) == 0xE0)
            follow = 2;
        else if ((b & 0xF8) == 0xF0)
            follow = 3;
        else if ((b & 0xFC) == 0xF8)
            follow = 4;
        else if ((b & 0xFE) == 0xFC)
            follow = 5;
        else
            return false;
        for (; follow > 0; --follow, ++i)
            if (i >= n || (text[i] & 0xC0) != 0x80)
                return false;
    }
    return true;
}

// Channel 1: TLV 0x0101 fragments; a later one replaces an earlier one.
void readChannel1(SnacReader in, _oscar_icbm_t& message)
{
    message.channel = 1;
    while (!in.atEnd()) {
        SnacReader::Tlv t = in.tlv();
        if (t.type != MessageTlv::kTextFragment)
            continue;
        const std::uint16_t charset = t.value.u16();
        t.value.skip(2);  // charset subset
        message.encoding = charset == 2 ? Encoding::Utf16BE : Encoding::Windows1251;
        const std::size_t n = t.value.remaining();
        assignBytes(message.text, t.value.bytes(n), n);
    }
}

// Channel 4: the text ends in a zero that is dropped.
void readChannel4(SnacReader in, _oscar_icbm_t& message)
{
    message.channel = 4;
    in.skip(4 + 1 + 1);  // sender number, type, flags
    const std::uint16_t n = in.u16le();
    if (n > 1) {
        message.encoding = Encoding::Windows1251;
        assignBytes(message.text, in.bytes(n - 1), n - 1);
    }
}

// Channel 2: only a plain message of the plain plug-in, sent through the
// server relay, carries text.
void readChannel2(SnacReader in, _oscar_icbm_t& message)
{
    message.channel = 2;
    in.skip(2 + 8);  // type, cookie
    const bool relayed = std::memcmp(in.bytes(16), kCapServerRelay, 16) == 0;
    while (!in.atEnd()) {
        SnacReader::Tlv t = in.tlv();
        if (t.type != MessageTlv::kPluginData || !relayed)
            continue;
        SnacReader& p = t.value;
        p.skip(2 + 2);  // length, version
        static constexpr std::uint8_t kPlain[16] = {};
        const bool plainPlugin = std::memcmp(p.bytes(16), kPlain, 16) == 0;
        p.skip(2 + 4 + 1 + 2);
        p.skip(p.u16le());  // second header
        if (!plainPlugin)
            continue;
        const std::uint8_t type = p.u8();
        if (type != 0x01)
            continue;  // a plug-in message (0x1A) or another kind carries no text
        p.skip(1 + 2 + 2);  // flags, status, priority
        const std::uint16_t n = p.u16le();
        if (n >= 2) {
            const std::uint8_t* text = p.bytes(n - 1);
            message.encoding = isUtf8(text, n - 1) ? Encoding::Utf8 : Encoding::Windows1251;
            assignBytes(message.text, text, n - 1);
        }
    }
}

// u16 name length and name, group id, item id, type, u16 TLV block length
// and the block, copied as they stand.
void readRawItem(SnacReader& in, TolvaneByteStream& target)
{
    SnacReader item(in.bytes(0), in.remaining());
    item.skip(item.u16());
    item.skip(6);
    item.skip(item.u16());
    assignBytes(target, in.bytes(item.consumed()), item.consumed());
}

// u16 little-endian length counting a terminating zero, the text and the zero.
void readMetaString(SnacReader& in, TolvaneByteStream& target)
{
    const std::uint16_t n = in.u16le();
    if (n == 0)
        throw SnacReader::Truncated{};  // a zero length is malformed
    assignBytes(target, in.bytes(n - 1), n - 1);
    in.skip(1);
}

void readMetaNames(SnacReader& in, _oscar_meta_reply_t& reply)
{
    readMetaString(in, reply.nickname);
    readMetaString(in, reply.firstName);
    readMetaString(in, reply.lastName);
    readMetaString(in, reply.email);
}

}  // namespace

// Runs one reader over the rest of the current packet and consumes what it
// read; a malformed packet consumes nothing.
template <typename Parse>
bool OscarConnection::readSnac(Parse parse)
{
    SnacReader in(_currentPacket.data() + _currentPacket.readOffset(), _currentPacket.remaining());
    try {
        parse(in);
    } catch (const SnacReader::Truncated&) {
        return false;
    }
    _currentPacket.skip(std::int32_t(in.consumed()));
    return true;
}

bool OscarConnection::ReadSsiItem(OSCARByteStream& item)
{
    return readSnac([&](SnacReader& in) { readRawItem(in, item); });
}

bool OscarConnection::ReadSsiItems(std::vector<OSCARByteStream>& items)
{
    std::vector<OSCARByteStream> read;
    if (!readSnac([&](SnacReader& in) {
            while (!in.atEnd())
                readRawItem(in, read.emplace_back());
        }))
        return false;
    items.insert(items.end(), read.begin(), read.end());
    return true;
}

bool OscarConnection::ReadSsiListPart(_oscar_ssi_list_part_t& part)
{
    part.last = _snac.flags == 0;
    return ReadSsiList(part.items);
}

bool OscarConnection::ReadSsiList(std::vector<OSCARByteStream>& items)
{
    std::vector<OSCARByteStream> part;
    const bool last = _snac.flags == 0;
    const bool whole = readSnac([&](SnacReader& in) {
        in.skip(1);  // version
        const std::uint16_t count = in.u16();
        for (std::uint16_t i = 0; i < count; ++i)
            readRawItem(in, part.emplace_back());
        if (last)
            in.skip(4);  // time stamp
    });
    if (!whole) {
        if (!_listAwaited)
            loseLaterList(last);
        return false;
    }
    items.insert(items.end(), part.begin(), part.end());
    _listPartsFollow = !last;
    if (last) {
        _listAwaited = false;
        SendSsiActivate();
        SendStatus();
    }
    return true;
}

// A list the server sends later (or on request) that lost a part is not
// taken at all: the list would lose the part's contacts, or keep those the
// server removed. Its later parts are dropped too; the handler discards what
// was taken of it and asks for the list again.
void OscarConnection::loseLaterList(bool last)
{
    _listPartsFollow = false;
    _listTailDropped = !last;
    writeDiagnostic(QStringLiteral("second-service list part damaged; the list is not taken%1")
                        .arg(last ? QString() : QStringLiteral(", nor its parts up to the last")));
    if (_listLost)
        _listLost();
}

bool OscarConnection::dropsListPart()
{
    if (!_listTailDropped || messageType() != kSnacList)
        return false;
    if (_snac.flags == 0)
        _listTailDropped = false;
    writeDiagnostic(QStringLiteral("second-service list part behind a damaged one dropped%1")
                        .arg(_snac.flags == 0 ? QStringLiteral(" (its last)") : QString()));
    return true;
}

bool OscarConnection::ReadContactStatus(_oscar_user_status_t& status)
{
    return readSnac([&](SnacReader& in) {
        readByteString(in, status.screenName);
        status.status = 0;
        in.skip(2);  // warning level
        const std::uint16_t count = in.u16();
        for (std::uint16_t i = 0; i < count; ++i) {
            SnacReader::Tlv t = in.tlv();
            switch (t.type) {
            case StatusTlv::kStatus:
                status.status = tlvNumber(t.value, status.status) & 0xFFFF;
                break;
            case StatusTlv::kIpAddress:
                status.ip = tlvNumber(t.value, status.ip);
                break;
            case StatusTlv::kCapabilities: {
                const std::size_t n = t.value.remaining();
                assignBytes(status.capabilities, t.value.bytes(n), n);
                break;
            }
            case StatusTlv::kStatusItems:
                readStatusItems(t.value, status);
                break;
            default:
                break;
            }
        }
    });
}

bool OscarConnection::ReadContactOffline(OSCARByteStream& screenName)
{
    return readSnac([&](SnacReader& in) { readByteString(in, screenName); });
}

bool OscarConnection::ReadIncomingMessage(_oscar_icbm_t& message)
{
    return readSnac([&](SnacReader& in) {
        message.text.clear();
        message.cookie = in.u64();
        message.channel = in.u16();
        readByteString(in, message.screenName);
        in.skip(2);  // warning level
        const std::uint16_t userTlvs = in.u16();
        for (std::uint16_t i = 0; i < userTlvs; ++i)
            in.tlv();
        const std::uint16_t channel = message.channel;
        while (!in.atEnd()) {
            SnacReader::Tlv t = in.tlv();
            if (t.type == MessageTlv::kChannel1Data)
                readChannel1(t.value, message);
            else if (t.type == MessageTlv::kChannel4Data && channel == 4)
                readChannel4(t.value, message);
            else if (t.type == MessageTlv::kRendezvous && channel == 2)
                readChannel2(t.value, message);
        }
    });
}

bool OscarConnection::ReadMessageAck(_oscar_msg_ack_t& ack)
{
    return readSnac([&](SnacReader& in) {
        ack.cookie = in.u64();
        in.skip(2);  // channel
        readByteString(in, ack.screenName);
    });
}

// An odd byte at the end is not a result code: the packet is malformed.
bool OscarConnection::ReadSsiAck(std::vector<std::uint16_t>& results)
{
    std::vector<std::uint16_t> codes;
    if (!readSnac([&](SnacReader& in) {
            while (!in.atEnd())
                codes.push_back(in.u16());
        }))
        return false;
    results.insert(results.end(), codes.begin(), codes.end());
    return true;
}

bool OscarConnection::ReadMetaResponseRecord(_oscar_meta_response_t& response)
{
    std::uint32_t code = 0;
    _oscar_meta_reply_t parsed;  // the caller's record changes only for a whole reply
    const bool whole = readSnac([&](SnacReader& in) {
        while (!in.atEnd() && code == 0) {
            SnacReader v = in.tlv().value;
            v.skip(2 + 4);  // length, own number
            const std::uint16_t type = v.u16le();
            if (type != Meta::kReply)
                continue;
            v.skip(2);  // sequence
            const std::uint16_t subtype = v.u16le();
            code = std::uint32_t(type) << 16 | subtype;
            if (subtype == Meta::kBasicInfo) {
                if (v.u8() == Meta::kReplySucceeded)
                    readMetaNames(v, parsed);
            } else if (subtype == Meta::kSearchResult || subtype == Meta::kLastSearchResult) {
                if (v.u8() != Meta::kReplySucceeded)
                    continue;
                v.skip(2);  // data length
                parsed.number = v.u32le();
                readMetaNames(v, parsed);
                parsed.authorization = v.u8();
                parsed.status = v.u16le();
                parsed.gender = v.u8();
                parsed.age = v.u16le();
            }
        }
    });
    if (!whole)
        return false;
    response.code = code;
    if (code != 0)
        response.reply = std::move(parsed);
    return true;
}

std::uint32_t OscarConnection::ReadMetaResponse(_oscar_meta_reply_t* reply)
{
    _oscar_meta_response_t response;
    if (!ReadMetaResponseRecord(response))
        return 0;
    if (reply && response.code != 0)
        *reply = std::move(response.reply);
    return response.code;
}

}  // namespace OSCAR
