// The windows of a second account that may outlive it, in the windowed
// application as the executable starts it (RealApplication, offscreen). A row
// per window the user can have open with that account's object in it: the
// account is then removed on the preferences' Accounts page, or signed in
// under another login from its login window, and the user goes on in the
// window (types in it, clicks each of its buttons, closes it). Nothing may
// crash; the window closes, or no longer offers the account.
#include "SecondAccount.h"

#include "ContactRows.h"

#include "Classes/Desktop/ViewControllers/ContactInfoToolTipWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactParamsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"

#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

using apptest::RealApplication;

// Crosses a table of windows with the two ways an account can go, and runs one parameterised test
// for each pair. A row's open callback brings its window up through the application's delegate and
// returns the widget. The test then takes the account away, waits until that has happened, uses
// offersAccount to judge a window that stayed, and passes what is left to goOnInWindow. Context
// hands the running application and the second connection to the callbacks by reference. The
// window is held in a QPointer from opening onwards, because later steps may delete it; null then
// counts as closed.
const QString kRenamed = QStringLiteral("renamed@zorq.test");
const QString kAnna = QStringLiteral("anna@zorq.test");
const QString kConference = QStringLiteral("1234@chat.zorq.test");

// After Remove the manager no longer finds the connection by its id, so the test waits on the
// manager. After ChangeLogin the same connection object goes online again, so the test waits on
// that object.
enum class Act { Remove, ChangeLogin };

// Holds references only and serves the open callbacks, which run before the act. Its connection
// must not be used once Remove has run, which is why offersAccount is given just the widget.
struct Context {
    RealApplication& app;
    AccountConnection& second;
    // The second account's contact with the id.
    const Zorq::AgentContact& contact(const QString& id) const { return *second.contactList()->findContact(id); }
    KelvorMacOSAppDelegate& d() const { return app.delegate(); }
    QWidget* tableWindow(const char* kind) const
    {
        AccountWindowController* c =
            d().windows().findWindowControllerForAccount(second.accountConnectionId(), QString::fromLatin1(kind));
        // A controller that is registered but has no window loaded counts as not open.
        return c && c->isWindowLoaded() ? c->window() : nullptr;
    }
    // The same lookup under the main account's id: FindPeople is opened for the second account,
    // yet its window is looked up there.
    QWidget* mainTableWindow(const char* kind) const
    {
        AccountWindowController* c =
            d().windows().findWindowControllerForAccount(d().mainConnectionId(), QString::fromLatin1(kind));
        return c && c->isWindowLoaded() ? c->window() : nullptr;
    }
};

QWidget* shownTopLevel(const QString& objectName)
{
    // Hidden windows of the same name are skipped. With two shown, the first in Qt's list wins, so
    // the name should be unique among the windows on screen.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == objectName && w->isVisible())
            return w;
    }
    return nullptr;
}

// A sheet shown on the window.
QWidget* shownSheetOf(QWidget* parent)
{
    // findChildren also goes through nested children. isWindow picks the dialogs out from the
    // plain child widgets, and the modality test leaves out application-modal ones.
    for (QWidget* w : parent->findChildren<QWidget*>()) {
        if (w->isWindow() && w->isVisible() && w->windowModality() == Qt::WindowModal)
            return w;
    }
    return nullptr;
}

struct WindowRow {
    const char* name;
    // Opens the window of the second account as the user does; null when it did not open.
    std::function<QWidget*(Context&)> open;
    // For a window that serves every account: whether it still offers the second one.
    std::function<bool(QWidget*)> offersAccount;
};

// An empty last member means that the window must not stay open once the account is gone. Only
// FindPeople fills it, since its window has a tab per account.
const WindowRow kRows[] = {
    {"Profile",
     [](Context& c) {
         AccountWindowController* w =
             c.d().contactWindows().openContactInfoWindowForAccountConnection(&c.second, nullptr, c.contact(kAnna));
         return w ? w->window() : nullptr;
     },
     {}},
    {"AddContact",
     [](Context& c) {
         // This contact is built by hand, not looked up in the list, so it needs the account id
         // set to belong to the second account.
         Zorq::AgentContact newcomer;
         newcomer.setEmail(QStringLiteral("newcomer@zorq.test"));
         newcomer.setAccountId(c.second.accountConnectionId());
         AccountWindowController* w =
             c.d().contactWindows().openContactAdditionWindowControllerForAccountConnection(&c.second, newcomer);
         return w ? w->window() : nullptr;
     },
     {}},
    {"AuthorizationRequestSheet",
     [](Context& c) {
         // The sheet is found by searching the main window for one, so that window must have no
         // other window-modal child showing.
         c.d().contactWindows().menuServices().openContactAdditionRequest(&c.second, c.contact(kAnna),
                                                                          c.d().mainWindow().window());
         return shownSheetOf(c.d().mainWindow().window());
     },
     {}},
    {"FindPeople",
     [](Context& c) -> QWidget* {
         c.d().contactWindows().openSearchContactParamsWindowForAccount(&c.second);
         QWidget* w = c.mainTableWindow(AccountWindows::kSearchContactParamsWindow);
         auto* tabs = w ? w->findChild<QTabWidget*>(QStringLiteral("contactTabView")) : nullptr;
         // One tab for each of the two accounts is expected; any other count is reported as a
         // window that did not open. Tab 1 is then selected, so that the act hits a page in view
         // and not a hidden one.
         if (!tabs || tabs->count() != 2)
             return nullptr;
         tabs->setCurrentIndex(1);
         return w;
     },
     [](QWidget* w) {
         auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("contactTabView"));
         // Compares with the old login: after a login change, a tab titled with the new one does
         // not count as the account gone. Without a tab view the answer is false.
         for (int i = 0; tabs && i < tabs->count(); ++i) {
             if (tabs->tabText(i) == apptest::kSecondLogin)
                 return true;
         }
         return false;
     }},
    {"MicroPostEditor",
     [](Context& c) {
         AccountWindowController* w = c.d().contactWindows().openBlogEditorWindowInWindow(
             c.d().mainWindow().window(), &c.second, nullptr, Zorq::AgentContact());
         return w ? w->window() : nullptr;
     },
     {}},
    {"Archive", [](Context& c) { return c.d().chats().openChatFullArchiveForContact(c.contact(kAnna)); }, {}},
    {"NewConference",
     [](Context& c) {
         AccountWindowController* w = c.d().contactWindows().openNewConferenceWindowForAccountConnection(&c.second);
         return w ? w->window() : nullptr;
     },
     {}},
    {"ConferenceMembers",
     [](Context& c) {
         c.d().contactWindows().openConferenceMembersEditor(c.contact(kConference), &c.second,
                                                            c.d().mainWindow().window());
         return shownSheetOf(c.d().mainWindow().window());
     },
     {}},
    {"Congratulation",
     [](Context& c) {
         AccountWindowController* w =
             c.d().contactWindows().openCongratulationWindowForContact(c.contact(kAnna), &c.second);
         return w ? w->window() : nullptr;
     },
     {}},
    {"BirthdayReminder",
     [](Context& c) {
         c.d().contactWindows().openBirthdayReminderForContact(c.contact(kAnna), &c.second);
         return shownTopLevel(QStringLiteral("BirthdayWindowController"));
     },
     {}},
    {"MyStatuses",
     [](Context& c) {
         AccountWindowController* w = c.d().windows().openCustomStatusWindowForAccount(&c.second);
         return w ? w->window() : nullptr;
     },
     {}},
    {"Login",
     [](Context& c) {
         c.d().windows().openLoginDialogForAccount(&c.second, false);
         return c.tableWindow(AccountWindows::kLoginWindow);
     },
     {}},
    {"Chat",
     [](Context& c) {
         return c.d().chats().openChatForContact(c.contact(kAnna), Desktop::ShowCause::UserAsked, false);
     },
     {}},
    {"ConferenceChat",
     [](Context& c) {
         return c.d().chats().openChatForContact(c.contact(kConference), Desktop::ShowCause::UserAsked, false);
     },
     {}},
    {"HoverCard",
     [](Context& c) -> QWidget* {
         ContactListViewController* list = c.d().mainWindow().contactListViewController()->listController();
         // Matches the account as well as the id, because both accounts may list the same contact.
         // Rows that hold no contact give null and are passed over.
         const QModelIndex row = listtest::findRow(*list->model(), [&](const ContactListViewDataItem& item) {
             const Zorq::AgentContact* contact = item.objectAsContact();
             return contact && contact->getId() == kAnna && contact->accountId() == c.second.accountConnectionId();
         });
         if (!row.isValid())
             return nullptr;
         list->toolTipForItem(row);
         ContactInfoToolTipWindowController* card = list->toolTipWindowController();
         if (!card)
             return nullptr;
         // The pointer stays on the card.
         card->setPointerLocationProvider([card] { return card->window()->geometry().center(); });
         return card->window();
     },
     {}},
};

// Points into kRows, which has static storage, so the pointer stays valid for the whole run.
struct Case {
    const WindowRow* row;
    Act act;
};

// GoogleTest wants unique names of letters, digits and underscores, so row names must keep to
// that. The row Profile with Remove gives Profile_Removed.
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.row->name) + (info.param.act == Act::Remove ? "_Removed" : "_LoginChanged");
}

// What the user does next in the window: types in the field with the
// keyboard (else the first field), clicks each of its buttons, closes it.
void goOnInWindow(RealApplication& app, const QPointer<QWidget>& window)
{
    if (!window || !window->isVisible())
        return;
    // Focus elsewhere in the application does not count: then the first visible, enabled text
    // field of this window is used, and with none the typing is skipped.
    QWidget* field = QApplication::focusWidget();
    if (!field || field->window() != window) {
        const QList<QWidget*> fields = window->findChildren<QWidget*>();
        field = nullptr;
        for (QWidget* w : fields) {
            if (w->isVisible() && w->isEnabled() &&
                (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))) {
                field = w;
                break;
            }
        }
    }
    if (field)
        QTest::keyClicks(field, QStringLiteral("typed on"));
    app.settle(50);
    // The buttons are collected before the first click and held weakly, since a click may delete
    // others. Buttons that appear during the clicks are not clicked.
    QList<QPointer<QAbstractButton>> buttons;
    if (window) {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            buttons << b;
    }
    for (const QPointer<QAbstractButton>& b : buttons) {
        // Checked before each button, as the previous click may have closed or deleted the window.
        if (!window || !window->isVisible())
            break;
        if (b && b->isVisible() && b->isEnabled()) {
            b->click();
            app.settle(50);
        }
    }
    if (window && window->isVisible()) {
        window->close();
        app.settle();
    }
}

// Holds no state: each case starts an application of its own in the test body.
class AccountWindows_ : public testing::TestWithParam<Case> {};

TEST_P(AccountWindows_, TheWindowClosesOrLeavesTheAccountAndNothingCrashes)
{
    const Case& c = GetParam();
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:login");
    // Names both logins the second account uses: the one it starts with and the one ChangeLogin
    // moves it to.
    setup.options = QStringList{QStringLiteral("--peer"), apptest::kSecondLogin, QStringLiteral("--peer"), kRenamed};
    AccountConnection* second = nullptr;
    apptest::addSecondAccount(setup, second);
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    ASSERT_TRUE(second);
    // Context::contact dereferences its lookup unchecked, so the list has to be in before a row
    // opens. The conference is the entry waited for.
    ASSERT_TRUE(app.waitFor(
        [&] {
            return second->communicationManager()->connectionState() == ConnectionState::kStateOnline &&
                   second->contactList() && second->contactList()->findContact(kConference);
        },
        30000));
    Context context{app, *second};

    // Declared ahead of the dialog handler, which captures it by reference. It is null until open
    // returns, so no dialog matches it before then.
    QPointer<QWidget> window;
    // A sheet of the row stays until the user goes on in it; what else comes modally goes as Escape would.
    app.setDialogAnswer([&](QWidget* dialog) { return dialog == window; });
    window = c.row->open(context);
    ASSERT_TRUE(window) << "it did not open";
    ASSERT_TRUE(app.waitFor([&] { return window && window->isVisible(); }, 5000)) << "it did not show";

    if (c.act == Act::Remove) {
        // A fatal assertion inside a helper only leaves the helper; this wrapper ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(apptest::removeOnAccountsPage(app));
        ASSERT_TRUE(
            app.waitFor([&] { return !app.delegate().manager().findAccountConnectionById(apptest::kSecondId); }));
    } else {
        ASSERT_NO_FATAL_FAILURE(apptest::signInAsAnotherLogin(app, *second, kRenamed));
        ASSERT_TRUE(app.waitFor(
            [&] { return second->communicationManager()->connectionState() == ConnectionState::kStateOnline; }, 30000));
    }
    // Gives windows that close a little after the act time to go before they are judged.
    app.settle(300);
    // A window of every account may stay without it; any other goes.
    if (window && window->isVisible()) {
        EXPECT_TRUE(c.row->offersAccount) << "it stays open for the account gone";
        // The first operand keeps an empty std::function from being called, which would throw.
        EXPECT_FALSE(c.row->offersAccount && c.row->offersAccount(window)) << "it still offers the account gone";
    }
    // Runs even when the expectations above failed, and returns at once if the window is gone.
    goOnInWindow(app, window);
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    // Iterates by reference because the address of the row is kept; a copy would leave each case
    // with a dangling pointer.
    for (const WindowRow& row : kRows) {
        for (Act act : {Act::Remove, Act::ChangeLogin})
            cases.push_back(Case{&row, act});
    }
    return cases;
}

// A full name, as a test filter needs it, ends in the case name:
// Rows/AccountWindows_.TheWindowClosesOrLeavesTheAccountAndNothingCrashes/Login_Removed.
INSTANTIATE_TEST_SUITE_P(Rows, AccountWindows_, testing::ValuesIn(allCases()), caseName);

}  // namespace
