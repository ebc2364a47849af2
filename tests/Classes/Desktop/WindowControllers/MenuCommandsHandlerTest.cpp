// The menu commands on a recording host: which command reaches which service
// of the application, when a command is enabled, and the edit commands on the
// focused control.
#include "Classes/Desktop/WindowControllers/MenuCommandsHandler.h"

#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/Views/WebPages.h"
#include "Classes/Desktop/WindowControllers/MainMenu.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Runs the menu commands against a host that writes down what it is asked to do. The fixture
// starts an application manager, gives the handler this host and clears the log, so that a test
// can perform a command and compare the log with the expected entry. Account lookups go to the
// real manager, so whether a command is enabled depends on real account state, while windows,
// links and quitting are just recorded. The edit commands leave no entry here; their test looks at
// the focused text controls instead.
class RecordingHost final : public MenuCommandsHost {
public:
    RecordingHost(ApplicationManager& app, QWidget& window, QStringList& log) : _app(app), _window(window), _log(log)
    {
    }

    QWidget* mainWindow() const override { return &_window; }
    // The null and empty answers in this class stand for an application with no single window, no
    // account windows and no contact list, which leaves the plain main window as the one window a
    // command can reach.
    SingleWindowController* singleWindow() const override { return nullptr; }
    QList<AccountWindowController*> accountWindowControllers() const override { return {}; }
    QList<QWidget*> accountWindows() const override { return {}; }
    bool isSettingsWindow(const AccountWindowController&) const override { return false; }
    AccountConnection* mainAccount() const override { return _app.mainAccountConnection(); }
    AccountConnection* accountById(const QString& id) const override { return _app.findAccountConnectionById(id); }
    IndependentContactListViewController* contactList() const override { return nullptr; }
    void prepareViewModesMenu(QMenu&) override { _log << QStringLiteral("viewModes"); }
    void showAndActivateWindow(QWidget* window) override
    {
        // Tells the main window from others, so a command that shows the wrong window fails the
        // comparison.
        _log << (window == &_window ? QStringLiteral("show:main") : QStringLiteral("show:other"));
    }
    void activateAllWindows() override { _log << QStringLiteral("activateAll"); }
    void hideApplication() override { _log << QStringLiteral("hide"); }
    void openSettings() override { _log << QStringLiteral("settings"); }
    void openSearchContact(AccountConnection* account) override { _log << QStringLiteral("search:") + idOf(account); }
    void openCustomStatuses(AccountConnection* account) override { _log << QStringLiteral("statuses:") + idOf(account); }
    void checkForUpdates() override { _log << QStringLiteral("updates"); }
    void openUrl(const QUrl& url, int32_t method, const QString& connectionId) override
    {
        // An empty connection id still leaves the space in front of it, so a link opened without
        // an account is logged with a trailing space. The expected text for showHelp: ends that
        // way.
        _log << QStringLiteral("url:%1 %2 %3").arg(url.toString()).arg(method).arg(connectionId);
    }
    void quit() override { _log << QStringLiteral("quit"); }

private:
    static QString idOf(AccountConnection* account)
    {
        // A command that arrives without an account is logged as "none", so it shows up as a
        // mismatch and does not crash the test.
        return account ? account->accountConnectionId() : QStringLiteral("none");
    }

    // The host holds references and owns none of these objects, so the manager, the window and the
    // log have to outlive it.
    ApplicationManager& _app;
    QWidget& _window;
    QStringList& _log;
};

class MenuCommandsHandlerTest : public apptest::ManagerFixture {
protected:
    MenuCommandsHandlerTest()
    {
        // The manager has to be running before the host is made, because the host takes a
        // reference to it.
        startedManager();
        handler = std::make_unique<MenuCommandsHandler>(std::make_unique<RecordingHost>(manager(), window, log));
        handler->awake();
        // Drops whatever awake() made the host record, so that each test begins with an empty log.
        log.clear();
    }
    // Finds an item by its command name, which includes the closing colon. An unknown name marks
    // the test as failed but does not stop it, and null is returned, so a caller that goes on to
    // use the item should check it.
    QAction* command(const QString& name) const
    {
        for (QAction* item : handler->mainMenu()->commands()) {
            if (MainMenu::commandOf(item) == name)
                return item;
        }
        ADD_FAILURE() << name.toStdString() << " is no command of the menu";
        return nullptr;
    }
    AccountConnection& main() { return *manager().mainAccountConnection(); }

    // Declared before the handler because members are destroyed in reverse order: the handler and
    // the host inside it go first, while the window and the log they refer to still exist.
    QWidget window;
    QStringList log;
    std::unique_ptr<MenuCommandsHandler> handler;
};

TEST_F(MenuCommandsHandlerTest, EachCommandReachesItsService)
{
    const QString id = main().accountConnectionId();
    // Built from the current settings and language, so the expected address follows them and is
    // not fixed in the test.
    const QString help = WebPagesSettings::current().help(AgentDataHolder::currentLanguage()).toString();
    const struct {
        const char* command;
        QString runs;
    } cases[] = {
        {"preferencesAction:", QStringLiteral("settings")},
        {"addContact:", QStringLiteral("search:") + id},
        {"customStatusesAction:", QStringLiteral("statuses:") + id},
        {"checkForUpdatesAction:", QStringLiteral("updates")},
        {"showContactListAction:", QStringLiteral("show:main")},
        {"showMainWindow:", QStringLiteral("show:main")},
        {"unhideAllApplications:", QStringLiteral("activateAll")},
        {"arrangeInFront:", QStringLiteral("activateAll")},
        {"hide:", QStringLiteral("hide")},
        {"terminate:", QStringLiteral("quit")},
        {"showHelp:", QStringLiteral("url:%1 %2 ").arg(help).arg(ApplicationManager::kOpenUrlDirectly)},
    };
    for (const auto& c : cases) {
        // Cleared on each pass because the whole log is compared below. A command that reaches a
        // second service fails as surely as one that reaches none.
        log.clear();
        QAction* item = command(QString::fromLatin1(c.command));
        ASSERT_NE(item, nullptr);
        handler->performMenuCommand(item);
        EXPECT_EQ(log, QStringList{c.runs}) << c.command;
    }
    // A portal page opens through the account's sign-on link.
    log.clear();
    handler->performMenuCommand(command(QStringLiteral("myEmailAction:")));
    // Must hold before log[0] is read.
    ASSERT_EQ(log.size(), 1);
    // Just the end of the entry is compared: the way of opening and the account's id. Help, by
    // contrast, is opened directly and without an account.
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(" %1 %2").arg(ApplicationManager::kOpenUrlWithAuth).arg(id))) << log[0].toStdString();
}

TEST_F(MenuCommandsHandlerTest, CommandsAreEnabledByTheKeyWindowAndTheAccount)
{
    // No key window: nothing to close or step through; the account commands need a full login.
    const struct {
        const char* command;
        bool withLogin;
        bool withoutDomain;
    } cases[] = {
        {"closeDialogTabAction:", false, false}, {"nextPrevDialogTabAction:", false, false},
        {"performClose:", false, false},         {"preferencesAction:", true, false},
        {"addContact:", true, false},            {"addContactAction:", true, false},
        {"copy:", true, true},                   {"showHelp:", true, true},
    };
    // First pass, with the account as the fixture set it up. The window is never shown in this
    // test, so the close and tab commands have nothing to act on and stay disabled.
    for (const auto& c : cases)
        EXPECT_EQ(handler->validateMenuItem(command(QString::fromLatin1(c.command))), c.withLogin) << c.command;
    // Clearing the domain alone makes the account incomplete. preferencesAction: goes from enabled
    // to disabled, while copy: and showHelp: stay enabled.
    main().setUserDomain(QString());
    for (const auto& c : cases)
        EXPECT_EQ(handler->validateMenuItem(command(QString::fromLatin1(c.command))), c.withoutDomain) << c.command;
    // A disabled command runs nothing, also when asked for by name.
    log.clear();
    handler->performMenuCommand(command(QStringLiteral("preferencesAction:")));
    // Here the name is given without the closing colon of the menu command. The command is still
    // refused, and the unknown name on the next line is ignored without an error.
    handler->performApplicationAction(QStringLiteral("preferencesAction"), QString());
    handler->performApplicationAction(QStringLiteral("noSuchAction"), QString());
    EXPECT_TRUE(log.isEmpty()) << log.join(u',').toStdString();
    // An enabled command does run by this route, which shows that the empty log above comes from
    // the refusal and not from a route that does nothing.
    handler->performApplicationAction(QStringLiteral("checkForUpdatesAction"), QString());
    EXPECT_EQ(log, QStringList{QStringLiteral("updates")});
}

TEST_F(MenuCommandsHandlerTest, EditCommandsWorkOnTheFocusedControl)
{
    // The controls and the layout get the window as parent, which deletes them, so the test
    // doesn't have to.
    auto* line = new QLineEdit(QStringLiteral("draft"), &window);
    auto* editor = new QTextEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(line);
    layout->addWidget(editor);
    window.show();
    // The edit commands look for the focused control, and Qt reports one only within an active
    // window, so the window is activated before the focus is set.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    line->setFocus();
    // The order counts: the first command selects "draft" and the second deletes the selection,
    // which leaves the line empty.
    for (const char* name : {"selectAll:", "delete:"})
        handler->performMenuCommand(command(QString::fromLatin1(name)));
    EXPECT_EQ(line->text(), QString());

    editor->setFocus();
    // The focus has moved to the editor, so the same handler now works on another kind of control.
    // The editor is empty, and the format set here is the one that new text would take.
    handler->performMenuCommand(command(QStringLiteral("bold:")));
    handler->performMenuCommand(command(QStringLiteral("alignCenter:")));
    EXPECT_GE(editor->fontWeight(), QFont::Bold);
    EXPECT_EQ(editor->alignment(), Qt::AlignHCenter);
    // Made read-only after the formatting, so there is a bold format that the next command could
    // disturb.
    editor->setReadOnly(true);
    handler->performMenuCommand(command(QStringLiteral("bold:")));
    EXPECT_GE(editor->fontWeight(), QFont::Bold);  // a read-only text keeps its format
}

}  // namespace
