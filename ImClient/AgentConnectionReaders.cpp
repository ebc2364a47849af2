// The connection's per-message readers. They read the packet being dispatched
// from the current body; every field, length, count and skip the peer sends is
// held to the bytes that remain, and a body that does not hold what it
// announces gives false instead of an exception. The byte buffer reads a
// missing number as 0 and a missing length as an empty string; a reader never
// relies on that, or an empty body would read as a record of zeros.
#include "ImClient/AgentConnection.h"

#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/ContactListBody.h"
#include "ImClient/VeskMessageTypes.h"

#include "CoreLogic/DataModel/MessageFlags.h"

#include <cstdlib>
#include <string>

namespace Qeb {

namespace {

// Runs a reader; a length past the end of the body ends it with false.
template <typename F>
bool readWhole(F&& read)
{
    try {
        read();
        return true;
    } catch (const ShortReadError&) {
        return false;
    }
}

// A u32 the body must hold.
std::uint32_t readU32(VeskByteStream& body)
{
    if (body.remaining() < 4)
        throw ShortReadError(4);
    return body.readUInt32LE();
}

// An LPS the body must hold, its length included.
std::unique_ptr<VeskByteStream> readLps(VeskByteStream& body)
{
    if (body.remaining() < 4)
        throw ShortReadError(4);
    return body.readLps();
}

void readLpsInto(VeskByteStream& body, TolvaneByteStream& out)
{
    out.assignAndDelete(readLps(body));
}

// A body of one status word (bytes after it are the server's own).
bool readStatusWord(VeskByteStream& body, std::uint32_t& out)
{
    out = 0;
    return readWhole([&] { out = readU32(body); });
}

// `count` LPS items; a count the remaining bytes cannot hold (each item takes
// at least its 4 length bytes) is refused before anything is read.
void readLpsItems(VeskByteStream& body, std::uint32_t count, ByteList& out)
{
    if (count > body.remaining() / 4)
        throw ShortReadError(count);
    out.reserve(out.size() + count);
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back(std::move(*readLps(body)));
}

// LPS items until the body ends; a tail too short for a length is a short read.
void readLpsUntilEnd(VeskByteStream& body, ByteList& out)
{
    while (!body.atEnd())
        out.push_back(std::move(*readLps(body)));
}

// Skips n bytes the peer announced; they must lie inside the body.
void skipInside(VeskByteStream& body, std::uint32_t n)
{
    if (n > body.remaining())
        throw ShortReadError(n);
    body.readBytes(n);
}

// A counted list (u32 total, u32 count, the items), then past any bytes the
// total covers beyond the items. A total smaller than the items moves nothing
// back.
void readLpsList(VeskByteStream& body, ByteList& out)
{
    const std::uint32_t total = readU32(body);
    const std::uint32_t start = body.remaining();
    readLpsItems(body, readU32(body), out);
    const std::uint32_t used = start - body.remaining();
    if (total > used)
        skipInside(body, total - used);
}

// The ASCII digits of a UTF-16LE value: the low byte of every character.
std::string lowBytes(const TolvaneByteStream& value)
{
    std::string out;
    for (std::uint32_t i = 0; i < value.length(); i += 2)
        out.push_back(static_cast<char>(value.byteAt(i)));
    return out;
}

std::uint64_t leadingNumber(const TolvaneByteStream& value, int base)
{
    const std::string digits = lowBytes(value);
    return std::strtoull(digits.c_str(), nullptr, base);
}

bool keyIs(const TolvaneByteStream& key, const char* name)
{
    const std::size_t n = std::char_traits<char>::length(name);
    return key.length() == n && std::char_traits<char>::compare(reinterpret_cast<const char*>(key.data()), name, n) == 0;
}

bool isAsciiKey(const TolvaneByteStream& key)
{
    if (key.length() < 3)
        return false;
    for (std::uint32_t i = 0; i < key.length(); ++i)
        if (key.byteAt(i) >= 0x80)
            return false;
    return true;
}

// Copies every record's fields by their mask letters into one byte record each.
struct RecordsCopier {
    ContactListRecords& out;

    void header(std::uint32_t status, std::string_view groupMask, std::string_view contactMask)
    {
        out.status = status;
        out.group_mask.writeBytes(groupMask.data(), groupMask.size());
        out.contact_mask.writeBytes(contactMask.data(), contactMask.size());
    }
    void beginGroup() {}
    void groupField(std::size_t, const std::uint8_t*, std::size_t) {}
    void beginContact() {}
    void contactField(std::size_t, const std::uint8_t*, std::size_t) {}
    void endGroup(const std::uint8_t* bytes, std::size_t n) { out.groups.append(bytes, n); }
    void endContact(const std::uint8_t* bytes, std::size_t n) { out.contacts.append(bytes, n); }
};

}  // namespace

// Whatever its body holds, a contact list the client cannot read is dropped
// and never ends the session: the next login would bring the same list.
bool AgentConnection::readContactList(ContactList& list)
{
    VeskByteStream& body = currentBody();
    const std::uint32_t n = body.remaining();
    const bool ok = list.decode(body.data() + body.readOffset(), n);
    body.skip(static_cast<std::int32_t>(n));
    _contactListTaken = _contactListTaken || ok;
    return ok;
}

bool AgentConnection::readContactList(ContactListRecords& list)
{
    list = ContactListRecords{};
    VeskByteStream& body = currentBody();
    const std::uint32_t n = body.remaining();
    RecordsCopier visitor{list};
    std::size_t walked = 0;
    const bool ok = contactlistbody::walkBody(body.data() + body.readOffset(), n, visitor, walked);
    body.skip(static_cast<std::int32_t>(n));
    if (!ok)
        list = ContactListRecords{};
    _contactListTaken = _contactListTaken || ok;
    return ok;
}

bool AgentConnection::readUserInfo(AccountInfo& info)
{
    info = AccountInfo{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        // Pairs until the body ends: none at all is no information either.
        if (body.atEnd())
            throw ShortReadError(4);
        while (!body.atEnd()) {
            const auto key = readLps(body);
            const auto value = readLps(body);
            if (!isAsciiKey(*key))
                continue;
            if (keyIs(*key, "VESK.NICKNAME"))
                info.nickname.assign(value.get());
            else if (keyIs(*key, "MESSAGES.TOTAL"))
                info.messages_total = static_cast<std::uint16_t>(leadingNumber(*value, 10));
            else if (keyIs(*key, "MESSAGES.UNREAD"))
                info.messages_unread = static_cast<std::uint16_t>(leadingNumber(*value, 10));
            else if (keyIs(*key, "HAS_DRUVO"))
                info.has_druvo = true;
            else if (keyIs(*key, "micblog.status.id"))
                info.post_id = leadingNumber(*value, 0);
            else if (keyIs(*key, "micblog.status.time"))
                info.post_time = static_cast<std::uint32_t>(leadingNumber(*value, 10));
            else if (keyIs(*key, "micblog.status.text"))
                info.post_text.assign(value.get());
            else if (keyIs(*key, "client.endpoint"))
                info.client_endpoint.assign(value.get());
        }
    });
}

bool AgentConnection::readMessageAck(MessageAck& ack)
{
    ack = MessageAck{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        ack.msg_id = readU32(body);
        ack.flags = readU32(body);
        readLpsInto(body, ack.from);
        readLpsInto(body, ack.message);
        readLpsInto(body, ack.rtf_message);
        // The conference part is there when the body goes on, whatever the flags say.
        if (body.atEnd())
            return;
        ack.has_multichat = true;
        readU32(body);  // the block's length
        ack.multichat_type = readU32(body);
        readLpsInto(body, ack.multichat_name);
        switch (ack.multichat_type) {
        case Zorq::kConferenceMemberMessage:
        case Zorq::kConferenceInvitation:
            readLpsInto(body, ack.multichat_sender);
            break;
        case Zorq::kConferenceMemberList:
            readLpsList(body, ack.multichat_members);
            if (!body.atEnd())
                readLpsInto(body, ack.multichat_owner);
            break;
        case Zorq::kConferenceMembersAdded:
            readLpsInto(body, ack.multichat_sender);
            readLpsList(body, ack.multichat_members);
            break;
        case Zorq::kConferenceMemberJoined:
        case Zorq::kConferenceMemberLeft:
            readLpsInto(body, ack.multichat_member);
            break;
        default:  // removals included: the kind and the name only
            break;
        }
    });
}

bool AgentConnection::readOfflineMessageAck(OfflineMessageAck& ack)
{
    ack = OfflineMessageAck{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        ack.uidl[0] = readU32(body);
        ack.uidl[1] = readU32(body);
        readLpsInto(body, ack.message);
    });
}

bool AgentConnection::readUserStatus(UserStatus& status)
{
    status = UserStatus{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        status.status = readU32(body);
        readLpsInto(body, status.spec_status_uri);
        readLpsInto(body, status.status_title);
        readLpsInto(body, status.status_desc);
        readLpsInto(body, status.user);
        status.com_support = readU32(body);
        readLpsInto(body, status.user_agent);
    });
}

bool AgentConnection::readAnketaInfo(AnketaInfo& info)
{
    info = AnketaInfo{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        info.status = readU32(body);
        info.fields_num = readU32(body);
        info.max_rows = readU32(body);
        info.server_time = readU32(body);
        readLpsItems(body, info.fields_num, info.fields);
        readLpsUntilEnd(body, info.values);
    });
}

bool AgentConnection::readMessageStatus(std::uint32_t& status)
{
    return readStatusWord(currentBody(), status);
}

bool AgentConnection::readSmsAck(std::uint32_t& status)
{
    return readStatusWord(currentBody(), status);
}

// The modify answer carries the status alone; the add answer all three.
bool AgentConnection::readContactAck(ContactAck& ack)
{
    ack = ContactAck{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        ack.status = readU32(body);
        if (currentMessageType() == VESK_CS_MODIFY_CONTACT_ACK && body.atEnd())
            return;
        ack.contact_id = readU32(body);
        readLpsInto(body, ack.multichat_id);
    });
}

bool AgentConnection::readAuthorizeAck(TolvaneByteStream& contact)
{
    contact.clear();
    return readWhole([&] { readLpsInto(currentBody(), contact); });
}

bool AgentConnection::readFileTransfer(FileTransfer& transfer)
{
    transfer = FileTransfer{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        readLpsInto(body, transfer.to_from);
        transfer.id_request = readU32(body);
        transfer.filesize = readU32(body);
        readLps(body);  // the peer sends a string here that the client does not keep
        readLpsInto(body, transfer.file_name);
        readLpsInto(body, transfer.file_desc);
        readLpsInto(body, transfer.hosts);
    });
}

bool AgentConnection::readFileTransferAck(FileTransferAck& ack)
{
    ack = FileTransferAck{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        ack.status = readU32(body);
        readLpsInto(body, ack.to_from);
        ack.id_request = readU32(body);
        readLpsInto(body, ack.description);
    });
}

bool AgentConnection::readProxyAck(ProxyAck& ack)
{
    ack = ProxyAck{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        ack.status = readU32(body);
        readLpsInto(body, ack.to_from);
        ack.id_request = readU32(body);
        ack.data_type = readU32(body);
        readLpsInto(body, ack.user_data);
        readLpsInto(body, ack.hosts);
        for (std::uint32_t* word : {&ack.session_id_0[0], &ack.session_id_0[1], &ack.session_id_1[0], &ack.session_id_1[1]})
            *word = readU32(body);
        readLpsInto(body, ack.user_data_2);
    });
}

bool AgentConnection::readMailboxStatus(std::uint32_t& unread)
{
    return readStatusWord(currentBody(), unread);
}

bool AgentConnection::readMailboxStatus2(MailboxStatus2& status)
{
    status = MailboxStatus2{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        status.status = readU32(body);
        readLpsInto(body, status.from);
        readLpsInto(body, status.subject);
        status.id_hi = readU32(body);
        status.id_lo = readU32(body);
    });
}

bool AgentConnection::readUserBlogStatus(UserBlogStatus& status)
{
    status = UserBlogStatus{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        status.flags = readU32(body);
        readLpsInto(body, status.user);
        const std::uint64_t low = readU32(body);
        status.id = low | std::uint64_t(readU32(body)) << 32;
        status.time = readU32(body);
        readLpsInto(body, status.text);
        readLpsInto(body, status.originator);
    });
}

bool AgentConnection::readMpopSession(MpopSession& session)
{
    session = MpopSession{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        session.status = readU32(body);
        readLpsInto(body, session.session);
    });
}

bool AgentConnection::readPutUaDataStatus(std::uint32_t& status)
{
    return readStatusWord(currentBody(), status);
}

bool AgentConnection::readAlerts(std::vector<VeskByteStream>& alerts)
{
    alerts.clear();
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        readU32(body);  // the list's total length
        readLpsItems(body, readU32(body), alerts);
    });
}

bool AgentConnection::readUserExtStatus(UserExtStatus& status)
{
    status = UserExtStatus{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        readLpsInto(body, status.from);
        readU32(body);  // the list's total length
        readLpsItems(body, readU32(body), status.items);
    });
}

bool AgentConnection::readVoipSession(VoipSession& session)
{
    session = VoipSession{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        for (TolvaneByteStream& s : session.strings)
            readLpsInto(body, s);
    });
}

bool AgentConnection::readUdpMedia(UdpMedia& media)
{
    media = UdpMedia{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        readLpsInto(body, media.peer);
        media.session_id = readU32(body);
        if (readU32(body) != 8)
            return;
        readU32(body);  // the block's length
        readU32(body);
        skipInside(body, readU32(body));
        readLpsInto(body, media.session_guid);
        if (readU32(body) != 4)
            return;
        const std::uint32_t callType = readU32(body);
        if (callType != 1 && callType != 2)
            return;
        media.call_type = callType;
        if (readU32(body) == 0)  // the inner block's length
            return;
        const std::uint32_t strings = readU32(body);
        if (strings < 3)
            return;
        readLpsInto(body, media.session_guid_2);
        readLpsInto(body, media.call_data);
        readLpsInto(body, media.stun_servers);
        if (strings >= 4)
            readLpsInto(body, media.udp_relays);
        if (strings >= 5)
            readLpsInto(body, media.tcp_relays);
    });
}

bool AgentConnection::readUdpMediaAck(UdpMediaAck& ack)
{
    ack = UdpMediaAck{};
    VeskByteStream& body = currentBody();
    return readWhole([&] {
        readLpsInto(body, ack.peer);
        ack.status = readU32(body);
        readU32(body);  // the session id, not kept
        if (readU32(body) != 8)
            return;
        if (readU32(body) <= 3 || readU32(body) <= 3)
            return;
        const std::uint32_t kind = readU32(body);
        if (kind == 4)
            readU32(body);
        else
            skipInside(body, kind);
        readLpsInto(body, ack.session_guid);
        skipInside(body, 4);
        if (readU32(body) == 3)
            readLpsInto(body, ack.json);
    });
}

}  // namespace Qeb
