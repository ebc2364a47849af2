// The application with a second-service account beside the main one, its
// client signed in to tests/servers/oscar_server.py: a status chosen at the
// top of the pane header's status menu reaches that account's server too, a
// custom status of its own submenu goes with its URI, and the status strip's
// button of that account changes it alone.
#include "DelegateTestSupport.h"
#include "OscarServer.h"

#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/Statuses/OnlineStatusToolbarViewController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"
#include "Platform/Plist.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTest>

namespace {

using wintest::DelegateFixture;
using wintest::Layout;

// The test moves the main account's client by hand and reads the calls it recorded, while the
// second account runs the real Oscar client against a server process, so its side is judged by the
// packets that arrive there.
class SecondServiceStatusTest : public DelegateFixture {
protected:
    // The default settings are static and would outlive this test with the port of a server that
    // is gone. The destructor also clears them when an ASSERT has left the test body early.
    ~SecondServiceStatusTest() override { OscarCommunicationManager::setDefaultSettings({}); }

    // The second profile of the main account: a numeric login of the second service.
    void makeSecondServiceFolder()
    {
        // The folder name is the connection id that the test later looks up: profile number 2,
        // then the type 1.
        const QString folder = accountsRoot() + QStringLiteral("/acc/2_1");
        QDir().mkpath(folder);
        Platform::PlistDictionary user;
        user.insert(QStringLiteral("name"), Platform::PlistValue(QStringLiteral("123456789")));
        user.insert(QStringLiteral("domain"), Platform::PlistValue(QString()));
        // The file holds the password as encryptPassword returns it, not as plain text, and rmPwd
        // marks it as remembered.
        user.insert(QStringLiteral("pwd"), Platform::PlistValue(AccountConnection::encryptPassword(QStringLiteral("secret"))));
        user.insert(QStringLiteral("rmPwd"), Platform::PlistValue(true));
        user.insert(QStringLiteral("protocol"), Platform::PlistValue(QStringLiteral("oscar")));
        ASSERT_TRUE(Platform::Plist::writeFile(folder + QStringLiteral("/user.plist"), Platform::PlistValue(user)));
    }

    oscartest::OscarServer server;
};

TEST_F(SecondServiceStatusTest, StatusAtTheTopOfTheHeadersMenuIsSentToTheSecondService)
{
    // The screen name has to equal the "name" that makeSecondServiceFolder writes, as the account
    // signs in under it.
    ASSERT_TRUE(server.start({QStringLiteral("--screen-name"), QStringLiteral("123456789")}));
    OscarClientSettings settings;
    settings.connection.loginHost = QStringLiteral("127.0.0.1");
    settings.connection.loginPort = server.loginPort();
    settings.timings = {2.0, 0.3};
    // The settings, the client type and the account folder all have to be in place before
    // launched(), which brings up the application with its accounts.
    OscarCommunicationManager::setDefaultSettings(settings);
    OscarCommunicationManager::registerClientType();
    makeSecondServiceFolder();

    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    network.report(true);
    mainClientOf(d).reach(ConnectionState::kStateOnline);
    AccountConnection* second = nullptr;
    for (AccountConnection* account : d.manager().accountConnections()) {
        if (account->accountConnectionId() == QLatin1String("2_1"))
            second = account;
    }
    ASSERT_NE(second, nullptr);
    // The launch or the network report may already have started this client, so it is started by
    // hand only when it is still idle.
    if (second->communicationManager()->connectionState() == ConnectionState::kStateIdle)
        second->communicationManager()->startCommunication();
    // Exactly one setup is expected: a client that dropped and signed in again would be counted
    // twice.
    ASSERT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("setup_done")) == 1; }, 15000));
    // Collects the TLV lists of the 0x011E packets on the "bos" connection, oldest first. Compact
    // JSON lets a whole list be compared as bytes.
    const auto statusPackets = [&] {
        std::vector<QByteArray> out;
        for (const QJsonObject& p : server.events(QStringLiteral("packet"), QStringLiteral("bos"))) {
            if (p[QLatin1String("snac")].toInt() == 0x011E)
                out.push_back(QJsonDocument(p[QLatin1String("fields")][QLatin1String("tlvs")].toArray())
                                  .toJson(QJsonDocument::Compact));
        }
        return out;
    };
    // Signing in sends a status packet by itself. It is waited for here so that the second packet
    // below can only come from the menu.
    ASSERT_TRUE(zztest::waitFor([&] { return statusPackets().size() == 1; }, 5000));

    OnlineStatusButtonManager& header =
        *d.mainWindow().contactListViewController()->headerViewController()->mainCellController()->onlineStatusButtonManager();
    header.update();
    QAction* away = nullptr;
    for (QAction* item : header.menu()->actions()) {
        // Entries with a submenu belong to single accounts, so they are passed over: the entry
        // wanted is the one at the top level whose data is status code 2.
        if (!item->menu() && item->data().isValid() && item->data().toInt() == 2)
            away = item;
    }
    ASSERT_NE(away, nullptr);
    away->trigger();

    const auto awayHere = second->standartStatusForZorqCode(2);
    ASSERT_TRUE(awayHere);
    // The code is written as eight lower-case hex digits, so a code of 1 would give
    // [[6,"00000001"]]. Comparing for equality also rules out further TLVs in the packet.
    const QByteArray expected = QStringLiteral(R"([[6,"%1"]])").arg(uint(awayHere->code()), 8, 16, QLatin1Char('0')).toLatin1();
    ASSERT_TRUE(zztest::waitFor([&] { return statusPackets().size() == 2; }, 5000));
    EXPECT_EQ(statusPackets().back(), expected);
    EXPECT_TRUE(mainClientOf(d).calls.filter(QStringLiteral("status:2:")).size() == 1) << "the main account too";

    // A custom status in the account's own submenu goes as the status item with its URI.
    second->ownContact().setCustomOnlineStatuses({CustomOnlineStatusItemInfo(
        QVariantMap{{"on", true}, {"uri", "0pexamood64"}, {"title", "On my way"}})});
    // The menu is updated again because the custom status was set after the first update.
    header.update();
    QAction* custom = nullptr;
    for (QAction* item : header.menu()->actions()) {
        if (!item->menu() || header.representedAccount(item) != second)
            continue;
        for (QAction* entry : item->menu()->actions()) {
            // Only an entry for a custom status has a URI, which tells it from the standard
            // statuses in the same submenu.
            if (!header.representedCustomUri(entry).isEmpty())
                custom = entry;
        }
    }
    ASSERT_NE(custom, nullptr);
    custom->trigger();
    ASSERT_TRUE(zztest::waitFor([&] { return statusPackets().size() == 3; }, 5000));
    const QByteArray item = statusPackets().back();
    // The server reports the bytes of a TLV in hex, so the URI and the title are searched for in
    // that form: "On my way" is 4f6e206d7920776179.
    EXPECT_TRUE(item.startsWith("[[29,")) << item.constData();
    EXPECT_TRUE(item.contains(QByteArray("0pexamood64").toHex())) << item.constData();
    EXPECT_TRUE(item.contains(QByteArray("On my way").toHex())) << item.constData();

    // The status strip's button of that account serves it alone.
    ASSERT_NE(d.mainWindow().statusStrip(), nullptr);
    OnlineStatusButtonManager* own = d.mainWindow().statusStrip()->findButtonManagerForAccountConnection(second);
    ASSERT_NE(own, nullptr);
    own->update();
    QAction* busy = nullptr;
    for (QAction* entry : own->menu()->actions()) {
        if (!entry->menu() && entry->data().isValid() && entry->data().toInt() == 3)
            busy = entry;
    }
    ASSERT_NE(busy, nullptr);
    // The earlier choice left a "status:2:" entry in the main client's record, which would spoil
    // the check below that it gets no status.
    mainClientOf(d).calls.clear();
    busy->trigger();
    ASSERT_TRUE(zztest::waitFor([&] { return statusPackets().size() == 4; }, 5000));
    const auto busyHere = second->standartStatusForZorqCode(3);
    ASSERT_TRUE(busyHere);
    EXPECT_TRUE(statusPackets().back().contains(QStringLiteral("%1").arg(uint(busyHere->code()), 8, 16, QLatin1Char('0')).toLatin1()))
        << statusPackets().back().constData();
    // Checked only after the fourth packet has arrived, when the click has surely been handled.
    EXPECT_TRUE(mainClientOf(d).calls.filter(QStringLiteral("status:")).isEmpty()) << mainClientOf(d).calls.join(u'|').toStdString();
    EXPECT_EQ(server.failures(), QStringList());
    // Stopped after the server's failures were read, so the closing connection cannot add to them,
    // and while the server is still running.
    second->communicationManager()->stopCommunication(false);
}

}  // namespace
