#pragma once
// The window of a call with one contact: the peer's video with the own preview
// (drawn by the call's video controller into the video area), or, while there
// is no peer video, the contact's large avatar, name, call status and the
// connecting dots; over it a control bar (hang up, speaker, microphone,
// camera, volume, duration) that fades in while the mouse is over the window.
#include "Classes/Desktop/Calls/CallWindowContext.h"

#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class AnimatedCirclesView;
class BorderedView;
class HoverButton;
class QLabel;
class QPropertyAnimation;
class QTimer;
class UlvTexturedSliderCell;
class VOIPSession;

namespace Platform {
struct Notification;
}

// The window's host view: mouse entry and exit go to its delegate.
class ChatVideoView final : public QWidget {
    Q_OBJECT
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void mouseEntered() = 0;
        virtual void mouseExited() = 0;
    };
    explicit ChatVideoView(QWidget* parent = nullptr);
    void setDelegate(Delegate* delegate) { _delegate = delegate; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Delegate* _delegate = nullptr;
};

class ChatVideoViewController final : public QObject, public AvatarManagerEventDelegate {
    Q_OBJECT
public:
    // The speaker, microphone and camera buttons' pictures: normal and hover.
    struct ButtonImages {
        QString normal, hover;
    };
    static ButtonImages imagesFor(const QString& button, bool on);

    // The call's session and what the call windows use beside it.
    ChatVideoViewController(VOIPSession& session, const Desktop::CallWindowContext& context, const QString& contactId);
    ~ChatVideoViewController() override;

    QWidget* view() const { return _view.get(); }
    QWidget* videoView() const { return _videoView; }
    QWidget* controlsView() const { return _controlsView; }
    QWidget* noVideoView() const { return _noVideoView; }
    QWidget* noVideoViewContents() const { return _noVideoViewContents; }
    const QString& contactId() const { return _contactId; }
    void setContactId(const QString& contactId) { updateViewWithContactId(contactId); }
    void updateViewWithContactId(const QString& contactId);

    // Actions.
    void onStopCall();
    void onSound();
    void onMute();
    void showLocalVideo();
    void showRemoteVideo();
    void onVolumeChanged(int value);

    void onVOIPSessionChange(const Platform::Notification& note);
    void onVideoStateChanged(const Platform::Notification& note);
    void onApplicationWillTerminate();
    void onCallTimer();
    void configureLocalVideoButton();
    void updateAvatar(bool requestAllowed);
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;

    void mouseEntered();
    void mouseExited();
    // Keeps the no-video contents centred in the no-video view.
    void centreNoVideoContents();

    // For checks.
    HoverButton* stopButton() const { return _stopButton; }
    HoverButton* volumeButton() const { return _volumeButton; }
    HoverButton* muteButton() const { return _muteButton; }
    HoverButton* videoButton() const { return _videoButton; }
    UlvTexturedSliderCell* volumeSlider() const { return _volumeSlider; }
    QLabel* nameLabel() const { return _nameLabel; }
    QLabel* statusLabel() const { return _statusLabel; }
    QLabel* durationTextField() const { return _durationTextField; }
    QLabel* avatarView() const { return _avatarView; }
    QLabel* avatarDimmerText() const { return _avatarDimmerText; }
    BorderedView* avatarViewDimmer() const { return _avatarViewDimmer; }
    AnimatedCirclesView* loadingView() const { return _loadingView; }
    QTimer* callTimer() const { return _callTimer; }
    // The images a button shows now: "normal" and "hover" names.
    ButtonImages shownImages(const HoverButton* button) const;

private:
    void buildViews();
    void setButtonImages(HoverButton* button, const QString& name, bool on);
    void showPeerVideoMissing();
    void stopCallTimer();
    void layoutOverlays();

    VOIPSession& _session;
    const Desktop::CallWindowContext _context;
    QString _contactId;
    std::unique_ptr<QWidget> _view;
    QWidget* _videoView = nullptr;
    QWidget* _controlsView = nullptr;
    HoverButton* _stopButton = nullptr;
    HoverButton* _volumeButton = nullptr;
    HoverButton* _muteButton = nullptr;
    HoverButton* _videoButton = nullptr;
    QWidget* _noVideoView = nullptr;
    QWidget* _noVideoViewContents = nullptr;
    QLabel* _avatarView = nullptr;
    QLabel* _nameLabel = nullptr;
    QLabel* _statusLabel = nullptr;
    AnimatedCirclesView* _loadingView = nullptr;
    QLabel* _durationTextField = nullptr;
    UlvTexturedSliderCell* _volumeSlider = nullptr;
    BorderedView* _avatarViewBorder = nullptr;
    BorderedView* _avatarViewDimmer = nullptr;
    QLabel* _avatarDimmerText = nullptr;
    QTimer* _callTimer = nullptr;
    bool _peerVideoOff = false;  // the peer said its video stopped
    QPropertyAnimation* _fade = nullptr;
    QImage _shownAvatar;
};

class ChatVideoWindowController final : public ChatVideoView::Delegate {
public:
    ChatVideoWindowController(VOIPSession& session, const Desktop::CallWindowContext& context, const QString& contactId);
    ~ChatVideoWindowController() override;
    ChatVideoWindowController(const ChatVideoWindowController&) = delete;
    ChatVideoWindowController& operator=(const ChatVideoWindowController&) = delete;

    const QString& contactId() const { return _contactId; }
    // Also passes the id to the view controller and renews the title.
    void setContactId(const QString& contactId);
    void updateWindowTitle();

    QWidget* window() const;
    QWidget* videoView() const;
    QWidget* controlsView() const;
    QWidget* noVideoView() const;
    ChatVideoViewController* viewController() const { return _videoController.get(); }

    void showWindow();
    // Ends the call and closes; in full screen, after leaving it.
    void close();
    // Closes, the call having ended; in full screen, after leaving it.
    void closeWithoutStop();
    void enterFullScreen();

    void mouseEntered() override;
    void mouseExited() override;

private:
    class Window;
    void windowShouldClose();
    void fullScreenChanged(bool fullScreen);
    void windowResized(QSize size);

    VOIPSession& _session;
    QString _contactId;
    std::unique_ptr<ChatVideoViewController> _videoController;
    std::unique_ptr<Window> _window;
    ChatVideoView* _targetView = nullptr;
    bool _aboutToClose = false;
    bool _aboutToCloseWithoutStop = false;
};
