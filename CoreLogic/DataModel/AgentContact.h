#pragma once
// One entry of an account's contact list: an ordinary user, a phone (SMS)
// contact, a conference, or the account's own record. Adds to the base record
// the server's list data (group, number, flags), what the client learns at run
// time (client identification, micro-post, location, conference members, last
// message time, notification mask) and an owned copy of the profile.
#include "CoreLogic/DataModel/AgentContactInfo.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

class QImage;

namespace Zorq {

// Contact flags (the server's list flags; other bits are kept as received).
enum : uint32_t {
    kContactFlagRemoved = 0x1,
    kContactFlagGroup = 0x2,  // the record is a group
    kContactFlagInvisibleList = 0x4,
    kContactFlagVisibleList = 0x8,
    kContactFlagIgnored = 0x10,
    kContactFlagIgnoredOnly = 0x20,  // with kContactFlagIgnored: an entry added only to be ignored
    kContactFlagConference = 0x80,
    kContactFlagPhone = 0x100000,
};

// Server flags.
enum : uint32_t {
    kServerFlagNotAuthorized = 0x1,
    kServerFlagTemporary = 0x8000,
    kServerFlagConferenceGone = 0x10000,  // the conference was closed or the own account left it
};

// Feature flags: what the peer's client accepts.
enum : uint32_t {
    kFeatureWakeUp = 0x10,
    kFeatureFileTransfer = 0x40,
    kFeatureCallsA = 0x800,
    kFeatureCallsB = 0x4000,
};

class AgentContact final : public AgentContactInfoBase {
public:
    AgentContact() { init(); }
    // The outcome of assign() on a new contact, copied field by field: one new
    // profile (a copy of the source's), no lists shared.
    AgentContact(const AgentContact& other);
    AgentContact& operator=(const AgentContact& other)
    {
        assign(other);
        return *this;
    }
    ~AgentContact() override;

    // For a phone contact its phones joined by "," (its contact number when it
    // has none); for any other contact the e-mail.
    QString getId() const override;
    void clear() override;
    // Replaces every field by the source's (an independent copy).
    void assign(const AgentContact& other);

    bool isPhoneContact() const { return _flags & kContactFlagPhone; }
    bool isConference() const { return _flags & kContactFlagConference; }
    bool isRemoved() const { return _flags & kContactFlagRemoved; }
    bool isIgnored() const { return _flags & kContactFlagIgnored; }
    bool isNotAuthorized() const { return _serverFlags & kServerFlagNotAuthorized; }
    bool isTemporary() const { return _serverFlags & kServerFlagTemporary; }
    // A status other than its protocol's offline one and not zorqcode 4.
    bool isOnline() const;
    // Same id ignoring case, and the same account id (both absent counts).
    bool hasSameId(const AgentContact& other) const;
    // Same kind (phone contact, conference) and same id; two phone contacts
    // also match by account and contact number.
    bool isSameContact(const AgentContact& other) const;

    // Client identification from the user agent ("client=... version=...").
    bool isWindowsAgentPeer() const;
    QString getClientTitle() const;
    // (icon, about-page address); both null for an unknown client.
    std::pair<QImage, QString> getClientIconAndAboutUrl() const;

    // The profile's selected phone when it has phones and a selection, else
    // the contact's own.
    QString getActivePhone() const;
    // Among the profile's phones when it has any, else among the contact's.
    bool hasPhone(const QString& phone) const;

    uint32_t flags() const { return _flags; }
    void setFlags(uint32_t v) { _flags = v; }
    const QString& groupId() const { return _groupId; }
    void setGroupId(const QString& v) { _groupId = v; }
    const QString& contactNumber() const { return _contactNumber; }
    void setContactNumber(const QString& v) { _contactNumber = v; }
    uint16_t itemId() const { return _itemId; }
    void setItemId(uint16_t v) { _itemId = v; }
    bool authorizationRequired() const { return _authorizationRequired; }
    // Also the profile's flag.
    void setAuthorizationRequired(bool v);
    uint32_t serverFlags() const { return _serverFlags; }
    void setServerFlags(uint32_t v) { _serverFlags = v; }
    uint32_t featureFlags() const { return _featureFlags; }
    void setFeatureFlags(uint32_t v) { _featureFlags = v; }
    // The peer's client takes voice and video calls (either call feature).
    bool acceptsCalls() const { return _featureFlags & (kFeatureCallsA | kFeatureCallsB); }
    const QString& userAgent() const { return _userAgent; }
    void setUserAgent(const QString& v) { _userAgent = v; }

    const QString& blogId() const { return _blogId; }
    void setBlogId(const QString& v);  // a null id is ignored
    const std::optional<Platform::Date>& blogTime() const { return _blogTime; }
    void setBlogTime(const std::optional<Platform::Date>& v) { _blogTime = v; }
    const QString& blogText() const { return _blogText; }
    void setBlogText(const QString& v) { _blogText = v; }
    const QString& blogExtra() const { return _blogExtra; }
    void setBlogExtra(const QString& v) { _blogExtra = v; }
    void clearBlogStatus();  // the id stays

    // A negative contact number marks a contact whose messages are not yet
    // confirmed: confirming sets "0", unconfirming sets "-1".
    void setMessagesConfirmed(bool confirmed);

    int32_t statusIndex() const { return _statusIndex; }
    void setStatusIndex(int32_t v) { _statusIndex = v; }

    double latitude() const { return _latitude; }
    void setLatitude(double v) { _latitude = v; }
    double longitude() const { return _longitude; }
    void setLongitude(double v) { _longitude = v; }
    const QString& locationDescription() const { return _locationDescription; }
    void setLocationDescription(const QString& v) { _locationDescription = v; }
    const std::optional<Platform::Date>& locationTime() const { return _locationTime; }
    void setLocationTime(const std::optional<Platform::Date>& v) { _locationTime = v; }
    // The largest finite double without a location time.
    double getSecondsSinceLocationUpdate() const;
    void clearLocation();  // the location time stays

    // Null only after setContactInfo(nullptr).
    const AgentContactInfo* contactInfo() const { return _contactInfo ? &*_contactInfo : nullptr; }
    AgentContactInfo* contactInfo() { return _contactInfo ? &*_contactInfo : nullptr; }
    // A copy of the profile replaces the owned one (the contact's
    // authorization flag follows it); null drops the profile.
    void setContactInfo(const AgentContactInfo* info);

    // Conference members: empty when none; one empty id is the placeholder for
    // members not known yet.
    const QStringList& conferenceMembers() const { return _conferenceMembers; }
    bool hasConferenceMembers() const { return !_conferenceMembers.isEmpty(); }
    bool hasPlaceholderMembers() const;
    void resetConferenceMembers();
    void setConferenceMembers(const QStringList& members);
    void addConferenceMember(const QString& id);  // moves a present id to the end
    void removeConferenceMember(const QString& id);
    const QString& conferenceOwner() const { return _conferenceOwner; }
    void setConferenceOwner(const QString& id);  // empty clears

    const std::optional<Platform::Date>& lastMessageTime() const { return _lastMessageTime; }
    void setLastMessageTime(const std::optional<Platform::Date>& v) { _lastMessageTime = v; }
    uint32_t allowedNotifications() const { return _allowedNotifications; }
    void setAllowedNotifications(uint32_t mask) { _allowedNotifications = mask; }
    void addAllowedNotifications(uint32_t bits) { _allowedNotifications |= bits; }
    void removeAllowedNotifications(uint32_t bits) { _allowedNotifications &= ~bits; }
    const QString& musicTrack() const { return _musicTrack; }
    void setMusicTrack(const QString& v);  // empty clears
    void clearMusicTrack() { _musicTrack = QString(); }

    // Stored form: "f" always, "d" "c" "e" "n" when set, "s" when not 0,
    // "p" when set, "i" always, "ci" when the profile writes anything, for a
    // conference "cm" (known members) and "co", and "a" when set.
    Platform::PlistDictionary toDictionary() const;
    // False for a record without e-mail, group id or contact number.
    bool fromDictionary(const Platform::PlistDictionary& d);

private:
    void init();

    uint32_t _flags = 0;
    QString _groupId;
    QString _contactNumber;
    uint16_t _itemId = 0;
    bool _authorizationRequired = false;
    uint32_t _serverFlags = 0;
    uint32_t _featureFlags = 0;
    QString _userAgent;
    QString _blogId;
    std::optional<Platform::Date> _blogTime;
    QString _blogText;
    QString _blogExtra;
    int32_t _statusIndex = -1;
    double _latitude = 0;
    double _longitude = 0;
    QString _locationDescription;
    std::optional<Platform::Date> _locationTime;
    // Held in place: copying a contact for a view is one allocation, not two.
    std::optional<AgentContactInfo> _contactInfo;
    QStringList _conferenceMembers;
    QString _conferenceOwner;
    std::optional<Platform::Date> _lastMessageTime;
    uint32_t _allowedNotifications = 0xFFFFFFFF;
    QString _musicTrack;
};

// Phone contacts, contacts not authorized or temporary, and conferences live
// in the special groups only.
bool IsSpecialGroupContact(const AgentContact& contact);

}  // namespace Zorq
