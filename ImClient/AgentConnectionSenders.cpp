// The connection's per-message senders: each lays out one packet body and
// hands the packet to the connection, at once or through the online queue.
#include "ImClient/AgentConnection.h"

#include "ImClient/AgentRecords.h"
#include "ImClient/VeskMessageTypes.h"

#include <string>

namespace Qeb {

namespace {

constexpr bool kAtOnce = true;
constexpr bool kQueued = false;

// The stamped sequence goes to the caller, or to the connection's last
// sequence when the caller keeps none.
bool sendSequenced(AgentConnection& conn, VeskByteStream& packet, std::uint32_t type, bool atOnce,
                   std::uint32_t* sequence)
{
    std::uint32_t seq = 0;
    const bool sent = conn.sendPacket(packet, type, atOnce, &seq);
    if (sequence)
        *sequence = seq;
    else
        conn.setLastSequence(seq);
    return sent;
}

void writeText(VeskByteStream& out, const char* text)
{
    out.writeLps(text, static_cast<std::uint32_t>(std::char_traits<char>::length(text)));
}

// Search values go out as unsigned decimal text.
void writeSearchNumber(VeskByteStream& out, std::uint32_t code, unsigned value)
{
    out.writeUInt32LE(code);
    writeText(out, std::to_string(value).c_str());
}

void writeSearchText(VeskByteStream& out, std::uint32_t code, const TolvaneByteStream& text)
{
    if (text.length() == 0)
        return;
    out.writeUInt32LE(code);
    out.writeLps(&text);
}

// The fixed start of the call blocks: three kind words and the session guid.
void writeCallBlockStart(VeskByteStream& block, const TolvaneByteStream& sessionGuid)
{
    block.writeUInt32LE(4);
    block.writeUInt32LE(4);
    block.writeUInt32LE(0);
    block.writeLps(&sessionGuid);
    block.writeUInt32LE(4);
}

}  // namespace

bool AgentConnection::sendMessage(const OutgoingMessage& message, std::uint32_t* sequence)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(message.flags);
    packet.writeLps(&message.to);
    packet.writeLps(&message.message);
    packet.writeLps(&message.rtf_message);
    if (message.multichat_type != OutgoingMessage::kNoConferencePart) {
        VeskByteStream block;
        block.writeUInt32LE(message.multichat_type);
        if (message.multichat_type == 3 || message.multichat_type == 8)
            block.writeCountedLpsList(message.multichat_members);
        packet.writeLps(&block);
    }
    return sendSequenced(*this, packet, VESK_CS_MESSAGE, kAtOnce, sequence);
}

bool AgentConnection::sendSms(std::uint32_t flags, const TolvaneByteStream& phone, const TolvaneByteStream& message,
                              std::uint32_t* sequence)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(flags);
    packet.writeLps(&phone);
    packet.writeLps(&message);
    return sendSequenced(*this, packet, VESK_CS_SMS, kAtOnce, sequence);
}

bool AgentConnection::sendAuthorize(const TolvaneByteStream& contact)
{
    VeskByteStream packet(true);
    packet.writeLps(&contact);
    return sendPacket(packet, VESK_CS_AUTHORIZE, kAtOnce);
}

bool AgentConnection::sendAddContact(const AddContactRequest& request, std::uint32_t* sequence)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(request.flags);
    packet.writeUInt32LE(request.group_id);
    packet.writeLps(&request.contact);
    packet.writeLps(&request.name);
    packet.writeLps(&request.phone);
    packet.writeLps(&request.message);
    packet.writeUInt32LE(request.actions);
    // The peer looks for the block by the body's length, not by flag 0x80.
    if (!request.members.empty()) {
        VeskByteStream block;
        block.writeCountedLpsList(request.members);
        packet.writeLps(&block);
    }
    return sendSequenced(*this, packet, VESK_CS_ADD_CONTACT, kAtOnce, sequence);
}

bool AgentConnection::sendModifyContact(const ModifyContactRequest& request, std::uint32_t* sequence)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(request.id);
    packet.writeUInt32LE(request.flags);
    packet.writeUInt32LE(request.group_id);
    packet.writeLps(&request.contact);
    packet.writeLps(&request.name);
    packet.writeLps(&request.phone);
    return sendSequenced(*this, packet, VESK_CS_MODIFY_CONTACT, kQueued, sequence);
}

bool AgentConnection::sendFileTransferAck(const FileTransferAck& ack)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(ack.status);
    packet.writeLps(&ack.to_from);
    packet.writeUInt32LE(ack.id_request);
    packet.writeLps(&ack.description);
    return sendPacket(packet, VESK_CS_FILE_TRANSFER_ACK, kAtOnce);
}

bool AgentConnection::sendProxyAck(const ProxyAck& ack)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(ack.status);
    packet.writeLps(&ack.to_from);
    packet.writeUInt32LE(ack.id_request);
    packet.writeUInt32LE(ack.data_type);
    packet.writeLps(&ack.user_data);
    packet.writeLps(&ack.hosts);
    for (std::uint32_t word : {ack.session_id_0[0], ack.session_id_0[1], ack.session_id_1[0], ack.session_id_1[1]})
        packet.writeUInt32LE(word);
    packet.writeLps(&ack.user_data_2);
    return sendPacket(packet, VESK_CS_PROXY_ACK, kAtOnce);
}

bool AgentConnection::sendMessageRecv(const TolvaneByteStream& from, std::uint32_t msgId)
{
    VeskByteStream packet(true);
    packet.writeLps(&from);
    packet.writeUInt32LE(msgId);
    return sendPacket(packet, VESK_CS_MESSAGE_RECV, kQueued);
}

bool AgentConnection::sendDeleteOfflineMessage(const std::array<std::uint32_t, 2>& uidl)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(uidl[0]);
    packet.writeUInt32LE(uidl[1]);
    return sendPacket(packet, VESK_CS_DELETE_OFFLINE_MESSAGE, kQueued);
}

bool AgentConnection::sendWpRequest(const SearchRequest& request)
{
    VeskByteStream packet(true);
    if (request.email_user.length() != 0) {
        writeSearchText(packet, 0, request.email_user);
        packet.writeUInt32LE(1);
        packet.writeLps(&request.email_domain);
        return sendPacket(packet, VESK_CS_WP_REQUEST, kQueued);
    }
    writeSearchText(packet, 2, request.nickname);
    writeSearchText(packet, 3, request.first_name);
    writeSearchText(packet, 4, request.last_name);
    if (request.sex == 1 || request.sex == 2)
        writeSearchNumber(packet, 5, request.sex);
    if (request.age_from <= 99)
        writeSearchNumber(packet, 7, request.age_from);
    if (request.age_to >= 1 && request.age_to <= 99)
        writeSearchNumber(packet, 8, request.age_to);
    if (request.city)
        writeSearchNumber(packet, 11, request.city);
    if (request.zodiac)
        writeSearchNumber(packet, 12, request.zodiac);
    if (request.param14)
        writeSearchNumber(packet, 14, request.param14);
    if (request.param13)
        writeSearchNumber(packet, 13, request.param13);
    if (request.country)
        writeSearchNumber(packet, 15, request.country);
    if (request.online_only) {
        packet.writeUInt32LE(9);
        writeText(packet, "1");
    }
    return sendPacket(packet, VESK_CS_WP_REQUEST, kQueued);
}

bool AgentConnection::sendGetMpopSession()
{
    VeskByteStream packet(true);
    return sendPacket(packet, VESK_CS_GET_MPOP_SESSION, kQueued);
}

bool AgentConnection::sendChangeUserBlogStatus(std::uint32_t flags, const TolvaneByteStream& text, std::uint64_t postId)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(flags);
    packet.writeLps(&text);
    packet.writeUInt64LE(postId);  // low word first
    return sendPacket(packet, VESK_CS_CHANGE_USER_BLOG_STATUS, kQueued);
}

bool AgentConnection::sendClearUserExtStatus(const std::vector<VeskByteStream>& recipients, const TolvaneByteStream& type)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(recipients.empty() ? 1 : 0);
    packet.writeCountedLpsList(recipients);
    packet.writeLps(&type);
    return sendPacket(packet, VESK_CS_CLEAR_USER_EXT_STATUS, kQueued);
}

bool AgentConnection::requestVoipSession()
{
    VeskByteStream packet(true);
    return sendPacket(packet, VESK_CS_VOIP_SESSION_REQUEST, kQueued);
}

bool AgentConnection::sendUdpMedia(const UdpMedia& media)
{
    VeskByteStream inner;
    inner.writeUInt32LE(5);  // strings in the inner block
    inner.writeLps(&media.session_guid);
    for (const TolvaneByteStream* s : {&media.call_data, &media.stun_servers, &media.udp_relays, &media.tcp_relays})
        inner.writeLps(s);
    VeskByteStream block;
    writeCallBlockStart(block, media.session_guid);
    block.writeUInt32LE(media.call_type);
    block.writeLps(&inner);

    VeskByteStream packet(true);
    packet.writeLps(&media.peer);
    packet.writeUInt32LE(media.session_id);
    packet.writeUInt32LE(8);
    packet.writeLps(&block);
    return sendPacket(packet, VESK_CS_UDP_MEDIA, kQueued);
}

bool AgentConnection::sendUdpMediaAck(const UdpMediaAck& ack)
{
    VeskByteStream block;
    writeCallBlockStart(block, ack.session_guid);
    if (ack.json.length() != 0) {
        block.writeUInt32LE(3);
        block.writeLps(&ack.json);
    } else {
        block.writeUInt32LE(1);
        VeskByteStream zero;
        zero.writeUInt32LE(0);
        block.writeLps(&zero);
    }
    VeskByteStream packet(true);
    packet.writeLps(&ack.peer);
    packet.writeUInt32LE(ack.status);
    packet.writeUInt32LE(ack.session_id);
    packet.writeUInt32LE(8);
    packet.writeLps(&block);
    return sendPacket(packet, VESK_CS_UDP_MEDIA_ACK, kQueued);
}

bool AgentConnection::sendTalkSuccess(const TalkSuccess& stats)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(stats.session_id);
    packet.writeUInt32LE(std::uint32_t(stats.initiator) << 24 | stats.flags);
    packet.writeLps(&stats.opponent);
    packet.writeUInt32LE(stats.duration);
    if (stats.cancelled)
        writeText(packet, "0x00000001");
    return sendPacket(packet, VESK_CS_TALK_SUCCESS, kQueued);
}

}  // namespace Qeb
