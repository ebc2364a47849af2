// Identity, folders, credentials, status lists and listeners of an account.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CryptoHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace accounttest;
using AccountConnectionTest = AccountFixture;

// Equals mode 0700: the owner may read, write and enter a folder, and nobody else has access.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A file that is missing or cannot be read gives an empty dictionary, so a check that a key is
// absent also passes when there is no file at all.
Platform::PlistDictionary readDictionary(const QString& path)
{
    const std::optional<Platform::PlistValue> value = AccountStorage::loadPropertyListObjectFromFile(path);
    return value ? value->toDictionary() : Platform::PlistDictionary();
}

QFile::Permissions permissionsOf(const QString& path)
{
    // Qt also reports what the current user may do, in separate User bits. The mask drops those,
    // so that a folder of mode 0700 compares equal to kOwnerOnly.
    return QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | kOwnerOnly);
}

TEST_F(AccountConnectionTest, FoldersAreMadeOwnerOnlyAndLoginFilesFollowTheLogin)
{
    auto account = makeAccount();
    EXPECT_EQ(account->storageFolder(), connectionFolder());
    EXPECT_EQ(permissionsOf(connectionFolder()), kOwnerOnly);
    EXPECT_EQ(permissionsOf(accountsFolder()), kOwnerOnly);
    // No login yet: the connection folder stands in for the login folder.
    EXPECT_EQ(account->accountStorageFileName("clist.plist"), connectionFolder() + "/clist.plist");

    account->setUserName("user");
    EXPECT_EQ(account->userAccount(), "user");
    // With no domain set, the folder is named by the user name alone. Setting the domain next
    // moves the same file name to another folder.
    EXPECT_EQ(account->accountStorageFileName("clist.plist"), app.dataRootPath() + "/user/clist.plist");
    account->setUserDomain("mail.example");
    EXPECT_EQ(account->accountStorageFileName("x"), app.dataRootPath() + "/user@mail.example/x");
    EXPECT_EQ(permissionsOf(app.dataRootPath() + "/user@mail.example"), kOwnerOnly);

    // A login cannot name a folder outside the data root or one of its own.
    account->setUserName("../../escape");
    account->setUserDomain(QString());
    // The first dot becomes %2E and each slash %2F, while the other dots stay. The whole login is
    // thus a single folder name that cannot climb out of the data root.
    EXPECT_EQ(account->accountStorageFileName("x"), app.dataRootPath() + "/%2E.%2F..%2Fescape/x");
    account->setUserName("logs");
    // "logs" would collide with a folder of the data root itself. Escaping its first letter, 0x6C,
    // gives a name that differs and still shows the login.
    EXPECT_EQ(account->accountStorageFileName("x"), app.dataRootPath() + "/%6Cogs/x");
}

TEST_F(AccountConnectionTest, UserAccountIsNameAtDomain)
{
    struct Case {
        QString name, domain, expected;
    };
    // The name decides: without one there is no account, whatever the domain. A null and an empty
    // domain both leave the bare name.
    const Case cases[] = {
        {"user", "mail.example", "user@mail.example"},
        {"user", QString(), "user"},
        {"user", "", "user"},
        {QString(), "mail.example", QString()},
        {"", "", QString()},
    };
    for (const Case& c : cases) {
        auto account = makeAccount();
        // Both fields are set in every case, since a new account reads what the previous one
        // stored in the same connection folder.
        account->setUserName(c.name);
        account->setUserDomain(c.domain);
        EXPECT_EQ(account->userAccount(), c.expected) << c.name.toStdString() << "/" << c.domain.toStdString();
        // QString treats null and empty as equal, so the comparison above cannot tell them apart.
        // Having no account must give a null string.
        EXPECT_EQ(account->userAccount().isNull(), c.expected.isNull());
        EXPECT_EQ(account->description(), c.expected.isNull() ? "" : c.expected);
    }
}

TEST_F(AccountConnectionTest, StoredCredentialsAreReadAndDecrypted)
{
    // Written before the account exists, so that everything checked below can only come from the
    // file.
    writeUserPlist({{"name", "user"},
                    {"domain", "mail.example"},
                    {"pwd", AccountConnection::encryptPassword("secret")},
                    {"rmPwd", true},
                    {"protocol", "vesk"}});
    auto account = makeAccount();
    EXPECT_EQ(account->userAccount(), "user@mail.example");
    EXPECT_EQ(account->userPassword(), "secret");
    EXPECT_TRUE(account->rememberUserPassword());
    EXPECT_TRUE(account->isUserInfo());
    EXPECT_EQ(account->protocol(), "vesk");

    // A stored text that does not decrypt stays what it is.
    writeUserPlist({{"name", "user"}, {"pwd", "not cipher text"}});
    auto second = makeAccount();
    EXPECT_EQ(second->userPassword(), "not cipher text");
    // Without "rmPwd" in the file the flag is off, although the password found there is still
    // used.
    EXPECT_FALSE(second->rememberUserPassword());
}

TEST_F(AccountConnectionTest, DamagedUserFileMeansNoCredentialsAndIsRewrittenWhole)
{
    QFile damaged(connectionFolder() + "/user.plist");
    // No account has made the folder yet, and opening a file for writing does not create its
    // parent folder.
    QDir().mkpath(connectionFolder());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The text starts like a binary property list, so looking at the header alone is not enough to
    // notice the damage.
    damaged.write("bplist00 this is not a property list");
    damaged.close();

    auto account = makeAccount();
    EXPECT_TRUE(account->userAccount().isNull());
    EXPECT_FALSE(account->isUserInfo());
    account->setRememberUserPassword(true);
    // The first setting saved replaces the damaged file with a valid one that has this key and
    // nothing left over from before.
    EXPECT_EQ(plistlibKeys(connectionFolder() + "/user.plist"), QStringList{"rmPwd"});
}

TEST_F(AccountConnectionTest, PasswordsAreStoredEncryptedOnlyWhenRemembered)
{
    auto account = makeAccount();
    RecordingDelegate listener;
    account->addDelegate(&listener);

    // Null and empty both mean no password, which is what the account starts with. Neither is a
    // change, so there is no event and no file.
    account->setUserPassword(QString());
    account->setUserPassword("");
    EXPECT_TRUE(listener.events.isEmpty());
    EXPECT_FALSE(QFile::exists(connectionFolder() + "/user.plist"));

    account->setUserPassword("secret");
    // The recorded text is the kind of event, the number of the property and, where there is one,
    // its value.
    EXPECT_EQ(listener.events, QStringList{"prop:1:secret"});
    // Listeners hear of the password at once, but the file gets it only after remembering is
    // switched on below.
    EXPECT_FALSE(readDictionary(connectionFolder() + "/user.plist").contains("pwd"));

    account->setRememberUserPassword(true);
    const QString stored = readDictionary(connectionFolder() + "/user.plist").value("pwd").toString();
    EXPECT_NE(stored, "secret");
    // The stored text has to be reversible, because the next start needs the password itself.
    EXPECT_EQ(CryptoHelper::encryptDecrypt(stored, QString(), false), "secret");
    account->setUserName("user");
    account->setUserDomain("mail.example");
    // Name and domain are added to the keys already stored without dropping them. The parentheses
    // keep the macro from splitting the list at its commas.
    EXPECT_EQ(plistlibKeys(connectionFolder() + "/user.plist"), (QStringList{"domain", "name", "pwd", "rmPwd"}));

    // Forgetting removes the stored password of the main and of a secondary connection.
    account->setRememberUserPassword(false);
    EXPECT_FALSE(readDictionary(connectionFolder() + "/user.plist").contains("pwd"));
    auto additional = makeAccount("2_0", false);
    additional->setUserPassword("other");
    additional->setRememberUserPassword(true);
    additional->setRememberUserPassword(false);
    EXPECT_FALSE(readDictionary(connectionFolder("2_0") + "/user.plist").contains("pwd"));
    EXPECT_FALSE(readDictionary(connectionFolder("2_0") + "/user.plist").value("rmPwd").toBool(true));

    // A cipher text an older run left beside "rmPwd" off goes too, and a
    // cancelled login forgets the password in memory.
    additional->setRememberUserPassword(true);
    // Switching remembering off removes the password, so the setters cannot produce this state. It
    // is written straight into the file.
    Platform::PlistDictionary stale = additional->storageMutableDictionaryForName("user.plist");
    stale.insert("rmPwd", false);
    additional->saveStorageDictionary(stale, "user.plist");
    // A second account object reads the changed file, while the first still has its own state in
    // memory.
    auto reloaded = makeAccount("2_0", false);
    ASSERT_FALSE(reloaded->rememberUserPassword());
    reloaded->forgetUserPassword();
    EXPECT_FALSE(readDictionary(connectionFolder("2_0") + "/user.plist").contains("pwd"));
    EXPECT_TRUE(reloaded->userPassword().isNull());
}

TEST_F(AccountConnectionTest, ChangingTheLoginFlushesReportsAndLoadsTheNewLoginsList)
{
    auto account = makeAccount();
    account->setUserName("user");
    account->setUserDomain("mail.example");
    // Clears the list first, so that the one set next is what the account holds for its first
    // login.
    account->setContactList(nullptr);
    const Zorq::AgentContactList first = makeList({makeContact("a@mail.example")});
    account->setContactList(&first);
    // Kept to show later that a new login refills this same object. Code holding the pointer then
    // stays valid across the change.
    const Zorq::AgentContactList* listObject = account->contactList();
    account->counters().write("a@mail.example", &ContactCounters::unreadChat, 3);

    // The other login has a stored list of its own.
    {
        auto other = makeAccount("9_0", false);
        other->setUserName("other");
        other->setUserDomain("mail.example");
        const Zorq::AgentContactList second = makeList({makeContact("b@mail.example"), makeContact("c@mail.example")});
        // Setting the list also stores it in the login's folder. The account above can therefore
        // load it after this block, when both objects here are gone.
        other->setContactList(&second);
    }

    RecordingDelegate listener;
    account->addDelegate(&listener);
    account->setUserName("user");  // the same name changes nothing
    EXPECT_TRUE(listener.events.isEmpty());
    // The counter of 3 is still only in memory. This makes sure that the file found after the
    // change was written by the change.
    EXPECT_FALSE(QFile::exists(app.dataRootPath() + "/user@mail.example/unread.bin"));

    account->setUserName("other");
    EXPECT_EQ(listener.events, (QStringList{"prop:0:other@mail.example", "prop:19", "prop:19"}));
    // Pending counters went to the old login's folder, the new list is the other login's.
    EXPECT_TRUE(QFile::exists(app.dataRootPath() + "/user@mail.example/unread.bin"));
    EXPECT_EQ(account->contactList(), listObject);
    // The old list had one contact and the stored one has two, so the count shows a replacement
    // and not a merge.
    EXPECT_EQ(account->contactList()->users().count(), 2);
    EXPECT_NE(account->contactList()->findContact("b@mail.example"), nullptr);
    // Counters belong to a login: the 3 unread of the old one must not show under the new one.
    EXPECT_EQ(account->counters().read("a@mail.example").unreadChat, 0);
    EXPECT_EQ(readDictionary(connectionFolder() + "/user.plist").value("name").toString(), "other");
    EXPECT_EQ(account->selfContact()->email(), "other@mail.example");
}

TEST_F(AccountConnectionTest, StatusListsAnswerByCodeUriAndNumber)
{
    auto account = makeAccount();
    const AccountConnection::StatusList& list = account->statusList();
    ASSERT_FALSE(list.isEmpty());
    ASSERT_FALSE(account->extStatusList().isEmpty());
    // Code 0 belongs to the last entry of the list, so reordering the list breaks this lookup.
    EXPECT_EQ(account->standartStatusForZorqCode(0), list.last());
    EXPECT_EQ(account->standartStatusForZorqCode(1)->zorqcode(), 1);
    EXPECT_EQ(account->standartStatusForZorqCode(12345), nullptr);
    EXPECT_EQ(account->standartStatusForCode(list.first()->code()), list.first());
    EXPECT_EQ(account->standartStatusForUri(QString()), nullptr);
    EXPECT_EQ(account->standartStatusForUri("status_online")->zorqcode(), 1);
    const auto extended = account->extStatusList().first();
    // The lookup by URI also searches the extended list, whereas the online status above comes
    // from the standard one.
    EXPECT_EQ(account->standartStatusForUri(extended->uri()), extended);

    // An unknown code falls back to the entry flagged 0x80000000, else none.
    const auto flagged = std::find_if(list.begin(), list.end(), [](const auto& s) { return s->flag() == 0x80000000u; });
    // The expected entry is worked out from the list itself, so the check holds whether or not the
    // list has a flagged entry.
    EXPECT_EQ(account->standartStatusForCode(0x7777), flagged == list.end() ? nullptr : *flagged);
}

TEST_F(AccountConnectionTest, AListenerLeavingDuringANotificationSkipsNobody)
{
    auto account = makeAccount();
    RecordingDelegate first, second, third;
    // The first listener removes itself while it is being notified. A loop running by index over
    // the live list would then step over the second one.
    first.onEvent = [&](const QString&) { account->removeDelegate(&first); };
    account->addDelegate(&first);
    account->addDelegate(&second);
    account->addDelegate(&first);  // once only
    account->addDelegate(&third);
    // Four calls give three listeners, as the repeated first one is not added again.
    EXPECT_EQ(account->delegates().size(), 3);

    account->setUnreadEmailCount(7);
    EXPECT_EQ(first.events, QStringList{"prop:5"});
    EXPECT_EQ(second.events, QStringList{"prop:5"});
    EXPECT_EQ(third.events, QStringList{"prop:5"});
    EXPECT_FALSE(account->hasDelegate(&first));
    account->setUnreadEmailCount(7);  // unchanged: nothing
    EXPECT_EQ(second.events.size(), 1);
}

TEST_F(AccountConnectionTest, AnUnknownProtocolTypeLeavesAnAccountThatNeverConnects)
{
    // The last argument is the protocol type, here one that no client is made for. The account
    // keeps the number, as the last check shows.
    auto account = makeAccount("3_1", false, 1);
    CommunicationManager* client = account->communicationManager();
    // There is still a client object, so callers can use it without a null check. Starting it
    // leaves it idle, inactive and at status code 0.
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->accountConnection(), account.get());
    client->startCommunication();
    EXPECT_EQ(client->connectionState(), ConnectionState::kStateIdle);
    EXPECT_FALSE(client->isActive());
    EXPECT_EQ(client->currentOnlineStatus()->zorqcode(), 0);
    client->stopCommunication(true);
    // Moves the clock on so that work left on a timer by the stop can run while the account still
    // exists.
    clock.advance(1);
    EXPECT_EQ(account->selfCommunicationType(), 1);
}

TEST_F(AccountConnectionTest, AFailedProfileRequestStampsTheProfileAsFetched)
{
    auto account = makeAccount();
    account->setUserName("user");
    const Zorq::AgentContactList list = makeList({makeContact("a@mail.example")});
    account->setContactList(&list);
    RecordingDelegate listener;
    account->addDelegate(&listener);

    account->notifyDelegatesOnPropertyError(kAccountPropContactInfos, QString("a@mail.example"), "failed");
    EXPECT_EQ(listener.events, QStringList{"error:24:a@mail.example"});
    // The contact came without a profile request that succeeded, yet the failure leaves a profile
    // behind. The test clock stands still, so its time can be compared exactly.
    const Zorq::AgentContactInfo* profile = account->contactList()->findContact("a@mail.example")->contactInfo();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->updateTime(), clock.now());
    // Unknown contacts and other numbers change nothing.
    account->notifyDelegatesOnPropertyError(kAccountPropContactInfos, QString("nobody@mail.example"), "failed");
    // Neither call has an expectation after it: a contact missing from the list and a property of
    // another number must simply pass through.
    account->notifyDelegatesOnPropertyError(kAccountPropContact, QString("a@mail.example"), "failed");
}

TEST_F(AccountConnectionTest, StoredSettingsOfTheConnectionFolder)
{
    auto account = makeAccount();
    const Platform::Date first = account->lastAvatarsCheckTime();
    EXPECT_EQ(first, clock.now());
    clock.advance(100);
    // The first read stores the current time and later reads return it. After 100 on the clock the
    // answer is still the first one.
    EXPECT_EQ(account->lastAvatarsCheckTime(), first);
    EXPECT_EQ(plistlibKeys(connectionFolder() + "/other.plist"), QStringList{"avatars"});

    EXPECT_FALSE(account->lastContactSearchParams());
    account->setLastContactSearchParams(Platform::PlistDictionary{{"0", "name"}});
    EXPECT_EQ(account->lastContactSearchParams()->value("0").toString(), "name");
    account->setLastContactSearchParams(std::nullopt);
    // Before the first set there is no value at all, but clearing leaves an empty dictionary.
    // Callers have to allow for both.
    EXPECT_TRUE(account->lastContactSearchParams()->isEmpty());

    // Called for its side effect: asking for the own contact writes contact.plist with the keys
    // below.
    account->selfContact();
    EXPECT_EQ(plistlibKeys(connectionFolder() + "/contact.plist"),
              (QStringList{"f", "i", "onlineStatus", "specStatusUri", "statusTitle", "statusZorqCode"}));
}

TEST_F(AccountConnectionTest, TheMainConnectionTakesOverAWatchListFromTheUserDefaults)
{
    app.defaults().setObject(Platform::PlistDictionary{{"1f", "a@mail.example"}}, "ZorqWatchedMsgIdsPrefKey");
    // The additional connection is made first, while the defaults still hold the list. Were it to
    // take the list over, the next check would show it.
    auto additional = makeAccount("2_0", false);
    EXPECT_TRUE(additional->getWatchedMessageIdsAndContacts().isEmpty());

    auto main = makeAccount();
    EXPECT_EQ(main->getWatchedMessageIdsAndContacts().value("1f").toString(), "a@mail.example");
    EXPECT_TRUE(QFile::exists(connectionFolder() + "/recent.plist"));
    // The list is copied into recent.plist and the entry in the defaults stays, so a later step
    // must not take its presence to mean that nothing was taken over.
    EXPECT_FALSE(app.defaults().objectForKey("ZorqWatchedMsgIdsPrefKey").isNull());
}

TEST(AccountStorage, SetValueToDictionaryReportsRealChangesOnly)
{
    // Starts with k = 1: setting 1 again is no change and setting 2 is one. A null value removes
    // the key, which counts once and not a second time. An empty key is refused, so the dictionary
    // ends up empty.
    Platform::PlistDictionary d{{"k", 1}};
    EXPECT_FALSE(AccountConnection::setValueToDictionary(d, "k", 1));
    EXPECT_TRUE(AccountConnection::setValueToDictionary(d, "k", 2));
    EXPECT_TRUE(AccountConnection::setValueToDictionary(d, "k", Platform::PlistValue()));
    EXPECT_FALSE(AccountConnection::setValueToDictionary(d, "k", Platform::PlistValue()));
    EXPECT_FALSE(AccountConnection::setValueToDictionary(d, QString(), 1));
    EXPECT_TRUE(d.isEmpty());
}

}  // namespace
