#pragma once
// The small floating window of a ringing call: who calls, answer with video,
// answer with voice, decline and sound off, with the incoming ring looping and
// a playing media player paused. The helper opens and closes it from the
// call's state notifications, the peer's decline and a lost connection.
#include "Classes/Desktop/Calls/CallWindowContext.h"

#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ApplicationManagerInterface;
class AnimatedCirclesView;
class DesktopIncomingCallViewHelper;
class HoverButton;
class QLabel;
class QWidget;

namespace Platform {
struct Notification;
}

class IncomingCallViewController final : public QObject, public AvatarManagerEventDelegate {
    Q_OBJECT
public:
    // Answers and declines through the session; closes through the helper that shows it.
    IncomingCallViewController(VOIPSession& session, const Desktop::CallWindowContext& context,
                               DesktopIncomingCallViewHelper& helper, const QString& contactId);
    ~IncomingCallViewController() override;

    QWidget* view() const { return _view.get(); }
    const QString& contactId() const { return _contactId; }
    // A new id shows that contact's name and avatar.
    void setContactId(const QString& contactId);

    void onAcceptVideo() { acceptCall(true); }
    void onAcceptAudio() { acceptCall(false); }
    void acceptCall(bool video);
    // Declines the call (also the window's close).
    void onCancel();
    void onClose() { onCancel(); }
    void turnSound();
    void startAnimate();
    void updateAvatar(bool requestAllowed);
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;

    HoverButton* acceptVideoButton() const { return _acceptVideoButton; }
    HoverButton* acceptCallButton() const { return _acceptCallButton; }
    HoverButton* cancelButton() const { return _cancelButton; }
    HoverButton* soundOffButton() const { return _soundOffButton; }
    QLabel* fromTextField() const { return _fromTextField; }
    QLabel* captionTextField() const { return _captionTextField; }
    AnimatedCirclesView* loadingView() const { return _loadingView; }
    bool isMute() const { return _isMute; }
    // The bundle picture the avatar shows ("" for the contact's own picture).
    const QString& shownAvatarName() const { return _shownAvatarName; }
    // The sound-off button's pictures: normal, hover.
    QStringList soundOffImages() const { return {_soundOffNormal, _soundOffHover}; }

private:
    void showName();
    void setSoundOffImages(const QString& normal, const QString& hover);

    VOIPSession& _session;
    const Desktop::CallWindowContext _context;
    DesktopIncomingCallViewHelper& _helper;
    QString _contactId;
    std::unique_ptr<QWidget> _view;
    HoverButton* _acceptVideoButton = nullptr;
    HoverButton* _acceptCallButton = nullptr;
    HoverButton* _cancelButton = nullptr;
    HoverButton* _soundOffButton = nullptr;
    QLabel* _fromTextField = nullptr;
    QLabel* _captionTextField = nullptr;
    QLabel* _avatarImageView = nullptr;
    AnimatedCirclesView* _loadingView = nullptr;
    bool _isMute = false;
    QString _soundOffNormal, _soundOffAlternate, _soundOffHover;
    QString _shownAvatarName;
    QImage _shownAvatar;
};

class IncomingCallWindowController final {
public:
    IncomingCallWindowController(VOIPSession& session, const Desktop::CallWindowContext& context,
                                 DesktopIncomingCallViewHelper& helper, const QString& contactId);
    ~IncomingCallWindowController();

    const QString& contactId() const { return _contactId; }
    void setContactId(const QString& contactId);
    QWidget* window() const { return _window.get(); }
    QWidget* targetView() const { return _targetView; }
    IncomingCallViewController* incomingCallViewController();
    // Shows the window and starts the connecting dots.
    void showWindow();
    void close();

private:
    VOIPSession& _session;
    const Desktop::CallWindowContext _context;
    DesktopIncomingCallViewHelper& _helper;
    QString _contactId;
    std::unique_ptr<QWidget> _window;
    QWidget* _targetView = nullptr;
    std::unique_ptr<IncomingCallViewController> _incomingCallViewController;
};

class DesktopIncomingCallViewHelper final : public IncomingCallViewHelper, public CommunicationManagerDelegate {
public:
    // Opens the contact's chat and answers how to prepare its call window
    // once the call is answered; set by the application.
    using ChatOpener = std::function<std::function<void()>(const QString& contactId)>;

    // Hears the session's states and the protocol clients of the application's
    // accounts; registers itself as the shared helper. Its window is made with
    // `context`, which rings through its ring tones and pauses its music.
    DesktopIncomingCallViewHelper(VOIPSession& session, const Desktop::CallWindowContext& context,
                                  ApplicationManagerInterface& application);
    ~DesktopIncomingCallViewHelper() override;

    void setChatOpener(ChatOpener opener) { _chatOpener = std::move(opener); }
    const ChatOpener& chatOpener() const { return _chatOpener; }

    void showIncomingCallWindowForContactId(const QString& contactId);
    // Closes the window for an answer: the ring stops, the paused player waits for the call's end.
    void hideWindowForContactId(const QString& contactId);
    // Declines a ringing call: closes the window, stops the ring, plays the paused player again.
    void cancelWindowForContactId(const QString& contactId) override;
    IncomingCallWindowController* windowForContactId(const QString& contactId, bool createWindow = true);
    IncomingCallWindowController* windowController() const { return _windowController.get(); }

    void startCallSounds();
    void stopCallSounds(bool resumeMusic);

    void onVOIPSessionChange(const Platform::Notification& note);
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

private:
    VOIPSession& _session;
    const Desktop::CallWindowContext _context;
    ApplicationManagerInterface& _application;
    std::unique_ptr<IncomingCallWindowController> _windowController;
    ChatOpener _chatOpener;
    QList<CommunicationManager*> _clients;
};
