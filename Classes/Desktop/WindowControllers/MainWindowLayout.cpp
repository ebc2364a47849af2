/*
 * Builds the main window once, in one of two shapes, then keeps what hangs on it in step with the
 * accounts and brings windows forward or hides them. layOut() must run first: it creates the
 * window controller and the panes and sets _window, which nearly everything else tests or uses.
 * placeToolbarAndStrip() then adds the toolbar and the status strip, and an account change calls
 * releaseMainAccount() before followMainAccount(). The showing and hiding methods share the hidden
 * flag kept in AgentDataHolder, which applicationView() passes on to Desktop::ShowWindow.
 */
#include "MainWindowLayout.h"

#include "AccountWindowController.h"
#include "ContactListWindowController.h"
#include "KelvorMacOSAppDelegate.h"
#include "ChatWindows.h"
#include "ContactWindows.h"
#include "AccountWindows.h"
#include "SingleWindowController.h"
#include "Statuses/OnlineStatusToolbarViewController.h"
#include "Statuses/StatusTray.h"
#include "WindowColorScheme.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ConferenceMembersRequestorViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListToolbarViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"
#include "Classes/Desktop/Views/SplashTimerManager.h"
#include "Classes/Desktop/Views/WindowPlacement.h"
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A window's first size; the window keeps its own frame from then on.
constexpr int kSingleWindowInitialWidth = 1000;
constexpr int kSingleWindowInitialHeight = 650;

}  // namespace

// What the contact outline asks of the application.
class MainWindowLayout::ContactListHost final : public ContactListViewHost {
public:
    // Keeps the delegate alone and asks it anew on each call, so the host can be made in the
    // layout's constructor, before there is a window to ask about.
    explicit ContactListHost(KelvorMacOSAppDelegate& app) : _app(app) {}
    void openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override
    {
        _app.chats().openChatForContact(contact, cause, isAuthRequest);
    }
    void openSearchContactParamsWindowForAccount(AccountConnection* account) override
    {
        _app.contactWindows().openSearchContactParamsWindowForAccount(account);
    }
    void openNewConferenceWindow(const Zorq::AgentContact& conference, AccountConnection* account,
                                 QWidget* window) override
    {
        _app.contactWindows().openConferenceMembersEditor(conference, account, window);
    }
    bool isFullscreen() const override { return _app.mainWindow().isFullscreen(); }
    // Null outside startSplashTimer() and stopSplashTimer(), so a list has to ask each time and
    // test the answer.
    SplashTimerManager* splashTimerManager() const override { return _app.mainWindow().splashTimerManager(); }
    bool useColorScheme() const override { return UseZorqColorScheme(); }

private:
    KelvorMacOSAppDelegate& _app;
};

// Makes no window yet; it only registers the host that the conference members' list shares with
// the contact outline. The destructor takes that registration back.
MainWindowLayout::MainWindowLayout(KelvorMacOSAppDelegate& app)
    : _app(app), _contactListHost(std::make_unique<ContactListHost>(app))
{
    ConferenceMembersRequestorViewController::setSharedMembersListHost(_contactListHost.get());
}

// The panes go first, while the application they were given still stands.
MainWindowLayout::~MainWindowLayout()
{
    // The placement filter goes before the windows, since its callback reads _window. The panes go
    // before the window controllers because they were built on a reference to the controller's
    // window.
    _placement.reset();
    _statusStrip.reset();
    _contactListToolbar.reset();
    _chatManagerViewController.reset();
    _contactListViewController.reset();
    _contactListWindowController.reset();
    _singleWindowController.reset();
    // The factory's lambda captured this object, so leaving it registered would let a later pane
    // call into a destroyed layout.
    IndependentContactListViewController::setContactListFactory(nullptr);
    // Cleared only while it is still this layout's host, so that a host registered by someone else
    // since then stays in place.
    if (ConferenceMembersRequestorViewController::sharedMembersListHost() == _contactListHost.get())
        ConferenceMembersRequestorViewController::setSharedMembersListHost(nullptr);
}

// May be called again: the panes, the window and the placement filter are made the first time
// only, while the title, the icon and the stored frame are applied on every call.
void MainWindowLayout::layOut()
{
    AgentDataHolder& preferences = _app.manager().dataHolder();
    _isSingleWindowMode = !preferences.classicLayout();
    // The single window shows the chats in its own pane, so the preference for standalone chat
    // dialogs is switched off in the stored preferences themselves, not just for this run.
    if (_isSingleWindowMode)
        preferences.setUseStandaloneChatDialogs(false);

    if (!_contactListViewController) {
        // The pane's list: the contact outline, hosted by this delegate.
        // The box holds the controller before its view, so that whoever deletes
        // the box deletes the controller first and the controller its view.
        IndependentContactListViewController::setContactListFactory([this](QWidget* parent) {
            auto* box = new QWidget(parent);
            auto* list = new ContactListViewController(_app.paneContext(), _contactListHost.get(), box);
            list->awakeFromNib();
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            // addWidget() makes the view a child of the box, behind the controller in the list of
            // children. Qt deletes children in that order, which is what the order above relies
            // on.
            layout->addWidget(list->view());
            return box;
        });
        if (_isSingleWindowMode)
            layOutSingleWindow();
        else
            layOutContactListWindow();
        // The callback reads _window each time instead of keeping a copy of the pointer. As a
        // filter on the application object it sees the events of all windows, not just the main
        // one.
        _placement = std::make_unique<Desktop::WindowPlacement>([this] { return _window; });
        QCoreApplication::instance()->installEventFilter(_placement.get());
    }
    _window->setWindowTitle(Zorq::loc(QStringLiteral("TolvaneAgentCaption")));
    QGuiApplication::setApplicationDisplayName(Zorq::loc(QStringLiteral("ApplicationTitle")));
    QGuiApplication::setWindowIcon(QIcon(Platform::Bundle::mainBundle().pathForImageResource(
        QStringLiteral("ApplicationIcon"), QStringLiteral("Images"))));
    // Read after the window exists, because the key depends on which controller was made. With
    // nothing stored the window keeps the size it was built with, 1000 by 650 for the single
    // window.
    const QByteArray frame = preferences.userDefaults().dataForKey(frameKey());
    if (!frame.isEmpty())
        _window->restoreGeometry(frame);
}

// The window controller comes first because both panes are constructed on its window. Each pane is
// then handed over twice, as a controller and as the view for its side.
void MainWindowLayout::layOutSingleWindow()
{
    _singleWindowController = std::make_unique<SingleWindowController>();
    _singleWindowController->awakeFromNib();
    QMainWindow* window = _singleWindowController->window();
    _contactListViewController = std::make_unique<IndependentContactListViewController>(*window, _app.paneContext());
    _chatManagerViewController = std::make_unique<IndependentChatManagerViewController>(*window, _app.paneContext());
    _singleWindowController->setContactListViewController(_contactListViewController.get());
    _singleWindowController->setChatManagerViewController(_chatManagerViewController.get());
    _singleWindowController->setLeftView(_contactListViewController->view());
    _singleWindowController->setRightView(_chatManagerViewController->view());
    // Only a starting size: layOut() restores the stored frame after this and so overrides it.
    window->resize(kSingleWindowInitialWidth, kSingleWindowInitialHeight);
    Desktop::prepareWindowForChatPages(*window);
    // The split position is given the defaults store to keep itself in. The frame gets only a
    // name, since layOut() and saveFrame() read and write it themselves through frameKey().
    _singleWindowController->setSplitViewAutosaveName(QString::fromLatin1(kSplitViewAutosaveName),
                                                      _app.manager().dataHolder().userDefaults());
    _singleWindowController->setFrameAutosaveName(QString::fromLatin1(kSingleWindowAutosaveName));
    _window = window;
}

// The classic shape makes no chat pane, so _chatManagerViewController and _singleWindowController
// stay null here, and the code that uses them has to test for that.
void MainWindowLayout::layOutContactListWindow()
{
    _contactListWindowController = std::make_unique<ContactListWindowController>();
    QMainWindow* window = _contactListWindowController->window();
    _contactListViewController = std::make_unique<IndependentContactListViewController>(*window, _app.paneContext());
    _contactListWindowController->setContactListViewController(_contactListViewController.get());
    _contactListWindowController->setFrameAutosaveName(QString::fromLatin1(kContactListWindowAutosaveName));
    _window = window;
}

// Gives "SingleWindow_WinFrame" or "ContactListWindow_WinFrame", so each layout remembers its own
// frame. Both callers have a window by then, so the empty name is not reached from them.
QString MainWindowLayout::frameKey() const
{
    const QString name = _singleWindowController ? _singleWindowController->frameAutosaveName()
                         : _contactListWindowController ? _contactListWindowController->frameAutosaveName()
                                                        : QString();
    return name + QStringLiteral("_WinFrame");
}

// Stores Qt's own geometry block, which also holds the maximised and full-screen state;
// restoreGeometry() in layOut() reads the same block back.
void MainWindowLayout::saveFrame()
{
    if (_window)
        _app.manager().dataHolder().userDefaults().setObject(Platform::PlistValue(_window->saveGeometry()), frameKey());
}

// The switches, the settings menu and the search field on the main window's toolbar.
void MainWindowLayout::placeToolbarAndStrip()
{
    // Runs again after every change of the main account, but the toolbar is made once and stays;
    // only the strip below is replaced.
    if (!_contactListToolbar && _window && _contactListViewController) {
        _contactListToolbar = std::make_unique<ContactListToolbarViewController>(_app.paneContext(), _window);
        _contactListToolbar->awakeFromNib();
        _contactListViewController->setWindowSearchField(_contactListToolbar->searchField());
        _contactListViewController->setWindowToolbar(_contactListToolbar->toolbar());
    }
    // A status button per account in the pane's bottom bar. The strip is made
    // anew for each main account: its buttons hold the accounts they serve.
    if (!_contactListViewController || _statusStrip)
        return;
    _statusStrip = std::make_unique<OnlineStatusToolbarViewController>();
    _contactListViewController->setStatusStripView(_statusStrip->view());
    // Back to the empty list, so the comparison in layOutStatusStrip() cannot match and the new
    // strip gets its buttons even when the accounts are the same as before.
    _statusStripAccounts = QStringList();
    layOutStatusStrip();
}

// Does its work only when the accounts differ from those last laid out. Accounts "a" and "b" give
// {"", "a", "b"} and no accounts give {""}, which still differs from the empty starting list, so a
// strip without accounts is laid out once too. A changed order also counts as a change.
void MainWindowLayout::layOutStatusStrip()
{
    QStringList accounts{QLatin1String("")};  // never null: the null list means "not laid out"
    for (const AccountConnection* account : _app.manager().accountConnections())
        accounts << account->accountConnectionId();
    // Returning here leaves _statusStripAccounts untouched, so a call that came before the core's
    // members were ready does not stop a later one from doing the work.
    if (!_statusStrip || !_app.membersInitialized() || _statusStripAccounts == accounts)
        return;
    _statusStripAccounts = accounts;
    _statusStrip->reinitConnections(_contactListViewController.get());
    // The strip grows to the left inside its panel; the bar places the panel.
    QWidget* strip = _statusStrip->onlineStatusesToolbar();
    strip->move(0, strip->y());
    // The panel's height includes the strip's offset from the top: at y 3 with a height of 20 it
    // is 23. A hidden strip gives width 0 and takes no room. isHidden() tells an explicit hide
    // from a window that is merely not shown yet.
    _statusStrip->view()->setFixedSize(strip->isHidden() ? 0 : strip->width(), strip->y() + strip->height());
}

// Dropping the strip is what makes the next placeToolbarAndStrip() build a new one; the toolbar
// and the pane itself stay.
void MainWindowLayout::releaseMainAccount()
{
    if (_contactListViewController)
        _contactListViewController->releaseMainAccount();
    _statusStrip.reset();
}

// Needs releaseMainAccount() before it: with the old strip still there, placeToolbarAndStrip()
// would return early and keep the buttons of the old accounts.
void MainWindowLayout::followMainAccount()
{
    if (_contactListViewController)
        _contactListViewController->resetOnMainAccountChange();
    placeToolbarAndStrip();
}

void MainWindowLayout::startSplashTimer()
{
    // A second call replaces the clock, so a pointer taken from splashTimerManager() must not be
    // kept across it.
    _splashTimerManager = std::make_unique<SplashTimerManager>();
}

void MainWindowLayout::stopSplashTimer()
{
    _splashTimerManager.reset();
}

void MainWindowLayout::dropStatusStrip()
{
    _statusStrip.reset();
}

bool MainWindowLayout::isFullscreen() const
{
    return _window && WindowFullScreen::inFullScreen(*_window);
}

void MainWindowLayout::processFullscreenIncreaseTabsNumber(int tabs, bool increase)
{
    SingleWindowController* single = _singleWindowController.get();
    // Nothing to adjust in the classic layout, outside full screen, or while another window is the
    // active one.
    if (!single || !isFullscreen() || QApplication::activeWindow() != single->window())
        return;
    // Only the step between one tab and two matters. Closing from 2 to 1 passes false and opening
    // from 1 to 2 passes true; closing from 3 to 2 or opening a third changes nothing.
    if (tabs == 1 && !increase)
        single->reduceTabViewHeight(false);
    else if (tabs == 2 && increase)
        single->reduceTabViewHeight(true);
}

void MainWindowLayout::showUnreadBadge(const QString& badge)
{
    if (!_window)
        return;
    const QString caption = Zorq::loc(QStringLiteral("TolvaneAgentCaption"));
    // Badge "3" gives "(3) " and the caption. Both texts go through a single arg() call, so a
    // percent sign in the first is not taken for a place marker of the second.
    _window->setWindowTitle(badge.isEmpty() ? caption : QStringLiteral("(%1) %2").arg(badge, caption));
}

// ---- any window ----

void MainWindowLayout::showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus)
{
    AgentDataHolder& preferences = _app.manager().dataHolder();
    if (!window || (preferences.isApplicationHidden() && !ignoreAppHiddenStatus))
        return;
    // Asked before the window is shown, since showing may make it active. A main window that was
    // already active keeps its focus where the user is typing.
    const bool broughtForward = !window->isActiveWindow();
    // The user brought the application back.
    if (window == _window)
        preferences.setIsApplicationHidden(false);
    // applicationView() is read after the hidden flag was cleared above, so a main window being
    // shown is treated as part of an application in view.
    Desktop::ShowWindow(*window, Desktop::ShowCause::UserAsked, applicationView());
    // Brought forward, the window has the keyboard where the user types next.
    if (window == _window && broughtForward)
        giveKeyboardToFront();
}

void MainWindowLayout::giveKeyboardToFront()
{
    // The selected chat comes first. In the classic layout there is no chat pane, and the contact
    // filter gets the keyboard if the pane shows its list; otherwise the focus stays where it was.
    if (ChatTabDialog* chat = _chatManagerViewController ? _chatManagerViewController->selectedDialog() : nullptr) {
        chat->didShowByManagerWindow();
        return;
    }
    IndependentContactListViewController* pane = _contactListViewController.get();
    if (ContactListViewController* list = pane && pane->isContactListShown() ? pane->listController() : nullptr)
        list->searchField()->setFocus(Qt::OtherFocusReason);
}

void MainWindowLayout::showAndActivateWindow(AccountWindowController* controller, bool ignoreAppHiddenStatus)
{
    if (controller)
        showAndActivateWindow(controller->window(), ignoreAppHiddenStatus);
}

bool MainWindowLayout::showWindowForEvent(QWidget* window)
{
    if (!window)
        return false;
    // Until the user picks one of its controls the window holds its focus:
    // Space and Enter press nothing.
    window->setFocus(Qt::OtherFocusReason);
    // The focus was set before the showing on purpose: Qt remembers it for a window that is not
    // active and applies it once the window becomes so.
    return Desktop::ShowWindow(*window, Desktop::ShowCause::EventInFront, applicationView());
}

Desktop::ApplicationView MainWindowLayout::applicationView() const
{
    return {_window, _app.manager().dataHolder().isApplicationHidden()};
}

QList<QWidget*> MainWindowLayout::allWindows() const
{
    QList<QWidget*> windows = _app.windows().tableWindows();
    // Before layOut() this puts a null at the front, which is why the loops over this list test
    // each window.
    windows.prepend(_window);
    return windows;
}

void MainWindowLayout::activateAllWindows()
{
    // Cleared before the loop, so that every ShowWindow() call below is told the application is in
    // view.
    _app.manager().dataHolder().setIsApplicationHidden(false);
    QList<QWidget*> windows = _app.windows().tableWindows();
    // Last in the list, unlike in allWindows(), so that the main window is the last one brought
    // forward.
    windows << _window;
    for (QWidget* window : windows) {
        if (window)
            Desktop::ShowWindow(*window, Desktop::ShowCause::UserAsked, applicationView());
    }
}

void MainWindowLayout::hideApplication()
{
    // Set before any window goes, so that a showAndActivateWindow() call set off by the hiding
    // already finds the application hidden.
    _app.manager().dataHolder().setIsApplicationHidden(true);
    // Walks Qt's top-level widgets rather than allWindows(), so dialogs outside the window table
    // are hidden too. The windows are hidden, not closed, and keep their state.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip
            && !IsStatusTrayWindow(*window))
            window->hide();
    }
}

void MainWindowLayout::prepareWindowBackground(QWidget* window)
{
    if (window)
        ApplyWindowColorScheme(*window);
}

void MainWindowLayout::useZorqColorSchemeAction()
{
    SetUseZorqColorScheme(!UseZorqColorScheme());
    for (QWidget* window : allWindows()) {
        if (!window)
            continue;
        prepareWindowBackground(window);
        window->update();
    }
}

void MainWindowLayout::changeZorqColorSchemeAlphaAction(double percent)
{
    // The percentage becomes a fraction, 80 giving 0.8. The loop reads the alpha back from the
    // scheme, so each window gets the value the scheme holds.
    SetZorqColorSchemeAlpha(percent / 100.0);
    for (QWidget* window : allWindows()) {
        if (window)
            ApplyWindowAlpha(*window, ZorqColorSchemeAlpha());
    }
}
