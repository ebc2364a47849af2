// Identity, folders and files, credentials, status lists, listeners, the
// flush of what is due to the files, and the call signalling passed to the
// own-protocol client.
#include "CoreLogic/AccountConnection.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountFileNames.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CryptoHelper.h"
#include "CoreLogic/DataModel/Logger.h"

#include "Platform/ThreadAffinity.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The user, other and search files lie in the connection's own folder; the recent and statistics
// files lie in the folder of the signed-in login.
const QString kUserFile = QStringLiteral("user.plist");
const QString kOtherFile = QStringLiteral("other.plist");
const QString kSearchFile = QStringLiteral("search.plist");
const QString kRecentFile = QStringLiteral("recent.plist");
// The spelling is part of the name on disk; changing it would leave existing files unread.
const QString kUnsentStatsFile = QStringLiteral("usentStats.bin");
const QString kWatchedMsgIdsPrefKey = QStringLiteral("ZorqWatchedMsgIdsPrefKey");

// A client for a type no protocol layer provides: it never connects.
class IdleCommunicationManager final : public CommunicationManager {
public:
    using CommunicationManager::CommunicationManager;
};

// Missing folders are made owner-only: they hold credentials and chats.
bool makeOwnerOnlyPath(const QString& path)
{
    // An existing folder ends the recursion and keeps the permissions it has.
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    // At the top of the path the parent equals the path itself, which stops the climb.
    if (parent != path && !makeOwnerOnlyPath(parent))
        return false;
    // Creation also fails when something else made the folder in the meantime; the second look
    // counts that as success.
    return QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) || QFileInfo(path).isDir();
}

}  // namespace

// ---- construction ----

AccountConnection::AccountConnection(ApplicationManagerInterface* appManager, int32_t communicationType,
                                     const QString& accountId, const QString& accountConnectionId,
                                     const QString& storageFolder, bool isMainConnection)
    : _appManager(appManager ? appManager : &SharedApplicationManager()),
      _isMainConnection(isMainConnection),
      _selfCommunicationType(communicationType)
{
    PropertyNoticeAdaptor::addSender(this);
    // The parts first: they only keep what they are handed until they are used.
    makeParts(communicationType, accountConnectionId);
    // From here on the client pointer is set until the destructor, because the idle client stands
    // in when the type is unknown. That is why the other methods call it without a null check.
    _communicationManager = CommunicationManager::communicationWithType(communicationType, this);
    if (!_communicationManager) {
        WriteToLog(QStringLiteral("no protocol client for type %1").arg(communicationType));
        _communicationManager = std::make_unique<IdleCommunicationManager>(this);
    }
    _communicationManager->addDelegate(this);
    _communicationManager->addDelegate(_appManager);
    _communicationManager->addDelegate(&FileSharingManager::sharedManager());

    // The id members are filled only now, so the parts got the connection id as an argument and
    // code run by the steps above would still find these members empty.
    _accountId = accountId;
    _accountConnectionId = accountConnectionId;
    // This folder belongs to the connection and stays the same when the login changes, unlike
    // userAccountFolder().
    _storageFolder = storageFolder + u'/' + EscapedFileName(accountConnectionId);
    // The order matters from here: the credentials are read from the storage folder, and the
    // journal check after them needs the user name and domain to find the login's folder.
    loadStatusLists();
    makeOwnerOnlyPath(_storageFolder);
    loadCredentials();
    // Messages a run that ended early left in the journal reach the files now.
    if (!QDir(userAccountFolder()).entryList({QStringLiteral("chat-*.journal")}, QDir::Files).isEmpty())
        _journal->open();
}

AccountConnection::~AccountConnection()
{
    // The timers stop first so that they cannot fire into parts being shut down. Data is flushed
    // before the client stops, and the journal closes only after the stop, since stopping may
    // still store messages.
    _profiles->stopContactInfosTimer();
    _typing->stopContactIsTypingNotifications();
    flushData();
    _communicationManager->stopCommunication(false);
    // What the stop stored (a last batch and its receipts) reaches the files too.
    _journal->close();
    _history->releaseResidentHistories();
    _communicationManager->removeDelegate(_appManager);
    _communicationManager->removeDelegate(this);
    // The client loses its way back to this object before it is destroyed, so its own teardown
    // does not reach a connection that is half gone.
    _communicationManager->setAccountConnection(nullptr);
    _communicationManager.reset();
    PropertyNoticeAdaptor::removeSender(this);
}

void AccountConnection::loadStatusLists()
{
    _statusList = AgentContactStatus::loadList(QStringLiteral("statusList"), _selfCommunicationType, false);
    _extStatusList = AgentContactStatus::loadList(QStringLiteral("extStatusList"), _selfCommunicationType, true);
}

void AccountConnection::loadCredentials()
{
    // Without a readable file the credentials keep their initial values, as for a connection that
    // never signed in.
    const std::optional<Platform::PlistDictionary> user = storageDictionaryForName(kUserFile);
    if (!user)
        return;
    _protocol = user->value(QStringLiteral("protocol")).toString();
    _userName = user->value(QStringLiteral("name")).toString();
    _userDomain = user->value(QStringLiteral("domain")).toString();
    _userPassword = user->value(QStringLiteral("pwd")).toString();
    // A missing "rmPwd" entry counts as not remembering.
    const Platform::PlistValue* remember = user->find(QStringLiteral("rmPwd"));
    _rememberUserPassword = remember && remember->toBool();
    if (!_userPassword.isEmpty()) {
        const QString plain = decryptPassword(_userPassword, QString());
        if (!plain.isNull())
            _userPassword = plain;
    }
}

// ---- identity ----

QString AccountConnection::userAccount() const
{
    // The name decides: "ann" with the domain "home" gives "ann@home", "ann" alone gives "ann",
    // and a domain without a name gives a null string, which callers treat as no login.
    if (_userName.isEmpty())
        return QString();
    if (_userDomain.isEmpty())
        return _userName;
    return _userName + u'@' + _userDomain;
}

bool AccountConnection::isUserInfo() const
{
    return !userAccount().isEmpty() && !_userPassword.isEmpty();
}

QString AccountConnection::description() const
{
    const QString login = userAccount();
    // Turns the null string of a missing login into an empty one that is not null, so callers can
    // tell it from an absent value no longer and need not check.
    return login.isNull() ? QStringLiteral("") : login;
}

void AccountConnection::setServerTimeWithUnixTime(uint32_t secondsSince1970)
{
    _serverTime = Platform::Date::fromTimeIntervalSince1970(secondsSince1970);
}

void AccountConnection::setUnreadEmailCount(int64_t count)
{
    // An unchanged count returns early, so the listeners hear of real changes only.
    if (count == _unreadEmailCount)
        return;
    _unreadEmailCount = count;
    notifyDelegatesOnPropertyChange(kAccountPropUnreadEmailCount, &_unreadEmailCount);
}

void AccountConnection::setHasDruvo(bool v)
{
    if (v == _hasDruvo)
        return;
    _hasDruvo = v;
    notifyDelegatesOnPropertyChange(kAccountPropHasDruvo, &_hasDruvo);
}

// ---- credentials ----

void AccountConnection::setUserName(const QString& name)
{
    setLoginPart(_userName, name, QStringLiteral("name"));
}

void AccountConnection::setUserDomain(const QString& domain)
{
    setLoginPart(_userDomain, domain, QStringLiteral("domain"));
}

void AccountConnection::setLoginPart(QString& field, const QString& value, const QString& key)
{
    // Everything below is costly and ends running work, so setting the same text again must stop
    // here.
    if (AccountStorage::sameText(field, value))
        return;
    // What the old login did (a call above all) ends under it.
    if (_appManager)
        _appManager->accountLoginWillChange(*this);
    flushData();  // into the old login's folder
    // The login's folder is worked out from the name and domain at every call, so the journal and
    // the histories have to be finished before the field changes; afterwards their paths would
    // point into the new login's folder.
    _journal->close();
    _history->releaseResidentHistories();
    // The reference is to the user name or the domain member, so this one assignment switches
    // userAccount() and every path built from it.
    field = value;
    _ownContact->updateSelfContact();
    const QString login = userAccount();
    if (!login.isEmpty())
        notifyDelegatesOnPropertyChange(kAccountPropUserAccount, &login);

    Platform::PlistDictionary user = storageMutableDictionaryForName(kUserFile);
    // A null value removes the entry, while an empty one that is not null is stored as empty text.
    setValueToDictionary(user, key, value.isNull() ? Platform::PlistValue() : Platform::PlistValue(value));

    // These parts still hold data of the old login. They may be reset now because the flush above
    // ran while the old paths were valid.
    _contacts->loginChanged();
    _counters->unload();
    _viewSettings->unload();
    if (!login.isEmpty())
        notifyDelegatesOnPropertyChange(kAccountPropContactList, contactList());
    // The file lies in the connection's folder, so the new login does not move it.
    saveStorageDictionary(user, kUserFile);
}

void AccountConnection::setUserPassword(const QString& password)
{
    // An empty password is ignored, so this method cannot clear one; forgetUserPassword() does
    // that.
    if (password.isEmpty())
        return;
    _userPassword = password;
    notifyDelegatesOnPropertyChange(kAccountPropPassword, &_userPassword);
    // The password stays in memory for this run in either case. The file gets it, encrypted, only
    // when remembering is on; otherwise an older entry is taken out.
    Platform::PlistDictionary user = storageMutableDictionaryForName(kUserFile);
    if (_rememberUserPassword)
        user.insert(QStringLiteral("pwd"), encryptPassword(password));
    else
        user.remove(QStringLiteral("pwd"));
    saveStorageDictionary(user, kUserFile);
}

void AccountConnection::setRememberUserPassword(bool remember)
{
    Platform::PlistDictionary user = storageMutableDictionaryForName(kUserFile);
    // Every connection's file is checked: a cipher text left beside "rmPwd" off would still sign in.
    if (remember == _rememberUserPassword && (remember || !user.contains(QStringLiteral("pwd"))))
        return;
    _rememberUserPassword = remember;
    user.insert(QStringLiteral("rmPwd"), remember);
    // With remembering on but no password yet, only the flag is stored; setUserPassword() adds the
    // entry later.
    if (remember && !_userPassword.isEmpty())
        user.insert(QStringLiteral("pwd"), encryptPassword(_userPassword));
    else if (!remember)
        user.remove(QStringLiteral("pwd"));
    saveStorageDictionary(user, kUserFile);
}

void AccountConnection::forgetUserPassword()
{
    // The first call clears the stored entry, the next line the copy in memory. The login stays,
    // but isUserInfo() is false from then on.
    setRememberUserPassword(false);
    _userPassword = QString();
}

QString AccountConnection::encryptPassword(const QString& password)
{
    return CryptoHelper::encryptDecrypt(password, QString(), true);
}

QString AccountConnection::decryptPassword(const QString& cipherText, const QString& key)
{
    return CryptoHelper::encryptDecrypt(cipherText, key, false);
}

// ---- statuses ----

std::shared_ptr<AgentContactStatus> AccountConnection::standartStatusForCode(uint32_t code) const
{
    // An exact code wins over the fallback wherever it stands in the list, hence two passes: the
    // second takes the first status whose flag is 0x80000000. The result is null when neither is
    // found, and the extended list is not searched.
    for (const auto& status : _statusList) {
        if (status->code() == code)
            return status;
    }
    for (const auto& status : _statusList) {
        if (status->flag() == 0x80000000u)
            return status;
    }
    return nullptr;
}

std::shared_ptr<AgentContactStatus> AccountConnection::standartStatusForUri(const QString& uri) const
{
    if (uri.isEmpty())
        return nullptr;
    // The standard list comes first, so a uri present in both lists resolves to the standard
    // status.
    for (const StatusList* list : {&_statusList, &_extStatusList}) {
        for (const auto& status : *list) {
            if (status->uri() == uri)
                return status;
        }
    }
    return nullptr;
}

std::shared_ptr<AgentContactStatus> AccountConnection::standartStatusForZorqCode(int32_t zorqcode) const
{
    // Code 0 stands for the last entry, which makes the order of the loaded list matter. Any other
    // code must match exactly; there is no fallback as in standartStatusForCode().
    if (zorqcode == 0)
        return _statusList.isEmpty() ? nullptr : _statusList.last();
    for (const auto& status : _statusList) {
        if (status->zorqcode() == zorqcode)
            return status;
    }
    return nullptr;
}

// ---- storage ----

QString AccountConnection::storageFileName(const QString& fileName) const
{
    return _storageFolder + u'/' + fileName;
}

QString AccountConnection::userAccountFolder() const
{
    const QString login = userAccount();
    const QString root = _appManager->dataRootPath();
    // Without a login or a data root the connection's own folder is used. Otherwise the path
    // depends on the login alone, so two connections with the same login share one folder.
    if (login.isEmpty() || root.isEmpty())
        return _storageFolder;
    return root + u'/' + EscapedFileName(login, ReservedDataRootNames());
}

QString AccountConnection::accountStorageFileName(const QString& fileName) const
{
    const QString folder = userAccountFolder();
    // Asking for a path also creates the folder, even when the caller only means to read.
    makeOwnerOnlyPath(folder);
    return folder + u'/' + fileName;
}

QString AccountConnection::contactFileName(const QString& contactId, const char* extension) const
{
    const QString name = EscapedFileName(contactId, ReservedContactFileNames());
    // The extension is appended as given, so the caller supplies its dot. An id that escapes to
    // nothing yields a null string, which must be checked before use.
    return name.isEmpty() ? QString() : accountStorageFileName(name + QLatin1String(extension));
}

std::optional<Platform::PlistDictionary> AccountConnection::storageDictionaryForName(const QString& fileName) const
{
    const std::optional<Platform::PlistValue> value =
        AccountStorage::loadPropertyListObjectFromFile(storageFileName(fileName));
    // A missing file and a file whose root is not a dictionary look the same to the caller.
    if (!value || !value->isDictionary())
        return std::nullopt;
    return value->toDictionary();
}

std::optional<Platform::PlistDictionary> AccountConnection::accountStorageDictionaryForName(
    const QString& fileName) const
{
    const std::optional<Platform::PlistValue> value =
        AccountStorage::loadPropertyListObjectFromFile(accountStorageFileName(fileName));
    if (!value || !value->isDictionary())
        return std::nullopt;
    return value->toDictionary();
}

Platform::PlistDictionary AccountConnection::storageMutableDictionaryForName(const QString& fileName) const
{
    // Absence becomes an empty dictionary ready to be filled, whereas the account variant below
    // keeps it visible as an empty optional.
    return storageDictionaryForName(fileName).value_or(Platform::PlistDictionary());
}

std::optional<Platform::PlistDictionary> AccountConnection::accountStorageMutableDictionaryForName(
    const QString& fileName) const
{
    return accountStorageDictionaryForName(fileName);
}

bool AccountConnection::saveStorageDictionary(const Platform::PlistDictionary& dictionary,
                                              const QString& fileName)
{
    // Every save of the user file passes here, which keeps the protocol member in step with it.
    // The member changes even when the write then fails, and a dictionary without a text entry
    // clears it.
    if (fileName == kUserFile) {
        const Platform::PlistValue* protocol = dictionary.find(QStringLiteral("protocol"));
        _protocol = protocol && protocol->isString() ? protocol->toString() : QString();
    }
    return AccountStorage::savePropertyListObject(dictionary, storageFileName(fileName));
}

bool AccountConnection::saveAccountStorageDictionary(const Platform::PlistDictionary& dictionary,
                                                     const QString& fileName) const
{
    return AccountStorage::savePropertyListObject(dictionary, accountStorageFileName(fileName));
}

bool AccountConnection::setValueToDictionary(Platform::PlistDictionary& dictionary, const QString& key,
                                             const Platform::PlistValue& value)
{
    // The result tells whether the dictionary changed, so a caller can skip the save. Storing 5
    // over 5 gives false, 6 over 5 gives true, and a null value over 5 removes the entry; removing
    // an absent key gives false.
    if (key.isNull())
        return false;
    const Platform::PlistValue* stored = dictionary.find(key);
    if (value.isNull())
        return stored ? dictionary.remove(key) : false;
    if (stored && *stored == value)
        return false;
    dictionary.insert(key, value);
    return true;
}

// ---- stored settings ----

Platform::Date AccountConnection::lastAvatarsCheckTime()
{
    const std::optional<Platform::PlistDictionary> other = storageDictionaryForName(kOtherFile);
    const Platform::PlistValue* stored = other ? other->find(QStringLiteral("avatars")) : nullptr;
    if (stored && stored->isDate())
        return Platform::Date::fromTimeIntervalSinceReferenceDate(stored->toDate());
    // With no stored time the present moment is saved and returned, so the first call on a new
    // connection starts the waiting period instead of reporting a check long overdue.
    const Platform::Date now = CoreClock::current().now();
    setLastAvatarsCheckTime(now);
    return now;
}

void AccountConnection::setLastAvatarsCheckTime(const Platform::Date& date)
{
    Platform::PlistDictionary other = storageMutableDictionaryForName(kOtherFile);
    if (setValueToDictionary(other, QStringLiteral("avatars"),
                             Platform::PlistValue::date(date.timeIntervalSinceReferenceDate())))
        saveStorageDictionary(other, kOtherFile);
}

std::optional<Platform::PlistDictionary> AccountConnection::lastContactSearchParams() const
{
    return storageDictionaryForName(kSearchFile);
}

void AccountConnection::setLastContactSearchParams(const std::optional<Platform::PlistDictionary>& params)
{
    // No parameters are written as an empty dictionary, which overwrites the earlier search; the
    // file is not removed.
    saveStorageDictionary(params.value_or(Platform::PlistDictionary()), kSearchFile);
}

Platform::PlistDictionary AccountConnection::getWatchedMessageIdsAndContacts()
{
    // A dictionary still waiting to be written is newer than the file and must win. It is looked
    // up by full path, so after a change of login the ids of the old one are not returned.
    if (const Platform::PlistDictionary* unsaved = _unsavedWatchedMessageIds.find(accountStorageFileName(kRecentFile)))
        return *unsaved;
    if (std::optional<Platform::PlistDictionary> recent = accountStorageDictionaryForName(kRecentFile))
        return *recent;
    // Older data lies in the application-wide defaults, which know no account, so only the main
    // connection takes it over. Saving it under the account lets later calls find it by the steps
    // above.
    if (_isMainConnection) {
        const Platform::PlistValue legacy = _appManager->dataHolder().userDefaults().objectForKey(kWatchedMsgIdsPrefKey);
        if (legacy.isDictionary()) {
            saveWatchedMessageIds(legacy.toDictionary());
            return legacy.toDictionary();
        }
    }
    return Platform::PlistDictionary();
}

bool AccountConnection::saveWatchedMessageIds(const Platform::PlistDictionary& watched)
{
    return _unsavedWatchedMessageIds.write(accountStorageFileName(kRecentFile), watched);
}

QString AccountConnection::unsentStatFileName() const
{
    return accountStorageFileName(kUnsentStatsFile);
}

// ---- writing ----

bool AccountConnection::flushData()
{
    // A part or flag stays due when its write fails, so the next flush tries again.
    const bool countersWritten = _counters->flush();
    const bool viewSettingsWritten = _viewSettings->flush();
    const bool contactListWritten = _contacts->flush();
    const bool watchWritten = _unsavedWatchedMessageIds.writeAll();
    const bool messagesStored = _journal->settle();
    // The results are joined only here, after every part has run; chaining the calls themselves
    // with && would let one failed write skip the rest, the messages included.
    return countersWritten && viewSettingsWritten && contactListWritten && watchWritten && messagesStored;
}

// ---- listeners ----

void AccountConnection::notifyDelegatesOnPropertyChange(int32_t propertyIndex, const void* value)
{
    ZQ_ASSERT_MAIN_THREAD();
    // The type behind the pointer follows from the property index, such as int64_t for the unread
    // count and QString for the login. It may point to a local variable of the caller, so a
    // listener must copy what it wants to keep.
    _delegates.forEach([&](AgentAccountConnectionDelegate* d) { d->onPropertyChanged(this, propertyIndex, value); });
}

void AccountConnection::notifyDelegatesOnPropertyError(int32_t propertyIndex, const QVariant& context,
                                                       const QString& errorMessage)
{
    ZQ_ASSERT_MAIN_THREAD();
    _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
        d->onPropertyError(this, propertyIndex, context, errorMessage);
    });
    // A failed profile request counts as a fetch, so the refresh does not ask again at once.
    if (propertyIndex == kAccountPropContactInfos && !context.isNull())
        _profiles->profileRequestFailed(context.toString());
}

// ---- contact list ----

Zorq::AgentContactList* AccountConnection::contactList()
{
    return _contacts->contactList();
}

void AccountConnection::setContactList(const Zorq::AgentContactList* list)
{
    _contacts->setContactList(list);
}

// ---- own contact ----

Zorq::AgentContact* AccountConnection::selfContact()
{
    return _ownContact->selfContact();
}

// ---- the own client ----

void AccountConnection::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    ZQ_ASSERT_MAIN_THREAD();
    // Reports from another client and the online state are ignored. Any other state runs the steps
    // below, possibly several times in a row, so they must bear repetition.
    if (client != _communicationManager.get() || state == CommunicationManager::kStateOnline)
        return;
    _profiles->stopContactInfosTimer();
    // Cleared so that the next time online starts without the mark of the previous one.
    _wasNotifiedOnInboxState = false;
    _history->releaseResidentHistories();
}

// ---- call signalling ----

void AccountConnection::allocateVoipSession()
{
    _communicationManager->allocateVoipSession();
}

void AccountConnection::sendUdpMedia(const Qeb::UdpMedia* media)
{
    // A null message is dropped here, as in the two methods below, so the client is handed real
    // objects only.
    if (media)
        _communicationManager->sendUdpMedia(media);
}

void AccountConnection::sendUdpMediaAck(const Qeb::UdpMediaAck* ack)
{
    if (ack)
        _communicationManager->sendUdpMediaAck(ack);
}

void AccountConnection::sendVoiceStats(const Qeb::TalkSuccess* stats)
{
    if (stats)
        _communicationManager->sendVoiceStats(stats);
}

bool AccountConnection::isConnected() const
{
    return _communicationManager->isConnected();
}
