// The people search on a tab of the second service: the form reaches that
// service's test peer as its details search, and the peer's answer opens the
// results window.
#include "ApplicationManagerTestSupport.h"
#include "OscarClient/OscarServer.h"
#include "support/TestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/ContactsSearchResultsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactOptionsViewController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactParamsWindowController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs a people search from the second of two account tabs and checks both ends of it: the packets
// the test peer logged and the results window that opens. The constructor starts the peer, points
// the client's default settings at its ports, writes two account folders and only then initializes
// the manager. The test waits until the second account is connected and its first two requests are
// logged before it opens the window, so the search can be told from them by its position.
class SearchOscarTabTest : public apptest::ManagerFixture {
protected:
    SearchOscarTabTest()
    {
        const QString list = zztest::sourceDir() + QStringLiteral("/tests/OscarClient/Driver/two_part_list.json");
        // The account's login is its number in the service's pseudo-domain.
        started = server.start({QStringLiteral("--screen-name"), QStringLiteral("123456789@uin.pexa"), QStringLiteral("--password"),
                                QStringLiteral("pw"), QStringLiteral("--bos"),
                                QStringLiteral("setup,list:") + list +
                                    QStringLiteral(",wait:0x1502:3,search:430:424242:Nick")});
        // The peer must be started first, because its login and web ports are read from it here.
        OscarClientSettings settings;
        settings.connection.loginHost = QStringLiteral("127.0.0.1");
        settings.connection.loginPort = server.loginPort();
        settings.connection.webLoginApi = settings.connection.signOnApi =
            QStringLiteral("http://127.0.0.1:%1/").arg(server.httpPort());
        settings.connection.webRequestTimeout = 5.0;
        settings.timings = {2.0, 0.3};
        settings.clientKey = QStringLiteral("key0123456789abc");
        settings.backoff = {0.3, 2.0, 2.0, 0.0};
        // Defaults and client type are in place before initializeMembers(), which brings up the
        // accounts from the folders made below.
        OscarCommunicationManager::setDefaultSettings(settings);
        OscarCommunicationManager::registerClientType();
        // The main account records; the second one speaks to the peer.
        makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_0"), QStringLiteral("user1_0@zorq.test"));
        // This login has to equal the screen name the peer was started with.
        makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_1"), QStringLiteral("123456789@uin.pexa"));
        manager().initializeMembers();
        main = manager().findAccountConnectionById(QStringLiteral("1_0"));
        oscar = manager().findAccountConnectionById(QStringLiteral("1_1"));
        network.report(true);
        // Reporting the network may already have started the account, so it is started by hand
        // only when still idle. The null check leaves a missing account to the test's own
        // assertion.
        if (oscar && oscar->communicationManager()->connectionState() == CommunicationManager::kStateIdle)
            oscar->communicationManager()->startCommunication();
    }
    // The default settings are static and outlive the fixture, so they are reset for the tests
    // that follow.
    ~SearchOscarTabTest() override { OscarCommunicationManager::setDefaultSettings({}); }

    std::vector<QJsonObject> metaRequests() const
    {
        // Built anew from the peer's log on each call, in logged order, so a waiting loop sees the
        // list grow.
        std::vector<QJsonObject> out;
        for (const QJsonObject& e : server.events(QStringLiteral("packet"), QStringLiteral("bos"))) {
            if (e[QLatin1String("snac")].toInt() == 0x1502)
                out.push_back(e[QLatin1String("fields")].toObject());
        }
        return out;
    }

    oscartest::OscarServer server;
    // A fatal assertion cannot be used in a constructor, so the outcome is kept for the test to
    // assert.
    bool started = false;
    AccountConnection* main = nullptr;
    AccountConnection* oscar = nullptr;
};

TEST_F(SearchOscarTabTest, TheFormReachesThePeerAsItsSearch)
{
    ASSERT_TRUE(started);
    ASSERT_TRUE(main && oscar);
    ASSERT_TRUE(zztest::waitFor([&] { return oscar->communicationManager()->isConnected(); }, 15000))
        << int(oscar->communicationManager()->connectionState()) << " " << server.failures().join(u'|').toStdString() << " "
        << server.count(QStringLiteral("connect")) << " " << server.count(QStringLiteral("packet"));
    // Two such requests come before the search. Waiting for them makes the search the third, at
    // index 2, and matches the count of 3 in the peer's script.
    ASSERT_TRUE(zztest::waitFor([&] { return metaRequests().size() == 2; }, 15000));

    // The application answers nothing here but with its manager.
    struct ManagerOnly final : Desktop::ContactWindowsServices {
        // Declared before the window that uses it, and so destroyed after it.
        explicit ManagerOnly(ApplicationManager& manager) : manager(manager) {}
        ApplicationManager* application() const override { return &manager; }
        ApplicationManager& manager;
    } services(manager());
    SearchContactParamsWindowController window(services);
    // The order of this list is the order of the tabs, which puts the second account at index 1.
    window.setAccountConnections({main, oscar});
    window.showWindow();
    EXPECT_FALSE(window.contactTabView()->tabBar()->isHidden());
    EXPECT_EQ(window.contactTabView()->tabText(1), oscar->userAccount());
    window.contactTabView()->setCurrentIndex(1);
    SearchContactOptionsViewController& tab = *window.optionsController(1);
    tab.findTypeFormRadioButton()->click();
    FindByFormInputController& form = *tab.formInputController();
    form.aliasTextField()->setText(QStringLiteral("Nick"));
    form.selectedSexAction(2);
    form.onlineCheckButton()->click();
    window.findButton()->click();

    ASSERT_TRUE(zztest::waitFor([&] { return metaRequests().size() == 3; }, 10000));
    const QJsonObject search = metaRequests()[2];
    EXPECT_EQ(search[QLatin1String("subtype")].toInt(), 1375) << "the details search";
    EXPECT_FALSE(search[QLatin1String("tags")].toArray().isEmpty());
    ASSERT_TRUE(zztest::waitFor([&] { return window.resultsWindowController() != nullptr; }, 10000));
    ContactsSearchResultsWindowController& results = *window.resultsWindowController();
    ASSERT_EQ(results.model()->rowCount(), 1);
    // The number comes from the peer's script and appears without a domain.
    EXPECT_EQ(results.objectValue(ContactsSearchResultsWindowController::kEmail, 0).toString(), QStringLiteral("424242"));
    EXPECT_EQ(results.connection(), oscar);
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
}

}  // namespace
