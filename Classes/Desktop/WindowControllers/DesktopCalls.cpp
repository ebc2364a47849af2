#include "DesktopCalls.h"

#include "AccountEvents.h"
#include "ChatWindows.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"

#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/CallWindowContext.h"
#include "Classes/Desktop/Calls/CallWindowSupport.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/Calls/VOIPVideoController.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/Views/CallPlacement.h"
#include "Classes/Desktop/Views/ContactAvatarHolder.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/Calls/CallLayer.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include "Platform/NotificationCenter.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace {

// The call windows' ring tones, played by the application's sound manager.
class ApplicationRingTones final : public CallWindows::CallSounds {
public:
    explicit ApplicationRingTones(ApplicationManager& application) : _application(application) {}
    void play(int type, bool looping) override
    {
        if (SoundManager* sounds = _application.soundManager())
            sounds->playSoundOfType(type, looping);
    }
    void stop(int type) override
    {
        if (SoundManager* sounds = _application.soundManager())
            sounds->stopSoundOfType(type);
    }
    bool isPlaying(int type) const override
    {
        const SoundManager* sounds = _application.soundManager();
        return sounds && sounds->isSoundPlaying(type);
    }

private:
    ApplicationManager& _application;
};

// The call windows' avatars: the cache the views read, and the application's
// avatar manager, made when the application starts.
class ApplicationCallAvatars final : public CallWindows::CallAvatars {
public:
    explicit ApplicationCallAvatars(ApplicationManager& application) : _application(application) {}
    const ContactAvatarSource* cache() const override { return ContactAvatarHolder::avatarSource(); }
    AvatarManager* manager() const override { return _application.avatarManager(); }

private:
    ApplicationManager& _application;
};

}  // namespace

DesktopCalls::DesktopCalls(KelvorMacOSAppDelegate& app)
    : _app(app),
      _ringTones(std::make_unique<ApplicationRingTones>(app.manager())),
      _avatars(std::make_unique<ApplicationCallAvatars>(app.manager())),
      _music(std::make_unique<CallMusicPause>()),
      _windowContext(std::make_unique<Desktop::CallWindowContext>(
          Desktop::CallWindowContext{IdleManager::sharedManager(), *_ringTones, *_music, *_avatars}))
{
}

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
}

void DesktopCalls::placeCall(AccountConnection* account, const Zorq::AgentContact& contact, bool withVideo)
{
    if (!account)
        account = _app.manager().findAccountConnectionById(contact.accountId());
    Desktop::CallPlacement::placeCall(session(), account, contact, withVideo, [this, &contact](bool video) {
        Desktop::ChatDialogViewController* dialog = _app.chats().openChatDialog(contact);
        if (!dialog || !dialog->callsAndFiles())
            return false;
        dialog->callsAndFiles()->startCallWithWindow(video);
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
    _incomingCalls = std::make_unique<DesktopIncomingCallViewHelper>(session(), *_windowContext, _app.manager());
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

void DesktopCalls::uninstall()
{
    _incomingCalls.reset();
    CallVideoController::setFactory(nullptr);
    if (!_layer)
        return;
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    _layer.reset();
}
