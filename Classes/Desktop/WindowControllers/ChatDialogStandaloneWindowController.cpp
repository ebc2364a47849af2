/*
 * Puts a chat dialog's view into a top-level widget and watches that widget's events. The
 * constructor takes the view over into its layout and builds the key under which the frame is
 * kept. Activating the window selects the dialog's tab in the manager's pane; closing it may ask
 * first, then saves the frame, drops the tab and schedules this object's deletion. The manager and
 * the view are held weakly, because either can go while the window is still up.
 */
#include "ChatDialogStandaloneWindowController.h"

#include "ChatManagerWindowControllerBase.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/WindowFrameHolder.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "Platform/StringFormat.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWidget>

ChatDialogStandaloneWindowController::ChatDialogStandaloneWindowController(ChatManagerWindowControllerBase& manager,
                                                                           ChatTabDialog& dialog)
    : _manager(&manager), _dialog(&dialog), _dialogView(dialog.view()), _window(std::make_unique<QWidget>())
{
    QWidget* view = dialog.view();
    QWidget* managerWindow = manager.window();
    _window->setObjectName(QStringLiteral("ChatDialogStandaloneWindow"));
    // As its close button (which asks about unsent text).
    ControlUtils::closeOnEscape(_window.get());
    _window->setWindowFlags(Qt::Window);
    Desktop::prepareWindowForChatPages(*_window);
    if (managerWindow) {
        _window->setMinimumSize(managerWindow->minimumSize());
        // The view's present size wins; an empty one falls back to the size of the manager's
        // window.
        _window->resize(view->size().isEmpty() ? managerWindow->size() : view->size());
    }
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes this window the view's parent, and the later tests of _dialogView->window()
    // tell by that whether the dialog is still here.
    layout->addWidget(view);
    view->show();
    _window->installEventFilter(this);

    QString selfId;
    QString contactId;
    if (const Zorq::AgentContact* contact = dialog.contact()) {
        contactId = contact->getId();
        if (AccountConnection* account = manager.app().findAccountConnectionById(contact->accountId()))
            if (const Zorq::AgentContact* self = account->selfContact())
                selfId = self->getId();
    }
    // Each %@ takes a value and the @@ after it is literal: own id 7 and contact 42 give
    // "ChatManagerWindowController@@7@@42". An id that was not found leaves its place empty.
    _instanceId = Platform::StringWithFormat(QStringLiteral("%@@@%@@@%@"), manager.className(), selfId, contactId);
    _frameHolder = std::make_unique<WindowFrameHolder>(_window.get(), manager.className(), _instanceId,
                                                       &manager.app().dataHolder().userDefaults());
}

ChatDialogStandaloneWindowController::~ChatDialogStandaloneWindowController()
{
    _frameHolder.reset();
    // Events sent while the window is being destroyed must not reach this half-destroyed object.
    if (_window)
        _window->removeEventFilter(this);
    // A dialog still inside belongs to the host, which deletes it.
    if (_dialogView && _dialogView->window() == _window.get())
        _dialogView->setParent(nullptr);
}

QWidget* ChatDialogStandaloneWindowController::window() const
{
    return _window.get();
}

bool ChatDialogStandaloneWindowController::hasKeptFrame() const
{
    return _frameHolder->restoredKeptFrame();
}

bool ChatDialogStandaloneWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _window.get())
        return false;
    IndependentChatManagerViewController* pane = _manager ? _manager->chatManagerViewController() : nullptr;
    if (event->type() == QEvent::WindowActivate && pane && _dialogView) {
        pane->activateTabViewItemForDialog(_dialog);
    } else if (event->type() == QEvent::Close) {
        const bool forced = _window->property(IndependentChatManagerViewController::kForcedCloseProperty).toBool();
        if (!forced && pane && _dialogView && _dialogView->window() == _window.get() &&
            !pane->confirmDialogClose(_dialog)) {
            // Returning true as well keeps the event from the widget, so the window stays open
            // with its tab.
            event->ignore();
            return true;
        }
        _frameHolder->saveWindowFrame();
        _window->hide();
        // The tab goes with the window while the dialog is still in it.
        if (pane && _dialogView && _dialogView->window() == _window.get())
            pane->closeTabViewItemForDialog(_dialog, false);
        // Deferred, because this object owns the window whose close event is still being handled.
        deleteLater();
    }
    return false;
}
