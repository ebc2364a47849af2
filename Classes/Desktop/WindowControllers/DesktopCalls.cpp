#include "DesktopCalls.h"

#include "AccountEvents.h"
#include "ChatWindows.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"

#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/CallWindowSupport.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/Calls/VOIPVideoController.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/Views/CallPlacement.h"

#include "CoreLogic/Calls/CallLayer.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include "Platform/NotificationCenter.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

DesktopCalls::DesktopCalls(KelvorMacOSAppDelegate& app) : _app(app) {}

DesktopCalls::~DesktopCalls()
{
    uninstall();
}

void DesktopCalls::install()
{
    if (_layer)
        return;
    // A ringing call asks for attention through the main window.
    VOIPCallSession::Settings settings;
    settings.requestAttention = [this] {
        if (QWidget* window = _app.mainWindow().window())
            QApplication::alert(window);
    };
    _layer = std::make_unique<CallLayer>(std::move(settings));
    // A call that ended unheard (the contact offline, no answer, no connection)
    // is told as a notice, its window having closed by then: how a call went
    // is news, not an error of the application.
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPCallNoticeNotification), [this](const Platform::Notification& note) {
            _app.events().showInfoAlert(note.userInfo.value(QStringLiteral("text")).toString());
        });
    // Every call the interface places shows its window in the contact's chat.
    Desktop::CallPlacement::setCallStarter([this](AccountConnection*, const Zorq::AgentContact& contact, bool withVideo) {
        Desktop::ChatDialogViewController* dialog = _app.chats().openChatDialog(contact);
        if (!dialog || !dialog->callsAndFiles())
            return false;
        dialog->callsAndFiles()->startCallWithWindow(withVideo);
        return true;
    });
}

// The helper hears the accounts' clients made by then; answering opens the
// contact's chat, whose call window is prepared once the session has answered.
void DesktopCalls::installIncomingCalls()
{
    if (!_layer || _incomingCalls)
        return;
    VOIPVideoController::install();
    _incomingCalls = std::make_unique<DesktopIncomingCallViewHelper>(session());
    _incomingCalls->setChatOpener([this](const QString& contactId) -> std::function<void()> {
        const Zorq::AgentContact* contact = CallWindows::contactOf(session(), contactId);
        if (!contact)
            return {};
        QPointer<Desktop::ChatDialogViewController> dialog = _app.chats().openChatDialog(*contact);
        return [dialog] {
            if (dialog && dialog->callsAndFiles())
                dialog->callsAndFiles()->prepareVideoWindow();
        };
    });
}

VOIPSession& DesktopCalls::session() const
{
    return VOIPSession::sharedInstance();
}

IdleManager& DesktopCalls::displaySleep() const
{
    return IdleManager::sharedManager();
}

void DesktopCalls::uninstall()
{
    _incomingCalls.reset();
    CallVideoController::setFactory(nullptr);
    if (!_layer)
        return;
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    Desktop::CallPlacement::setCallStarter(nullptr);
    _layer.reset();
}
