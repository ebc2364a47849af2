/*
 * Gives a window a pane of chat tabs as its content and forwards questions about chats to that
 * pane. loadWindow makes the window, the pane and the frame keeper together; until then the
 * forwarding methods do nothing or answer with an empty result, while addUserChat loads the window
 * first. The pane calls back through hooks to make standalone windows, to close the host and to
 * learn the free screen area. A close event passes through eventFilter, where the pane can refuse
 * it unless the controller is already closing.
 */
#include "ChatManagerWindowControllerBase.h"

#include "ChatDialogStandaloneWindowController.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/WindowFrameHolder.h"
#include "Classes/Desktop/Views/WindowPlacement.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

ChatManagerWindowControllerBase::ChatManagerWindowControllerBase(const Desktop::PaneContext& context,
                                                                 QString className)
    : AccountWindowController(std::move(className)), _context(context), _app(context.application)
{
}

// The frame keeper and the pane go first, then the window (in the base) with the pane's view.
ChatManagerWindowControllerBase::~ChatManagerWindowControllerBase()
{
    _frameHolder.reset();
    _pane.reset();
}

std::unique_ptr<QWidget> ChatManagerWindowControllerBase::loadWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(className());
    window->setWindowTitle(Zorq::loc(QStringLiteral("TolvaneAgentCaption")));
    window->resize(kInitialWidth, kInitialHeight);
    // As its close button (which asks about unsent text).
    ControlUtils::closeOnEscape(window.get());
    Desktop::prepareWindowForChatPages(*window);
    _pane = std::make_unique<IndependentChatManagerViewController>(*window, _context,
                                                                   IndependentChatManagerViewController::HostKind::ChatWindow);
    // The hooks capture this, which is sound because the pane holding them is a member and is
    // reset in the destructor.
    IndependentChatManagerViewController::WindowHooks hooks;
    hooks.createWindowWithDialog = [this](ChatTabDialog& dialog, Desktop::ShowCause cause) {
        return createWindowWithDialog(dialog, cause);
    };
    // Closed as a command: no question about what the last tab held.
    hooks.closeHostWindow = [this] { close(); };
    hooks.availableGeometry = [this](const QWidget& w) { return availableGeometry(w); };
    _pane->setWindowHooks(std::move(hooks));
    window->setCentralWidget(_pane->view());
    _frameHolder = std::make_unique<WindowFrameHolder>(window.get(), className(), QString(),
                                                       &_app.dataHolder().userDefaults());
    return window;
}

bool ChatManagerWindowControllerBase::showsWindowOnLoad() const
{
    return !_app.dataHolder().useStandaloneChatDialogs();
}

QRect ChatManagerWindowControllerBase::availableGeometry(const QWidget& window) const
{
    // A geometry function that was set takes precedence; then comes the window's own screen, then
    // the primary one. With no screen at all the result is an empty rectangle.
    if (_availableGeometry)
        return _availableGeometry(window);
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QWidget* ChatManagerWindowControllerBase::createWindowWithDialog(ChatTabDialog& dialog, Desktop::ShowCause)
{
    // No owner is kept here: the controller deletes itself when its window closes, and the window
    // goes with it.
    auto* standalone = new ChatDialogStandaloneWindowController(*this, dialog);
    QWidget* window = standalone->window();
    // Windows that are gone must leave the list first, since the last entry is dereferenced below.
    std::erase_if(_standaloneWindows, [](const QPointer<QWidget>& w) { return !w; });
    // A chat opened while another's window is up goes beside it, not over it,
    // unless the user left it somewhere last time.
    if (!standalone->hasKeptFrame() && !_standaloneWindows.empty()) {
        const QWidget& previous = *_standaloneWindows.back();
        const QRect frame = previous.frameGeometry();
        // The new window is assumed to get the same decoration as the previous one. A frame of 600
        // by 528 around a 600 by 500 window gives margins of 0 by 28, so a new 500 by 400 window
        // is placed as 500 by 428.
        const QSize margins = frame.size() - previous.size();
        const QRect placed = Desktop::CascadeFrame(frame, window->size() + margins, availableGeometry(previous),
                                                   kCascadeStep);
        // For a top-level widget move() sets the corner of the frame, which is what the cascade
        // worked out; the size stays as it was.
        window->move(placed.topLeft());
    }
    // Added only after the placing, so that the last entry above was the window opened before this
    // one.
    _standaloneWindows.emplace_back(window);
    return window;
}

QWidget* ChatManagerWindowControllerBase::addUserChat(const Zorq::AgentContact& contact, Desktop::ShowCause cause,
                                                      bool isAuthRequest)
{
    // Loads the window if need be, because _pane is used unchecked on the next line.
    window();
    ChatTabDialog* dialog = _pane->addUserChat(contact, cause, isAuthRequest);
    return dialog ? dialog->view() : nullptr;
}

QStringList ChatManagerWindowControllerBase::openedChatsContactIds(const QString& accountConnectionId) const
{
    return _pane ? _pane->openedChatsContactIds(accountConnectionId) : QStringList();
}

int ChatManagerWindowControllerBase::numberOfTabs() const
{
    return _pane ? _pane->numberOfTabItems() : 0;
}

void ChatManagerWindowControllerBase::windowDidBecomeKey()
{
    if (_pane)
        _pane->windowDidBecomeKey();
}

void ChatManagerWindowControllerBase::notifyKeyDialogWindowOnActivation()
{
    if (_pane)
        _pane->notifyKeyDialogWindowOnActivation();
}

void ChatManagerWindowControllerBase::showAndActivateDialodWindows()
{
    if (_pane)
        _pane->showAndActivateDialodWindows();
}

// The user's close asks first; a refused close keeps the window and every tab.
bool ChatManagerWindowControllerBase::eventFilter(QObject* watched, QEvent* event)
{
    // _pane is tested first, so window() is not asked for before the content exists.
    if (_pane && watched == window() && event->type() == QEvent::Close && !isClosing()) {
        if (!_pane->windowShouldClose()) {
            event->ignore();
            return true;
        }
        // The frame is saved and the pane told before the base sees the event; a refused close has
        // returned above and reaches neither step.
        _frameHolder->saveWindowFrame();
        _pane->windowWillClose();
    }
    return AccountWindowController::eventFilter(watched, event);
}
