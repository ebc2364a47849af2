/*
 * Holds a window split into a contact side and a chat side, and shifts the chat tab strip as full
 * screen comes and goes. Both sides start as empty widgets and are swapped in through
 * replaceSubview, which puts the minimum widths back. A full-screen change may start in
 * setFullScreen or in the window manager; eventFilter sees both and runs whichever will and did
 * steps are still due. _tabViewReduced records whether the strip is shifted, so a step that runs
 * twice moves it once.
 */
#include "SingleWindowController.h"

#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"

#include "Platform/UserDefaults.h"

#include <QEvent>
#include <QMainWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>

SingleWindowController::SingleWindowController()
    : _window(std::make_unique<QMainWindow>()), _splitView(new QSplitter(Qt::Horizontal))
{
    _window->setObjectName(QStringLiteral("SingleWindow"));
    _splitView->setChildrenCollapsible(false);
    // Two placeholders make indexes 0 and 1 valid, because replaceWidget can only swap a widget
    // that is already there.
    _splitView->addWidget(new QWidget);
    _splitView->addWidget(new QWidget);
    // The chat side takes the extra width when the window grows.
    _splitView->setStretchFactor(1, 1);
    // The window takes ownership of the splitter, which is why _splitView is a plain pointer.
    _window->setCentralWidget(_splitView);
    _window->installEventFilter(this);
}

SingleWindowController::~SingleWindowController()
{
    // The window is destroyed after this body, and its last events must not reach a half-destroyed
    // filter.
    _window->removeEventFilter(this);
}

QWidget* SingleWindowController::leftView() const
{
    return _splitView->widget(0);
}

QWidget* SingleWindowController::rightView() const
{
    return _splitView->widget(1);
}

void SingleWindowController::setLeftView(QWidget* view)
{
    replaceSubview(0, view);
}

void SingleWindowController::setRightView(QWidget* view)
{
    replaceSubview(1, view);
}

void SingleWindowController::awakeFromNib()
{
    _window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    WindowFullScreen::setFullScreenSupported(*_window, true);
    // The contact list pane has to be set before this call to get its initMembers.
    if (_contactListViewController)
        _contactListViewController->initMembers();
    // 200 + 500 = 700 fits in the minimum window width of 800, leaving 100 for the divider and for
    // moving it.
    setMinValues({{0, kContactListMinimumWidth}, {1, kChatsMinimumWidth}});
}

void SingleWindowController::setMinValues(const QMap<int, int>& minimums)
{
    _minValues = minimums;
    applyMinValues();
}

void SingleWindowController::setSplitViewAutosaveName(const QString& name, Platform::UserDefaults& defaults)
{
    _splitViewAutosaveName = name;
    const QByteArray saved = defaults.dataForKey(name);
    // With nothing saved under the name, the divider stays where it is.
    if (!saved.isEmpty())
        _splitView->restoreState(saved);
    // Drops the connection of an earlier call, so that moves are no longer saved under the
    // previous name.
    QObject::disconnect(_splitView, &QSplitter::splitterMoved, this, nullptr);
    // defaults is captured by reference and must live as long as this connection.
    connect(_splitView, &QSplitter::splitterMoved, this, [this, &defaults, name] {
        defaults.setObject(Platform::PlistValue(_splitView->saveState()), name);
    });
}

void SingleWindowController::setFullScreen(bool fullScreen)
{
    if (fullScreen == WindowFullScreen::inFullScreen(*_window))
        return;
    // Tells eventFilter that the will step has been run here, in case the state change is
    // delivered during setWindowState. If it comes later the will step runs again, and
    // reduceTabViewHeight ignores the repeat.
    _changingFullScreen = true;
    if (fullScreen)
        windowWillEnterFullScreen();
    else
        windowWillExitFullScreen();
    // Flips only the full-screen bit, so a maximized window is still maximized afterwards.
    _window->setWindowState(_window->windowState() ^ Qt::WindowFullScreen);
    _changingFullScreen = false;
}

void SingleWindowController::windowWillEnterFullScreen()
{
    // With one chat or none the strip is left in place.
    if (chatTabCount() > 1)
        reduceTabViewHeight(true);
}

void SingleWindowController::windowDidEnterFullScreen()
{
}

void SingleWindowController::windowWillExitFullScreen()
{
    // Undone whenever it was done: chats opened or closed in full screen must
    // not leave the strip shifted.
    if (_tabViewReduced)
        reduceTabViewHeight(false);
}

void SingleWindowController::windowDidExitFullScreen()
{
}

void SingleWindowController::reduceTabViewHeight(bool reduce)
{
    if (!_chatManagerViewController || reduce == _tabViewReduced)
        return;
    _tabViewReduced = reduce;
    const int d = reduce ? kFullScreenTabStripShift : -kFullScreenTabStripShift;
    QWidget* pages = _chatManagerViewController->tablessTabView();
    // The bottom edge stays put: pages at y 30 with height 500 go to y 50 with height 480, both
    // ending at 530. Leaving uses -20 and restores the first values.
    pages->setGeometry(pages->x(), pages->y() + d, pages->width(), pages->height() - d);
    QWidget* strip = _chatManagerViewController->tabStrip();
    strip->move(strip->x(), strip->y() + d);
}

// A change the window manager made arrives without the will step: it runs here first.
bool SingleWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _window.get() || event->type() != QEvent::WindowStateChange)
        return false;
    const bool fullScreen = WindowFullScreen::inFullScreen(*_window);
    // Other state changes, such as minimizing, end here because the full-screen state is the same
    // as before.
    if (fullScreen == _wasFullScreen)
        return false;
    _wasFullScreen = fullScreen;
    if (fullScreen) {
        if (!_changingFullScreen)
            windowWillEnterFullScreen();
        windowDidEnterFullScreen();
    } else {
        if (!_changingFullScreen)
            windowWillExitFullScreen();
        windowDidExitFullScreen();
    }
    return false;
}

void SingleWindowController::replaceSubview(int index, QWidget* view)
{
    // The splitter gives up the widget it returns and leaves it without a parent, so it has to be
    // deleted here.
    QWidget* old = _splitView->replaceWidget(index, view);
    if (old && old != view)
        delete old;
    // The minimum belongs to the index, and the new widget does not have it yet.
    applyMinValues();
}

void SingleWindowController::applyMinValues()
{
    for (auto it = _minValues.cbegin(); it != _minValues.cend(); ++it) {
        // An index with no subview is skipped.
        if (QWidget* subview = _splitView->widget(it.key()))
            subview->setMinimumWidth(it.value());
    }
}

int SingleWindowController::chatTabCount() const
{
    return _chatManagerViewController ? _chatManagerViewController->tabView()->count() : 0;
}
