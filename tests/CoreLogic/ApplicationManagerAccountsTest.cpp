// The application manager's accounts on disk: the first launch, which stored
// account becomes main, which folders are connections, switching away from an
// account that never logged in, and removing a connection.
#include "ApplicationManagerTestSupport.h"

#include "CoreLogic/DataModel/CompositeContactList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using namespace apptest;

// Checks what the manager leaves on disk and in the preferences against what it has loaded.
// Folders and preferences are laid out first, then initializeMembers() reads them; restart()
// stands for another launch over the same storage.
class ApplicationManagerAccountsTest : public ManagerFixture {
protected:
    // Writes each loaded connection as "<id>:type<n>", with ":main" after the main one, in the
    // manager's own order, so one comparison covers the set, the protocols and the main choice.
    QStringList loadedIds()
    {
        QStringList ids;
        for (AccountConnection* a : manager().accountConnections())
            ids << QStringLiteral("%1:type%2%3").arg(a->accountConnectionId()).arg(a->selfCommunicationType())
                        .arg(a->isMainConnection() ? QStringLiteral(":main") : QString());
        return ids;
    }
};

TEST_F(ApplicationManagerAccountsTest, FirstLaunchMakesOneAccountAndTheInstallationIdOnce)
{
    RecordingManager& m = manager();
    m.initializeMembers();
    EXPECT_EQ(m.hooks, QStringList{QStringLiteral("firstLaunch")});
    const QString accountId = dataHolder().mainAccountId();
    // The account id is an upper-case UUID with hyphens and also names the account's folder. The
    // installation id below is 32 hex digits without hyphens.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(accountId).hasMatch()) << accountId.toStdString();
    EXPECT_EQ(loadedIds(), QStringList{QStringLiteral("1_0:type0:main")});
    const QString folder = accountsRoot() + u'/' + accountId;
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("accountDataPath")), folder);
    const QString uuid = defaults().stringForKey(QStringLiteral("UUID"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(uuid).hasMatch()) << uuid.toStdString();
    // Cast to the interface first, so that both sides are addresses of the same base and not of
    // the whole object.
    EXPECT_EQ(&SharedApplicationManager(), static_cast<ApplicationManagerInterface*>(&m));

    // The next launch finds the account and keeps the installation id.
    restart();
    // The manager is asked for again rather than reached through m, which belongs to the launch
    // before.
    manager().initializeMembers();
    EXPECT_TRUE(manager().hooks.isEmpty());
    EXPECT_EQ(dataHolder().mainAccountId(), accountId);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("UUID")), uuid);
}

TEST_F(ApplicationManagerAccountsTest, ConnectionFoldersNameTheirProtocolAndTheFirstIsMain)
{
    // Only the first three are connections. "2_" has nothing after the underscore, "_3" nothing
    // before it, "notes" no underscore, and "%2Ehidden" is passed over too.
    for (const char* name : {"1_0", "2_1", "2_7", "2_", "_3", "notes", "%2Ehidden"})
        makeConnectionFolder(QStringLiteral("acc"), QString::fromLatin1(name));
    manager().initializeMembers();
    EXPECT_EQ(loadedIds(), (QStringList{QStringLiteral("1_0:type0:main"), QStringLiteral("2_1:type1"),
                                        QStringLiteral("2_7:type0")}));
    EXPECT_EQ(manager().composite().count(), 3);

    // The type is the number after the underscore when it is a known one, else 0. "5_01" reads as
    // 1, while "5_1x" is no number as a whole and "2_7" names no known type, so both give 0.
    const struct {
        const char* id;
        int type;
    } types[] = {{"1_0", 0}, {"2_1", 1}, {"2_7", 0}, {"3_", 0}, {"4", 0}, {"5_1x", 0}, {"5_01", 1}};
    for (const auto& t : types)
        EXPECT_EQ(ApplicationManager::communicationTypeForConnectionId(QString::fromLatin1(t.id)), t.type) << t.id;
}

TEST_F(ApplicationManagerAccountsTest, MainAccountFollowsTheStoredIdElseTheAccountsOrder)
{
    for (const char* id : {"aaa", "bbb", "ccc", "ddd"})
        makeConnectionFolder(QString::fromLatin1(id), QStringLiteral("1_0"));
    // "ccc" is placed first, "bbb" after it; accounts without a number keep directory order.
    Platform::PlistDictionary order;
    // Inserted against the wanted order on purpose: the numbers decide, 1 before 5, not the place
    // in the dictionary.
    order.insert(QStringLiteral("bbb"), Platform::PlistValue(int64_t(5)));
    order.insert(QStringLiteral("ccc"), Platform::PlistValue(int64_t(1)));
    defaults().setObject(Platform::PlistValue(order), QStringLiteral("ZorqAccountsOrderPrefKey"));
    const QStringList expected{QStringLiteral("ccc"), QStringLiteral("bbb"), QStringLiteral("aaa"),
                               QStringLiteral("ddd")};
    EXPECT_EQ(manager().storedAccountIds(), expected);

    // A stored id that still has a folder wins even when it is last in the order, as "ddd" is. A
    // null main means the choice falls to the first stored account.
    const struct {
        const char* stored;
        const char* main;
    } cases[] = {{"ddd", "ddd"}, {"gone", nullptr}, {"", nullptr}};
    for (const auto& c : cases) {
        // The main account is chosen in initializeMembers(), so each case needs a new manager,
        // with the preference written before that call.
        restart();
        defaults().setObject(Platform::PlistValue(QString::fromLatin1(c.stored)), QStringLiteral("ZorqMainAccountIdPrefKey"));
        manager().initializeMembers();
        const QString wanted = c.main ? QString::fromLatin1(c.main) : manager().storedAccountIds().first();
        EXPECT_EQ(dataHolder().mainAccountId(), wanted) << c.stored;
        EXPECT_EQ(manager().mainAccountConnection()->accountId(), wanted) << c.stored;
    }
}

TEST_F(ApplicationManagerAccountsTest, SwitchingAwayFromAnUnusedAccountKeepsItsOtherConnections)
{
    // The main connection never logged in; the second one holds credentials.
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_0"));
    // The last argument gives the connection a user. The "1_0" above has none, which is what marks
    // it as never logged in.
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("2_1"), QStringLiteral("123456@uin.pexa"));
    makeConnectionFolder(QStringLiteral("next"), QStringLiteral("1_0"), QStringLiteral("anna@zorq.test"));
    defaults().setObject(Platform::PlistValue(QStringLiteral("acc")), QStringLiteral("ZorqMainAccountIdPrefKey"));
    RecordingManager& m = manager();
    m.initializeMembers();
    ASSERT_EQ(m.mainAccountConnection()->accountId(), QStringLiteral("acc"));

    // Returns the main connection of the account switched to, so the user can be checked on it
    // directly.
    AccountConnection* main = m.switchToMainAccount(QStringLiteral("next"));
    EXPECT_EQ(main->userAccount(), QStringLiteral("anna@zorq.test"));
    EXPECT_EQ(dataHolder().mainAccountId(), QStringLiteral("next"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("accountDataPath")), accountsRoot() + QStringLiteral("/next"));
    // The merged list holds the new account's only connection; the "2_1" left behind is no longer
    // part of it.
    EXPECT_EQ(m.composite().count(), 1);
    // Deletion goes by connection, not by account: the unused "1_0" is removed, while "2_1" with
    // its credentials keeps the account folder alive.
    EXPECT_FALSE(QFileInfo::exists(accountsRoot() + QStringLiteral("/acc/1_0")));
    EXPECT_TRUE(QFileInfo::exists(accountsRoot() + QStringLiteral("/acc/2_1/user.plist")));

    // A fully unused account goes altogether.
    m.createNewMainAccount();
    // Read before the switch, after which mainAccountConnection() belongs to "next".
    const QString unused = m.mainAccountConnection()->accountId();
    m.switchToMainAccount(QStringLiteral("next"));
    EXPECT_FALSE(QFileInfo::exists(accountsRoot() + u'/' + unused));
}

// Listens to the preferences store and, when asked, to one account.
class MergedListListener final : public AgentAccountConnectionDelegate {
public:
    // Keeps just the property index, which is enough to count the notices and tell which property
    // they were about.
    void onPropertyChanged(void*, int32_t index, const void*) override { properties << index; }
    QList<int32_t> properties;
};

TEST_F(ApplicationManagerAccountsTest, RemovingAConnectionTellsOnlyListenersOfOtherAccounts)
{
    RecordingManager& m = startedManager({QStringLiteral("1_0"), QStringLiteral("2_1")});
    AccountConnection* removed = m.findAccountConnectionById(QStringLiteral("2_1"));
    MergedListListener viewOfAll;
    MergedListListener viewOfRemoved;
    dataHolder().addDelegate(&viewOfAll);
    dataHolder().addDelegate(&viewOfRemoved);
    // The only difference between the two listeners: this one also listens to the connection about
    // to be removed, and so must not be told about the merged list.
    removed->addDelegate(&viewOfRemoved);

    m.deleteAccountConnection(QStringLiteral("2_1"));
    m.deleteAccountConnection(QStringLiteral("9_0"));  // not loaded: nothing
    // One entry for two calls, so deleting an id that is not loaded sends no notice.
    EXPECT_EQ(viewOfAll.properties, QList<int32_t>{AgentDataHolder::kPropMergedContactList});
    EXPECT_TRUE(viewOfRemoved.properties.isEmpty());
    EXPECT_EQ(m.findAccountConnectionById(QStringLiteral("2_1")), nullptr);
    EXPECT_EQ(m.composite().count(), 1);
    EXPECT_FALSE(QFileInfo::exists(accountsRoot() + QStringLiteral("/acc/2_1")));
    EXPECT_TRUE(QFileInfo::exists(accountsRoot() + QStringLiteral("/acc/1_0/user.plist")));
    // The object outlives deleteAccountConnection() until the clock moves; the removed pointer
    // must not be used after this step.
    clock.advance(0.01);  // the removed connection goes once the event is over
    // Both listeners are locals and the data holder outlives them, so they are taken off before
    // they go out of scope.
    dataHolder().removeDelegate(&viewOfAll);
    dataHolder().removeDelegate(&viewOfRemoved);
}

}  // namespace
