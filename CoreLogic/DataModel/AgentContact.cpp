/*
 * Holds a contact's state, decides whether two contacts are the same, names the client program
 * behind a user agent text, and turns the contact into its short-key stored dictionary and back.
 * The copy constructor, init() and assign() list the fields by hand, so a new field has to be
 * added to all three. The authorization flag exists both in the contact and in its optional
 * profile, and the setters carry a change of one over to the other. Title and icon lookups share
 * one tokenizer and one table of client types. Loading starts with clear(), so a failed or sparse
 * load leaves defaults instead of old values.
 */
#include "CoreLogic/DataModel/AgentContact.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ServiceDomains.h"
#include "CoreLogic/DataModel/StoredForm.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/PlistValue.h"
#include "Platform/StringFormat.h"

#include <QImage>

#include <array>
#include <limits>

namespace Zorq {
namespace {

using Stored::key;

// The conference owner and the music track keep no empty text.
QString noneWhenEmpty(const QString& v)
{
    // An empty but non-null text becomes a null one, so isNull() and isEmpty() agree on the
    // result.
    return v.isEmpty() ? QString() : v;
}

// ---- client identification ----

struct ClientType {
    const char* id;        // the "client" value, compared ignoring case
    const char* titleKey;  // localized title
    const char* icon;      // resource image
    const char* page;      // about page under "<site>/ru/"; null: the site's "/wp7"
};

// The Windows client has to stay in the first row, because isWindowsAgentPeer() compares with
// kClientTypes[0]. The count must match the rows: a smaller one does not compile, a larger one
// adds rows of null pointers.
constexpr std::array<ClientType, 12> kClientTypes = {{
    {"zorqwin", "OstrelWinAgentTitle", "ClientTypeWinIconMac.png", "about/agent_windows.html"},
    {"zorqiphone", "OstreliOSAgentTitle", "ClientTypeIphoneIconMac.png", "about/mobile_agent_iphone.html"},
    {"zorqmac", "OstrelMacOSXAgentTitle", "ClientTypeMacosIconMac.png", "about/agent_imac.html"},
    {"zorqj2me", "OstrelJava2MEAgentTitle", "ClientTypeJavaIconMac.png", "about/mobile_agent_java.html"},
    {"zorqwm", "OstrelWinMobileAgentTitle", "ClientTypeWMIconMac.png", "about/mobile_agent_wm.html"},
    {"zorqweb", "OstrelWebAgentTitle", "ClientTypeWebIconMac.png", "#1"},
    {"zorqsymbian", "OstrelSymbianAgentTitle", "ClientTypeWMIconMac.png", "about/mobile_agent_symbian.html"},
    {"zorqandroid", "OstrelAndroidAgentTitle", "ClientTypeAndroidIconMac.png", "about/agent_android.html"},
    {"pexaj2me", "OstrelPexaJ2MEAgentTitle", "ClientTypeJavaIconMac.png", "about/mobile_agent_java.html"},
    {"pexa symbian", "OstrelPexaSymbianAgentTitle", "ClientTypeWMIconMac.png", "about/mobile_agent_symbian.html"},
    {"pexa android", "OstrelPexaAndroidAgentTitle", "ClientTypeAndroidIconMac.png", "about/agent_android.html"},
    {"zorqwp", "OstrelWinPhoneAgentTitle", "ClientTypeWinPhoneMac.png", nullptr},
}};

// The id must come without its double quotes, as the table has none; callers run it through
// withoutQuotes() first. Null means an unknown client.
const ClientType* findClientType(const QString& id)
{
    for (const ClientType& type : kClientTypes) {
        if (id.compare(QLatin1String(type.id), Qt::CaseInsensitive) == 0)
            return &type;
    }
    return nullptr;
}

// The value keeps its quotes: client="zorqmac" gives the key client and the value "zorqmac",
// quotes included.
struct UserAgentItem {
    QString key;
    QString value;
};

// Items are separated by white space outside double quotes; the key is the
// part before the first "=", the value everything after it.
QList<UserAgentItem> userAgentItems(const QString& userAgent)
{
    QList<UserAgentItem> items;
    qsizetype i = 0;
    const qsizetype n = userAgent.size();
    while (i < n) {
        while (i < n && userAgent.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        bool quoted = false;
        // White space inside quotes does not end an item, so client="pexa android" stays whole. A
        // quote that is never closed makes the item run to the end of the text.
        while (i < n && (quoted || !userAgent.at(i).isSpace())) {
            if (userAgent.at(i) == u'"')
                quoted = !quoted;
            ++i;
        }
        const QString item = userAgent.mid(start, i - start);
        const qsizetype equals = item.indexOf(u'=');
        // Drops words without "=", and also the empty item that white space at the end of the text
        // produces.
        if (equals >= 0)
            items.append({item.left(equals), item.mid(equals + 1)});
    }
    return items;
}

// Strips every quote from both ends, not just one pair, and leaves quotes in the middle. A text of
// quotes only becomes empty.
QString withoutQuotes(const QString& value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && value.at(begin) == u'"')
        ++begin;
    while (end > begin && value.at(end - 1) == u'"')
        --end;
    return value.mid(begin, end - begin);
}

}  // namespace

// assign() resets every field and then copies it over, through setters that
// leave an empty owner or music track none; the profile is a copy that
// carries the contact's own authorization flag.
AgentContact::AgentContact(const AgentContact& s)
    : AgentContactInfoBase(s),
      _flags(s._flags),
      _groupId(s._groupId),
      _contactNumber(s._contactNumber),
      _itemId(s._itemId),
      _authorizationRequired(s._authorizationRequired),
      _serverFlags(s._serverFlags),
      _featureFlags(s._featureFlags),
      _userAgent(s._userAgent),
      _blogId(s._blogId),
      _blogTime(s._blogTime),
      _blogText(s._blogText),
      _blogExtra(s._blogExtra),
      _statusIndex(s._statusIndex),
      _latitude(s._latitude),
      _longitude(s._longitude),
      _locationDescription(s._locationDescription),
      _locationTime(s._locationTime),
      _contactInfo(s._contactInfo),
      _conferenceMembers(s._conferenceMembers),
      _conferenceOwner(noneWhenEmpty(s._conferenceOwner)),
      _lastMessageTime(s._lastMessageTime),
      _allowedNotifications(s._allowedNotifications),
      _musicTrack(noneWhenEmpty(s._musicTrack))
{
    if (_contactInfo)
        _contactInfo->setAuthorizationRequired(_authorizationRequired);
}

AgentContact::~AgentContact() = default;

// Resets only the fields of this class; clear() resets the base class first and then calls this.
void AgentContact::init()
{
    _flags = 0;
    _groupId = QString();
    _contactNumber = QString();
    _itemId = 0;
    _authorizationRequired = false;
    _serverFlags = 0;
    _featureFlags = 0;
    _userAgent = QString();
    _blogId = QString();
    _blogTime.reset();
    _blogText = QString();
    _blogExtra = QString();
    _statusIndex = -1;
    _latitude = 0;
    _longitude = 0;
    _locationDescription = QString();
    _locationTime.reset();
    // Attaches an empty profile rather than none. fromDictionary() uses _contactInfo without a
    // check right after clear() and depends on it.
    _contactInfo.emplace();
    _conferenceMembers.clear();
    _conferenceOwner = QString();
    _lastMessageTime = Platform::Date::fromTimeIntervalSince1970(0);
    _allowedNotifications = 0xFFFFFFFF;
    _musicTrack = QString();
}

// A phone contact is identified by its phones or, when it has none, by its contact number; other
// contacts by email. The result may be null, which hasSameId() takes as no match.
QString AgentContact::getId() const
{
    if (isPhoneContact())
        return phones().isEmpty() ? _contactNumber : getPhonesString();
    return email();
}

void AgentContact::clear()
{
    AgentContactInfoBase::clear();
    init();
}

void AgentContact::assign(const AgentContact& s)
{
    if (this == &s)
        return;
    AgentContactInfoBase::assign(s);
    _flags = s._flags;
    _itemId = s._itemId;
    _groupId = s._groupId;
    _contactNumber = s._contactNumber;
    _serverFlags = s._serverFlags;
    _featureFlags = s._featureFlags;
    _userAgent = s._userAgent;
    setBlogId(s._blogId);
    _blogTime = s._blogTime;
    _blogText = s._blogText;
    _blogExtra = s._blogExtra;
    _statusIndex = s._statusIndex;
    _latitude = s._latitude;
    _longitude = s._longitude;
    _locationDescription = s._locationDescription;
    _locationTime = s._locationTime;
    setContactInfo(s.contactInfo());
    setConferenceMembers(s._conferenceMembers);
    setConferenceOwner(s._conferenceOwner);
    _lastMessageTime = s._lastMessageTime;
    _allowedNotifications = s._allowedNotifications;
    setMusicTrack(s._musicTrack);
    // Has to follow setContactInfo(), which overwrites the flag with the profile's. Coming last,
    // the source contact's own flag wins in both places.
    setAuthorizationRequired(s._authorizationRequired);
}

bool AgentContact::isOnline() const
{
    if (!status())
        return false;
    // The protocol's offline entry (the last), read in place: every sort
    // asks this of every contact.
    const AgentContactStatusList* list = AgentContactStatus::statusListForCommunicationType(oscarFlag() ? 1 : 0);
    // With no status list, or an empty one, code 0 counts as offline.
    const int32_t offlineCode = list && !list->isEmpty() ? list->constLast()->zorqcode() : 0;
    const int32_t code = status()->zorqcode();
    // Code 4 counts as not online too, whichever protocol's list was used.
    return code != offlineCode && code != 4;
}

// Ids are compared ignoring case. A null id matches nothing, not even another null one.
bool AgentContact::hasSameId(const AgentContact& other) const
{
    const QString a = getId();
    const QString b = other.getId();
    if (a.isNull() || b.isNull() || a.compare(b, Qt::CaseInsensitive) != 0)
        return false;
    // When this contact has no account, the other must have none either; otherwise the accounts
    // have to be equal, case included.
    return accountId().isNull() ? other.accountId().isNull() : accountId() == other.accountId();
}

bool AgentContact::isSameContact(const AgentContact& other) const
{
    if (isPhoneContact() != other.isPhoneContact() || isConference() != other.isConference())
        return false;
    if (hasSameId(other))
        return true;
    if (!isPhoneContact())
        return false;
    const bool sameAccount =
        accountId().isNull() ? other.accountId().isNull() : accountId() == other.accountId();
    // Phone contacts get a second chance through the contact number, because getId() prefers the
    // phones. With the number "5" on both but phones on only one, the ids differ, yet the contacts
    // match here within the same account.
    return sameAccount && Zorq::equals(_contactNumber, other._contactNumber);
}

// True is the default: an empty user agent, one without a quoted client value, or one whose
// closing quote is missing all count as the Windows client. Only a readable client value other
// than the first table id, such as client="zorqmac", gives false.
bool AgentContact::isWindowsAgentPeer() const
{
    if (_userAgent.isEmpty())
        return true;
    const QString marker = QStringLiteral("client=\"");
    const qsizetype at = _userAgent.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return true;
    const qsizetype open = at + marker.size();
    const qsizetype close = _userAgent.indexOf(u'"', open);
    if (close < 0)
        return true;
    return _userAgent.mid(open, close - open).compare(QLatin1String(kClientTypes[0].id), Qt::CaseInsensitive) == 0;
}

QString AgentContact::getClientTitle() const
{
    if (_userAgent.isEmpty())
        return _userAgent;
    // Optional, to tell a missing client item, which ends in an empty title, from a bare client=
    // with no value, which still shows version and build. If a key is repeated, the last item
    // wins.
    std::optional<QString> client;
    QString version;
    QString build;
    for (const UserAgentItem& item : userAgentItems(_userAgent)) {
        if (item.key.compare(QLatin1String("client"), Qt::CaseInsensitive) == 0)
            client = item.value;
        else if (item.key.compare(QLatin1String("version"), Qt::CaseInsensitive) == 0)
            version = item.value;
        else if (item.key.compare(QLatin1String("build"), Qt::CaseInsensitive) == 0)
            build = item.value;
    }
    if (!client)
        return QStringLiteral("");
    QString title = QStringLiteral("");
    if (!client->isEmpty()) {
        const ClientType* type = findClientType(withoutQuotes(*client));
        if (!type)
            return QStringLiteral("");
        // For client="zorqmac" version="1.2" build="34" the title is the localized
        // OstrelMacOSXAgentTitle, then OstrelAgentVer filled with 1.2, then OstrelAgentBuild
        // filled with 34.
        title = loc(QLatin1String(type->titleKey));
    }
    version = withoutQuotes(version);
    if (!version.isEmpty())
        title += Platform::StringWithFormat(loc(QStringLiteral("OstrelAgentVer")), version);
    build = withoutQuotes(build);
    if (!build.isEmpty())
        title += Platform::StringWithFormat(loc(QStringLiteral("OstrelAgentBuild")), build);
    return title;
}

std::pair<QImage, QString> AgentContact::getClientIconAndAboutUrl() const
{
    for (const UserAgentItem& item : userAgentItems(_userAgent)) {
        if (item.key.compare(QLatin1String("client"), Qt::CaseInsensitive) != 0)
            continue;
        // The first client item decides, unlike in getClientTitle(): if it is empty or unknown,
        // the result is an empty image and address, and later items are not looked at.
        const ClientType* type = item.value.isEmpty() ? nullptr : findClientType(withoutQuotes(item.value));
        if (!type)
            return {};
        const QString site = QLatin1String(kClientSiteBaseUrl);
        // For zorqmac this gives the site followed by /ru/about/agent_imac.html; zorqwp, the row
        // with a null page, gives the site followed by /wp7.
        const QString url = type->page ? site + QLatin1String("/ru/") + QLatin1String(type->page)
                                       : site + QLatin1String("/wp7");
        return {ImageNamed(QLatin1String(type->icon)), url};
    }
    return {};
}

// The profile's selected phone goes first, but only if the profile has phones and a selection that
// is not negative; otherwise the contact's own selection is used.
QString AgentContact::getActivePhone() const
{
    if (_contactInfo && !_contactInfo->phones().isEmpty() && _contactInfo->selectedPhoneIndex() >= 0)
        return _contactInfo->getSelectedPhone();
    return getSelectedPhone();
}

bool AgentContact::hasPhone(const QString& phone) const
{
    // Once the profile has phones, its answer is final: the contact's own list is not searched
    // even when the profile lacks the number.
    if (_contactInfo && !_contactInfo->phones().isEmpty())
        return _contactInfo->hasPhone(phone);
    return AgentContactInfoBase::hasPhone(phone);
}

void AgentContact::setAuthorizationRequired(bool v)
{
    _authorizationRequired = v;
    if (_contactInfo)
        _contactInfo->setAuthorizationRequired(v);
}

// A null id leaves the stored one in place, while an empty non-null id replaces it.
void AgentContact::setBlogId(const QString& v)
{
    if (!v.isNull())
        _blogId = v;
}

// The blog id stays; only the time and the two texts of the post go.
void AgentContact::clearBlogStatus()
{
    _blogTime.reset();
    _blogText = QString();
    _blogExtra = QString();
}

// The confirmed state is kept in the sign of the contact number, where negative means unconfirmed.
// A number that already has the right sign is left alone: confirming turns "-1" into "0" but keeps
// "5", and unconfirming "5" replaces it with "-1", so the 5 is lost.
void AgentContact::setMessagesConfirmed(bool confirmed)
{
    const int32_t n = intValue(_contactNumber);
    if (confirmed && n < 0)
        _contactNumber = QStringLiteral("0");
    else if (!confirmed && n >= 0)
        _contactNumber = QStringLiteral("-1");
}

double AgentContact::getSecondsSinceLocationUpdate() const
{
    // With no known update time the age is the largest double, so the location counts as older
    // than any limit.
    if (!_locationTime)
        return std::numeric_limits<double>::max();
    return Platform::Date::now().timeIntervalSince(*_locationTime);
}

// The update time is kept, so getSecondsSinceLocationUpdate() goes on counting from the last
// update.
void AgentContact::clearLocation()
{
    _latitude = 0;
    _longitude = 0;
    _locationDescription = QString();
}

// Null removes the profile and leaves the contact's authorization flag as it was; a given profile
// is copied and its flag becomes the contact's.
void AgentContact::setContactInfo(const AgentContactInfo* info)
{
    if (!info) {
        _contactInfo.reset();
        return;
    }
    _authorizationRequired = info->authorizationRequired();
    // Copied aside first: the profile given may be this contact's own.
    const AgentContactInfo copy(*info);
    // emplace() destroys the current profile before it builds the new one, so building straight
    // from info would read a destroyed object when both are the same.
    _contactInfo.emplace(copy);
}

bool AgentContact::hasPlaceholderMembers() const
{
    return _conferenceMembers.size() == 1 && _conferenceMembers.first().isEmpty();
}

// Leaves one empty entry rather than an empty list. hasPlaceholderMembers() recognises this state,
// and toDictionary() does not store it.
void AgentContact::resetConferenceMembers()
{
    _conferenceMembers = QStringList{QStringLiteral("")};
}

void AgentContact::setConferenceMembers(const QStringList& members)
{
    _conferenceMembers = members;
}

void AgentContact::addConferenceMember(const QString& id)
{
    // Removing first keeps the id unique; adding a member again moves it to the end.
    _conferenceMembers.removeAll(id);
    _conferenceMembers.append(id);
}

void AgentContact::removeConferenceMember(const QString& id)
{
    _conferenceMembers.removeAll(id);
}

void AgentContact::setConferenceOwner(const QString& id)
{
    _conferenceOwner = noneWhenEmpty(id);
}

void AgentContact::setMusicTrack(const QString& v)
{
    _musicTrack = noneWhenEmpty(v);
}

// Status, location, blog, music track and feature flags are not stored and are back at their
// defaults after a load.
Platform::PlistDictionary AgentContact::toDictionary() const
{
    Platform::PlistDictionary d;
    d.insert(key("f"), _flags);
    Stored::insertText(d, "d", _groupId);
    Stored::insertText(d, "c", _contactNumber);
    Stored::insertText(d, "e", email());
    Stored::insertText(d, "n", nickname());
    if (_serverFlags != 0)
        d.insert(key("s"), _serverFlags);
    if (!phones().isEmpty())
        d.insert(key("p"), Stored::fromTexts(phones()));
    // The cast stores a selection of -1 as 4294967295; fromDictionary() reads the key with
    // Stored::int32.
    d.insert(key("i"), uint32_t(_selectedPhone));
    if (_contactInfo) {
        Platform::PlistDictionary info = _contactInfo->toDictionary();
        // An empty profile is left out. Loading then keeps the new profile from clear(), so a
        // contact without a profile comes back with an empty one.
        if (!info.isEmpty())
            d.insert(key("ci"), std::move(info));
    }
    if (isConference()) {
        if (!_conferenceMembers.isEmpty() && !hasPlaceholderMembers())
            d.insert(key("cm"), Stored::fromTexts(_conferenceMembers));
        Stored::insertText(d, "co", _conferenceOwner);
    }
    Stored::insertText(d, "a", _userAgent);
    return d;
}

// On false the contact stays partly filled with whatever was read before the failing check, so the
// order of the reads decides what it holds.
bool AgentContact::fromDictionary(const Platform::PlistDictionary& d)
{
    clear();
    _flags = Stored::uint32(d.value(key("f")));
    setEmail(Stored::text(d.value(key("e"))));
    // The email is required of every contact, phone contacts included.
    if (email().isEmpty())
        return false;
    setNickname(Stored::text(d.value(key("n"))));
    _serverFlags = Stored::uint32(d.value(key("s")));
    if (const Platform::PlistValue* phones = d.find(key("p")))
        setPhones(Stored::texts(*phones));
    _selectedPhone = Stored::int32(d.value(key("i")));
    _userAgent = Stored::text(d.value(key("a")));
    const Platform::PlistValue* group = d.find(key("d"));
    // The group and the contact number must be present as strings, though they may be empty. A
    // failure here comes after flags, email, nickname and phones are set, but before the profile
    // and the conference data are read.
    if (!group || !group->isString())
        return false;
    _groupId = Stored::text(*group);
    const Platform::PlistValue* number = d.find(key("c"));
    if (!number || !number->isString())
        return false;
    _contactNumber = Stored::text(*number);
    // clear() attached a new profile; a failed load leaves a new one again.
    if (const Platform::PlistValue* info = d.find(key("ci"))) {
        if (!_contactInfo->fromDictionary(info->toDictionary()))
            _contactInfo.emplace();
    }
    if (isConference()) {
        setConferenceMembers(Stored::texts(d.value(key("cm"))));
        _conferenceOwner = Stored::text(d.value(key("co")));
    }
    return true;
}

// One trait is enough: a phone contact qualifies even when it is authorized and not temporary.
bool IsSpecialGroupContact(const AgentContact& contact)
{
    return contact.isPhoneContact() || contact.isNotAuthorized() || contact.isTemporary() || contact.isConference();
}

}  // namespace Zorq
