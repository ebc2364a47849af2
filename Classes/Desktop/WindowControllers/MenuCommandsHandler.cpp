/*
 * Runs the menu's commands and decides when each is enabled. awake() builds the menu and installs
 * the key filter; from then on menu items, window shortcuts and filtered keys all lead to
 * performMenuCommand(), which validates the item and dispatches on its command name, handing
 * unknown names to performWindowCommand() and then performEditCommand(). What a command acts on is
 * looked up when it runs, from the active window and the focused control, and the rest of the
 * application is reached through the host. Changes of focus, of the current tab and finished
 * commands refresh the closing shortcuts.
 */
#include "MenuCommandsHandler.h"

#include "AccountWindowController.h"
#include "ChatManagerWindowController.h"
#include "MainMenu.h"
#include "SingleWindowController.h"

#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTextEdit>
#include <QUrl>

namespace {

// Property set on a tab bar once it is connected. keyWindowChanged() runs at every change of focus
// and would otherwise add one more connection each time.
const char* const kWatchedTabs = "zorqMenuWatchesTabs";
// Runs a slot of the control with the keyboard, when it has one by that name.
void sendToFocus(const char* slot)
{
    // The slot is found by name at run time, so one call serves line edits, text edits and any
    // other control that has such a slot.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

QTextEdit* focusedTextEdit()
{
    // Null when nothing has the focus or when the control is of another kind, a line edit
    // included; callers test for it.
    return qobject_cast<QTextEdit*>(QApplication::focusWidget());
}

// Lets `change` set properties on a copy of the current format and merges that back. With a
// selection the selected text changes; without one the format applies to what is typed next.
// Read-only editors are left alone.
void mergeIntoEditor(const std::function<void(QTextEdit&, QTextCharFormat&)>& change)
{
    QTextEdit* editor = focusedTextEdit();
    if (!editor || editor->isReadOnly())
        return;
    QTextCharFormat format = editor->currentCharFormat();
    change(*editor, format);
    editor->mergeCurrentCharFormat(format);
}

}  // namespace

// The chat pane a window shows its chats in, and whether it is the chat window.
struct MenuCommandsHandler::KeyChats {
    // Null when the window shows no chats.
    IndependentChatManagerViewController* pane = nullptr;
    // Set for a separate chat window only; in the single window the pane is set and this stays
    // null.
    ChatManagerWindowController* chatWindow = nullptr;
};

// The application-wide key filter: Ctrl+Tab and Ctrl+Shift+Tab are the next
// and previous tab commands, which text controls and tab bars would eat; Quit
// quits from every window of the client, those without the menu's shortcuts
// (a reminder, a dialog) included.
class MenuCommandsHandler::KeyFilter final : public QObject {
    Q_OBJECT
public:
    explicit KeyFilter(MenuCommandsHandler& handler) : _handler(handler) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends a ShortcutOverride before the key press, to ask whether a control wants the key
        // for itself; both have to be caught.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        // A filter on the application object also sees the event on its way through the native
        // window object. Acting there as well would handle one key press twice.
        if (!watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        QAction* command = nullptr;
        if (key->matches(QKeySequence::Quit)) {
            command = _handler._mainMenu->item({MainMenu::kApplicationMenu, MainMenu::kQuitIndex});
        } else if ((key->modifiers() & Qt::ControlModifier) &&
                   (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            // Qt usually reports Shift+Tab as Key_Backtab, so only a plain Key_Tab without Shift
            // means next. The two commands are items 0 and 1 of the Chats menu.
            const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            command = _handler._mainMenu->item({MainMenu::kChatsMenu, next ? 0 : 1});
        }
        // While the command is disabled the key goes on to the control that has the focus: with a
        // single chat open, Ctrl+Tab is not taken.
        if (!command || !_handler.validateMenuItem(command))
            return false;
        // The override is accepted so that the press arrives; the press runs the command.
        event->accept();
        if (event->type() == QEvent::KeyPress)
            _handler.performMenuCommand(command);
        return true;
    }

private:
    MenuCommandsHandler& _handler;
};

MenuCommandsHandler::MenuCommandsHandler(std::unique_ptr<MenuCommandsHost> host) : _host(std::move(host)) {}

// Defined here because KeyFilter is complete only in this source file, and the owning pointer
// needs the full type to delete it.
MenuCommandsHandler::~MenuCommandsHandler() = default;

// Three outcomes: the single window gives a pane alone, a separate chat window gives the pane and
// its controller, and any other window, or none, gives two nulls.
MenuCommandsHandler::KeyChats MenuCommandsHandler::keyChatsOf(QWidget* key) const
{
    KeyChats chats;
    if (!key)
        return chats;
    SingleWindowController* single = _host->singleWindow();
    if (single && single->window() == key) {
        chats.pane = single->chatManagerViewController();
        return chats;
    }
    for (AccountWindowController* controller : _host->accountWindowControllers()) {
        auto* chatWindow = dynamic_cast<ChatManagerWindowController*>(controller);
        // The cast gives null for controllers of other kinds, and a controller whose window is not
        // loaded yet is passed over before its window is compared.
        if (chatWindow && chatWindow->isWindowLoaded() && chatWindow->window() == key) {
            chats.chatWindow = chatWindow;
            chats.pane = chatWindow->chatManagerViewController();
            return chats;
        }
    }
    return chats;
}

// Looks through the host's account window controllers only; the main window is compared separately
// in keyWindowHasController().
AccountWindowController* MenuCommandsHandler::keyWindowController() const
{
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return nullptr;
    for (AccountWindowController* controller : _host->accountWindowControllers()) {
        if (controller && controller->isWindowLoaded() && controller->window() == key)
            return controller;
    }
    return nullptr;
}

bool MenuCommandsHandler::keyWindowHasController() const
{
    QWidget* key = QApplication::activeWindow();
    // Without this return, having no active window would compare equal to a main window that is
    // null as well.
    if (!key)
        return false;
    return key == _host->mainWindow() || keyWindowController() != nullptr;
}

// Builds everything once; later calls return at once. The captions are set and the view modes
// submenu is filled before the menu bar goes onto the main window.
void MenuCommandsHandler::awake()
{
    if (_mainMenu)
        return;
    _mainMenu = std::make_unique<MainMenu>([this](QAction* item) { performMenuCommand(item); });
    _mainMenu->localize([](const QString& key) { return Zorq::loc(key); });
    _host->prepareViewModesMenu(*_mainMenu->topMenu(MainMenu::kViewModesMenu));
    if (auto* main = qobject_cast<QMainWindow*>(_host->mainWindow()))
        main->setMenuBar(_mainMenu->createMenuBar(main));
    for (int i = 0; i < MainMenu::kTopCount; ++i) {
        QMenu* menu = _mainMenu->topMenu(i);
        // Refreshes a menu just before it opens, so its items show the state of that moment. The
        // menu is also the connection's context, which ends the connection with it.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] { menuNeedsUpdate(menu); });
    }
    // The filter doubles as the context object of the connections to the application and the tab
    // bars: once it is destroyed, Qt no longer calls their lambdas, which hold this handler.
    _keyFilter = std::make_unique<KeyFilter>(*this);
    qApp->installEventFilter(_keyFilter.get());
    // Every window that becomes key gets the commands' shortcuts and the close keys.
    QObject::connect(qApp, &QApplication::focusChanged, _keyFilter.get(), [this] { keyWindowChanged(); });
    // The window that is active already may bring no change of focus, so it is set up here
    // directly.
    keyWindowChanged();
}

void MenuCommandsHandler::keyWindowChanged()
{
    if (!_mainMenu)
        return;
    QWidget* key = QApplication::activeWindow();
    if (key && key != _host->mainWindow() && _host->accountWindows().contains(key)) {
        // The account windows have no menu bar: they take the commands as their own shortcuts.
        const QList<QAction*> present = key->actions();
        // The same window becomes active many times, so commands it already carries are skipped
        // and its list of actions does not change.
        for (QAction* command : _mainMenu->commands()) {
            if (!present.contains(command))
                key->addAction(command);
        }
    }
    // Tabs opening and closing change what the close keys do.
    const KeyChats chats = keyChatsOf(key);
    // The mark sits on the tab bar itself, so a chat window opened later, with a tab bar of its
    // own, gets its own connection.
    if (QTabBar* tabs = chats.pane ? chats.pane->tabView() : nullptr; tabs && !tabs->property(kWatchedTabs).toBool()) {
        tabs->setProperty(kWatchedTabs, true);
        QObject::connect(tabs, &QTabBar::currentChanged, _keyFilter.get(), [this] { setClosingShortcuts(); });
    }
    setClosingShortcuts();
}

// Sets the enabled state of the items that carry a command, leaving separators and submenus alone,
// and then rebuilds the list of open windows if this is the Windows menu.
void MenuCommandsHandler::menuNeedsUpdate(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        if (!MainMenu::commandOf(item).isEmpty())
            item->setEnabled(validateMenuItem(item));
    }
    if (menu != _mainMenu->topMenu(MainMenu::kWindowsMenu))
        return;
    // The main window's item is on while it is the main window; the items after it list the other windows.
    QAction* mainItem = _mainMenu->item({MainMenu::kWindowsMenu, 6});
    // A copy of the list, so removing items from the menu does not shift the positions the loop
    // counts through.
    const QList<QAction*> items = menu->actions();
    // Everything behind the main window's item is thrown away and built again, or each opening
    // would append the list once more. With that item at position 6 and two other windows open, a
    // separator is at 7 and the windows at 8 and 9; the next opening deletes 7 to 9.
    for (int i = items.indexOf(mainItem) + 1; i < items.size(); ++i) {
        menu->removeAction(items[i]);
        delete items[i];
    }
    QWidget* key = QApplication::activeWindow();
    mainItem->setChecked(_host->mainWindow() && key == _host->mainWindow());
    QList<QWidget*> others;
    for (QWidget* window : _host->accountWindows()) {
        // Hidden windows are left out; a minimised one still counts as visible in Qt and stays in
        // the list. The main window has its own item above.
        if (window && window->isVisible() && window != _host->mainWindow())
            others.append(window);
    }
    if (!others.isEmpty())
        menu->addSeparator();
    for (QWidget* window : others) {
        QAction* item = menu->addAction(window->windowTitle());
        item->setCheckable(true);
        // At most one item is ticked: that of the active window, unless the main window's item
        // already has the tick.
        item->setChecked(!mainItem->isChecked() && window == key);
        // The window may be deleted between the opening of the menu and the click; the QPointer is
        // then null and the click does nothing.
        QPointer<QWidget> target = window;
        QObject::connect(item, &QAction::triggered, menu, [this, target] {
            if (target)
                _host->showAndActivateWindow(target.data());
        });
    }
}

// Gives Ctrl+W to whichever close command fits the active window and then validates all commands
// again, since Qt does not fire the shortcut of a disabled action. Without an active window
// everything stays as it was.
void MenuCommandsHandler::setClosingShortcuts()
{
    if (!_mainMenu)
        return;
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return;
    const KeyChats chats = keyChatsOf(key);
    const bool chatsOpen = chats.pane && chats.pane->numberOfChats() > 0;
    QAction* closeTab = _mainMenu->item({MainMenu::kChatsMenu, MainMenu::kCloseTabIndex});
    QAction* closeWindow = _mainMenu->item({MainMenu::kChatsMenu, MainMenu::kCloseWindowIndex});
    // With a chat open Ctrl+W closes the tab and Ctrl+Shift+W the window; with none, Ctrl+W moves
    // to the window and the tab command has no key. Were both to hold Ctrl+W, Qt would find the
    // shortcut ambiguous and trigger neither.
    closeTab->setShortcut(chatsOpen ? QKeySequence(QStringLiteral("Ctrl+W")) : QKeySequence());
    closeWindow->setShortcut(QKeySequence(chatsOpen ? QStringLiteral("Ctrl+Shift+W") : QStringLiteral("Ctrl+W")));
    // A disabled command would swallow nothing: its shortcut must follow too.
    for (QAction* command : _mainMenu->commands())
        command->setEnabled(validateMenuItem(command));
}

bool MenuCommandsHandler::validateMenuItem(QAction* item)
{
    const QString command = MainMenu::commandOf(item);
    QWidget* key = QApplication::activeWindow();
    const KeyChats chats = keyChatsOf(key);
    // A separate chat window can be closed this way even when its pane is empty; the single window
    // needs at least one chat.
    if (command == QLatin1String("closeDialogTabAction:"))
        return chats.chatWindow || (chats.pane && chats.pane->numberOfChats() > 0);
    if (command == QLatin1String("nextPrevDialogTabAction:")) {
        // Switching takes two tabs or more. A settings window answers the same command by changing
        // its page.
        if (chats.pane && chats.pane->numberOfChats() > 1)
            return true;
        AccountWindowController* controller = keyWindowController();
        return controller && _host->isSettingsWindow(*controller);
    }
    if (command == QLatin1String("performClose:"))
        return keyWindowHasController();
    if (command == QLatin1String("addContact:") || command == QLatin1String("preferencesAction:") ||
        command == QLatin1String("addContactAction:")) {
        // These commands need a main account with both a user name and a domain, so they stay off
        // until the account has them.
        AccountConnection* main = _host->mainAccount();
        return main && !main->userName().isEmpty() && !main->userDomain().isEmpty();
    }
    // Everything else stays enabled, the editing commands included; those look at the focused
    // control when they run and do nothing if it does not suit.
    return true;
}

void MenuCommandsHandler::performMenuCommand(QAction* item)
{
    const QString command = MainMenu::commandOf(item);
    // A shortcut may fire before the menu was validated again.
    if (!validateMenuItem(item))
        return;
    // The first match wins. One command name serves both directions of tab switching: tag 0 on the
    // item means next and any other tag means previous.
    if (command == QLatin1String("closeDialogTabAction:"))
        closeDialogTabAction();
    else if (command == QLatin1String("nextPrevDialogTabAction:"))
        nextPrevDialogTabAction(MainMenu::tagOf(item) == 0);
    else if (command == QLatin1String("showContactListAction:") || command == QLatin1String("showMainWindow:"))
        showContactListAction();
    else if (command == QLatin1String("preferencesAction:"))
        _host->openSettings();
    else if (command == QLatin1String("performClose:"))
        performClose();
    else if (command == QLatin1String("addContact:"))
        _host->openSearchContact(_host->mainAccount());
    else if (command == QLatin1String("checkForUpdatesAction:"))
        _host->checkForUpdates();
    else if (command == QLatin1String("showHelp:"))
        showHelp();
    else if (MainMenu::isPortalCommand(command))
        openDruvo(item->data(), command);
    else
        performWindowCommand(command);
    // The command may have closed a tab or brought another window forward, either of which changes
    // what Ctrl+W should close.
    setClosingShortcuts();
}

// Commands that need the contact list or an active window test for it in their condition. When it
// is missing they fall through to performEditCommand(), which does not know them, and nothing
// happens.
void MenuCommandsHandler::performWindowCommand(const QString& command)
{
    IndependentContactListViewController* list = _host->contactList();
    QWidget* key = QApplication::activeWindow();
    if (command == QLatin1String("orderFrontStandardAboutPanel:")) {
        QMessageBox::about(_host->mainWindow(), Zorq::loc(QStringLiteral("ApplicationTitle")),
                           Zorq::loc(QStringLiteral("ApplicationTitle")) + QLatin1Char(' ') +
                               QCoreApplication::applicationVersion());
    } else if (command == QLatin1String("hide:")) {
        _host->hideApplication();
    } else if (command == QLatin1String("unhideAllApplications:") || command == QLatin1String("arrangeInFront:")) {
        _host->activateAllWindows();
    } else if (command == QLatin1String("terminate:")) {
        _host->quit();
    } else if (command == QLatin1String("addContactAction:") && list) {
        list->addContactAction();
    } else if (command == QLatin1String("newConferenceAction:") && list) {
        list->addConferenceAction();
    } else if (command == QLatin1String("visibilityListsAction:") && list) {
        list->visibilityAction();
    } else if (command == QLatin1String("customStatusesAction:")) {
        _host->openCustomStatuses(_host->mainAccount());
    } else if (command == QLatin1String("searchContactAction:") && list) {
        // The contact list's window comes forward first, so that the search starts in a window the
        // user can see.
        showContactListAction();
        list->searchContactAction();
    } else if (command == QLatin1String("performMiniaturize:") && key) {
        key->showMinimized();
    } else if (command == QLatin1String("performZoom:") && key) {
        key->isMaximized() ? key->showNormal() : key->showMaximized();
    } else if (command == QLatin1String("toggleFullScreen:") && key) {
        // The single window changes state through its own controller and is asked through
        // WindowFullScreen; other windows use Qt's full-screen state directly.
        SingleWindowController* single = _host->singleWindow();
        if (single && key == single->window())
            single->setFullScreen(!WindowFullScreen::inFullScreen(*key));
        else
            key->isFullScreen() ? key->showNormal() : key->showFullScreen();
    } else {
        performEditCommand(command);
    }
}

void MenuCommandsHandler::performEditCommand(const QString& command)
{
    // Maps each command to the slot of the same meaning, without the colon. QLineEdit and
    // QTextEdit both have these slots, so the kind of control need not be known here.
    static const QMap<QString, const char*> focusSlots = {
        {QStringLiteral("undo:"), "undo"},   {QStringLiteral("redo:"), "redo"},
        {QStringLiteral("cut:"), "cut"},     {QStringLiteral("copy:"), "copy"},
        {QStringLiteral("paste:"), "paste"}, {QStringLiteral("selectAll:"), "selectAll"},
    };
    if (const auto slot = focusSlots.constFind(command); slot != focusSlots.cend()) {
        sendToFocus(slot.value());
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    // A line edit deletes its selection or, without one, the character after the cursor. In a text
    // edit only selected text is removed, so without a selection nothing happens.
    if (command == QLatin1String("delete:")) {
        if (auto* line = qobject_cast<QLineEdit*>(focus))
            line->del();
        else if (QTextEdit* editor = focusedTextEdit(); editor && !editor->isReadOnly())
            editor->textCursor().removeSelectedText();
    } else if (command == QLatin1String("pasteAsPlainText:")) {
        // Takes just the text form of the clipboard, so the inserted text gets the formatting at
        // the cursor. Either kind of control replaces its selection with it.
        const QString text = QApplication::clipboard()->text();
        if (auto* line = qobject_cast<QLineEdit*>(focus))
            line->insert(text);
        else if (QTextEdit* editor = focusedTextEdit(); editor && !editor->isReadOnly())
            editor->insertPlainText(text);
    } else if (command == QLatin1String("bold:")) {
        // Weights heavier than bold count as bold too, so the command turns them back to normal.
        mergeIntoEditor([](QTextEdit& e, QTextCharFormat& f) {
            f.setFontWeight(e.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
        });
    } else if (command == QLatin1String("italic:")) {
        mergeIntoEditor([](QTextEdit& e, QTextCharFormat& f) { f.setFontItalic(!e.fontItalic()); });
    } else if (command == QLatin1String("underline:")) {
        mergeIntoEditor([](QTextEdit& e, QTextCharFormat& f) { f.setFontUnderline(!e.fontUnderline()); });
    } else if (command == QLatin1String("biggerFont:") || command == QLatin1String("smallerFont:")) {
        // One point up or down, with 1 as the floor: 12 becomes 13 or 11, and 1 made smaller stays
        // 1.
        const qreal step = command == QLatin1String("biggerFont:") ? 1 : -1;
        mergeIntoEditor([step](QTextEdit& e, QTextCharFormat& f) {
            f.setFontPointSize(std::max<qreal>(1, e.currentFont().pointSizeF() + step));
        });
    } else if (command == QLatin1String("orderFrontFontPanel:")) {
        QTextEdit* editor = focusedTextEdit();
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, editor ? editor->currentFont() : QApplication::font(), focus);
        // Cancelling leaves `ok` false and changes nothing. mergeIntoEditor() looks up the focused
        // editor afresh, because the dialog ran an event loop of its own in between.
        if (ok)
            mergeIntoEditor([&font](QTextEdit&, QTextCharFormat& f) { f.setFont(font); });
    } else if (command == QLatin1String("orderFrontColorPanel:")) {
        QTextEdit* editor = focusedTextEdit();
        const QColor color = QColorDialog::getColor(editor ? editor->textColor() : QColor(Qt::black), focus);
        // A cancelled colour dialog returns an invalid colour.
        if (color.isValid())
            mergeIntoEditor([&color](QTextEdit&, QTextCharFormat& f) { f.setForeground(color); });
    } else if (QTextEdit* editor = focusedTextEdit(); editor && !editor->isReadOnly()) {
        static const QMap<QString, Qt::Alignment> alignments = {
            {QStringLiteral("alignLeft:"), Qt::AlignLeft},
            {QStringLiteral("alignCenter:"), Qt::AlignHCenter},
            {QStringLiteral("alignJustified:"), Qt::AlignJustify},
            {QStringLiteral("alignRight:"), Qt::AlignRight},
        };
        // The end of the chain: a name that is not an alignment either is dropped without effect.
        if (const auto alignment = alignments.constFind(command); alignment != alignments.cend())
            editor->setAlignment(alignment.value());
    }
}

void MenuCommandsHandler::closeDialogTabAction()
{
    const KeyChats chats = keyChatsOf(QApplication::activeWindow());
    // No particular dialog is named, hence the null; the second argument tells the pane whether it
    // sits in a separate chat window.
    if (chats.pane)
        chats.pane->closeTabViewItemForDialog(nullptr, chats.chatWindow != nullptr);
    setClosingShortcuts();
}

void MenuCommandsHandler::nextPrevDialogTabAction(bool next)
{
    QWidget* key = QApplication::activeWindow();
    const KeyChats chats = keyChatsOf(key);
    if (chats.pane && chats.pane->tabView() && chats.pane->numberOfChats() > 1) {
        QTabBar* tabs = chats.pane->tabView();
        const int count = tabs->count();
        // Wraps at both ends. With three tabs, next from index 2 gives (2 + 1) % 3 = 0, and
        // previous from index 0 gives (0 + 2) % 3 = 2. Adding count - 1 instead of subtracting 1
        // keeps the sum from going negative.
        tabs->setCurrentIndex((tabs->currentIndex() + (next ? 1 : count - 1)) % count);
        return;
    }
    if (AccountWindowController* controller = keyWindowController();
        controller && _host->isSettingsWindow(*controller))
        controller->selectNextOrPrevPage(next);
}

void MenuCommandsHandler::showContactListAction()
{
    _host->showAndActivateWindow(_host->mainWindow());
}

void MenuCommandsHandler::performClose()
{
    // Closes only the main window or a window that has a controller, so a reminder or a plain
    // dialog is not closed by this command. close() sends a close event, which the window may
    // refuse.
    if (QWidget* key = QApplication::activeWindow(); key && keyWindowHasController())
        key->close();
}

void MenuCommandsHandler::showHelp()
{
    // The help page belongs to no account, so it is opened directly and with an empty account id,
    // unlike the portal pages in openDruvo().
    _host->openUrl(WebPagesSettings::current().help(AgentDataHolder::currentLanguage()), ApplicationManager::kOpenUrlDirectly,
                      QString());
}

AccountConnection* MenuCommandsHandler::accountConnectionForAction(const QVariant& sender) const
{
    // An empty id stands for the main account. The result can be null, which openDruvo() tests.
    const QString id = sender.toString();
    if (id.isEmpty())
        return _host->mainAccount();
    return _host->accountById(id);
}

void MenuCommandsHandler::openDruvo(const QVariant& sender, const QString& command)
{
    AccountConnection* account = accountConnectionForAction(sender);
    if (!account)
        return;
    const Zorq::AgentContact* self = account->selfContact();
    // Without a contact of its own the account passes an empty profile path. portalUrl() answers
    // an invalid address for names that are not portal commands, and that is not opened.
    const QUrl url = MainMenu::portalUrl(command, WebPagesSettings::current(), self ? self->getProfilePath() : QString());
    if (url.isValid())
        _host->openUrl(url, ApplicationManager::kOpenUrlWithAuth, account->accountConnectionId());
}

void MenuCommandsHandler::performApplicationAction(const QString& action, const QString& connectionId)
{
    // The panes may leave out the colon that the menu's command names end with: "addContact" and
    // "addContact:" both become "addContact:".
    const QString command = action.endsWith(u':') ? action : action + u':';
    // Portal commands come before the menu search because they open for the account given by
    // `connectionId`; a command found in the menu runs without it.
    if (MainMenu::isPortalCommand(command)) {
        openDruvo(connectionId, command);
        return;
    }
    // The commands the panes repeat from the main menu run as the menu runs them.
    for (QAction* item : _mainMenu ? _mainMenu->commands() : QList<QAction*>()) {
        // The first item in menu order with this command is run, with its own tag, and goes
        // through the same validation as a click.
        if (MainMenu::commandOf(item) == command) {
            performMenuCommand(item);
            return;
        }
    }
    // Reached for names the menu does not have, and for everything but portal commands as long as
    // awake() has not built the menu.
    HeadlessApplicationDelegate::log(QStringLiteral("no command yet: %1 (%2)").arg(action, connectionId));
}

#include "MenuCommandsHandler.moc"
