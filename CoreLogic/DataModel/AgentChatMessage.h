#pragma once
// One message of a chat: plain text, packed rich text, time, flags, sender,
// recipients, and optionally the conference member who wrote it, an SMS phone
// or a call record. Its dictionary form with short keys is also its stored
// form (recent histories, the full archive), so keys, value types and what is
// written when are a file format.
//
// The packed rich text is a zlib stream of: u32 item count (2), the RTF as an
// IMC::StringData, and a 4-byte StringData with red, green, blue, 0. The same
// blob, Base64-encoded, travels in the own protocol's messages.
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/Color.h"
#include "CoreLogic/DataModel/ManagedList.h"
#include "CoreLogic/DataModel/MessageFlags.h"

#include "Platform/Date.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTextDocument;

namespace Platform {
class PlistDictionary;
}

namespace Zorq {

class AgentChatMessage;

// A chat history: top-level messages, each with its grouped follow-ups.
class AgentChatMessagesList final : public IMC::ManagedListT<AgentChatMessage> {
public:
    AgentChatMessagesList() = default;
    ~AgentChatMessagesList() override;

    // The first top-level message whose id, or one of whose children's id,
    // equals `id` exactly; -1 for none or an empty id.
    qsizetype indexOfId(const QString& id) const;
    // Top-level messages and all their children.
    qsizetype totalCount() const;
    // The first top-level message whose time has exactly these seconds since
    // 1970; null for none.
    AgentChatMessage* findByTime(const std::optional<Platform::Date>& time) const;
};

// Call record flags.
enum : int32_t {
    kCallFlagMissed = 0x1,
    kCallFlagOutgoing = 0x2,
};

class AgentChatMessage final {
public:
    AgentChatMessage();
    // Copies everything but the conference member, the call-record data and
    // the parent; recipients and children are deep copies.
    AgentChatMessage(const AgentChatMessage& other);
    AgentChatMessage& operator=(const AgentChatMessage& other);
    ~AgentChatMessage();
    void clear();

    const QString& id() const { return _id; }
    void setId(const QString& id) { _id = id; }
    void setIdFromNumber(uint32_t number);  // lower-case hex
    // The sender: an owned copy, or none.
    const AgentContact* contact() const { return _contact.get(); }
    AgentContact* contact() { return _contact.get(); }
    void setContact(const AgentContact* contact);
    void setContactUserAgent(const QString& userAgent);
    // For a conference message: who wrote it.
    const AgentContact* conferenceMember() const { return _conferenceMember.get(); }
    AgentContact* conferenceMember() { return _conferenceMember.get(); }
    void setConferenceMember(const AgentContact* member);
    void setConferenceMemberUserAgent(const QString& userAgent);
    const std::optional<Platform::Date>& time() const { return _time; }
    void setTime(const std::optional<Platform::Date>& time) { _time = time; }
    const QString& text() const { return _text; }
    void setText(const QString& text) { _text = text; }
    bool isSms() const { return _isSms; }
    void setIsSms(bool v) { _isSms = v; }
    const QString& smsPhone() const { return _smsPhone; }
    void setSmsPhone(const QString& phone) { _smsPhone = phone; }
    uint32_t flags() const { return _flags; }
    void setFlags(uint32_t flags) { _flags = flags; }
    // Recipients (owned).
    const AgentContacts& contacts() const { return _contacts; }
    AgentContacts& contacts() { return _contacts; }
    bool isError() const { return _isError; }
    void setIsError(bool v) { _isError = v; }
    bool isBlog() const { return _isBlog; }
    void setIsBlog(bool v) { _isBlog = v; }
    const AgentChatMessagesList& childMessages() const { return _childMessages; }
    // For deleting follow-ups (a history trims every message with one id).
    AgentChatMessagesList& childMessages() { return _childMessages; }
    // Takes the child over and makes this message its parent.
    void addChildMessage(AgentChatMessage* child);
    AgentChatMessage* parentMessage() const { return _parentMessage; }
    bool isCallRecord() const { return _isCallRecord; }
    void setIsCallRecord(bool v) { _isCallRecord = v; }
    int32_t callFlags() const { return _callFlags; }
    void setCallFlags(int32_t v) { _callFlags = v; }
    void setCallMissed(bool missed);
    void setCallOutgoing(bool outgoing);
    // A call record's direction as its localization key: "_voip_missed_call",
    // "_voip_outgoing_call" or "_voip_incoming_call".
    QString callDirectionKey() const;
    // What a call record says after its direction ("00:42", "declined"):
    // empty for a missed call, whose direction says it all.
    QString callOutcome() const;
    // The other party of a call record: the recipient of a call the user
    // placed (which the user's own contact sends), else the sender.
    const AgentContact* callPeer() const;
    // Byte offset of the message's record in the full archive; all ones when unknown.
    uint64_t archiveOffset() const { return _archiveOffset; }
    void setArchiveOffset(uint64_t v) { _archiveOffset = v; }
    // The packed rich text; null when the message has none.
    const QByteArray& textAttributesData() const { return _textAttributesData; }
    void setTextAttributesData(const QByteArray& data) { _textAttributesData = data; }
    // The rich text came from the platform RTF writer that marks itself
    // "\cocoartf" (the chat view rescales such fonts).
    bool isCocoaRtf() const { return _isCocoaRtf; }

    bool isWakeUp() const { return _flags & kMessageFlagWakeUp; }
    bool isSystem() const { return _flags & kMessageFlagSystem; }
    bool isInternal() const { return _flags > 0xFFFFFF; }
    bool isAuthRequest() const { return _flags & kMessageFlagAuthRequest; }
    bool isConference() const { return _flags & kMessageFlagConference; }
    bool isFileTransfer() const { return _flags & kMessageFlagFileTransfer; }
    // Written by the user (the author is the self contact) and a plain,
    // system or wake-up message.
    bool isOutgoing(const AgentContact* selfContact) const;
    // Whether `newer` shows as a follow-up of this message.
    bool canGroupWith(const AgentChatMessage* newer, const AgentContact* selfContact) const;

    // ---- packed rich text ----
    // Packs the RTF (normalised for peers) and the colour (none: black);
    // empty RTF leaves the message without rich text.
    void setRtfData(const QByteArray& rtf, const std::optional<Color>& color);
    // The RTF item of the blob; nothing for no blob, an undecodable one, or
    // an item count of 0.
    std::optional<QByteArray> decodeTextAttributes() const;
    // The RTF normalised for the local RTF reader (and isCocoaRtf set from
    // it); null when the blob holds no RTF.
    QByteArray rtfDataForReading() const;
    // The packed colour, opaque; nothing when the blob has no 4-byte colour.
    std::optional<Color> textColor() const;
    // The rich text read into a new document (isCocoaRtf set from it); null
    // when the blob holds no RTF or the RTF does not read.
    std::unique_ptr<QTextDocument> attributedText() const;
    // Packs the whole document as RTF with the colour (none: black).
    void setAttributedText(const QTextDocument& text, const std::optional<Color>& color);

    // ---- stored form ----
    Platform::PlistDictionary toDictionary(const AgentContact* selfContact) const;
    // False (the message then only partly filled) without a time, with an
    // empty text unless a wake-up, or an SMS without phone.
    bool fromDictionary(const Platform::PlistDictionary& d, const AgentContact* selfContact);

private:
    struct PackedText;

    const AgentContact* author() const;
    const PackedText& packedText() const;

    QString _id;
    std::unique_ptr<AgentContact> _contact;
    std::unique_ptr<AgentContact> _conferenceMember;
    std::optional<Platform::Date> _time;
    QString _text;
    bool _isSms = false;
    QString _smsPhone;
    uint32_t _flags = 0;
    AgentContacts _contacts;
    bool _isError = false;
    bool _isBlog = false;
    AgentChatMessagesList _childMessages;
    AgentChatMessage* _parentMessage = nullptr;
    bool _isCallRecord = false;
    int32_t _callFlags = 0;
    uint64_t _archiveOffset = ~uint64_t(0);
    QByteArray _textAttributesData;
    mutable std::shared_ptr<const PackedText> _packedText;  // what _textAttributesData holds, once read
    mutable bool _isCocoaRtf = false;  // noted by each read of the rich text
};

}  // namespace Zorq
