// The connection's per-message senders: each lays out one packet body and
// hands the packet to the connection, at once or through the online queue.
#include "ImClient/AgentConnection.h"

#include "ImClient/AgentRecords.h"
#include "ImClient/VeskMessageTypes.h"

#include "CoreLogic/DataModel/MessageFlags.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace Qeb {

namespace {

constexpr bool kAtOnce = true;
constexpr bool kQueued = false;

// Builds the body after the header space and sends the packet. A value too
// long for the wire refuses the packet instead of throwing at the caller.
template <typename Build>
bool sendBuilt(AgentConnection& conn, std::uint32_t type, bool atOnce, Build&& build, std::uint32_t* seq = nullptr)
{
    VeskByteStream packet(true);
    try {
        // The builder runs here, before the packet is handed over, so the senders' by-reference
        // captures need to live only for this call, even for a packet that goes to the queue.
        build(packet);
    } catch (const std::length_error&) {
        // Only a length error ends here; other exceptions reach the caller. The connection never
        // sees the half-built packet, and seq is left as it was.
        return false;
    }
    return conn.sendPacket(packet, type, atOnce, seq);
}

// The same; the stamped sequence goes to the caller, or to the connection's
// last sequence when the caller keeps none.
template <typename Build>
bool sendSequenced(AgentConnection& conn, std::uint32_t type, bool atOnce, std::uint32_t* sequence, Build&& build)
{
    // Stays 0 when the body is refused, because sendBuilt returns before sendPacket. That 0 is
    // still stored below, so a failed send replaces the earlier number instead of leaving it to be
    // taken for this packet's.
    std::uint32_t seq = 0;
    const bool sent = sendBuilt(conn, type, atOnce, std::forward<Build>(build), &seq);
    if (sequence)
        *sequence = seq;
    else
        conn.setLastSequence(seq);
    return sent;
}

void writeText(VeskByteStream& out, const char* text)
{
    // The text must be non-null and end in a zero, which is not counted: "25" is written with
    // length 2.
    out.writeLps(text, static_cast<std::uint32_t>(std::char_traits<char>::length(text)));
}

// Search values go out as unsigned decimal text.
void writeSearchNumber(VeskByteStream& out, std::uint32_t code, unsigned value)
{
    // Each search criterion is a code word followed by its value, so the two writes must stay
    // together and in this order.
    out.writeUInt32LE(code);
    writeText(out, std::to_string(value).c_str());
}

void writeSearchText(VeskByteStream& out, std::uint32_t code, const TolvaneByteStream& text)
{
    // An empty text leaves out its code as well as its value, so the body holds no code without a
    // value.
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
    // Both callers write their own word straight after this one: the call type for an invitation,
    // 3 or 1 for an answer.
    block.writeUInt32LE(4);
}

}  // namespace

bool AgentConnection::sendMessage(const OutgoingMessage& message, std::uint32_t* sequence)
{
    return sendSequenced(*this, VESK_CS_MESSAGE, kAtOnce, sequence, [&](VeskByteStream& p) {
        p.writeUInt32LE(message.flags);
        p.writeLps(&message.to);
        p.writeLps(&message.message);
        p.writeLps(&message.rtf_message);
        // This return leaves only the builder, so a plain message still goes out, its body ending
        // after rtf_message.
        if (message.multichat_type == OutgoingMessage::kNoConferencePart)
            return;
        VeskByteStream block;
        // The part is collected in its own stream because it travels as one length-prefixed
        // string. For types other than members added or removed it holds just this type word, and
        // multichat_members is ignored.
        block.writeUInt32LE(message.multichat_type);
        if (message.multichat_type == Zorq::kConferenceMembersAdded ||
            message.multichat_type == Zorq::kConferenceMembersRemoved)
            block.writeCountedLpsList(message.multichat_members);
        p.writeLps(&block);
    });
}

bool AgentConnection::sendSms(std::uint32_t flags, const TolvaneByteStream& phone, const TolvaneByteStream& message,
                              std::uint32_t* sequence)
{
    return sendSequenced(*this, VESK_CS_SMS, kAtOnce, sequence, [&](VeskByteStream& p) {
        p.writeUInt32LE(flags);
        p.writeLps(&phone);
        p.writeLps(&message);
    });
}

bool AgentConnection::sendAuthorize(const TolvaneByteStream& contact)
{
    // No sequence is asked for, so unlike sendSms this neither reports one nor sets the
    // connection's last sequence.
    return sendBuilt(*this, VESK_CS_AUTHORIZE, kAtOnce, [&](VeskByteStream& p) { p.writeLps(&contact); });
}

bool AgentConnection::sendAddContact(const AddContactRequest& request, std::uint32_t* sequence)
{
    return sendSequenced(*this, VESK_CS_ADD_CONTACT, kAtOnce, sequence, [&](VeskByteStream& p) {
        p.writeUInt32LE(request.flags);
        p.writeUInt32LE(request.group_id);
        p.writeLps(&request.contact);
        p.writeLps(&request.name);
        p.writeLps(&request.phone);
        p.writeLps(&request.message);
        p.writeUInt32LE(request.actions);
        // The peer looks for the block by the body's length, not by flag 0x80.
        if (request.members.empty())
            return;
        VeskByteStream block;
        block.writeCountedLpsList(request.members);
        p.writeLps(&block);
    });
}

bool AgentConnection::sendModifyContact(const ModifyContactRequest& request, std::uint32_t* sequence)
{
    // Goes through the online queue, while sendAddContact sends at once; both report their
    // sequence the same way.
    return sendSequenced(*this, VESK_CS_MODIFY_CONTACT, kQueued, sequence, [&](VeskByteStream& p) {
        p.writeUInt32LE(request.id);
        p.writeUInt32LE(request.flags);
        p.writeUInt32LE(request.group_id);
        p.writeLps(&request.contact);
        p.writeLps(&request.name);
        p.writeLps(&request.phone);
    });
}

bool AgentConnection::sendFileTransferAck(const FileTransferAck& ack)
{
    return sendBuilt(*this, VESK_CS_FILE_TRANSFER_ACK, kAtOnce, [&](VeskByteStream& p) {
        p.writeUInt32LE(ack.status);
        p.writeLps(&ack.to_from);
        p.writeUInt32LE(ack.id_request);
        p.writeLps(&ack.description);
    });
}

bool AgentConnection::sendProxyAck(const ProxyAck& ack)
{
    return sendBuilt(*this, VESK_CS_PROXY_ACK, kAtOnce, [&](VeskByteStream& p) {
        p.writeUInt32LE(ack.status);
        p.writeLps(&ack.to_from);
        p.writeUInt32LE(ack.id_request);
        p.writeUInt32LE(ack.data_type);
        p.writeLps(&ack.user_data);
        p.writeLps(&ack.hosts);
        // The words go out in array order, first id before second: {1, 2} and {3, 4} are written
        // as 1, 2, 3, 4.
        for (std::uint32_t word : {ack.session_id_0[0], ack.session_id_0[1], ack.session_id_1[0], ack.session_id_1[1]})
            p.writeUInt32LE(word);
        p.writeLps(&ack.user_data_2);
    });
}

bool AgentConnection::sendMessageRecv(const TolvaneByteStream& from, std::uint32_t msgId)
{
    return sendBuilt(*this, VESK_CS_MESSAGE_RECV, kQueued, [&](VeskByteStream& p) {
        p.writeLps(&from);
        p.writeUInt32LE(msgId);
    });
}

bool AgentConnection::sendDeleteOfflineMessage(const std::array<std::uint32_t, 2>& uidl)
{
    return sendBuilt(*this, VESK_CS_DELETE_OFFLINE_MESSAGE, kQueued, [&](VeskByteStream& p) {
        p.writeUInt32LE(uidl[0]);
        p.writeUInt32LE(uidl[1]);
    });
}

bool AgentConnection::sendWpRequest(const SearchRequest& request)
{
    return sendBuilt(*this, VESK_CS_WP_REQUEST, kQueued, [&](VeskByteStream& p) {
        // An e-mail search excludes the other criteria: the return below skips them even when they
        // are filled in.
        if (request.email_user.length() != 0) {
            writeSearchText(p, 0, request.email_user);
            // The domain is written directly and not through writeSearchText, so code 1 goes out
            // even with an empty domain and the pair stays complete.
            p.writeUInt32LE(1);
            p.writeLps(&request.email_domain);
            return;
        }
        writeSearchText(p, 2, request.nickname);
        writeSearchText(p, 3, request.first_name);
        writeSearchText(p, 4, request.last_name);
        if (request.sex == 1 || request.sex == 2)
            writeSearchNumber(p, 5, request.sex);
        // Zero passes this test but fails the one for age_to. A default request therefore still
        // sends one pair, code 7 with "0", and nothing else.
        if (request.age_from <= 99)
            writeSearchNumber(p, 7, request.age_from);
        if (request.age_to >= 1 && request.age_to <= 99)
            writeSearchNumber(p, 8, request.age_to);
        if (request.city)
            writeSearchNumber(p, 11, request.city);
        if (request.zodiac)
            writeSearchNumber(p, 12, request.zodiac);
        // Code 14 goes out before 13. The member names match the codes, so param14 belongs here.
        if (request.param14)
            writeSearchNumber(p, 14, request.param14);
        if (request.param13)
            writeSearchNumber(p, 13, request.param13);
        if (request.country)
            writeSearchNumber(p, 15, request.country);
        if (request.online_only) {
            // The flag follows the rule that values are text, hence "1" and not a number word.
            // When it is off, the pair is left out instead of sent as "0".
            p.writeUInt32LE(9);
            writeText(p, "1");
        }
    });
}

bool AgentConnection::sendGetMpopSession()
{
    // The empty builder adds nothing, so the packet goes out with its header alone; the type is
    // the whole request.
    return sendBuilt(*this, VESK_CS_GET_MPOP_SESSION, kQueued, [](VeskByteStream&) {});
}

bool AgentConnection::sendChangeUserBlogStatus(std::uint32_t flags, const TolvaneByteStream& text, std::uint64_t postId)
{
    return sendBuilt(*this, VESK_CS_CHANGE_USER_BLOG_STATUS, kQueued, [&](VeskByteStream& p) {
        p.writeUInt32LE(flags);
        p.writeLps(&text);
        p.writeUInt64LE(postId);  // low word first
    });
}

bool AgentConnection::sendClearUserExtStatus(const std::vector<VeskByteStream>& recipients, const TolvaneByteStream& type)
{
    return sendBuilt(*this, VESK_CS_CLEAR_USER_EXT_STATUS, kQueued, [&](VeskByteStream& p) {
        // The first word tells the two cases apart: 1 with no recipients, 0 with at least one. The
        // list and the type are written in both cases, so the layout stays the same.
        p.writeUInt32LE(recipients.empty() ? 1 : 0);
        p.writeCountedLpsList(recipients);
        p.writeLps(&type);
    });
}

bool AgentConnection::requestVoipSession()
{
    return sendBuilt(*this, VESK_CS_VOIP_SESSION_REQUEST, kQueued, [](VeskByteStream&) {});
}

bool AgentConnection::sendUdpMedia(const UdpMedia& media)
{
    return sendBuilt(*this, VESK_CS_UDP_MEDIA, kQueued, [&](VeskByteStream& p) {
        // The streams nest: inner goes into block and block into the packet, each as a
        // length-prefixed string. Each must be complete before it is written into the next, so the
        // order of these steps matters. A length error at any level refuses the whole packet.
        VeskByteStream inner;
        // Five is the guid plus the four texts of the loop below; change the count together with
        // the list.
        inner.writeUInt32LE(5);  // strings in the inner block
        inner.writeLps(&media.session_guid);
        for (const TolvaneByteStream* s : {&media.call_data, &media.stun_servers, &media.udp_relays, &media.tcp_relays})
            inner.writeLps(s);
        VeskByteStream block;
        // The guid goes out twice, here and in the inner block, both times from session_guid. The
        // session_guid_2 member is not used for sending.
        writeCallBlockStart(block, media.session_guid);
        block.writeUInt32LE(media.call_type);
        block.writeLps(&inner);

        p.writeLps(&media.peer);
        p.writeUInt32LE(media.session_id);
        p.writeUInt32LE(8);
        p.writeLps(&block);
    });
}

bool AgentConnection::sendUdpMediaAck(const UdpMediaAck& ack)
{
    return sendBuilt(*this, VESK_CS_UDP_MEDIA_ACK, kQueued, [&](VeskByteStream& p) {
        VeskByteStream block;
        writeCallBlockStart(block, ack.session_guid);
        // The word before the payload depends on the answer: 3 with the json text, 1 without it.
        if (ack.json.length() != 0) {
            block.writeUInt32LE(3);
            block.writeLps(&ack.json);
        } else {
            block.writeUInt32LE(1);
            // An answer without json still carries a payload, a string holding one zero word, so
            // the block has the same number of parts either way.
            VeskByteStream zero;
            zero.writeUInt32LE(0);
            block.writeLps(&zero);
        }
        p.writeLps(&ack.peer);
        // The status stands between peer and session id, a word the invitation does not have.
        p.writeUInt32LE(ack.status);
        p.writeUInt32LE(ack.session_id);
        p.writeUInt32LE(8);
        p.writeLps(&block);
    });
}

bool AgentConnection::sendTalkSuccess(const TalkSuccess& stats)
{
    return sendBuilt(*this, VESK_CS_TALK_SUCCESS, kQueued, [&](VeskByteStream& p) {
        p.writeUInt32LE(stats.session_id);
        // The shift binds tighter than the or, so the initiator lands in bit 24: true with flags 5
        // gives 0x01000005. Flags should stay within the low 24 bits, since bit 24 set there would
        // look like an initiator.
        p.writeUInt32LE(std::uint32_t(stats.initiator) << 24 | stats.flags);
        p.writeLps(&stats.opponent);
        p.writeUInt32LE(stats.duration);
        // A cancelled call is marked by an extra text at the end of the body; otherwise the body
        // ends after the duration.
        if (stats.cancelled)
            writeText(p, "0x00000001");
    });
}

}  // namespace Qeb
