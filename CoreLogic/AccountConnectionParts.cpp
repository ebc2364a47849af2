// The graph between the account's parts, drawn in one place: each part is
// handed what it uses by one function below, and by nothing else.
//
//   part           uses
//   view settings  the login folder
//   own contact    the connection folder, the login, the status lists, the client
//   counters       the login folder, the list (its totals and reports see its contacts only)
//   contacts       the login folder, counters, profiles (refresh), typing (stop),
//                  own contact, history (clear), view settings (removal)
//   history        the login folder, the list, the own contact, counters (unread)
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

AccountProperty propertyOf(AccountContacts::ContactReport report)
{
    switch (report) {
    case AccountContacts::ContactReport::Data:
        return kAccountPropContact;
    case AccountContacts::ContactReport::Status:
        return kAccountPropContactStatus;
    case AccountContacts::ContactReport::SelectedPhone:
        return kAccountPropContactSelectedPhone;
    case AccountContacts::ContactReport::Location:
        return kAccountPropContactLocation;
    }
    return kAccountPropContact;
}

}  // namespace

struct AccountConnection::Parts {
    static AccountCounters::Uses counters(AccountConnection& a)
    {
        return {
            .loginFile = [&a](const QString& name) { return a.accountStorageFileName(name); },
            .contactList = [&a] { return a.contactList(); },
            .reportContact =
                [&a](int32_t property, const Zorq::AgentContact& contact) {
                    a.reportContactCopy(AccountProperty(property), contact);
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
            .listChanged =
                [&a](const Zorq::AgentContactList& list) {
                    a.notifyDelegatesOnPropertyChange(kAccountPropContactList, &list);
                },
            .listReplaced =
                [&a](const Zorq::AgentContactList& list) {
                    a.notifyDelegatesOnPropertyChange(kAccountPropContactList, &list);
                    Platform::NotificationCenter::defaultCenter().post(kContactListChangedNotification, &list);
                },
            .contactChanged =
                [&a](const Zorq::AgentContact& contact, AccountContacts::ContactReport report) {
                    a.notifyDelegatesOnPropertyChange(propertyOf(report), &contact);
                },
            .groupChanged =
                [&a](const Zorq::AgentContactGroup& group) {
                    a.notifyDelegatesOnPropertyChange(kAccountPropGroup, &group);
                },
        };
    }

    static AccountHistory::Uses history(AccountConnection& a)
    {
        return {
            .loginFolder =
                [&a] { return QFileInfo(a.accountStorageFileName(QStringLiteral("clist.plist"))).absolutePath(); },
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
            .notify = [&a](int32_t property, const void* value) { a.notifyDelegatesOnPropertyChange(property, value); },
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
            .notify = [&a](int32_t property, const void* value) { a.notifyDelegatesOnPropertyChange(property, value); },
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
    _typing = std::make_unique<AccountTyping>(Parts::typing(*this));
    _profiles = std::make_unique<AccountProfiles>(Parts::profiles(*this));
    _ownContact = std::make_unique<AccountOwnContact>(Parts::ownContact(*this, communicationType, connectionId));
}

void AccountConnection::reportContactCopy(AccountProperty property, const Zorq::AgentContact& contact)
{
    const Zorq::AgentContact copy(contact);
    notifyDelegatesOnPropertyChange(property, &copy);
}
