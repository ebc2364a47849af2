// The user's own contact ("contact.plist", connection folder), restored at
// the next start with its last status, and the custom statuses
// ("statuses.plist").
#include "CoreLogic/AccountOwnContact.h"

#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/OnlineStatusItem.h"

#include <QFileInfo>
#include <QVariant>

namespace {

using Zorq::AgentContact;

const QString kSelfContactFile = QStringLiteral("contact.plist");
const QString kCustomStatusesFile = QStringLiteral("statuses.plist");
const QString kCustomStatusesKey = QStringLiteral("list");

// Offered until the user edits the list: the own protocol's status URI and
// the second service's one for the same mood; titles come from the former.
struct DefaultCustomStatus {
    const char* uri;
    const char* oscarUri;
};
constexpr DefaultCustomStatus kDefaultCustomStatuses[] = {
    {"status_27", "0pexamood22"}, {"status_22", "0pexamood64"}, {"status_17", "pexamood202"},
    {"status_21", "0pexamood9"},  {"status_14", "0pexamood50"},
};

}  // namespace

AccountOwnContact::AccountOwnContact(Uses uses) : _uses(std::move(uses)) {}

AccountOwnContact::~AccountOwnContact() = default;

// ---- own contact ----

AgentContact* AccountOwnContact::selfContact()
{
    // The pointer is set before the contact is filled in. Without a stored file the last branch
    // calls setSelfContactOnlineStatus(), which calls selfContact() again; that inner call finds
    // the pointer set and returns instead of starting over.
    if (!_selfContact) {
        _selfContact = std::make_unique<AgentContact>();
        _selfContact->setOscar(_uses.communicationType == CommunicationManager::kOscarCommunicationType);
        if (const std::optional<Platform::PlistDictionary> stored = _uses.readConnectionFile(kSelfContactFile)) {
            _selfContact->fromDictionary(*stored);
            const QString uri = stored->value(QStringLiteral("specStatusUri")).toString();
            // An empty text counts as not stored, so whatever fromDictionary() has set stays in
            // place. The title and the description follow the same rule.
            if (!uri.isEmpty())
                _selfContact->setStatusUri(uri);
            // Looked up with find() because 0 is a valid position: only a missing key may leave
            // the index alone. updateSelfContact() writes no key for -1.
            if (const Platform::PlistValue* index = stored->find(QStringLiteral("statusIdx")))
                _selfContact->setStatusIndex(index->toInt());
            const QString title = stored->value(QStringLiteral("statusTitle")).toString();
            if (!title.isEmpty())
                _selfContact->setStatusTitle(title);
            const QString description = stored->value(QStringLiteral("statusDesc")).toString();
            if (!description.isEmpty())
                _selfContact->setStatusDescription(description);
            // The status object is searched in three steps: by its code, by its URI, and finally
            // the plain online status. An offline code is looked up as online, so a stored offline
            // code does not bring the user back as offline.
            const int32_t code = stored->value(QStringLiteral("statusZorqCode")).toInt();
            std::shared_ptr<AgentContactStatus> status = _uses.statusForZorqCode(
                code == AgentContactStatus::kOfflineZorqCode ? AgentContactStatus::kOnlineZorqCode : code);
            // Extended statuses are not in the standard list: found again by their URI.
            if (!status)
                status = _uses.statusForUri(uri);
            if (!status)
                status = _uses.statusForZorqCode(AgentContactStatus::kOnlineZorqCode);
            // Set directly on the contact, not through setSelfContactOnlineStatus(): restoring
            // neither rewrites the file nor reports a change, and the stored title and description
            // are not replaced by the status's own.
            _selfContact->setStatus(status);
            _selfContact->setAccountId(_uses.connectionId);
        } else {
            // The id has to be in place first, because the next call already writes
            // "contact.plist" and reports the contact to the listeners. The first use with no
            // stored file therefore creates that file.
            _selfContact->setAccountId(_uses.connectionId);
            setSelfContactOnlineStatus(AgentContactStatus::standardStatusForZorqCode(
                                           AgentContactStatus::kOnlineZorqCode, _uses.communicationType),
                                       QString(), -1);
        }
    }
    // Checked on every call, not just while loading, so a login that becomes known later still
    // fills an empty address. An address already present is left alone here; updateSelfContact()
    // is what replaces it.
    const QString login = _uses.userAccount();
    if (_selfContact->email().isEmpty() && !login.isEmpty())
        _selfContact->setEmail(login);
    return _selfContact.get();
}

void AccountOwnContact::updateSelfContact()
{
    AgentContact* self = selfContact();
    self->setEmail(_uses.userAccount());
    // The contact's own dictionary comes first, then the status keys that selfContact() reads back
    // are laid over it. Keys are added only for values that are set, so their absence means
    // "nothing stored" at the next load.
    Platform::PlistDictionary stored = self->toDictionary();
    const std::shared_ptr<AgentContactStatus>& status = self->status();
    stored.insert(QStringLiteral("onlineStatus"), quint64(status ? status->code() : 0));
    if (!self->statusUri().isEmpty())
        stored.insert(QStringLiteral("specStatusUri"), self->statusUri());
    if (self->statusIndex() >= 0)
        stored.insert(QStringLiteral("statusIdx"), self->statusIndex());
    if (!self->statusTitle().isEmpty())
        stored.insert(QStringLiteral("statusTitle"), self->statusTitle());
    if (!self->statusDescription().isEmpty())
        stored.insert(QStringLiteral("statusDesc"), self->statusDescription());
    // Offline is left out because selfContact() would turn that code into online anyway.
    if (status && status->zorqcode() != AgentContactStatus::kOfflineZorqCode)
        stored.insert(QStringLiteral("statusZorqCode"), status->zorqcode());
    _uses.writeConnectionFile(stored, kSelfContactFile);
}

std::shared_ptr<AgentContactStatus> AccountOwnContact::selfContactOnlineStatus()
{
    // The live status is asked for on each call and is not copied into the own contact. Once
    // offline, the last status set through setSelfContactOnlineStatus() or restored from the file
    // counts.
    if (_uses.isOnline())
        return _uses.clientStatus();
    return selfContact()->status();
}

void AccountOwnContact::setSelfContactOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                                   const QString&, int32_t)
{
    AgentContact* self = selfContact();
    self->setStatus(status);
    self->setStatusUri(status ? status->uri() : QString());
    // -1 stands for "not in the standard list": it stays for a null status or one without a URI,
    // and the lookup gives it for an extended status. updateSelfContact() then leaves "statusIdx"
    // out.
    int32_t index = -1;
    if (status && !status->uri().isEmpty())
        index = _uses.standardStatusIndex(status);
    self->setStatusIndex(index);
    self->setStatusTitle(status ? status->title() : QString());
    // Cleared so that the text written for the previous status does not carry over to the new one.
    self->setStatusDescription(QStringLiteral(""));
    // Written before the listeners run, so that they are told of a status that has already been
    // handed to the file.
    updateSelfContact();
    _uses.ownContactChanged(*self, OwnReport::Status);
}

void AccountOwnContact::setSelfContactNick(const QString& nick)
{
    AgentContact* self = selfContact();
    self->setNickname(nick);
    updateSelfContact();
    _uses.ownContactChanged(*self, OwnReport::Nickname);
}

void AccountOwnContact::setSelfContactBlogId(const QString& blogId, const std::optional<Platform::Date>& time,
                                             const QString& text)
{
    AgentContact* self = selfContact();
    self->setBlogId(blogId);
    self->setBlogTime(time);
    self->setBlogText(text);
    // Only the listeners are told. Unlike a status or nickname change, this does not write
    // "contact.plist"; the same holds for the music track.
    _uses.ownContactChanged(*self, OwnReport::MicroPost);
}

void AccountOwnContact::setSelfContactMusicTrackName(const QString& track)
{
    AgentContact* self = selfContact();
    self->setMusicTrack(track);
    _uses.ownContactChanged(*self, OwnReport::MicroPost);
}

// ---- custom statuses ----

AccountOwnContact::CustomStatusList AccountOwnContact::customOnlineStatuses() const
{
    CustomStatusList statuses;
    if (const std::optional<Platform::PlistDictionary> stored = _uses.readConnectionFile(kCustomStatusesFile)) {
        for (const Platform::PlistValue& item : stored->value(kCustomStatusesKey).toArray()) {
            if (item.isDictionary())
                statuses.append(CustomOnlineStatusItemInfo(item.toVariant().toMap()));
        }
    }
    // A missing file, a file without the list and a list with no usable entry all end in the
    // defaults. A user who removes every status thus gets the five defaults at the next read.
    if (!statuses.isEmpty())
        return statuses;
    const bool oscar = _uses.communicationType == CommunicationManager::kOscarCommunicationType;
    for (const DefaultCustomStatus& entry : kDefaultCustomStatuses) {
        CustomOnlineStatusItemInfo status;
        status.setEnabled(true);
        status.setUri(QString::fromLatin1(oscar ? entry.oscarUri : entry.uri));
        // The title is looked up by the own protocol's URI for both services. For the second
        // service the first entry carries "0pexamood22" with the title of "status_27".
        status.setTitle(Zorq::OnlineStatusItem::titleForId(QString::fromLatin1(entry.uri)));
        statuses.append(status);
    }
    return statuses;
}

void AccountOwnContact::setCustomOnlineStatuses(const CustomStatusList& statuses)
{
    Platform::PlistDictionary stored;
    // An empty list still writes a dictionary, just without the key. The file's existence is what
    // records the edit for wasCustomOnlineStatusesChanged().
    if (!statuses.isEmpty()) {
        Platform::PlistArray list;
        list.reserve(statuses.size());
        for (const CustomOnlineStatusItemInfo& status : statuses)
            list.append(Platform::PlistValue::fromVariant(status.toDictionary()));
        stored.insert(kCustomStatusesKey, list);
    }
    _uses.writeConnectionFile(stored, kCustomStatusesFile);
    // Listeners get the list as passed in. After clearing it they see an empty list, while
    // customOnlineStatuses() answers with the defaults.
    _uses.customStatusesChanged(statuses);
}

bool AccountOwnContact::wasCustomOnlineStatusesChanged() const
{
    // Existence alone decides, whatever the file holds, so a cleared list still counts as edited.
    return QFileInfo::exists(_uses.connectionFile(kCustomStatusesFile));
}
