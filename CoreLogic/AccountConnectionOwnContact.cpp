// The user's own contact ("contact.plist", connection folder), restored at
// the next start with its last status, and the custom statuses
// ("statuses.plist").
#include "CoreLogic/AccountConnection.h"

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

// ---- own contact ----

AgentContact* AccountConnection::selfContact()
{
    if (!_selfContact) {
        _selfContact = std::make_unique<AgentContact>();
        _selfContact->setOscar(_selfCommunicationType == 1);
        if (const std::optional<Platform::PlistDictionary> stored = storageDictionaryForName(kSelfContactFile)) {
            _selfContact->fromDictionary(*stored);
            const QString uri = stored->value(QStringLiteral("specStatusUri")).toString();
            if (!uri.isEmpty())
                _selfContact->setStatusUri(uri);
            if (const Platform::PlistValue* index = stored->find(QStringLiteral("statusIdx")))
                _selfContact->setStatusIndex(index->toInt());
            const QString title = stored->value(QStringLiteral("statusTitle")).toString();
            if (!title.isEmpty())
                _selfContact->setStatusTitle(title);
            const QString description = stored->value(QStringLiteral("statusDesc")).toString();
            if (!description.isEmpty())
                _selfContact->setStatusDescription(description);
            const int32_t code = stored->value(QStringLiteral("statusZorqCode")).toInt();
            std::shared_ptr<AgentContactStatus> status = standartStatusForZorqCode(code == 0 ? 1 : code);
            // Extended statuses are not in the standard list: found again by their URI.
            if (!status)
                status = standartStatusForUri(uri);
            if (!status)
                status = standartStatusForZorqCode(1);
            _selfContact->setStatus(status);
            _selfContact->setAccountId(_accountConnectionId);
        } else {
            _selfContact->setAccountId(_accountConnectionId);
            setSelfContactOnlineStatus(AgentContactStatus::standardStatusForZorqCode(1, _selfCommunicationType),
                                       QString(), -1);
        }
    }
    const QString login = userAccount();
    if (_selfContact->email().isEmpty() && !login.isEmpty())
        _selfContact->setEmail(login);
    return _selfContact.get();
}

void AccountConnection::updateSelfContact()
{
    AgentContact* self = selfContact();
    self->setEmail(userAccount());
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
    if (status && status->zorqcode() != 0)
        stored.insert(QStringLiteral("statusZorqCode"), status->zorqcode());
    saveStorageDictionary(stored, kSelfContactFile);
}

std::shared_ptr<AgentContactStatus> AccountConnection::selfContactOnlineStatus()
{
    if (_communicationManager->isConnected())
        return _communicationManager->currentOnlineStatus();
    return selfContact()->status();
}

void AccountConnection::setSelfContactOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                                   const QString&, int32_t)
{
    AgentContact* self = selfContact();
    self->setStatus(status);
    self->setStatusUri(status ? status->uri() : QString());
    int32_t index = -1;
    if (status && !status->uri().isEmpty())
        index = int32_t(_statusList.indexOf(status));
    self->setStatusIndex(index);
    self->setStatusTitle(status ? status->title() : QString());
    self->setStatusDescription(QStringLiteral(""));
    updateSelfContact();
    notifyDelegatesOnPropertyChange(kAccountPropSelfStatus, self);
}

void AccountConnection::setSelfContactNick(const QString& nick)
{
    AgentContact* self = selfContact();
    self->setNickname(nick);
    updateSelfContact();
    notifyDelegatesOnPropertyChange(kAccountPropSelfNick, self);
}

void AccountConnection::setSelfContactBlogId(const QString& blogId, const std::optional<Platform::Date>& time,
                                             const QString& text)
{
    AgentContact* self = selfContact();
    self->setBlogId(blogId);
    self->setBlogTime(time);
    self->setBlogText(text);
    notifyDelegatesOnPropertyChange(kAccountPropSelfBlog, self);
}

void AccountConnection::setSelfContactMusicTrackName(const QString& track)
{
    AgentContact* self = selfContact();
    self->setMusicTrack(track);
    notifyDelegatesOnPropertyChange(kAccountPropSelfBlog, self);
}

// ---- custom statuses ----

AccountConnection::CustomStatusList AccountConnection::customOnlineStatuses() const
{
    CustomStatusList statuses;
    if (const std::optional<Platform::PlistDictionary> stored = storageDictionaryForName(kCustomStatusesFile)) {
        for (const Platform::PlistValue& item : stored->value(kCustomStatusesKey).toArray()) {
            if (item.isDictionary())
                statuses.append(CustomOnlineStatusItemInfo(item.toVariant().toMap()));
        }
    }
    if (!statuses.isEmpty())
        return statuses;
    const bool oscar = _selfCommunicationType == CommunicationManager::kOscarCommunicationType;
    for (const DefaultCustomStatus& entry : kDefaultCustomStatuses) {
        CustomOnlineStatusItemInfo status;
        status.setEnabled(true);
        status.setUri(QString::fromLatin1(oscar ? entry.oscarUri : entry.uri));
        status.setTitle(Zorq::OnlineStatusItem::titleForId(QString::fromLatin1(entry.uri)));
        statuses.append(status);
    }
    return statuses;
}

void AccountConnection::setCustomOnlineStatuses(const CustomStatusList& statuses)
{
    Platform::PlistDictionary stored;
    if (!statuses.isEmpty()) {
        Platform::PlistArray list;
        list.reserve(statuses.size());
        for (const CustomOnlineStatusItemInfo& status : statuses)
            list.append(Platform::PlistValue::fromVariant(status.toDictionary()));
        stored.insert(kCustomStatusesKey, list);
    }
    saveStorageDictionary(stored, kCustomStatusesFile);
    notifyDelegatesOnPropertyChange(kAccountPropCustomStatuses, &statuses);
}

bool AccountConnection::wasCustomOnlineStatusesChanged() const
{
    return QFileInfo::exists(storageFileName(kCustomStatusesFile));
}
