// The keyboard's conventions of every window of the application's window
// table, typed through the X server under a window manager: opened as the
// user opens it, the window has the keyboard in its first field (or its main
// control), Enter runs its default action and Escape closes or cancels it. A
// row per kind the application registers: a kind without a row fails, so a
// new window is one more row. A first field the window filled in opens with
// its text selected.
#include "KeyboardSupport.h"

#include "ContactRows.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListItemModel.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/TrackingOutlineView.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusViewController.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusesWindowController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Localized.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

using namespace kbtest;

// Building a row runs none of its callables. The loop calls open once, and a second time when
// Enter made the window go, so a row's open must work twice in the same application. Both first
// and entered run after open and may rely on what it recorded.
struct ConventionRow {
    // Must match a name from the application's window table letter for letter: it is removed from
    // that list to find kinds without a row, and it labels the failures of its row.
    const char* kind;
    // Opens the window as the user does; the window.
    std::function<QWidget*()> open;
    // The control that has the keyboard as it opens.
    std::function<QWidget*(QWidget* window)> first;
    // What the user types before Enter, if anything.
    QString typed;
    // What shows that Enter ran the default action.
    std::function<bool()> entered;
};

// One application and one signed-in account serve the whole table, so each row starts from the
// state the rows before it left. Per row the order is open, check the focus, type, Enter, open
// again if the window went, Escape. An ASSERT ends the whole test, as the next row could not start
// from a known state; an EXPECT lets the remaining rows run.
TEST(Conventions, EveryWindowOpensWithTheKeyboardInItsFirstFieldAndAnswersEnterAndEscape)
{
    if (!toolsPresent())
        GTEST_SKIP() << "needs a display, openbox, xdotool and xprop";
    // Declared before the application, so it is destroyed after it and the windows have a manager
    // for their whole life.
    WindowManager wm;
    ASSERT_TRUE(wm.start());
    RealApplication app;
    ASSERT_TRUE(app.start()) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    AccountConnection* account = app.mainAccount();
    const QString main = account->accountConnectionId();
    const QString anna = QStringLiteral("anna@zorq.test");
    const QString petr = QStringLiteral("petr@zorq.test");
    // Gives the window only while it is loaded and visible, so null serves two purposes: in an
    // open it means the window did not appear, in an entered it means Enter closed it. The
    // settings window is asked of its own controller, the other kinds are looked up by account and
    // kind. The kinds are compared as text, not as pointers.
    const auto accountWindow = [&](const char* kind) -> QWidget* {
        AccountWindowController* controller = QLatin1String(kind) == QLatin1String(AccountWindows::kSettingsWindow)
                                                  ? d.windows().settingsWindowController()
                                                  : d.windows().findWindowControllerForAccount(main, QString::fromLatin1(kind));
        return controller && controller->isWindowLoaded() && controller->window()->isVisible() ? controller->window() : nullptr;
    };
    // A running total since the server started, so a row compares it with a count taken earlier:
    // with 2 before, a third packet satisfies the row.
    const auto packets = [&](quint32 type) { return qsizetype(app.server().packets(type).size()); };
    // Rebuilt from the server's decoded events at each call, so a wait that polls it sees messages
    // as they arrive.
    const auto textsSent = [&] {
        QStringList texts;
        for (const QJsonObject& e : app.server().events(QStringLiteral("decoded"))) {
            if (e[QLatin1String("type")].toInteger() == Qeb::VESK_CS_MESSAGE)
                texts << e[QLatin1String("fields")].toObject()[QLatin1String("text")].toString();
        }
        return texts;
    };
    // The window of the row being checked stays, modal or not; what else comes modally goes as Escape would.
    QPointer<QWidget> checked;
    // Captures checked by reference, so one answer serves the whole table and follows the row in
    // progress. While checked is null no dialog matches it.
    app.setDialogAnswer([&](QWidget* dialog) { return dialog == checked; });
    // Shared by the rows that count something: open stores the count and entered looks for a
    // larger one. Opening again overwrites it, which does no harm because entered has already been
    // waited for by then.
    qsizetype before = 0;
    // The lambdas hold references to the locals above, so the table must not outlive this
    // function. The order matters at the end: the login row signs the account out, and the rows
    // that wait for packets need it connected.
    const ConventionRow rows[] = {
        {AccountWindows::kChatWindow,
         [&]() -> QWidget* {
             AccountWindowController* chat = d.windows().mainAccountWindow(QString::fromLatin1(AccountWindows::kChatWindow));
             if (!chat)
                 return nullptr;
             chat->addUserChat(*app.contact(anna), Desktop::ShowCause::UserAsked, false);
             // Counts this exact text rather than messages in general, so another message sent
             // meanwhile does not pass for the one Enter sends.
             before = textsSent().count(QStringLiteral("sent by Enter"));
             return chat->window();
         },
         [](QWidget* w) -> QWidget* { return w->findChild<ChatTextEditor*>(); }, QStringLiteral("sent by Enter"),
         [&] { return textsSent().count(QStringLiteral("sent by Enter")) > before; }},
        {AccountWindows::kSettingsWindow,
         [&] {
             d.windows().openSettingsWindow();
             return accountWindow(AccountWindows::kSettingsWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QWidget*>(QStringLiteral("soundsOnButton")); }, {},
         // Close, the default button.
         [&] { return !accountWindow(AccountWindows::kSettingsWindow); }},
        {AccountWindows::kCustomStatusesWindow,
         [&] {
             d.windows().openCustomStatusWindowForAccount(account);
             return accountWindow(AccountWindows::kCustomStatusesWindow);
         },
         // The top row's switch.
         [](QWidget* w) -> QWidget* {
             auto* statuses = qobject_cast<CustomStatusesWindowController*>(w);
             // The emptiness check comes first because back() on an empty list is undefined; a
             // null here fails the row with "no such control".
             return statuses && !statuses->statusesViewControllers().empty()
                        ? statuses->statusesViewControllers().back()->firstKeyView()
                        : nullptr;
         },
         // Saved.
         {}, [&] { return !accountWindow(AccountWindows::kCustomStatusesWindow); }},
        {AccountWindows::kChatArchiveWindow,
         [&] {
             d.chats().openChatFullArchiveForContact(*app.contact(anna));
             // Taken after the archive is open, so a dialog dismissed during the opening is not
             // mistaken for the answer to the search.
             before = app.dismissed().size();
             return accountWindow(AccountWindows::kChatArchiveWindow);
         },
         [](QWidget* w) -> QWidget* {
             auto* archive = w->findChild<Desktop::ChatArchiveViewController*>();
             return archive ? archive->searchField() : nullptr;
         },
         // Searched: the sheet that says no message holds it.
         QStringLiteral("in no message"), [&] { return app.dismissed().size() > before; }},
        {AccountWindows::kContactInfoWindow,
         [&] {
             d.contactWindows().openContactInfoWindowForAccountConnection(account, nullptr, *app.contact(petr));
             // Taken after the window is open, so only what is sent from here on counts as the
             // save.
             before = packets(Qeb::VESK_CS_MODIFY_CONTACT);
             return accountWindow(AccountWindows::kContactInfoWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QLineEdit*>(QStringLiteral("phoneInput1")); },
         // A phone typed and saved.
         QStringLiteral("79001234567"), [&] { return packets(Qeb::VESK_CS_MODIFY_CONTACT) > before; }},
        {AccountWindows::kContactAdditionWindow,
         [&] {
             before = packets(Qeb::VESK_CS_ADD_CONTACT);
             Zorq::AgentContact newcomer;
             newcomer.setEmail(QStringLiteral("newcomer@zorq.test"));
             newcomer.setAccountId(main);
             d.contactWindows().openContactAdditionWindowControllerForAccountConnection(account, newcomer);
             return accountWindow(AccountWindows::kContactAdditionWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QLineEdit*>(QStringLiteral("userNameTextField")); },
         // Asked for.
         QStringLiteral("Newcomer"), [&] { return packets(Qeb::VESK_CS_ADD_CONTACT) > before; }},
        {AccountWindows::kBlogEditorWindow,
         [&] {
             before = packets(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS);
             // The editor is reached by a real click on the balloon in the main window, not by a
             // call to a controller.
             ContactListHeaderCellViewController& cell =
                 *d.mainWindow().contactListViewController()->headerViewController()->mainCellController();
             // The main window is activated first, since the previous row worked in another
             // window. The cast gives both returns one type: the lambda declares none, and a bare
             // nullptr would not agree with the QWidget pointer below.
             if (!activate(app, d.mainWindow().window()) || !clickThroughX(cell.blogBaloonView()))
                 return static_cast<QWidget*>(nullptr);
             // The click travels through the X server and is handled later by the event loop, so
             // the window cannot be expected right after it.
             app.waitFor([&] { return accountWindow(AccountWindows::kBlogEditorWindow) != nullptr; });
             return accountWindow(AccountWindows::kBlogEditorWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QWidget*>(QStringLiteral("blogTextView")); },
         // Posted (the server echoes no post that starts so).
         QStringLiteral("silent by Enter"), [&] { return packets(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS) > before; }},
        {AccountWindows::kSearchContactParamsWindow,
         [&] {
             d.contactWindows().openSearchContactParamsWindowForAccount(account);
             before = packets(Qeb::VESK_CS_WP_REQUEST);
             return accountWindow(AccountWindows::kSearchContactParamsWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QLineEdit*>(QStringLiteral("emailTextField")); },
         // Searched.
         QStringLiteral("olga@zorq.test"), [&] { return packets(Qeb::VESK_CS_WP_REQUEST) > before; }},
        {AccountWindows::kBirthdayWindow,
         // Congratulating, as the user asks for it.
         [&] {
             // Uses the controller the call returns, while entered looks the window up by account
             // and kind.
             AccountWindowController* reminder = d.contactWindows().openCongratulationWindowForContact(*app.contact(anna), account);
             return reminder && reminder->window()->isVisible() ? reminder->window() : nullptr;
         },
         [](QWidget* w) -> QWidget* { return RealApplication::buttonTitled(*w, QStringLiteral("MessageButtonCaption")); }, {},
         // Writing to her: the reminder goes.
         [&] { return !accountWindow(AccountWindows::kBirthdayWindow); }},
        {AccountWindows::kVisibilityListsWindow,
         [&] {
             d.contactWindows().openVisibilityListWindow();
             return accountWindow(AccountWindows::kVisibilityListsWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QTableView*>(); }, {},
         // Its one button, Close.
         [&] { return !accountWindow(AccountWindows::kVisibilityListsWindow); }},
        {AccountWindows::kNewConferenceWindow,
         [&] {
             before = packets(Qeb::VESK_CS_ADD_CONTACT);
             d.contactWindows().openNewConferenceWindowForAccountConnection(account);
             QWidget* window = accountWindow(AccountWindows::kNewConferenceWindow);
             // A member chosen (the first list is the contacts'): the conference can begin.
             const QList<TrackingOutlineView*> lists =
                 window ? window->findChildren<TrackingOutlineView*>() : QList<TrackingOutlineView*>();
             // A model of another type gives null, and the preparation below is then skipped. When
             // contacts is set, the list of views was not empty, so lists.first() is valid there.
             auto* contacts = lists.isEmpty() ? nullptr : qobject_cast<ContactListItemModel*>(lists.first()->model());
             QPushButton* begin = window ? RealApplication::buttonTitled(*window, QStringLiteral("BeginConferenceButtonCaption")) : nullptr;
             if (contacts && begin) {
                 // The contacts' rows may come after the window does; the row is looked up afresh
                 // for the selection instead of keeping an index from the wait.
                 app.waitFor([&] { return listtest::findContactRow(*contacts, kIvan).isValid(); });
                 lists.first()->setSelectedItem(listtest::findContactRow(*contacts, kIvan));
                 if (QPushButton* add = RealApplication::buttonTitled(*window, QStringLiteral("AddContactsButtonCaption")))
                     add->click();
                 // A disabled button does not answer Enter, so the window is handed over only
                 // after the wait for it to become enabled.
                 app.waitFor([&] { return begin->isEnabled(); });
             }
             return window;
         },
         // Its name, proposed.
         [](QWidget* w) -> QWidget* {
             // Found by its state, not by a name: the first enabled line edit that already holds
             // text. An empty search field or a disabled one is passed over.
             for (QLineEdit* field : w->findChildren<QLineEdit*>()) {
                 if (field->isEnabled() && !field->text().isEmpty())
                     return field;
             }
             return nullptr;
         },
         // Begun.
         {}, [&] { return packets(Qeb::VESK_CS_ADD_CONTACT) > before; }},
        {AccountWindows::kLoginWindow,
         // Signed out, the user asks to sign in.
         [&] {
             // Needed on both openings: Enter signs the account in again, so the second opening
             // has to sign it out once more before the dialog is asked for.
             account->communicationManager()->stopCommunication(false);
             // The disconnection is waited for, so that the dialog opens for an account that is
             // already offline.
             app.waitFor([&] { return !account->isConnected(); });
             d.windows().openLoginDialogForAccount(account, false);
             return accountWindow(AccountWindows::kLoginWindow);
         },
         [](QWidget* w) -> QWidget* { return w->findChild<QLineEdit*>(QStringLiteral("passwordField")); },
         QString::fromLatin1(RealApplication::kPassword),
         // Signed in (again, last: the account reconnects): the window goes.
         [&] { return !accountWindow(AccountWindows::kLoginWindow); }},
    };
    // Each row strikes its kind from the registered names and what is left has no row. With kinds
    // A, B, C and rows for A and C, the failure shows "B". It is an EXPECT, so the existing rows
    // are still checked.
    QStringList kinds = d.windows().windowControllerClasses();
    for (const ConventionRow& row : rows)
        kinds.removeAll(QString::fromLatin1(row.kind));
    EXPECT_EQ(kinds.join(u' ').toStdString(), "") << "windows without a row";

    // Where the keys go, for a failure's message.
    const auto keyboardIsIn = [] {
        const QWidget* active = QApplication::activeWindow();
        const QWidget* focus = QApplication::focusWidget();
        // The parentheses around the object name make it a std::string first; className() and a
        // literal are both plain character pointers and could not be added.
        return "the active window is " + (active ? active->objectName().toStdString() : std::string("none")) +
               ", the keyboard is in " +
               (focus ? focus->metaObject()->className() + (" " + focus->objectName().toStdString()) : "nothing");
    };
    const auto opened = [&](const ConventionRow& row) -> QWidget* {
        // The guarded pointer turns null if the window is destroyed while it is being waited for,
        // and the steps below test it again for that reason.
        checked = row.open();
        // The steps run in this order and stop at the first failure: the window exists, the window
        // manager has taken it over, it becomes active. Keys typed through X go to the active
        // window, so typing sooner could reach another one.
        return checked && app.waitFor([&] { return checked && managed(checked); }) && activate(app, checked) ? checked.data()
                                                                                                            : nullptr;
    };
    for (const ConventionRow& row : rows) {
        SCOPED_TRACE(row.kind);
        // Guarded, because Enter or Escape may delete the window and the checks below still ask
        // about it.
        QPointer<QWidget> window = opened(row);
        ASSERT_TRUE(window) << "it did not open";
        QWidget* first = row.first(window);
        ASSERT_TRUE(first) << "no such control";
        // Waited for, since the focus settles only after the activation has come back from the
        // window manager. The very widget is compared, so a focused child or neighbour does not
        // pass.
        EXPECT_TRUE(app.waitFor([&] { return QApplication::focusWidget() == first; }, 5000)) << keyboardIsIn();
        // A field the window filled in is the user's to replace: the first key typed overwrites it.
        if (const auto* line = qobject_cast<const QLineEdit*>(first); line && !line->text().isEmpty()) {
            // The whole text must be selected: with "Talk" proposed, a selection of "Tal" fails.
            EXPECT_EQ(line->selectedText().toStdString(), line->text().toStdString())
                << "the prefilled text is not selected";
        }
        if (!row.typed.isEmpty()) {
            // Selecting the text first makes the typed words replace whatever the field held. The
            // "--" ends xdotool's options, so a text that began with a dash would still be typed.
            ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+a")) &&
                        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), row.typed}));
        }
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        // Polled, because several rows wait for the server to receive a packet or for a window to
        // go, neither of which happens within the key press.
        EXPECT_TRUE(app.waitFor(row.entered, 10000)) << "Enter did not run the default action";
        if (window && window->isVisible()) {
            // The window survived Enter, as a chat does, and Escape is pressed in the same one
            // once the window manager has dealt with what Enter caused.
            ASSERT_TRUE(windowManagerCaughtUp(app));
        } else {
            // Enter closed the window, as in the settings row, so Escape needs a new opening;
            // first and typed are not repeated for it.
            window = opened(row);
            ASSERT_TRUE(window) << "it did not open again";
        }
        ASSERT_TRUE(pressKeys(QStringLiteral("Escape")));
        // Hidden and destroyed both count as closed.
        EXPECT_TRUE(app.waitFor([&] { return !window || !window->isVisible(); }, 5000))
            << "Escape left it open; " << keyboardIsIn();
        // Cleared before settling, so a dialog that appears between rows is dismissed like the
        // others, and one that reuses a kept window is not taken for the row's own.
        checked = nullptr;
        app.settle();
    }
}

}  // namespace
