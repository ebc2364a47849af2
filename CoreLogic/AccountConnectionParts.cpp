// The graph between the account's parts, drawn in one place: each part is
// handed what it uses by one function below, and by nothing else.
//
//   part           uses
//   view settings  the login folder
//   own contact    the connection folder, the login, the status lists, the client
//   counters       the login folder, the list (its totals and reports see its contacts only)
//   contacts       the login folder, counters, profiles (refresh), typing (stop),
//                  own contact, history (clear), view settings (removal)
//   history        the login folder, the list, the own contact, counters (unread),
//                  journal (store, settle)
//   journal        the login folder, history (its loaded lists, held until folded)
//   typing         the list
//   profiles       the list, contacts (a status change, the list's write), counters
//
// The list is the contacts part's: every edge back into it is its read, and
// the profiles' status change and write. Reports go to the account's
// listeners, never through another part.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include "Platform/NotificationCenter.h"

#include <QFileInfo>

namespace {

const QString kContactListChangedNotification = QStringLiteral("ZorqContactListChanged");

// Each typed report of a part, and the property notice the listeners hear it as.
template <typename Report>
struct ReportNotice {
    Report report;
    AccountProperty property;
};

constexpr ReportNotice<AccountContacts::ContactReport> kContactNotices[] = {
    {AccountContacts::ContactReport::Data, kAccountPropContact},
    {AccountContacts::ContactReport::Status, kAccountPropContactStatus},
    {AccountContacts::ContactReport::SelectedPhone, kAccountPropContactSelectedPhone},
    {AccountContacts::ContactReport::Location, kAccountPropContactLocation},
};
constexpr ReportNotice<AccountCounters::UnreadReport> kUnreadNotices[] = {
    {AccountCounters::UnreadReport::Chat, kAccountPropUnreadChat},
    {AccountCounters::UnreadReport::Auth, kAccountPropUnreadAuth},
    {AccountCounters::UnreadReport::Blog, kAccountPropUnreadBlog},
};
constexpr ReportNotice<AccountOwnContact::OwnReport> kOwnNotices[] = {
    {AccountOwnContact::OwnReport::Status, kAccountPropSelfStatus},
    {AccountOwnContact::OwnReport::Nickname, kAccountPropSelfNick},
    {AccountOwnContact::OwnReport::MicroPost, kAccountPropSelfBlog},
};

template <typename Report, size_t N>
AccountProperty propertyOf(Report report, const ReportNotice<Report> (&notices)[N])
{
    for (const ReportNotice<Report>& notice : notices) {
        if (notice.report == report)
            return notice.property;
    }
    return notices[0].property;
}

}  // namespace

struct AccountConnection::Parts {
    // A reporter that tells the listeners the property with what it is handed.
    template <typename T>
    static std::function<void(const T&)> notice(AccountConnection& a, AccountProperty property)
    {
        return [&a, property](const T& value) { a.notifyDelegatesOnPropertyChange(property, &value); };
    }
    // The same for a typed report, told as its property.
    template <typename T, typename Report, size_t N>
    static std::function<void(const T&, Report)> notice(AccountConnection& a, const ReportNotice<Report> (&notices)[N])
    {
        return [&a, &notices](const T& value, Report report) {
            a.notifyDelegatesOnPropertyChange(propertyOf(report, notices), &value);
        };
    }

    static AccountCounters::Uses counters(AccountConnection& a)
    {
        return {
            .loginFile = [&a](const QString& name) { return a.accountStorageFileName(name); },
            .contactList = [&a] { return a.contactList(); },
            .unreadChanged =
                [&a](const Zorq::AgentContact& contact, AccountCounters::UnreadReport report) {
                    a.reportContactCopy(propertyOf(report, kUnreadNotices), contact);
                },
        };
    }

    static AccountViewSettings::Uses viewSettings(AccountConnection& a)
    {
        return {.loginFile = [&a](const QString& name) { return a.accountStorageFileName(name); }};
    }

    static AccountContacts::Uses contacts(AccountConnection& a, const QString& connectionId)
    {
        return {
            .connectionId = connectionId,
            .hasLogin = [&a] { return !a.userAccount().isEmpty(); },
            .loginFile = [&a](const QString& name) { return a.accountStorageFileName(name); },
            .lastChatMessageTime = [&a](const QString& id) { return a._counters->read(id).lastMessageTime; },
            .allowedNotifications = [&a](const QString& id) { return a._counters->read(id).allowedNotifications; },
            .setAllowedNotifications =
                [&a](const QString& id, uint32_t allowed) {
                    a._counters->write(id, &ContactCounters::allowedNotifications, allowed);
                },
            .removeFromCounters = [&a](const QString& id) { a._counters->removeContactFromUnreadCounters(id); },
            .startProfileRefresh = [&a] { a._profiles->startContactInfosTimerWhenOnline(); },
            .stopProfileRefresh = [&a] { a._profiles->stopContactInfosTimer(); },
            .stopTyping = [&a](const QString& id) { a._typing->stopContactIsTypingMessageNotification(id); },
            .stopAllTyping = [&a] { a._typing->stopContactIsTypingNotifications(); },
            .selfContact = [&a] { return a.selfContact(); },
            .clearSelfContactBlog = [&a] { a._ownContact->setSelfContactBlogId(QString(), std::nullopt, QString()); },
            .clearHistory = [&a](const QString& id) { a._history->clearUserChatHistory(id); },
            .removeViewItemSetting = [&a](const QString& key) { a._viewSettings->removeViewItemSetting(key); },
            .contactCameOnline = [&a](const Zorq::AgentContact& c) { a._appManager->notifyOnContactBecameOnline(c); },
            .contactStatusChanged =
                [&a](const Zorq::AgentContact& c) { a._appManager->notifyOnContactOnlineStatusChanged(c); },
            .listChanged = notice<Zorq::AgentContactList>(a, kAccountPropContactList),
            .listReplaced =
                [&a](const Zorq::AgentContactList& list) {
                    a.notifyDelegatesOnPropertyChange(kAccountPropContactList, &list);
                    Platform::NotificationCenter::defaultCenter().post(kContactListChangedNotification, &list);
                },
            .contactChanged = notice<Zorq::AgentContact>(a, kContactNotices),
            .groupChanged = notice<Zorq::AgentContactGroup>(a, kAccountPropGroup),
        };
    }

    // The folder of the current login, where the journal and the contacts' files live.
    static QString loginFolder(AccountConnection& a)
    {
        return QFileInfo(a.accountStorageFileName(QStringLiteral("clist.plist"))).absolutePath();
    }

    static AccountHistory::Uses history(AccountConnection& a)
    {
        return {
            .loginFolder = [&a] { return loginFolder(a); },
            .contactFile = [&a](const QString& contactId,
                                const char* extension) { return a.contactFileName(contactId, extension); },
            .selfContact = [&a]() -> const Zorq::AgentContact* { return a.selfContact(); },
            .contactList = [&a]() -> const Zorq::AgentContactList* { return a.contactList(); },
            .historySize = [&a] { return a._appManager->dataHolder().chatHistorySize(); },
            .isOnline = [&a] { return a.isConnected(); },
            .unreadCount =
                [&a](const QString& contactId) {
                    const ContactCounters counters = a._counters->read(contactId);
                    return counters.unreadChat + counters.unreadAuth + counters.unreadBlog;
                },
            .historyCleared =
                [&a](Zorq::AgentChatMessagesList* cached) {
                    a.notifyDelegatesOnPropertyChange(kAccountPropHistoryCleared, cached);
                },
            .messageRemoved =
                [&a](const QString& contactId, const Zorq::AgentChatMessage& message) {
                    a.reportMessageRemoved(contactId, message);
                },
            .store = [&a](const QString& contactId, const QByteArray& record, bool inHistory,
                          bool inArchive) { a._journal->store(contactId, record, inHistory, inArchive); },
            .historyDue = [&a](const QString& contactId) { a._journal->historyDue(contactId); },
            .settleContact = [&a](const QString& contactId) { a._journal->settleContact(contactId); },
            .openJournal = [&a] { a._journal->open(); },
        };
    }

    static AccountJournal::Uses journal(AccountConnection& a)
    {
        return {
            .loginFolder = [&a] { return loginFolder(a); },
            .contactFile = [&a](const QString& contactId,
                                const char* extension) { return a.contactFileName(contactId, extension); },
            .historyFileBytes =
                [&a](const QString& contactId) { return a._history->loadedHistoryFileBytes(contactId); },
            .holdHistory = [&a](const QString& contactId) { a._history->getUserChatHistory(contactId); },
            .releaseHistory = [&a](const QString& contactId) { a._history->releaseUserChatHistory(contactId); },
        };
    }

    static AccountTyping::Uses typing(AccountConnection& a)
    {
        return {
            .contactList = [&a]() -> const Zorq::AgentContactList* { return a.contactList(); },
            .started =
                [&a](const Zorq::AgentContact& contact, const Zorq::AgentContact* member) {
                    a._delegates.forEach([&](AgentAccountConnectionDelegate* d) {
                        d->onUserDidStartTypingMessage(&a, contact, member);
                    });
                },
            .stopped =
                [&a](const Zorq::AgentContact& contact, const Zorq::AgentContact* member) {
                    a._delegates.forEach(
                        [&](AgentAccountConnectionDelegate* d) { d->onUserDidStopTypingMessage(&a, contact, member); });
                },
        };
    }

    static AccountProfiles::Uses profiles(AccountConnection& a)
    {
        return {
            .contactList = [&a] { return a.contactList(); },
            .currentList = [&a] { return a._contacts->currentList(); },
            .setContactStatus =
                [&a](const QString& id, const std::shared_ptr<AgentContactStatus>& status, const QString& uri,
                     const QString& title,
                     const QString& desc) { a._contacts->setContactStatus(id, status, uri, title, desc); },
            .saveContactList = [&a] { a._contacts->saveContactList(); },
            .lastBirthDayNtfDaysAgo = [&a](const QString& id) { return a._counters->lastBirthDayNtfDaysAgo(id); },
            .setLastBirthDayNtfDate =
                [&a](const QString& id, const Platform::Date& date) {
                    a._counters->write(id, &ContactCounters::lastBirthdayReminder, date);
                },
            .allowedNotifications = [&a] { return a._appManager->dataHolder().allowedNotifications(); },
            .birthDayNotificationDays = [&a] { return a._appManager->dataHolder().birthDayNotificationDays(); },
            .notifyOnBirthDay = [&a](const Zorq::AgentContact& c) { a._appManager->notifyOnContactBirthDay(c); },
            .isOnline = [&a] { return a.isConnected(); },
            .requestContactInfo = [&a](const Zorq::AgentContact& c) { a._communicationManager->requestContactInfo(c); },
            .contactChanged = notice<Zorq::AgentContact>(a, kAccountPropContact),
            .profilesChanged = notice<Zorq::AgentContactInfos>(a, kAccountPropContactInfos),
        };
    }

    static AccountOwnContact::Uses ownContact(AccountConnection& a, int32_t communicationType,
                                              const QString& connectionId)
    {
        return {
            .communicationType = communicationType,
            .connectionId = connectionId,
            .readConnectionFile = [&a](const QString& name) { return a.storageDictionaryForName(name); },
            .writeConnectionFile = [&a](const Platform::PlistDictionary& dictionary,
                                        const QString& name) { return a.saveStorageDictionary(dictionary, name); },
            .connectionFile = [&a](const QString& name) { return a.storageFileName(name); },
            .userAccount = [&a] { return a.userAccount(); },
            .statusForZorqCode = [&a](int32_t zorqcode) { return a.standartStatusForZorqCode(zorqcode); },
            .statusForUri = [&a](const QString& uri) { return a.standartStatusForUri(uri); },
            .standardStatusIndex =
                [&a](const std::shared_ptr<AgentContactStatus>& status) {
                    return int32_t(a._statusList.indexOf(status));
                },
            .isOnline = [&a] { return a.isConnected(); },
            .clientStatus = [&a] { return a._communicationManager->currentOnlineStatus(); },
            .ownContactChanged = notice<Zorq::AgentContact>(a, kOwnNotices),
            .customStatusesChanged = notice<AccountOwnContact::CustomStatusList>(a, kAccountPropCustomStatuses),
        };
    }
};

void AccountConnection::makeParts(int32_t communicationType, const QString& connectionId)
{
    // Each part only keeps what it is handed until it is used, so the order does not matter.
    _counters = std::make_unique<AccountCounters>(Parts::counters(*this));
    _viewSettings = std::make_unique<AccountViewSettings>(Parts::viewSettings(*this));
    _contacts = std::make_unique<AccountContacts>(Parts::contacts(*this, connectionId));
    _history = std::make_unique<AccountHistory>(Parts::history(*this));
    _journal = std::make_unique<AccountJournal>(Parts::journal(*this));
    _typing = std::make_unique<AccountTyping>(Parts::typing(*this));
    _profiles = std::make_unique<AccountProfiles>(Parts::profiles(*this));
    _ownContact = std::make_unique<AccountOwnContact>(Parts::ownContact(*this, communicationType, connectionId));
}

void AccountConnection::reportContactCopy(AccountProperty property, const Zorq::AgentContact& contact)
{
    const Zorq::AgentContact copy(contact);
    notifyDelegatesOnPropertyChange(property, &copy);
}
