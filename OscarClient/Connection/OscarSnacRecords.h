#pragma once
// The records the SNAC senders and readers of OSCAR::OscarConnection exchange
// with the account driver. Byte strings keep the wire bytes; the driver
// decodes them.
#include "OscarClient/Connection/OSCARByteStream.h"

#include <array>
#include <cstdint>
#include <vector>

namespace OSCAR {

// One chat message, outgoing or incoming.
struct _oscar_icbm_t {
    std::uint64_t cookie = 0;  // filled by SendMessage
    OSCARByteStream screenName;
    std::uint16_t channel = 1;  // 1 plain, 2 server-relayed, 4 legacy
    Encoding encoding = Encoding::Windows1251;
    OSCARByteStream text;
};

struct _oscar_msg_ack_t {
    std::uint64_t cookie = 0;
    OSCARByteStream screenName;
};

// A contact's online notice. Status items longer than their fields keep
// their first 16 bytes; the lengths say how many are held.
struct _oscar_user_status_t {
    OSCARByteStream screenName;
    std::uint32_t ip = 0;
    std::uint32_t status = 0;  // low 16 bits only
    OSCARByteStream capabilities;  // 16-byte GUIDs back to back
    std::uint16_t statusItemType = 0;
    std::uint8_t statusItemFlags = 0;
    std::uint8_t statusItemLength = 0;
    std::array<std::uint8_t, 16> itemHash{};
    std::array<std::uint8_t, 16> statusText{};
    std::uint8_t statusTextLength = 0;
};

// One server-side list item to add, modify or remove.
struct _oscar_ssi_item_t {
    OSCARByteStream name;
    std::uint16_t groupId = 0;
    std::uint16_t itemId = 0;
    std::uint16_t type = 0;  // 0 contact, 1 group
    bool awaitingAuthorization = false;
    OSCARByteStream nickname;
    std::vector<std::uint16_t> members;  // item ids of a group's members
};

struct _oscar_auth_request_t {
    OSCARByteStream screenName;
    OSCARByteStream message;
};

struct _oscar_search_t {
    OSCARByteStream number;  // decimal text
    OSCARByteStream nickname;
    OSCARByteStream firstName;
    OSCARByteStream lastName;
    std::uint8_t gender = 0;
    std::uint16_t ageFrom = 0;
    std::uint16_t ageTo = 0;
    std::uint8_t onlineOnly = 0;
};

// One part of the server-side list: its raw items, and whether more follow.
struct _oscar_ssi_list_part_t {
    std::vector<OSCARByteStream> items;
    bool last = false;
};

struct _oscar_meta_reply_t {
    std::uint32_t number = 0;
    OSCARByteStream nickname;
    OSCARByteStream firstName;
    OSCARByteStream lastName;
    OSCARByteStream email;
    std::uint8_t authorization = 0;
    std::uint16_t status = 0;
    std::uint8_t gender = 0;
    std::uint16_t age = 0;
};

// What a meta reply SNAC answers: type << 16 | subtype of its first reply of
// type 2010 (0 when it holds none) and that reply's record.
struct _oscar_meta_response_t {
    std::uint32_t code = 0;
    _oscar_meta_reply_t reply;
};

}  // namespace OSCAR
