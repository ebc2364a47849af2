#pragma once
// The application core: one object per process holding the preferences store,
// the sounds, the avatars, every connection of the main account and the
// merged contact list. It listens to every account, every account's protocol
// client and the preferences store, and it is what the windows call for
// contact, group, status and conference changes.
//
// The windowed application's core derives from it and replaces the hooks
// (the virtual operations marked so below), calling the base where the base
// has work to do; so does the headless one. The operations are spread over
// ApplicationManager*.cpp: members, accounts and start-up here; the clients'
// reports, the hooks' bases and stopping (...Connecting.cpp); forwarded
// operations and the listener (...Operations.cpp). Its decisions are
// ApplicationRules.h's. Connecting with the reachability watcher
// (ApplicationConnecting.h), the links it opens (ApplicationLinks.h) and what
// the contact tree, the avatars and the data model ask of the accounts
// (ApplicationServices.h) are parts of their own, which it hands the accounts
// and its hooks and callers reach through connecting(), links() and
// services(). Main thread only.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/ApplicationConnecting.h"
#include "CoreLogic/ApplicationLinks.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ApplicationServices.h"
#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"
#include "CoreLogic/DataModel/KeyValuePair.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AvatarManager;
class CoreTimer;
class NetworkReachabilityTarget;
class QUrl;
class SoundManager;

namespace Zorq {
class AgentContactGroup;
}

struct ApplicationManagerSettings {
    // Empty: the user's data root (DataRootPath).
    QString dataRoot;
    AvatarSettings avatars;
    // The platform side of the reachability watcher for a host; empty: the Linux one.
    std::function<std::unique_ptr<NetworkReachabilityTarget>(const QString& host)> reachabilityTarget;

    // Single sign-on into the web services: the placeholders "%S_URL" (the
    // escaped target), "%S_LOGIN" (the own id), "%S_KEY" (the key, empty
    // without one) and "%S_VER" (the build number) are replaced.
    QString authUrlTemplate = QStringLiteral(
        "http://swa.zorq.zu/cgi-bin/auth?Login=%S_LOGIN&agent=%S_KEY&page=%S_URL&ver=%S_VER&agentlang=ru");
    // The social network's web host (micro-posts).
    QString socialNetworkHost = QStringLiteral("druvo.zorq.zu");

    // Seconds.
    double reachabilityRetryDelay = 10.0;
    double pendingErrorDelay = 2.0;
    double offlineMessagesWait = 3.0;
    double ignoreStatusChangesPeriod = 7.0;
    double authKeyFallbackDelay = 5.0;
    double noInetNoticeShortDelay = 2.0;
    double noInetNoticeLongDelay = 60.0;
};

class ApplicationManager : public ApplicationManagerInterface, public PropertyNoticeAdaptor {
public:
    static constexpr const char* kUuidKey = "UUID";
    static constexpr const char* kAccountDataPathKey = "accountDataPath";
    // Link methods: open through single sign-on, or open as it stands.
    enum : int32_t {
        kOpenUrlDirectly = ApplicationLinks::kOpenUrlDirectly,
        kOpenUrlWithAuth = ApplicationLinks::kOpenUrlWithAuth
    };

    explicit ApplicationManager(ApplicationManagerSettings settings = {});
    ~ApplicationManager() override;
    ApplicationManager(const ApplicationManager&) = delete;
    ApplicationManager& operator=(const ApplicationManager&) = delete;

    const ApplicationManagerSettings& settings() const { return _settings; }
    // The preferences store to use; before initializeMembers only (the
    // delegate normally makes it earlier). The manager listens to it.
    void setDataHolder(std::unique_ptr<AgentDataHolder> dataHolder);

    // ---- members, accounts and start-up ----
    // Builds the core once; registers the manager as the shared one and as
    // the data model's, the contact tree's and the avatars' source. Nothing connects.
    virtual void initializeMembers();
    void createAccountConnections();
    void createAccountConnectionsForAccountId(const QString& accountId, const QStringList& connectionIds);
    // The loaded connection with the id, else a new one, registered and appended.
    AccountConnection* connectAccountConnectionForAccountId(const QString& accountId, const QString& connectionId);
    // A detached main connection over the account's folder, for reading its credentials.
    std::unique_ptr<AccountConnection> loadMainAccountConnection(const QString& accountId);
    virtual AccountConnection* createNewMainAccount();
    virtual AccountConnection* switchToMainAccount(const QString& accountId);
    // Ends its call first, as every way an account goes, signs off or changes its login does.
    void deleteAccountConnection(const QString& connectionId);
    // The user signs the account off (null: every account), removes it or
    // changes its login: its call ends first, as the user's hang-up, while
    // the account can still tell the peer and record it. With `accountGoes`
    // the call reaches the account no more.
    void endCallOfAccountConnection(AccountConnection* account, bool accountGoes = false);
    void deleteCurrentAccountData();
    QString accountsDataStorageRootPath() const;
    QString dataStorageRootPathForAccount(const QString& accountId) const;
    QStringList storedAccountIds();
    QStringList storedAccountConnectionIds(const QString& accountId) const;
    // False while some file could not be written (the failure was reported).
    bool flushDataHolders();
    AccountConnection* mainAccountConnection() const;
    AccountConnection* findAccountConnectionById(const QString& connectionId) const;
    // The type after the first "_" when it is 0 or 1; 0 otherwise.
    static int32_t communicationTypeForConnectionId(const QString& connectionId);

    Zorq::CompositeContactList& composite() { return *_contactList; }
    SoundManager* soundManager() const { return _soundManager.get(); }
    AvatarManager* avatarManager() const { return _avatarManager.get(); }
    bool contactListWasReceived() const { return _contactListWasReceived; }

    // ---- connecting, reachability and stopping (ApplicationConnecting.h) ----
    ApplicationConnecting& connecting() { return _connecting; }
    const ApplicationConnecting& connecting() const { return _connecting; }
    // Hooks: the base passes use of the application, away and back to connecting.
    virtual void goAwayOnDeactivating();
    virtual void leaveAwayOnActivating();
    virtual void didActivate();
    virtual void didInactivate();
    // Termination: ends a call as the user's hang-up would (endCallForQuit),
    // stops every client at once and writes what changed.
    virtual void deallocMembers();
    // The call's hang-up and record reach the account before the clients
    // stop; bounded, so that the whole stop stays within two seconds.
    static void endCallForQuit();

    // ---- forwarded operations (an unknown account does nothing) ----
    void addContact(const Zorq::AgentContact& contact, const QString& authMessage, bool inviteToDruvo);
    void requestAuthorizationByContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                       bool inviteToDruvo);
    void modifyContact(const Zorq::AgentContact& contact);
    void deleteContact(const Zorq::AgentContact& contact);
    void ignoreContact(const Zorq::AgentContact& contact);
    void changeVisibilityForContact(const Zorq::AgentContact& contact, uint32_t flag);
    void addContactGroup(const Zorq::AgentContactGroup& group);
    void modifyContactGroup(const Zorq::AgentContactGroup& group);
    void deleteContactGroup(const Zorq::AgentContactGroup& group);
    // Without a target the group goes last.
    void moveContactGroup(const Zorq::AgentContactGroup& group, const Zorq::AgentContactGroup* beforeGroup);
    void authorizeContact(const Zorq::AgentContact& contact, const QString& authMessage, bool inviteToDruvo);
    void setBlogText(const QString& text, const Zorq::AgentContact* originator, bool changeStatus,
                     const QString& connectionId);
    void addConferenceMembers(const Zorq::AgentContact& conference, const QStringList& memberIds);
    void removeConferenceMembers(const Zorq::AgentContact& conference, const QStringList& memberIds);
    int64_t numberOfContactUnreadChatMessages(const Zorq::AgentContact& contact) const;
    int64_t numberOfContactUnreadBlogMessages(const Zorq::AgentContact& contact) const;
    int64_t numberOfContactUnreadAuthRequests(const Zorq::AgentContact& contact) const;
    // Among the account's contacts with the phone: the one the user last
    // texted there, else the hook's choice; null when none has it.
    Zorq::AgentContact* findSmsContact(const QString& phone, const QString& connectionId) override;

    // ---- links (ApplicationLinks) ----
    // The base notes the link and sends a single sign-on link through the links.
    virtual void confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId);
    void confirmAndOpenUrl(const QUrl& url, int32_t method, const QString& connectionId);
    ApplicationLinks& links() { return _links; }
    const ApplicationLinks& links() const { return _links; }
    // "<connection id>|<contact id>".
    static QString contactFullId(const Zorq::AgentContact& contact);

    // ---- version and system queries ----
    // Questions about systems older than the platform features used here: never.
    static bool isMacOSVersionBelowThan107() { return false; }
    static bool isMacOSVersionBelowThan108() { return false; }
    static QString clientName();
    static int systemVersionMajor();
    static int systemVersionMinor();
    static int systemVersionBugFix();
    static QString clientBundleShortVersion();
    static QString clientBundleVersion();
    static QString clientVersion();
    static int clientVersionMajor();
    static int clientVersionMinor();
    static int clientVersionBugFix();

    // ---- hooks: nothing, or the base's part, here ----
    void showActivityIndicator(bool preferSpinner) override {}
    void hideActivityIndicator() override {}
    virtual void showErrorAlertMessage(const QString& text, bool stopApplication);
    virtual void hideErrorAlert() {}
    // Drops the connection's pending error; the delegate shows it first.
    virtual void showPendingError(const QString& connectionId);
    virtual bool shouldShowConnectionError(CommunicationManager* client);
    virtual void showNoInetNotification(bool notify);
    virtual QString noInetErrorMessage() const;
    virtual void processLoginRelatedError(CommunicationManager* client, const QString& errorMessage);
    virtual void setupFirstLaunchOptions() {}
    virtual Zorq::AgentContact* topmostContactOfContacts(const QList<Zorq::AgentContact*>& contacts);
    virtual void updateUnreadChatMessagesIndicator() {}
    // A profile was added to the accounts, or taken from them.
    virtual void accountConnectionsChanged() {}
    void wakeUp(const Zorq::AgentContact& contact) override {}
    void setUnreadEmailsCount(int64_t count, const QString& connectionId, bool updateMailBoxStatus,
                              const QString& from, const QString& subject, const QString& messageId) override;
    virtual void openSelfBlogTextEditorWithParam(const QString& param, const Zorq::AgentContact& originator,
                                                 AccountConnection* account)
    {
    }
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) override {}
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) override {}
    void notifyOnContactBirthDay(const Zorq::AgentContact& contact) override {}
    void notifyOnAlertXml(const QByteArray& xml, const QString& connectionId) override {}
    virtual bool mayDeleteTemporaryContact(const Zorq::AgentContact& contact, bool checkAuthRequestDialogs,
                                           bool checkUnauthMsgDialogs)
    {
        return true;
    }
    // Removes the contact's delivered desktop notifications, through the
    // shared manager's hook; nothing without a notifications service.
    static void deleteNotificationsFromContact(const Zorq::AgentContact& contact);

    // ---- what accounts and clients ask of the manager ----
    AgentDataHolder& dataHolder() override { return *_dataHolder; }
    QString dataRootPath() const override;
    CommunicationManager* mainCommunicationManager() override;
    void setContactListWasReceived(bool received) override { _contactListWasReceived = received; }
    void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                            int32_t statusIndex, CommunicationManager* client) override;
    QList<AccountConnection*> accountConnections() const override;

    // ---- listener of the clients ----
    std::optional<bool> isInternetConnectionAvailable(CommunicationManager* client, const QString& host) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    void onInvalidLogin(CommunicationManager* client, bool wasAccessDenied) override;
    void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override;

    // ---- listener of the preferences store and the accounts ----
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void accountLoginWillChange(AccountConnection& account) override;

    // ---- services of the contact tree, the avatars and the data model (ApplicationServices.h) ----
    ApplicationServices& services() { return _services; }

private:
    // ---- accounts ----
    AccountConnection* addAccountConnection(const QString& accountId, const QString& connectionId, bool isMain);
    void dropAccountConnections();
    void storeMainAccountPath(const QString& accountId);
    void notifyMergedListChanged(AccountConnection* except, const void* value);

    ApplicationConnecting::Uses connectingUses();

    ApplicationManagerSettings _settings;
    std::unique_ptr<AgentDataHolder> _dataHolder;
    std::unique_ptr<SoundManager> _soundManager;
    std::unique_ptr<AvatarManager> _avatarManager;
    std::vector<std::unique_ptr<AccountConnection>> _accountConnections;
    // Taken out of the list, kept until the current event ends.
    std::vector<std::unique_ptr<AccountConnection>> _retiredConnections;
    std::unique_ptr<CoreTimer> _retireTimer;
    std::unique_ptr<Zorq::CompositeContactList> _contactList;
    bool _initialized = false;
    bool _contactListWasReceived = false;
    ApplicationConnecting _connecting;
    ApplicationLinks _links;
    ApplicationServices _services;
};
