/*
 * Holds one chat, SMS or call message with its own copies of the contacts, works out who wrote it
 * and what it may be grouped with, and turns it into a property-list dictionary and back. Rich
 * text enters through setRtfData(), which packs normalised RTF and a colour into one compressed
 * blob; packedText() unpacks it for the readers. Direction is computed from the self contact the
 * caller passes, and toDictionary() omits what fromDictionary() fills in from that contact, so
 * saving and loading need the same one.
 */
#include "CoreLogic/DataModel/AgentChatMessage.h"

#include "CoreLogic/DataModel/GZip.h"
#include "CoreLogic/DataModel/StoredForm.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/PlistValue.h"
#include "Platform/Rtf.h"
#include "Platform/StringData.h"

#include <QTextDocument>

#include <sstream>
#include <stdexcept>
#include <string>

namespace Zorq {
namespace {

constexpr uint32_t kDirectionMask = 0xBFFFFF;  // without the conference bit and the top byte
constexpr double kGroupingWindowSeconds = 60;
constexpr uint32_t kPackedItemCount = 2;

using Stored::key;

// The RTF as text for the textual clean-ups; null when it is not ASCII.
QString rtfText(const QByteArray& rtf)
{
    return stringWithBytes(rtf.constData(), rtf.size(), StringEncoding::ASCII);
}

// "\cocoartf" after the first character and not escaped by a backslash.
bool markedCocoaRtf(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1String("\\cocoartf"));
    return at > 0 && text.at(at - 1) != u'\\';
}

// Line separators become paragraph marks both ways; the font names follow
// what each side's RTF code knows.
QString normalisedForPeers(QString text)
{
    text.replace(QLatin1String(" TimesNewRomanPSMT;"), QLatin1String(" Times New Roman;"));
    text.replace(QLatin1String("\\uc0\\u8232"), QLatin1String("\\par"));
    text.replace(QLatin1String("\\u8232"), QLatin1String("\\par"));
    return text;
}

QString normalisedForReading(QString text)
{
    text.replace(QLatin1String(" Times New Roman;"), QLatin1String(" TimesNewRomanPSMT;"));
    text.replace(QLatin1String("Times New Roman CYR;"), QLatin1String("TimesNewRomanPSMT;"));
    text.replace(QLatin1String("\\uc0\\u8232"), QLatin1String("\\par"));
    text.replace(QLatin1String("\\u8232"), QLatin1String("\\par"));
    return text;
}

QByteArray bytesOf(const IMC::StringData& item)
{
    return QByteArray(reinterpret_cast<const char*>(item.data()), qsizetype(item.length()));
}

void appendContacts(Platform::PlistArray& array, const AgentContacts& contacts)
{
    // A contact that yields an empty dictionary is skipped, so the array can be shorter than the
    // list or stay empty.
    for (const AgentContact* c : contacts) {
        Platform::PlistDictionary d = c->toDictionary();
        if (!d.isEmpty())
            array.append(std::move(d));
    }
}

// A contact of a stored message, stamped with the self contact's account.
std::unique_ptr<AgentContact> loadContact(const Platform::PlistValue& value, const AgentContact* selfContact)
{
    auto c = std::make_unique<AgentContact>();
    if (!c->fromDictionary(value.toDictionary()))
        return nullptr;
    c->setAccountId(selfContact ? selfContact->accountId() : QString());
    return c;
}

// The held copy takes the contact's data (a new copy when none is held);
// none drops it.
void setOwnedCopy(std::unique_ptr<AgentContact>& held, const AgentContact* contact)
{
    if (!contact)
        held.reset();
    else if (held)
        held->assign(*contact);
    else
        held = std::make_unique<AgentContact>(*contact);
}

std::unique_ptr<AgentContact> copyOf(const AgentContact* contact)
{
    return contact ? std::make_unique<AgentContact>(*contact) : nullptr;
}

}  // namespace

// ---- list ----

AgentChatMessagesList::~AgentChatMessagesList() = default;

qsizetype AgentChatMessagesList::indexOfId(const QString& id) const
{
    // Messages without an id would all match an empty one, so it finds nothing.
    if (id.isEmpty())
        return -1;
    for (qsizetype i = 0; i < count(); ++i) {
        const AgentChatMessage* m = at(i);
        if (m->id() == id)
            return i;
        // A child's id gives the index of its top-level message, since children have no index of
        // their own in this list.
        for (const AgentChatMessage* child : m->childMessages()) {
            if (child->id() == id)
                return i;
        }
    }
    return -1;
}

qsizetype AgentChatMessagesList::totalCount() const
{
    qsizetype n = count();
    for (const AgentChatMessage* m : *this)
        n += m->childMessages().count();
    return n;
}

AgentChatMessage* AgentChatMessagesList::findByTime(const std::optional<Platform::Date>& time) const
{
    if (!time)
        return nullptr;
    // The times are compared for exact equality with no tolerance, so the caller has to pass the
    // very time the message carries, not a rounded one.
    const double wanted = time->timeIntervalSince1970();
    for (AgentChatMessage* m : *this) {
        if (m->time() && m->time()->timeIntervalSince1970() == wanted)
            return m;
    }
    return nullptr;
}

// ---- message ----

AgentChatMessage::AgentChatMessage() = default;

AgentChatMessage::AgentChatMessage(const AgentChatMessage& other) : AgentChatMessage()
{
    *this = other;
}

AgentChatMessage& AgentChatMessage::operator=(const AgentChatMessage& other)
{
    if (this == &other)
        return *this;
    // Clearing first also drops the link to a parent: a copy stands alone until addChildMessage()
    // puts it under a message.
    clear();
    _id = other._id;
    _time = other._time;
    _text = other._text;
    _isSms = other._isSms;
    _smsPhone = other._smsPhone;
    _flags = other._flags;
    setContact(other._contact.get());
    _isError = other._isError;
    _isBlog = other._isBlog;
    _archiveOffset = other._archiveOffset;
    _textAttributesData = other._textAttributesData;
    // Copies share the unpacked text. packedText() builds a new object when the blob differs and
    // leaves a finished one alone, so changing one message's blob does not disturb the others.
    _packedText = other._packedText;
    _isCocoaRtf = other._isCocoaRtf;
    // Recipients and children are duplicated one by one, so the two messages have no contact or
    // child object in common.
    for (const AgentContact* c : other._contacts)
        _contacts.add(new AgentContact(*c));
    for (const AgentChatMessage* child : other._childMessages)
        addChildMessage(new AgentChatMessage(*child));
    return *this;
}

AgentChatMessage::~AgentChatMessage() = default;

void AgentChatMessage::clear()
{
    _id = QString();
    _contact.reset();
    _conferenceMember.reset();
    _time.reset();
    _text = QString();
    _isSms = false;
    _smsPhone = QString();
    _flags = 0;
    _contacts.clear();
    _isError = false;
    _isBlog = false;
    _childMessages.clear();
    _parentMessage = nullptr;
    _isCallRecord = false;
    _callFlags = 0;
    _archiveOffset = ~uint64_t(0);
    _textAttributesData = QByteArray();
    _packedText.reset();
    _isCocoaRtf = false;
}

void AgentChatMessage::setIdFromNumber(uint32_t number)
{
    // Lower-case hexadecimal without prefix or padding, the form in which status answers name a
    // message: 6699 becomes "1a2b". Another spelling would not match in indexOfId(), which
    // compares exactly.
    _id = QString::number(number, 16);
}

void AgentChatMessage::setContact(const AgentContact* contact)
{
    setOwnedCopy(_contact, contact);
}

void AgentChatMessage::setConferenceMember(const AgentContact* member)
{
    setOwnedCopy(_conferenceMember, member);
}

void AgentChatMessage::setContactUserAgent(const QString& userAgent)
{
    if (_contact)
        _contact->setUserAgent(userAgent);
}

void AgentChatMessage::setConferenceMemberUserAgent(const QString& userAgent)
{
    if (_conferenceMember)
        _conferenceMember->setUserAgent(userAgent);
}

void AgentChatMessage::addChildMessage(AgentChatMessage* child)
{
    if (!child)
        return;
    child->_parentMessage = this;
    _childMessages.append(child);
}

void AgentChatMessage::setCallMissed(bool missed)
{
    _callFlags = missed ? (_callFlags | kCallFlagMissed) : (_callFlags & ~kCallFlagMissed);
}

void AgentChatMessage::setCallOutgoing(bool outgoing)
{
    _callFlags = outgoing ? (_callFlags | kCallFlagOutgoing) : (_callFlags & ~kCallFlagOutgoing);
}

QString AgentChatMessage::callDirectionKey() const
{
    // Missed is tested first and outranks the direction: a call with both flags set is shown as
    // missed, not as outgoing.
    if (_callFlags & kCallFlagMissed)
        return QStringLiteral("_voip_missed_call");
    return (_callFlags & kCallFlagOutgoing) ? QStringLiteral("_voip_outgoing_call") : QStringLiteral("_voip_incoming_call");
}

QString AgentChatMessage::callOutcome() const
{
    return (_callFlags & kCallFlagMissed) ? QString() : _text.trimmed();
}

const AgentContact* AgentChatMessage::callPeer() const
{
    // The other party of an outgoing call is its first recipient, because the message's contact is
    // then the caller. With no recipient recorded, the contact is the answer after all.
    if ((_callFlags & kCallFlagOutgoing) && _contacts.count() > 0)
        return _contacts.at(0);
    return contact();
}

// ---- direction and grouping ----

const AgentContact* AgentChatMessage::author() const
{
    if (isConference() && _conferenceMember)
        return _conferenceMember.get();
    return _contact.get();
}

bool AgentChatMessage::isOutgoing(const AgentContact* selfContact) const
{
    // In a conference the author is the member when one is known, so an own message there is
    // recognised by the member and not by the conference contact.
    const AgentContact* writer = author();
    if (!selfContact || !writer || !writer->isSameContact(*selfContact))
        return false;
    // Being the author is not enough; the remaining flag bits must equal one of three values
    // exactly. An own conference message with flags 0x400000 masks to 0 and is outgoing, while one
    // more bit inside the mask can make it incoming.
    const uint32_t kind = _flags & kDirectionMask;
    return kind == 0 || kind == kMessageFlagSystem || kind == kMessageFlagWakeUp;
}

// Tells whether the newer message may join this one. The cheap exclusions come first, then
// direction, contact, flags and time. A gap of exactly 60 seconds still groups and 61 does not; a
// newer message with an earlier time gives a negative gap and passes.
bool AgentChatMessage::canGroupWith(const AgentChatMessage* newer, const AgentContact* selfContact) const
{
    if (!newer || _isSms || newer->_isSms || _isError || newer->_isError)
        return false;
    if (isSystem() || newer->isSystem() || isInternal() || newer->isInternal() || newer->isFileTransfer())
        return false;
    const bool outgoing = isOutgoing(selfContact);
    if (outgoing != newer->isOutgoing(selfContact) || _isBlog != newer->_isBlog)
        return false;
    if (!_contact || !newer->_contact || !_contact->isSameContact(*newer->_contact))
        return false;
    // The exclusive-or leaves a bit set where the two messages differ, so one conference message
    // and one private message fail here, while differences in flags outside this set are ignored.
    constexpr uint32_t kMustAgree = kMessageFlagWakeUp | kMessageFlagAuthRequest | kMessageFlagConference;
    if ((_flags ^ newer->_flags) & kMustAgree)
        return false;
    // Both times are needed to tell how far apart the messages are.
    if (!_time || !newer->_time || newer->_time->timeIntervalSince(*_time) > kGroupingWindowSeconds)
        return false;
    if (!isConference())
        return true;
    // The contact compared above is the same for everybody in a conference, so the writers must
    // agree too. An outgoing message without a member counts as written by the self contact; an
    // incoming one has no known writer and is not grouped.
    const auto writer = [selfContact](const AgentChatMessage* m, bool isOut) -> const AgentContact* {
        if (m->_conferenceMember)
            return m->_conferenceMember.get();
        return isOut ? selfContact : nullptr;
    };
    const AgentContact* a = writer(this, outgoing);
    const AgentContact* b = writer(newer, outgoing);
    return a && b && (a == b || a->isSameContact(*b));
}

// ---- packed rich text ----

void AgentChatMessage::setRtfData(const QByteArray& rtf, const std::optional<Color>& color)
{
    // The old blob goes first, so every early return below leaves the message with plain text and
    // not with formatting that belongs to an earlier text.
    _textAttributesData = QByteArray();
    if (rtf.isEmpty())
        return;
    const QString text = rtfText(rtf);
    // RTF that is not ASCII yields a null text here: it is not marked as Cocoa RTF, and its bytes
    // are packed unchanged.
    const QString normalised = text.isNull() ? QString() : normalisedForPeers(text);
    _isCocoaRtf = markedCocoaRtf(normalised);
    const QByteArray bytes = normalised.isEmpty() ? rtf : normalised.toLatin1();

    // The word is laid out as 0x00BBGGRR and written low byte first, giving red, green, blue,
    // zero. Red 255, green 128, blue 0 makes 0x000080FF and the bytes FF 80 00 00. Without a
    // colour four zero bytes are written, which textColor() reads back as opaque black.
    uint32_t word = 0;
    if (color)
        word = uint32_t(ColorBlueByte(*color)) << 16 | uint32_t(ColorGreenByte(*color)) << 8 |
               uint32_t(ColorRedByte(*color));
    const char colorBytes[4] = {char(word & 0xFF), char((word >> 8) & 0xFF), char((word >> 16) & 0xFF),
                                char(word >> 24)};
    std::ostringstream out;
    try {
        // The count tells the reader how many items follow; packedText() looks for a colour only
        // when it is at least 2, so count and items must change together.
        IMC::writeUInt32(out, kPackedItemCount);
        IMC::StringData(bytes.constData(), uint32_t(bytes.size())).write(out);
        IMC::StringData(colorBytes, 4).write(out);
    } catch (const std::length_error&) {
        return;  // RTF too long to pack: the message keeps its plain text only
    }
    const std::string content = out.str();
    const QByteArray packed(content.data(), qsizetype(content.size()));
    // If compression fails the blob is null, and toDictionary() then writes no rich text entry.
    _textAttributesData = GZip::compressedData(packed).value_or(QByteArray());
}

// What a blob holds, inflated once: every reader of the message (and its
// copies) takes it from here while the blob stays the same.
struct AgentChatMessage::PackedText {
    QByteArray blob;
    // Nothing when the blob does not inflate, holds no item or its first item
    // is cut short.
    std::optional<QByteArray> rtf;
    // Only from a second item of exactly four bytes.
    std::optional<Color> color;
};

const AgentChatMessage::PackedText& AgentChatMessage::packedText() const
{
    // The blob itself is the cache key, so code that sets _textAttributesData needs no separate
    // invalidation; a changed blob is noticed at the next read.
    if (_packedText && _packedText->blob == _textAttributesData)
        return *_packedText;
    auto packed = std::make_shared<PackedText>();
    packed->blob = _textAttributesData;
    // Stored before parsing, so that a damaged blob is remembered as empty and not inflated again
    // at each read. The reference returned stays good until the blob changes and is read again, or
    // the message is cleared.
    _packedText = packed;
    if (_textAttributesData.isEmpty())
        return *packed;
    const std::optional<QByteArray> content = GZip::uncompressedData(_textAttributesData);
    if (!content || content->isEmpty())
        return *packed;
    std::istringstream in(std::string(content->constData(), size_t(content->size())));
    uint32_t count = 0;
    IMC::StringData rtf;
    // A read that consumed less than a length field means the item is absent; the stream's fail
    // state catches an item whose content ends early.
    if (IMC::readUInt32(in, count) < IMC::uint32Size() || count == 0 || rtf.read(in) < IMC::uint32Size() ||
        in.fail())
        return *packed;
    packed->rtf = bytesOf(rtf);
    IMC::StringData color;
    // The RTF is already kept at this point, so a missing or malformed colour costs the colour
    // alone.
    if (count < 2 || color.read(in) < IMC::uint32Size() || in.fail() || color.length() != 4)
        return *packed;
    // Bytes 0 to 2 are red, green and blue, scaled to 0..1: a byte of 51 gives 0.2. The fourth
    // byte is not used and the colour is fully opaque.
    packed->color = Color::calibratedRgb(color.byteAt(0) / 255.0, color.byteAt(1) / 255.0, color.byteAt(2) / 255.0, 1);
    return *packed;
}

std::optional<QByteArray> AgentChatMessage::decodeTextAttributes() const
{
    return packedText().rtf;
}

QByteArray AgentChatMessage::rtfDataForReading() const
{
    const std::optional<QByteArray> rtf = decodeTextAttributes();
    if (!rtf || rtf->isEmpty())
        return {};
    // Reading also refreshes the Cocoa mark, although the method is const, because the mark
    // describes the RTF just returned. Bytes that are not ASCII go back untouched with the mark
    // off; a message without RTF leaves the mark as it was.
    const QString text = rtfText(*rtf);
    if (text.isNull()) {
        _isCocoaRtf = false;
        return *rtf;
    }
    const QString normalised = normalisedForReading(text);
    _isCocoaRtf = markedCocoaRtf(normalised);
    return normalised.toLatin1();
}

std::optional<Color> AgentChatMessage::textColor() const
{
    return packedText().color;
}

std::unique_ptr<QTextDocument> AgentChatMessage::attributedText() const
{
    const QByteArray rtf = rtfDataForReading();
    if (rtf.isEmpty())
        return nullptr;
    auto document = std::make_unique<QTextDocument>();
    // RTF the reader cannot parse gives null just as missing RTF does, so callers must be ready to
    // fall back on the plain text.
    if (!Platform::Rtf::read(rtf, *document))
        return nullptr;
    return document;
}

void AgentChatMessage::setAttributedText(const QTextDocument& text, const std::optional<Color>& color)
{
    _textAttributesData = QByteArray();
    setRtfData(Platform::Rtf::write(text), color);
}

// ---- stored form ----

Platform::PlistDictionary AgentChatMessage::toDictionary(const AgentContact* selfContact) const
{
    // Optional entries are written only when they carry something. Child messages and the archive
    // offset are not part of the stored form.
    Platform::PlistDictionary d;
    const bool outgoing = isOutgoing(selfContact);
    Stored::insertText(d, "i", _id);
    d.insert(key("s"), int(_isSms ? 1 : 0));
    if (_isSms)
        Stored::insertText(d, "p", _smsPhone);
    d.insert(key("g"), _flags);
    // An outgoing message stores no sender: its absence is what makes fromDictionary() put the
    // self contact there.
    if (!outgoing && _contact) {
        Platform::PlistDictionary sender = _contact->toDictionary();
        if (!sender.isEmpty())
            d.insert(key("n"), std::move(sender));
    }
    // As with the sender, the member is left out of an own conference message and restored from
    // the self contact.
    if (isConference() && _conferenceMember && !outgoing) {
        Platform::PlistDictionary member = _conferenceMember->toDictionary();
        if (!member.isEmpty())
            d.insert(key("ms"), std::move(member));
    }
    if (outgoing && !_contacts.isEmpty()) {
        Platform::PlistArray recipients;
        appendContacts(recipients, _contacts);
        if (!recipients.isEmpty())
            d.insert(key("c"), std::move(recipients));
    }
    Stored::insertDate(d, "d", _time);
    Stored::insertText(d, "t", _text);
    if (_isError)
        d.insert(key("e"), true);
    if (_isBlog)
        d.insert(key("b"), true);
    if (!_textAttributesData.isNull())
        d.insert(key("r"), _textAttributesData);
    if (_isCallRecord) {
        d.insert(key("ic"), true);
        d.insert(key("cf"), _callFlags);
    }
    return d;
}

bool AgentChatMessage::fromDictionary(const Platform::PlistDictionary& d, const AgentContact* selfContact)
{
    // Starts from an empty message. A false result can leave some fields already filled, so the
    // caller should discard the object then.
    clear();
    _id = Stored::text(d.value(key("i")));
    _time = Stored::date(d.value(key("d")));
    if (!_time)
        return false;
    // The flags are needed before the text check, whose exception for wake-ups depends on them,
    // and again for the conference part further down.
    if (const Platform::PlistValue* flags = d.find(key("g")))
        _flags = Stored::uint32(*flags);
    _text = Stored::text(d.value(key("t")));
    // A wake-up and a call record say what they are without a text (a missed
    // call is its direction alone).
    const Platform::PlistValue* callRecord = d.find(key("ic"));
    // Looks at the stored call entry directly, because _isCallRecord is not set until the end of
    // the load.
    if (_text.isEmpty() && !isWakeUp() && !(callRecord && Stored::boolean(*callRecord)))
        return false;
    if (const Platform::PlistValue* sms = d.find(key("s")))
        _isSms = Stored::int32(*sms) != 0;
    if (_isSms) {
        // An SMS without a phone number is refused, whatever else the entry holds.
        _smsPhone = Stored::text(d.value(key("p")));
        if (_smsPhone.isEmpty())
            return false;
    }
    if (const Platform::PlistValue* error = d.find(key("e")))
        _isError = Stored::boolean(*error);
    if (const Platform::PlistValue* blog = d.find(key("b")))
        _isBlog = Stored::boolean(*blog);

    if (const Platform::PlistValue* sender = d.find(key("n")))
        _contact = loadContact(*sender, selfContact);
    // Covers an own message as well as a stored sender that could not be read; both end up with a
    // copy of the self contact, or with none when no self contact was given.
    if (!_contact)
        _contact = copyOf(selfContact);
    for (const Platform::PlistValue& entry : d.value(key("c")).toArray()) {
        if (auto recipient = loadContact(entry, selfContact))
            _contacts.add(recipient.release());
    }
    // Incoming messages are stored without recipients, so the self contact is taken as the one who
    // received them.
    if (_contacts.isEmpty() && selfContact)
        _contacts.add(new AgentContact(*selfContact));

    _textAttributesData = Stored::data(d.value(key("r")));
    if (isConference()) {
        if (const Platform::PlistValue* member = d.find(key("ms")))
            _conferenceMember = loadContact(*member, selfContact);
        // A missing member means the self contact wrote the message. System messages are excepted
        // and stay without a member.
        if (!_conferenceMember && !isSystem())
            _conferenceMember = copyOf(selfContact);
    }
    if (const Platform::PlistValue* call = d.find(key("ic")))
        _isCallRecord = Stored::boolean(*call);
    // Call flags found on an entry that is not a call record are ignored and stay 0.
    if (_isCallRecord) {
        if (const Platform::PlistValue* callFlags = d.find(key("cf")))
            _callFlags = Stored::int32(*callFlags);
    }
    return true;
}

}  // namespace Zorq
