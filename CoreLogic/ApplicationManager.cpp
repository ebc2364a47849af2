// Members, account folders and start-up of the application manager.
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountFileNames.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/StorageFailures.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "ImClient/ImConnection.h"

#include "Platform/ThreadAffinity.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The connection an account gets when its folder holds none. Its "1_" prefix is also what
// connectAccountConnectionForAccountId takes as the sign of a main connection.
const QString kMainConnectionId = QStringLiteral("1_0");

QString appendPath(const QString& folder, const QString& component)
{
    return folder + u'/' + component;
}

void makeFolder(const QString& path)
{
    QDir().mkpath(path);  // failures are ignored: the account works without its files
}

// Sub-folders whose names are ids as they stand: a name our escaping would
// change is no folder this application made for an id.
QStringList subfolderNames(const QString& path, bool* readable = nullptr)
{
    // The readable flag tells a folder that is missing or cannot be read from one that is merely
    // empty; both give an empty list. storedAccountIds treats only the first case as a first
    // launch.
    QDir dir(path);
    const bool ok = dir.exists() && QFileInfo(path).isReadable();
    if (readable)
        *readable = ok;
    if (!ok)
        return {};
    // Sorted by name, and the order matters: createAccountConnectionsForAccountId makes the first
    // connection of the list the main one.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    names.removeIf([](const QString& name) { return EscapedFileName(name) != name; });
    return names;
}

}  // namespace

// The parts read _settings and not the parameter, which has been moved from by then. The brace
// lists are matched by position with the fields of the nested Settings and Uses, so a field moved
// there must be moved here too; swapped delays would still compile. The hooks look things up when
// called, so the merged list is null until initializeMembers has made it.
ApplicationManager::ApplicationManager(ApplicationManagerSettings settings)
    : _settings(std::move(settings)),
      _connecting({_settings.reachabilityTarget, _settings.reachabilityRetryDelay, _settings.pendingErrorDelay,
                   _settings.offlineMessagesWait, _settings.ignoreStatusChangesPeriod, _settings.noInetNoticeShortDelay,
                   _settings.noInetNoticeLongDelay},
                  connectingUses()),
      _links({_settings.authUrlTemplate, _settings.socialNetworkHost, _settings.authKeyFallbackDelay},
             {[this](const QString& connectionId) { return findAccountConnectionById(connectionId); },
              [this](const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId) {
                  confirmAndOpenUrl(url, method, oldMethod, connectionId);
              },
              [this] { hideActivityIndicator(); },
              [this](const QString& param, const Zorq::AgentContact& contact, AccountConnection* account) {
                  openSelfBlogTextEditorWithParam(param, contact, account);
              }}),
      _services({.accounts = [this] { return accountConnections(); },
                 .account = [this](const QString& connectionId) { return findAccountConnectionById(connectionId); },
                 .mergedList = [this] { return _contactList.get(); },
                 .preferences = [this] { return _dataHolder.get(); }})
{
}

ApplicationManager::~ApplicationManager()
{
    // First of all, because the watcher and its timers call hooks that use the accounts and
    // managers taken down below.
    _connecting.forget();
    // Each global is cleared only while it still points to this manager, so one that another
    // manager has since installed stays in place.
    if (&SharedApplicationManager() == this)
        SetSharedApplicationManager(nullptr);
    if (&contactTreeServices() == &_services)
        setContactTreeServices(nullptr);
    if (&Zorq::dataModelServices() == &_services)
        Zorq::setDataModelServices(nullptr);
    // The avatar manager outlives the accounts by a few lines, so it loses its source of accounts
    // before they go.
    if (_avatarManager)
        _avatarManager->setAccountsSource(nullptr);
    dropAccountConnections();
    _retiredConnections.clear();
    _avatarManager.reset();
    _soundManager.reset();
    if (_dataHolder)
        _dataHolder->removeDelegate(this);
}

// Takes ownership. The manager leaves the old holder before that one is destroyed and listens to
// the new one. A holder set before initializeMembers is kept there; otherwise a default one is
// made.
void ApplicationManager::setDataHolder(std::unique_ptr<AgentDataHolder> dataHolder)
{
    if (_dataHolder)
        _dataHolder->removeDelegate(this);
    _dataHolder = std::move(dataHolder);
    if (_dataHolder)
        _dataHolder->addDelegate(this);
}

// ---- start-up ----

void ApplicationManager::initializeMembers()
{
    // Runs once. The flag is set before the work, so a call that comes back here during start-up
    // returns at once.
    if (_initialized)
        return;
    _initialized = true;
    // The shared pointers are set before any account is built, so code that runs while an account
    // is constructed already finds this manager and its services.
    SetSharedApplicationManager(this);
    setContactTreeServices(&_services);
    Zorq::setDataModelServices(&_services);
    // The connections of both protocols report their errors from the string tables.
    IMC::ImConnection::setLocalizer([](const QString& key) { return Zorq::loc(key); });
    IMC::ImConnection::setDiagnosticLog([](const QString& line) { WriteToLog(line); });

    if (!_dataHolder)
        setDataHolder(std::make_unique<AgentDataHolder>());
    Platform::UserDefaults& defaults = _dataHolder->userDefaults();
    const QString uuidKey = QString::fromLatin1(kUuidKey);
    // Made at the first start and then kept. The dashes are taken out, so "ab-12" would be stored
    // as "ab12".
    if (defaults.stringForKey(uuidKey).isEmpty()) {
        defaults.setObject(Platform::PlistValue(CreateUuidString().remove(u'-')), uuidKey);
        defaults.synchronize();
    }
    _connecting.launched();
    // The merged list must exist before createAccountConnections, because addAccountConnection
    // appends to it without a check. The sound manager is given the data holder by reference, so
    // that must be in place too.
    _contactList = std::make_unique<Zorq::CompositeContactList>();
    _soundManager = std::make_unique<SoundManager>(*_dataHolder);
    _avatarManager = std::make_unique<AvatarManager>(_settings.avatars, &_services);
    // Only the switched-off setting is applied by hand, through the same handler a change of the
    // preference would reach, and before the accounts are loaded.
    if (!_dataHolder->useContactGroups()) {
        onPreferenceChanged(*_dataHolder, AgentDataHolder::kPropUseContactGroups, PreferenceValue::ofFlag(false));
    }
    createAccountConnections();
    // Comes last, because the watcher needs the host of the main account's client.
    _connecting.watchNetwork();
}

QString ApplicationManager::dataRootPath() const
{
    return _settings.dataRoot.isEmpty() ? AgentDataHolder::rootRezPath() : _settings.dataRoot;
}

// ---- account folders ----

QString ApplicationManager::accountsDataStorageRootPath() const
{
    return appendPath(dataRootPath(), QStringLiteral("Accounts"));
}

QString ApplicationManager::dataStorageRootPathForAccount(const QString& accountId) const
{
    // Account ids are our own UUIDs, but a stored preference can name anything.
    return appendPath(accountsDataStorageRootPath(), EscapedFileName(accountId));
}

// Account ids are the folder names under the accounts root, put in the order of the stored
// preference. Without a readable root the first-launch options are set up and the list is empty;
// an existing but empty root gives an empty list without that step.
QStringList ApplicationManager::storedAccountIds()
{
    bool readable = false;
    const QStringList entries = subfolderNames(accountsDataStorageRootPath(), &readable);
    if (!readable) {
        if (_dataHolder)
            setupFirstLaunchOptions();
        return {};
    }
    return orderedAccountIdsOf(entries, _dataHolder ? _dataHolder->accountsOrder() : QVariantMap());
}

QStringList ApplicationManager::storedAccountConnectionIds(const QString& accountId) const
{
    QStringList ids;
    // Other folders may lie beside the connections' folders, so only names that have the form of a
    // connection id count.
    for (const QString& name : subfolderNames(dataStorageRootPathForAccount(accountId))) {
        if (isConnectionFolderName(name))
            ids.append(name);
    }
    return ids;
}

int32_t ApplicationManager::communicationTypeForConnectionId(const QString& connectionId)
{
    return communicationTypeOfConnectionId(connectionId);
}

// The stored path is read again by connectAccountConnectionForAccountId, which takes the account
// id from its last component, and by deleteCurrentAccountData, which removes that folder. It has
// to follow each change of the main account. Needs the data holder.
void ApplicationManager::storeMainAccountPath(const QString& accountId)
{
    const QString path = dataStorageRootPathForAccount(accountId);
    Platform::UserDefaults& defaults = _dataHolder->userDefaults();
    defaults.setObject(Platform::PlistValue(path), QString::fromLatin1(kAccountDataPathKey));
    defaults.synchronize();
    if (!QFileInfo::exists(path))
        makeFolder(path);
}

// ---- loading and switching accounts ----

void ApplicationManager::createAccountConnections()
{
    ZQ_ASSERT_MAIN_THREAD();
    QStringList ids = storedAccountIds();
    QString mainId = _dataHolder->mainAccountId();
    // The stored main id holds only while its folder exists. With folders A and B and a stored id
    // C, the first in order, say A, becomes the main account and is saved; with no folders a new
    // id is made.
    if (mainId.isEmpty() || !ids.contains(mainId)) {
        if (ids.isEmpty())
            ids.append(CreateUuidString());
        mainId = ids.first();
        _dataHolder->setMainAccountId(mainId);
    }
    QStringList connectionIds = storedAccountConnectionIds(mainId);
    if (connectionIds.isEmpty())
        connectionIds.append(kMainConnectionId);
    storeMainAccountPath(mainId);
    dropAccountConnections();
    createAccountConnectionsForAccountId(mainId, connectionIds);
}

void ApplicationManager::createAccountConnectionsForAccountId(const QString& accountId,
                                                              const QStringList& connectionIds)
{
    for (qsizetype i = 0; i < connectionIds.size(); ++i)
        addAccountConnection(accountId, connectionIds[i], i == 0);
}

// The account's type follows from its connection id. The manager listens to both the account and
// its client, and whoever removes the account must undo both, as dropAccountConnections and
// deleteAccountConnection do. The change is announced last, when the account is already in the
// list and in the merged contacts. The returned pointer stays owned by the manager.
AccountConnection* ApplicationManager::addAccountConnection(const QString& accountId, const QString& connectionId,
                                                            bool isMain)
{
    ZQ_ASSERT_MAIN_THREAD();
    auto account = std::make_unique<AccountConnection>(this, communicationTypeForConnectionId(connectionId),
                                                       accountId, connectionId,
                                                       dataStorageRootPathForAccount(accountId), isMain);
    account->addDelegate(this);
    account->communicationManager()->addDelegate(this);
    AccountConnection* added = account.get();
    _accountConnections.push_back(std::move(account));
    _contactList->append(added->contactList());
    accountConnectionsChanged();
    return added;
}

void ApplicationManager::dropAccountConnections()
{
    ZQ_ASSERT_MAIN_THREAD();
    // The merged list refers to the accounts' own contact lists, so it is emptied before they are
    // destroyed. It is null when the manager goes without ever having been initialized.
    if (_contactList)
        _contactList->clear();
    for (std::unique_ptr<AccountConnection>& account : _accountConnections) {
        endCallOfAccountConnection(account.get(), true);
        // The manager stops listening before the accounts are destroyed, so nothing they report on
        // the way out reaches it.
        account->removeDelegate(this);
        account->communicationManager()->removeDelegate(this);
    }
    _accountConnections.clear();
}

AccountConnection* ApplicationManager::connectAccountConnectionForAccountId(const QString& accountId,
                                                                            const QString& connectionId)
{
    // A connection that is already loaded is returned as it is, whatever account id was passed.
    if (AccountConnection* loaded = findAccountConnectionById(connectionId))
        return loaded;
    QString id = accountId;
    if (id.isEmpty()) {
        const QString path =
            _dataHolder->userDefaults().stringForKey(QString::fromLatin1(kAccountDataPathKey));
        // Without an id the current account is meant: a stored path ending in "Accounts/ab12"
        // gives "ab12".
        id = QFileInfo(path).fileName();
    }
    return addAccountConnection(id, connectionId, connectionId.startsWith(QStringLiteral("1_")));
}

// The caller owns the result. It is not added to the manager's list or the merged contacts, and
// the manager does not listen to it, so look-ups by id do not find it.
std::unique_ptr<AccountConnection> ApplicationManager::loadMainAccountConnection(const QString& accountId)
{
    return std::make_unique<AccountConnection>(this, 0, accountId, kMainConnectionId,
                                               dataStorageRootPathForAccount(accountId), true);
}

AccountConnection* ApplicationManager::createNewMainAccount()
{
    // Calls end and the clients stop while the old accounts still exist; only then are they
    // dropped and the new id stored.
    endCallOfAccountConnection(nullptr);
    _connecting.stopAllCommunications(false, true);
    dropAccountConnections();
    const QString accountId = CreateUuidString();
    _dataHolder->setMainAccountId(accountId);
    storeMainAccountPath(accountId);
    return addAccountConnection(accountId, kMainConnectionId, true);
}

AccountConnection* ApplicationManager::switchToMainAccount(const QString& accountId)
{
    endCallOfAccountConnection(nullptr);
    _connecting.stopAllCommunications(false, true);
    // Checked before the drop, since the old main account's names and ids are needed here.
    if (AccountConnection* main = mainAccountConnection()) {
        if (main->userName().isEmpty() || main->userDomain().isEmpty()) {
            // An account that never logged in. Only the main connection's own
            // folder goes, and only while empty: the account folder may hold
            // other connections with their credentials.
            QDir().rmdir(appendPath(dataStorageRootPathForAccount(main->accountId()),
                                    EscapedFileName(main->accountConnectionId())));
            // rmdir removes only an empty folder, so this succeeds only if the connection's folder
            // was the last thing in it. The order of the two calls matters for that.
            QDir().rmdir(dataStorageRootPathForAccount(main->accountId()));
        }
    }
    dropAccountConnections();
    _dataHolder->setMainAccountId(accountId);
    storeMainAccountPath(accountId);
    // An account without connection folders, such as one whose folder was just made above, starts
    // with "1_0".
    QStringList connectionIds = storedAccountConnectionIds(accountId);
    if (connectionIds.isEmpty())
        connectionIds.append(kMainConnectionId);
    createAccountConnectionsForAccountId(accountId, connectionIds);
    return mainAccountConnection();
}

void ApplicationManager::deleteAccountConnection(const QString& connectionId)
{
    ZQ_ASSERT_MAIN_THREAD();
    AccountConnection* account = findAccountConnectionById(connectionId);
    if (!account)
        return;
    endCallOfAccountConnection(account, true);
    const auto it = std::find_if(_accountConnections.begin(), _accountConnections.end(),
                                 [account](const auto& a) { return a.get() == account; });
    // Taken out of the list before anyone is told, so a listener that looks the connection up no
    // longer finds it, while the object itself is still alive.
    std::unique_ptr<AccountConnection> removed = std::move(*it);
    _accountConnections.erase(it);
    _contactList->takeItem(removed->contactList());
    removed->removeDelegate(this);
    removed->communicationManager()->removeDelegate(this);
    notifyMergedListChanged(removed.get(), nullptr);
    accountConnectionsChanged();
    // Copied now, because the account is moved away on the next line.
    const QString folder = removed->storageFolder();
    // The object is kept until the timer's next turn, since callers further up may still be using
    // it. The timer clears the whole list, so several deletions in a row share one clearing.
    _retiredConnections.push_back(std::move(removed));
    _retireTimer = CoreClock::current().schedule(0, false, [this] { _retiredConnections.clear(); });
    QDir(folder).removeRecursively();
}

void ApplicationManager::deleteCurrentAccountData()
{
    const QString path = _dataHolder->userDefaults().stringForKey(QString::fromLatin1(kAccountDataPathKey));
    // The empty path must be caught: Qt takes an empty QDir path as the working directory, and the
    // removal is recursive.
    if (!path.isEmpty() && QFileInfo(path).isDir())
        QDir(path).removeRecursively();
}

// Tells the data holder's listeners that the merged contact list changed. The manager itself is
// passed over, and so is a listener that also listens to the account given as except. Needs the
// data holder.
void ApplicationManager::notifyMergedListChanged(AccountConnection* except, const void* value)
{
    ZQ_ASSERT_MAIN_THREAD();
    // Walked by index: a listener may leave during its call.
    const QList<AgentPropertyHolderDelegate*> listeners = _dataHolder->delegates();
    for (AgentPropertyHolderDelegate* listener : listeners) {
        // The list is a copy taken before the first call, so each listener is checked again: one
        // that left during an earlier call may be gone.
        if (listener == static_cast<AgentPropertyHolderDelegate*>(this) || !_dataHolder->hasDelegate(listener))
            continue;
        auto* accountListener = dynamic_cast<AgentAccountConnectionDelegate*>(listener);
        if (except && accountListener && except->hasDelegate(accountListener))
            continue;
        listener->onPropertyChanged(_dataHolder.get(), AgentDataHolder::kPropMergedContactList, value);
    }
}

bool ApplicationManager::flushDataHolders()
{
    ZQ_ASSERT_MAIN_THREAD();
    bool all = true;
    for (const std::unique_ptr<AccountConnection>& account : _accountConnections)
        all = account->flushData() && all;
    if (_dataHolder)
        all = _dataHolder->flushData() && all;
    // Recorded failures are cleared only when everything was written.
    if (all)
        StorageFailures::clear();
    return all;
}

// ---- look-ups ----

AccountConnection* ApplicationManager::mainAccountConnection() const
{
    // The main account is simply the first in the list, so the order in which accounts are added
    // decides it.
    return _accountConnections.empty() ? nullptr : _accountConnections.front().get();
}

CommunicationManager* ApplicationManager::mainCommunicationManager()
{
    AccountConnection* main = mainAccountConnection();
    return main ? main->communicationManager() : nullptr;
}

AccountConnection* ApplicationManager::findAccountConnectionById(const QString& connectionId) const
{
    // A null string equals an empty one in Qt, so without this check it could match an account
    // whose id is empty.
    if (connectionId.isNull())
        return nullptr;
    for (const std::unique_ptr<AccountConnection>& account : _accountConnections) {
        if (account->accountConnectionId() == connectionId)
            return account.get();
    }
    return nullptr;
}

QList<AccountConnection*> ApplicationManager::accountConnections() const
{
    // A new list, so a caller may go through it while accounts are added or removed. The pointers
    // are not owned and end with their accounts.
    QList<AccountConnection*> list;
    for (const std::unique_ptr<AccountConnection>& account : _accountConnections)
        list.append(account.get());
    return list;
}
