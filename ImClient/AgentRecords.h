#pragma once
// Records the connection's senders take and its readers fill. Texts are byte
// strings in the encoding the client chose (Windows-1251 for ids, UTF-16LE for
// what people write); the connection copies bytes and never converts.
#include "ImClient/ContactListBody.h"
#include "ImClient/VeskByteStream.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Qeb {

using ByteList = std::vector<VeskByteStream>;

// --- sent ---

// VESK_CS_MESSAGE. A conference part goes out unless multichat_type is
// kNoConferencePart; types 3 and 8 carry the member list.
struct OutgoingMessage {
    static constexpr std::uint32_t kNoConferencePart = 255;
    std::uint32_t flags = 0;
    TolvaneByteStream to;
    TolvaneByteStream message;
    TolvaneByteStream rtf_message;
    std::uint32_t multichat_type = kNoConferencePart;
    ByteList multichat_members;
};

// VESK_CS_ADD_CONTACT; the conference block goes out only with members.
struct AddContactRequest {
    std::uint32_t flags = 0;
    std::uint32_t group_id = 0;
    TolvaneByteStream contact;
    TolvaneByteStream name;
    TolvaneByteStream phone;
    TolvaneByteStream message;
    std::uint32_t actions = 0;
    ByteList members;
};

// VESK_CS_MODIFY_CONTACT.
struct ModifyContactRequest {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::uint32_t group_id = 0;
    TolvaneByteStream contact;
    TolvaneByteStream name;
    TolvaneByteStream phone;
};

// VESK_CS_WP_REQUEST. With an e-mail user only the e-mail pair goes out;
// otherwise each field whose condition holds (see sendWpRequest).
struct SearchRequest {
    TolvaneByteStream email_user;
    TolvaneByteStream email_domain;
    TolvaneByteStream nickname;
    TolvaneByteStream first_name;
    TolvaneByteStream last_name;
    std::uint8_t sex = 0;        // sent when 1 or 2
    std::uint8_t age_from = 0;   // sent when at most 99
    std::uint8_t age_to = 0;     // sent when 1 to 99
    std::uint16_t city = 0;      // sent when not 0, as are the rest
    std::uint8_t zodiac = 0;
    std::uint8_t param13 = 0;
    std::uint8_t param14 = 0;
    std::uint16_t country = 0;
    bool online_only = false;
};

// Call statistics after a call (VESK_CS_TALK_SUCCESS).
struct TalkSuccess {
    std::uint32_t session_id = 0;
    std::uint32_t flags = 0;
    TolvaneByteStream opponent;
    std::uint32_t duration = 0;
    bool initiator = false;
    bool cancelled = false;
};

// --- sent and read ---

// A call invitation (VESK_CS_UDP_MEDIA).
struct UdpMedia {
    TolvaneByteStream peer;
    std::uint32_t session_id = 0;
    std::uint32_t session_id_2 = 0;  // neither sent nor read
    TolvaneByteStream session_guid;
    TolvaneByteStream session_guid_2;  // read: the inner block's copy of the guid
    std::uint32_t call_type = 0;       // 1 or 2
    TolvaneByteStream call_data;
    TolvaneByteStream stun_servers;
    TolvaneByteStream udp_relays;
    TolvaneByteStream tcp_relays;
};

// The answer to a call invitation (VESK_CS_UDP_MEDIA_ACK). The reader does
// not keep the session id.
struct UdpMediaAck {
    TolvaneByteStream peer;
    TolvaneByteStream session_guid;
    std::uint32_t session_id = 0;
    std::uint32_t status = 0;
    TolvaneByteStream json;
};

// VESK_CS_FILE_TRANSFER_ACK.
struct FileTransferAck {
    std::uint32_t status = 0;
    TolvaneByteStream to_from;
    std::uint32_t id_request = 0;
    TolvaneByteStream description;
};

// VESK_CS_PROXY_ACK; each session id is two u32 as the 8 bytes hold them.
struct ProxyAck {
    std::uint32_t status = 0;
    TolvaneByteStream to_from;
    std::uint32_t id_request = 0;
    std::uint32_t data_type = 0;
    TolvaneByteStream user_data;
    TolvaneByteStream hosts;
    std::array<std::uint32_t, 2> session_id_0 = {};
    std::array<std::uint32_t, 2> session_id_1 = {};
    TolvaneByteStream user_data_2;
};

// --- read ---

// An incoming chat message (VESK_CS_MESSAGE_ACK) with its conference part.
struct MessageAck {
    std::uint32_t msg_id = 0;
    std::uint32_t flags = 0;
    TolvaneByteStream from;
    TolvaneByteStream message;
    TolvaneByteStream rtf_message;
    bool has_multichat = false;  // the body went on after rtf-message
    std::uint32_t multichat_type = 0;
    TolvaneByteStream multichat_name;
    TolvaneByteStream multichat_sender;
    TolvaneByteStream multichat_member;
    ByteList multichat_members;
    TolvaneByteStream multichat_owner;
    TolvaneByteStream multichat_inviter;  // never on the wire here; offline messages fill it
};

// VESK_CS_USER_STATUS.
struct UserStatus {
    std::uint32_t status = 0;
    TolvaneByteStream spec_status_uri;
    TolvaneByteStream status_title;
    TolvaneByteStream status_desc;
    TolvaneByteStream user;
    std::uint32_t com_support = 0;
    TolvaneByteStream user_agent;
};

// VESK_CS_USER_INFO, the account's own information at login.
struct AccountInfo {
    TolvaneByteStream nickname;  // UTF-16LE
    std::uint16_t messages_total = 0;
    std::uint16_t messages_unread = 0;
    bool has_druvo = false;
    std::uint64_t post_id = 0;
    std::uint32_t post_time = 0;
    TolvaneByteStream post_text;
    TolvaneByteStream client_endpoint;
};

// VESK_CS_OFFLINE_MESSAGE_ACK; the uidl as the two u32 its 8 bytes hold.
struct OfflineMessageAck {
    std::array<std::uint32_t, 2> uidl = {};
    TolvaneByteStream message;  // a MIME text
};

// VESK_CS_ANKETA_INFO: profile and search replies.
struct AnketaInfo {
    std::uint32_t status = 0;
    std::uint32_t fields_num = 0;
    std::uint32_t max_rows = 0;
    std::uint32_t server_time = 0;
    ByteList fields;
    ByteList values;
};

// VESK_CS_ADD_CONTACT_ACK and VESK_CS_MODIFY_CONTACT_ACK (status only).
struct ContactAck {
    std::uint32_t status = 0;
    std::uint32_t contact_id = 0;
    TolvaneByteStream multichat_id;
};

// VESK_CS_FILE_TRANSFER.
struct FileTransfer {
    TolvaneByteStream to_from;
    std::uint32_t id_request = 0;
    std::uint32_t filesize = 0;
    TolvaneByteStream file_name;
    TolvaneByteStream file_desc;
    TolvaneByteStream hosts;
};

// VESK_CS_MAILBOX_STATUS_2.
struct MailboxStatus2 {
    std::uint32_t status = 0;  // the unread count
    TolvaneByteStream from;
    TolvaneByteStream subject;
    std::uint32_t id_hi = 0;
    std::uint32_t id_lo = 0;
};

// VESK_CS_USER_BLOG_STATUS.
struct UserBlogStatus {
    std::uint32_t flags = 0;
    TolvaneByteStream user;
    std::uint64_t id = 0;
    std::uint32_t time = 0;
    TolvaneByteStream text;
    TolvaneByteStream originator;
};

// VESK_CS_MPOP_SESSION: the web session key.
struct MpopSession {
    std::uint32_t status = 0;
    TolvaneByteStream session;
};

// VESK_CS_USER_EXT_STATUS.
struct UserExtStatus {
    TolvaneByteStream from;
    ByteList items;
};

// VESK_CS_VOIP_SESSION: five strings, placed by the client into a UdpMedia.
struct VoipSession {
    std::array<TolvaneByteStream, 5> strings;
};

// VESK_CS_CONTACT_LIST2 split into one byte record per group and contact,
// each holding the entry's fields in mask order.
struct ContactListRecords {
    std::uint32_t status = 0;
    TolvaneByteStream group_mask;
    TolvaneByteStream contact_mask;
    ByteRecords groups;
    ByteRecords contacts;
};

}  // namespace Qeb
