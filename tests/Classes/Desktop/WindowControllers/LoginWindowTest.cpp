// The login window: typed with key clicks on the offscreen platform, against
// the own-protocol test server for the sign-ins (domain completion, the
// listed spelling of a domain, closing on connecting, the list after login,
// a refused login and a status choice that reaches the server), and over
// recording clients for switching to a stored account and for cancelling.
#include "DelegateTestSupport.h"
#include "QebTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListItemModel.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/LoginWindowController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "CoreLogic/DataModel/LoginFunctions.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using wintest::DelegateFixture;
using wintest::Layout;

using wintest::kWaitMs;

LoginWindowController* loginWindow(KelvorMacOSAppDelegate& d, AccountConnection* account)
{
    return dynamic_cast<LoginWindowController*>(d.windows().findWindowControllerForAccount(
        account->accountConnectionId(), QString::fromLatin1(AccountWindows::kLoginWindow)));
}

QMessageBox* errorSheet()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("ErrorSheet") && widget->isVisible())
            return static_cast<QMessageBox*>(widget);
    }
    return nullptr;
}

// Whether the domain completion is still to run after the last key: the
// controller's single-shot timer of the completion's delay is counting.
bool completionPending(const LoginWindowController& login)
{
    for (const QTimer* timer : login.findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (timer->isSingleShot() && timer->isActive() &&
            timer->interval() == int(LoginWindowController::kEmailCompletionDelay * 1000))
            return true;
    }
    return false;
}

// The completion has run, or found nothing to do, after the keys typed last.
void waitForCompletion(const LoginWindowController& login)
{
    EXPECT_TRUE(zztest::waitFor([&] { return !completionPending(login); }, kWaitMs));
}

// Keys reach the login field one by one, as typed, with the login window the
// key window: a window activated later would take the focus, and the field's
// editing then ends and stops the completion.
void type(LoginWindowController& login, const QString& text)
{
    QLineEdit* field = login.emailField()->lineEdit();
    QWidget* window = field->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    field->setFocus();
    QTest::keyClicks(field, text);
    EXPECT_TRUE(completionPending(login)) << "the typing starts the completion";
    waitForCompletion(login);
}

class LoginWindowTest : public DelegateFixture {
protected:
    ~LoginWindowTest() override { QebCommunicationManager::setDefaultSettings({}); }

    // The real own-protocol client against the server for user@zorq.zu / secret.
    bool startServer(const QString& session)
    {
        QebCommunicationManager::registerClientType();
        if (!server.start({"--login", "user@zorq.zu", "--password", "secret", "--session", session}))
            return false;
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
        return true;
    }

    // Launched without a login: the login window is open for the main account.
    LoginWindowController& openLogin()
    {
        KelvorMacOSAppDelegate& d = launched(Layout{}, false);
        network.report(true);
        LoginWindowController* login = loginWindow(d, d.manager().mainAccountConnection());
        EXPECT_NE(login, nullptr);
        return *login;
    }

    void signIn(LoginWindowController& login, const QString& typed, const QString& password)
    {
        type(login, typed);
        QTest::keyClicks(login.passwordField(), password);
        QTest::mouseClick(login.doneButton(), Qt::LeftButton);
    }

    imctest::VeskServer server;
};

TEST_F(LoginWindowTest, DomainCompletesToTheFirstListedDomainAndNotAfterADeletion)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, false);
    LoginWindowController& login = *loginWindow(d, d.manager().mainAccountConnection());
    const QStringList domains = LoginDomains();
    ASSERT_FALSE(domains.isEmpty());
    const QString domain = domains.first();
    QString expected;
    for (const QString& listed : domains) {
        if (listed.startsWith(domain.left(1), Qt::CaseInsensitive)) {
            expected = listed;
            break;
        }
    }
    QLineEdit* field = login.emailField()->lineEdit();
    type(login, "name@" + domain.left(1));
    EXPECT_EQ(field->text(), "name@" + expected);
    EXPECT_EQ(field->selectedText(), expected.mid(1));

    // Deleting removes the completed part and completes nothing again.
    QTest::keyClick(field, Qt::Key_Backspace);
    waitForCompletion(login);
    EXPECT_EQ(field->text(), "name@" + domain.left(1));
    QTest::keyClick(field, Qt::Key_Backspace);
    waitForCompletion(login);
    EXPECT_EQ(field->text(), QStringLiteral("name@"));

    // A complete domain, or the cursor not at the end, completes nothing.
    field->clear();
    type(login, "name@" + expected);
    EXPECT_FALSE(field->hasSelectedText());
    field->setText(QStringLiteral("nam@"));
    field->setCursorPosition(2);
    QTest::keyClicks(field, QStringLiteral("e") + domain.left(1));
    waitForCompletion(login);
    EXPECT_FALSE(field->hasSelectedText());
}

TEST_F(LoginWindowTest, SignInClosesAtConnectingShowsTheListAndStoresTheListedSpelling)
{
    ASSERT_TRUE(startServer("ack,clist:login"));
    LoginWindowController& opened = openLogin();
    QPointer<LoginWindowController> login = &opened;
    KelvorMacOSAppDelegate& d = delegate();
    IndependentContactListViewController& pane = *d.mainWindow().contactListViewController();
    // Another spelling of a listed domain, completion refused by selecting nothing.
    signIn(*login, QStringLiteral("user@ZoRq.Zu"), QStringLiteral("secret"));
    ASSERT_TRUE(zztest::waitFor([&] { return !login; }, kWaitMs)) << "closed at state 2";
    ASSERT_TRUE(zztest::waitFor([&] { return pane.isContactListShown() && !pane.isExchanging(); }, kWaitMs));
    EXPECT_EQ(pane.nonAuthViewController(), nullptr);

    // The server lists a group without a name: it keeps its place and its contact (Anna) shows in it.
    auto* list = pane.contactListView()->findChild<ContactListViewController*>();
    ASSERT_NE(list, nullptr);
    const ContactOutlineItemModel& model = *list->model();
    QModelIndex anna;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model.rowCount(parent) && !anna.isValid(); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            const ContactListViewDataItem* item = model.itemForIndex(index);
            if (item && item->objectType() == kContactListViewDataItemContact &&
                item->objectAsContact()->getId() == QLatin1String("anna@zorq.test"))
                anna = index;
            else
                walk(index);
        }
    };
    walk({});
    ASSERT_TRUE(anna.isValid());
    const ContactListViewDataItem* group = model.itemForIndex(anna.parent());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->objectType(), kContactListViewDataItemGroup);
    EXPECT_TRUE(group->objectAsContactGroup()->name().isEmpty());

    AccountConnection* main = d.manager().mainAccountConnection();
    EXPECT_EQ(main->userDomain(), QStringLiteral("zorq.zu"));
    // "Remember" was not ticked: no password on disk.
    const QStringList stored = accounttest::plistlibKeys(main->storageFileName(QStringLiteral("user.plist")));
    EXPECT_TRUE(stored.contains("domain"));
    EXPECT_FALSE(stored.contains("pwd"));

    // A status chosen in the header's menu reaches the server.
    OnlineStatusButtonManager& manager =
        *pane.headerViewController()->mainCellController()->onlineStatusButtonManager();
    const int before = int(server.packets(0x1022).size());
    for (QAction* action : manager.menu()->actions()) {
        if (!action->menu() && action->data().toInt() == 2)
            action->trigger();
    }
    ASSERT_TRUE(zztest::waitFor([&] { return int(server.packets(0x1022).size()) > before; }, kWaitMs));
    EXPECT_EQ(server.packets(0x1022).back().value("fields").toObject().value("status").toInt(), 2);
}

// A login whose domain the list lacks is still the own protocol's: the first
// sign-in goes online. Return in the password field signs in once and never
// reaches Cancel, which would stop the connection it just started.
TEST_F(LoginWindowTest, FirstSignInWithReturnAndAnUnlistedDomainEndsOnline)
{
    QebCommunicationManager::registerClientType();
    ASSERT_TRUE(server.start({"--login", "user@zorq.test", "--password", "secret", "--session", "ack,clist:login"}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    QPointer<LoginWindowController> login = &openLogin();
    type(*login, QStringLiteral("user@zorq.test"));
    QTest::keyClicks(login->passwordField(), QStringLiteral("secret"));
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    CommunicationManager* client = delegate().manager().mainAccountConnection()->communicationManager();
    ASSERT_TRUE(zztest::waitFor([&] { return !server.packets(0x1022).empty(); }, kWaitMs));
    const QJsonObject status = server.packets(0x1022).front().value("fields").toObject();
    // Online goes out by its code alone, as a later choice of online does.
    EXPECT_EQ(status.value("status").toInt(), 1);
    EXPECT_EQ(status.value("spec_status_uri").toString(), QString());
    EXPECT_EQ(client->connectionState(), CommunicationManager::kStateOnline);
    EXPECT_FALSE(login);
    EXPECT_EQ(server.count("connect"), 1);
}

TEST_F(LoginWindowTest, RefusedLoginShowsTheErrorSheetAndReturnsToIdle)
{
    ASSERT_TRUE(startServer("rej:ACCESS DENIED"));
    LoginWindowController& login = openLogin();
    KelvorMacOSAppDelegate& d = delegate();
    signIn(login, QStringLiteral("user@zorq.zu"), QStringLiteral("wrong"));
    ASSERT_TRUE(zztest::waitFor([] { return errorSheet() != nullptr; }, kWaitMs));
    LoginWindowController* again = loginWindow(d, d.manager().mainAccountConnection());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isLogging());
    EXPECT_TRUE(again->emailField()->isEnabled());
    EXPECT_FALSE(d.mainWindow().contactListViewController()->wasAuthorized());
    errorSheet()->close();
}

TEST_F(LoginWindowTest, TypingAnotherStoredLoginSwitchesToThatAccount)
{
    makeConnectionFolder(QStringLiteral("acc2"), QStringLiteral("1_0"), QStringLiteral("second@zorq.test"));
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    QStringList stored = d.manager().storedAccountIds();
    stored.sort();
    d.windows().openLoginDialogForAccount(d.manager().mainAccountConnection(), true);
    LoginWindowController* login = loginWindow(d, d.manager().mainAccountConnection());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->emailField()->count(), 2);
    login->emailField()->setEditText(QString());
    login->passwordField()->clear();
    signIn(*login, QStringLiteral("Second@zorq.test"), QStringLiteral("pw2"));
    EXPECT_EQ(d.manager().mainAccountConnection()->accountId(), QStringLiteral("acc2"));
    QStringList after = d.manager().storedAccountIds();
    after.sort();
    EXPECT_EQ(after, stored);
}

TEST_F(LoginWindowTest, CancelForgetsTheStoredPasswordOfMainAndSecondaryProfiles)
{
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_1"), QStringLiteral("777@zorq.test"));
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    for (AccountConnection* account : d.manager().accountConnections()) {
        SCOPED_TRACE(account->accountConnectionId().toStdString());
        const QString file = account->storageFileName(QStringLiteral("user.plist"));
        ASSERT_TRUE(accounttest::plistlibKeys(file).contains("pwd"));
        d.windows().openLoginDialogForAccount(account, account->isMainConnection());
        LoginWindowController* login = loginWindow(d, account);
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->passwordField()->text(), QStringLiteral("pw"));
        QTest::mouseClick(login->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(accounttest::plistlibKeys(file).contains("pwd"));
        EXPECT_TRUE(account->userPassword().isEmpty());
    }
}

}  // namespace
