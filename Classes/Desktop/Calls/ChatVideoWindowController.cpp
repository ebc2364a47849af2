/*
 * Shows one call in a window that stays on top. One controller owns the window and its closing,
 * the other owns the widgets inside and drives the session. Clicks go to the session, and its
 * state and video changes come back as notifications that set the texts, the duration timer, the
 * outgoing tone, the media player and the display lock. Slow session calls started by the camera
 * and close buttons run on the thread pool and queue their follow-up to the GUI thread. A close
 * asked for in full screen is noted in a flag and run again once the window is normal.
 */
#include "Classes/Desktop/Calls/ChatVideoWindowController.h"

#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/CallWindowSupport.h"
#include "Classes/Desktop/Calls/VOIPVideoController.h"
#include "Classes/Desktop/Views/CallWidgets.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/Views/WindowFrameHolder.h"

#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CallState.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/SoundManager.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kControlsHeight = 52;
constexpr int kFadeMs = 200;

QPixmap image(const QString& name)
{
    return QPixmap::fromImage(Zorq::ImageNamed(name));
}

CallState newStateOf(const Platform::Notification& note)
{
    return callStateOf(note.userInfo.value(QStringLiteral("newState")));
}

// Keeps the overlays of the video area laid out and above the render view
// the video controller puts into it.
class OverlayKeeper final : public QObject {
    Q_OBJECT
public:
    // The area is the keeper's parent, so the keeper is deleted with it and its creator need not
    // hold a pointer.
    OverlayKeeper(QWidget* area, std::function<void()> layout) : QObject(area), _layout(std::move(layout))
    {
        area->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A newly added child is stacked above its siblings, so the overlays must be raised again;
        // a resize calls for new geometry.
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)
            _layout();
        // False lets the area go on to handle the event itself.
        return false;
    }

private:
    std::function<void()> _layout;
};

}  // namespace

// ---- ChatVideoView ----

ChatVideoView::ChatVideoView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
}

void ChatVideoView::enterEvent(QEnterEvent* event)
{
    if (_delegate)
        _delegate->mouseEntered();
    QWidget::enterEvent(event);
}

void ChatVideoView::leaveEvent(QEvent* event)
{
    if (_delegate)
        _delegate->mouseExited();
    QWidget::leaveEvent(event);
}

// ---- ChatVideoViewController ----

ChatVideoViewController::ButtonImages ChatVideoViewController::imagesFor(const QString& button, bool on)
{
    // For example, "mic" gives "panel_mic_normal" and "panel_mic_hover" when on, and
    // "panel_mic_off_normal" and "panel_mic_off_hover" when off.
    const QString base = QStringLiteral("panel_") + button + (on ? QString() : QStringLiteral("_off"));
    return {base + QStringLiteral("_normal"), base + QStringLiteral("_hover")};
}

ChatVideoViewController::ChatVideoViewController(VOIPSession& session, const Desktop::CallWindowContext& context,
                                                 const QString& contactId)
    : _session(session), _context(context)
{
    // The widgets have to exist before the observers are added and the session is given its views,
    // since the handlers reach straight into them.
    buildViews();
    Platform::NotificationCenter& center = Platform::NotificationCenter::defaultCenter();
    center.addObserver(this, QString::fromLatin1(kVOIPVideoStateChangedNotification),
                       [this](const Platform::Notification& note) { onVideoStateChanged(note); });
    center.addObserver(this, QString::fromLatin1(kVOIPSessionStateChangedNotification),
                       [this](const Platform::Notification& note) { onVOIPSessionChange(note); });
    center.addObserver(this, QString::fromLatin1(WindowFrameHolder::kSaveCurrentUiStateNotification),
                       [this](const Platform::Notification&) { onApplicationWillTerminate(); });

    _session.setVideoView(_videoView, _controlsView);
    {
        // Without the blocker, setValue would emit valueChanged and send the volume just read back
        // to the session.
        const QSignalBlocker quiet(_volumeSlider);
        _volumeSlider->setValue(int(_session.getVolume()));
    }
    _stopButton->setNormalImage(image(QStringLiteral("panel_endcall_normal")));
    _stopButton->setHoverImage(image(QStringLiteral("panel_endcall_hover")));
    setButtonImages(_volumeButton, QStringLiteral("volume"), true);
    setButtonImages(_muteButton, QStringLiteral("mic"), true);
    setButtonImages(_videoButton, QStringLiteral("camera"), true);
    _avatarViewBorder->setBorderImage(image(QStringLiteral("incall_avatar_overlay")));
    _avatarViewBorder->setBorderCapInsets({5, 5, 5, 5});
    _avatarViewDimmer->setBorderImage(image(QStringLiteral("video_call_avatar_dimmer")));
    _avatarViewDimmer->setBorderCapInsets({1, 1, 1, 1});
    _avatarViewDimmer->hide();
    _volumeSlider->setTrackHeight(5);
    _volumeSlider->setNormalThumbImage(image(QStringLiteral("panel_volume_seeker_normal")));
    _volumeSlider->setPressedThumbImage(image(QStringLiteral("panel_volume_seeker_pressed")));
    _volumeSlider->setTrackFillImage(image(QStringLiteral("panel_volume_bar")));
    // The destructor takes this delegate out again; otherwise the manager would be left with a
    // pointer to a destroyed object.
    if (AvatarManager* avatars = _context.avatars.manager())
        avatars->addEventDelegate(this);
    // Comes last because it may request the avatar, and the answer is told to the delegate added
    // above.
    updateViewWithContactId(contactId);
}

ChatVideoViewController::~ChatVideoViewController()
{
    // The observers' callbacks capture this, so they must be removed before the object goes away.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (AvatarManager* avatars = _context.avatars.manager())
        avatars->removeEventDelegate(this);
}

void ChatVideoViewController::buildViews()
{
    // Made without a parent and owned by this controller. The window's layout later makes it a
    // child of the window's widgets, which is why the window controller detaches it before the
    // window is destroyed.
    _view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(_view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _videoView = new QWidget(_view.get());
    _videoView->setObjectName(QStringLiteral("callVideoArea"));
    // A plain child widget paints its palette's background only with this set, so the dark colour
    // below depends on it.
    _videoView->setAutoFillBackground(true);
    QPalette palette = _videoView->palette();
    palette.setColor(QPalette::Window, QColor(24, 28, 36));
    palette.setColor(QPalette::WindowText, Qt::white);
    _videoView->setPalette(palette);
    layout->addWidget(_videoView);

    // The no-video view: a clear layer over the video holding the avatar,
    // name, status and the connecting dots, centred.
    _noVideoView = new TransparentView(_videoView);
    _noVideoViewContents = new QWidget(_noVideoView);
    auto* contents = new QVBoxLayout(_noVideoViewContents);
    contents->setAlignment(Qt::AlignHCenter);
    _avatarView = new QLabel(_noVideoViewContents);
    _avatarView->setFixedSize(128, 128);
    _avatarView->setScaledContents(true);
    // Border and dimmer are children of the avatar label with a fixed geometry, not layout items,
    // so they cover the picture and move with it. The dimmer is made second and therefore lies
    // over the border.
    _avatarViewBorder = new BorderedView(_avatarView);
    _avatarViewBorder->setGeometry(_avatarView->rect());
    _avatarViewDimmer = new BorderedView(_avatarView);
    _avatarViewDimmer->setGeometry(_avatarView->rect());
    _avatarDimmerText = new QLabel(_avatarViewDimmer);
    // Six pixels off each side leave 116 by 116 of the dimmer's 128 by 128 for the wrapped text.
    _avatarDimmerText->setGeometry(_avatarViewDimmer->rect().adjusted(6, 6, -6, -6));
    _avatarDimmerText->setWordWrap(true);
    _avatarDimmerText->setAlignment(Qt::AlignCenter);
    _nameLabel = new QLabel(_noVideoViewContents);
    _nameLabel->setAlignment(Qt::AlignCenter);
    _statusLabel = new QLabel(_noVideoViewContents);
    _statusLabel->setAlignment(Qt::AlignCenter);
    _loadingView = new AnimatedCirclesView(_noVideoViewContents);
    _loadingView->hide();
    contents->addWidget(_avatarView, 0, Qt::AlignHCenter);
    contents->addWidget(_nameLabel);
    contents->addWidget(_statusLabel);
    contents->addWidget(_loadingView, 0, Qt::AlignHCenter);
    _noVideoViewContents->adjustSize();

    // The control bar along the bottom edge.
    _controlsView = new QWidget(_videoView);
    _controlsView->setObjectName(QStringLiteral("callControls"));
    auto* bar = new QHBoxLayout(_controlsView);
    bar->setContentsMargins(12, 6, 12, 6);
    auto button = [this, bar](const QString& name, auto action) {
        auto* b = new HoverButton(_controlsView);
        b->setObjectName(name);
        b->setFlat(true);
        // With this as the context object, the connection ends with the controller, so the
        // captured pointer is not used after it.
        QObject::connect(b, &QPushButton::clicked, this, action);
        bar->addWidget(b);
        return b;
    };
    _stopButton = button(QStringLiteral("callStopButton"), [this] { onStopCall(); });
    _volumeButton = button(QStringLiteral("callVolumeButton"), [this] { onSound(); });
    _muteButton = button(QStringLiteral("callMuteButton"), [this] { onMute(); });
    _videoButton = button(QStringLiteral("callVideoButton"), [this] { showLocalVideo(); });
    _volumeSlider = new UlvTexturedSliderCell(_controlsView);
    _volumeSlider->setObjectName(QStringLiteral("callVolumeSlider"));
    // The speaker volume's range of the voice engine.
    _volumeSlider->setRange(0, 255);
    _volumeSlider->setFixedWidth(110);
    QObject::connect(_volumeSlider, &QSlider::valueChanged, this, [this](int value) { onVolumeChanged(value); });
    bar->addWidget(_volumeSlider);
    _durationTextField = new QLabel(QStringLiteral("00:00"), _controlsView);
    _durationTextField->setObjectName(QStringLiteral("callDuration"));
    bar->addWidget(_durationTextField);
    // The right end stays free: the own preview's box sits there, over the bar.
    bar->addStretch(1);
    // The fade methods fetch this effect back from the widget and cast it without a check, so the
    // bar must keep a QGraphicsOpacityEffect.
    auto* opacity = new QGraphicsOpacityEffect(_controlsView);
    opacity->setOpacity(1);
    _controlsView->setGraphicsEffect(opacity);
    // One animation serves both directions; the mouse handlers set its start and end values before
    // every run.
    _fade = new QPropertyAnimation(opacity, "opacity", this);
    _fade->setDuration(kFadeMs);

    // Never so narrow that the preview's box covers the duration.
    _videoView->setMinimumWidth(_controlsView->sizeHint().width() +
                                int(VOIPVideoController::kPreviewSize + VOIPVideoController::kPreviewRightMargin));

    // stopCallTimer deletes whatever this points to, so it has to be null until the first timer is
    // made.
    _callTimer = nullptr;
    // Installed once both overlays exist, because the callback places them. The children added
    // earlier did not trigger it, hence the direct call that follows.
    new OverlayKeeper(_videoView, [this] { layoutOverlays(); });
    layoutOverlays();
}

void ChatVideoViewController::layoutOverlays()
{
    const QRect area = _videoView->rect();
    _noVideoView->setGeometry(area);
    // In an area 480 high the bar starts at 428 and fills the last 52 pixels.
    _controlsView->setGeometry(0, area.height() - kControlsHeight, area.width(), kControlsHeight);
    _noVideoView->raise();
    // Raised after the no-video layer, which spans the whole area and would otherwise lie over the
    // bar.
    _controlsView->raise();
    centreNoVideoContents();
}

void ChatVideoViewController::centreNoVideoContents()
{
    const QSize outer = _noVideoView->size();
    // Follows the texts: a longer status must not be cut to the avatar's width.
    const QSize inner = outer.isEmpty() ? _noVideoViewContents->sizeHint()
                                        : _noVideoViewContents->sizeHint().boundedTo(outer);
    _noVideoViewContents->resize(inner);
    // In an area of 640 by 480, contents of 200 by 220 go to (220, 130).
    _noVideoViewContents->move((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2);
}

void ChatVideoViewController::setButtonImages(HoverButton* button, const QString& name, bool on)
{
    const ButtonImages images = imagesFor(name, on);
    // The names are stored beside the pixmaps so that shownImages can tell which pictures the
    // button has.
    button->setProperty("normalImageName", images.normal);
    button->setProperty("hoverImageName", images.hover);
    button->setNormalImage(image(images.normal));
    button->setHoverImage(image(images.hover));
}

ChatVideoViewController::ButtonImages ChatVideoViewController::shownImages(const HoverButton* button) const
{
    return {button->property("normalImageName").toString(), button->property("hoverImageName").toString()};
}

void ChatVideoViewController::updateViewWithContactId(const QString& contactId)
{
    // Set before the avatar is updated, because updateAvatar takes the contact from this field and
    // not from an argument.
    _contactId = contactId;
    if (CallWindows::contactOf(_session, contactId)) {
        _nameLabel->setText(CallWindows::contactName(_session, contactId));
        centreNoVideoContents();
        updateAvatar(true);
    } else {
        // For a contact that is not in the list nothing is requested: the cached picture or the
        // placeholder is shown.
        updateAvatar(false);
    }
    // The new contact's video counts as not reported yet, so a dimmer left from the previous
    // contact is taken away.
    _peerVideoOff = false;
    _avatarViewDimmer->hide();
    _noVideoViewContents->show();
    _durationTextField->setText(QStringLiteral("00:00"));
}

// Shows what the cache holds now and, when allowed, requests a better picture. The answer arrives
// in amDidFinishRequest, which calls this again with requests forbidden, so a fetch that brought
// nothing usable does not start the next one.
void ChatVideoViewController::updateAvatar(bool requestAllowed)
{
    const CallWindows::LargeAvatar avatar = CallWindows::largeAvatar(_context.avatars.cache(), _contactId);
    // Images compare by content, so the arrival of the same picture does not build a new pixmap.
    if (avatar.image != _shownAvatar) {
        _shownAvatar = avatar.image;
        _avatarView->setPixmap(QPixmap::fromImage(avatar.image));
    }
    // Tests fromData and not missing, so a picture whose data did not decode is requested as well.
    if (!avatar.fromData && requestAllowed)
        if (AvatarManager* avatars = _context.avatars.manager())
            avatars->retrieveAvatarById(_contactId, CallWindows::kLargeAvatarType);
}

void ChatVideoViewController::amDidFinishRequest(bool success, const QString& email, int avatarType)
{
    // Answers for another contact or another avatar type are dropped. The update is queued, so the
    // cache is read from the event loop and not inside the manager's callback, and the call is
    // discarded if the controller is destroyed first.
    if (success && avatarType == CallWindows::kLargeAvatarType && email == _contactId)
        QMetaObject::invokeMethod(this, [this] { updateAvatar(false); }, Qt::QueuedConnection);
}

void ChatVideoViewController::onVOIPSessionChange(const Platform::Notification& note)
{
    // With a contact set, a change counts only while the session's buddy is that contact; an empty
    // id lets every change through.
    if (!_contactId.isEmpty() && _contactId != _session.buddyUID())
        return;
    const CallState state = newStateOf(note);
    CallWindows::CallSounds& sounds = _context.ringTones;
    if (state == CallState::MediaFlowing) {
        _statusLabel->hide();
    } else {
        // Brings the avatar and texts back even if the peer's video had hidden them.
        _noVideoViewContents->show();
        _statusLabel->show();
        _statusLabel->setText(CallWindows::callStatusForState(state));
        centreNoVideoContents();
        // The dots start in these two states and run on through Inviting and Connecting, since
        // just the three states tested below stop them.
        if (state == CallState::RequestingSession || state == CallState::Ringing) {
            _loadingView->startAnimate();
            _loadingView->show();
        }
    }
    if (state == CallState::MediaFlowing || state == CallState::EndedByPeer ||
        state == CallState::EndedLocally) {
        _loadingView->hide();
        _loadingView->stopAnimate();
    }
    // The looping tone starts with the request and ends when the connection is being made, or
    // further down if the call ends or falls back to idle before that.
    if (state == CallState::Connecting) {
        sounds.stop(SoundManager::kOutgoingCallSound);
    } else if (state == CallState::RequestingSession) {
        sounds.play(SoundManager::kOutgoingCallSound, true);
        // Does nothing more if a player is already noted as paused, so the first one stays the one
        // to be resumed.
        _context.music.pause();
    }
    if (state == CallState::MediaFlowing) {
        // This state may be reported more than once; deleting the earlier timer keeps two from
        // running side by side.
        stopCallTimer();
        _callTimer = new QTimer(this);
        _callTimer->setInterval(1000);
        QObject::connect(_callTimer, &QTimer::timeout, this, [this] { onCallTimer(); });
        _callTimer->start();
        _context.displaySleep.lockDisplaySleep();
        return;
    }
    // A call that never got going (back to idle) stops its ring too.
    if (state == CallState::EndedByPeer || state == CallState::EndedLocally ||
        state == CallState::Idle) {
        // Reached from calls that never had media too: unlocking without a cookie and resuming
        // without a noted player both do nothing.
        _context.displaySleep.unlockDisplaySleep();
        sounds.stop(SoundManager::kOutgoingCallSound);
        _context.music.resume();
        // An ended call leaves here, which keeps its last duration on display. Idle goes on to the
        // reset at the bottom.
        if (state != CallState::Idle)
            return;
    }
    // The camera button is read from the session again here, as the choice of sending video may
    // differ from what the button shows.
    if (state == CallState::Inviting || state == CallState::Connecting)
        configureLocalVideoButton();
    // Relies on the order of the CallState values: what lies from Idle to Connecting is treated as
    // a call without media, whose duration starts from zero.
    if (state >= CallState::Idle && state <= CallState::Connecting) {
        stopCallTimer();
        _durationTextField->setText(QStringLiteral("00:00"));
    }
}

void ChatVideoViewController::stopCallTimer()
{
    // Deleting a null pointer has no effect, so this may be called when no timer exists.
    delete _callTimer;
    _callTimer = nullptr;
}

void ChatVideoViewController::onCallTimer()
{
    // Takes the duration from the session and does not count ticks, so late ticks cause no drift.
    // In other states the last text stays.
    if (_session.state() == CallState::MediaFlowing)
        _durationTextField->setText(CallWindows::durationText(_session.callDuration()));
}

void ChatVideoViewController::onVideoStateChanged(const Platform::Notification& note)
{
    // A notification without a "video" entry reads as false and so counts as video off.
    _peerVideoOff = !note.userInfo.value(QStringLiteral("video")).toBool();
    _noVideoViewContents->setVisible(_peerVideoOff);
    if (!_peerVideoOff) {
        _avatarViewDimmer->hide();
        return;
    }
    // The session tells this holding its video lock: whether the user sends
    // video is asked once it has let go.
    QMetaObject::invokeMethod(this, [this] { showPeerVideoMissing(); }, Qt::QueuedConnection);
}

// The peer's missing video is news only while the user sends video: in a
// voice call nobody expects it.
void ChatVideoViewController::showPeerVideoMissing()
{
    // The peer's state is tested again because its video may have come on between the queueing and
    // this run.
    const bool shown = _peerVideoOff && _session.isOutgoingVideoEnabled();
    if (shown)
        _avatarDimmerText->setText(Platform::LocalizedString(QStringLiteral("_voip_user_did_not_enable_video")));
    _avatarViewDimmer->setVisible(shown);
}

void ChatVideoViewController::onApplicationWillTerminate()
{
    _session.stopCall();
}

void ChatVideoViewController::onStopCall()
{
    _session.stopCall();
}

void ChatVideoViewController::onSound()
{
    _session.volume();
    // The picture follows the volume the session reports after the call above, with 0 shown as
    // off.
    setButtonImages(_volumeButton, QStringLiteral("volume"), _session.getVolume() != 0);
}

void ChatVideoViewController::onMute()
{
    _session.mute();
    // Inverted because the pictures describe the microphone: a muted session gets the "off" pair.
    setButtonImages(_muteButton, QStringLiteral("mic"), !_session.isMute());
}

// The library call may wait for the camera: it runs off the GUI thread and
// the button comes back once it returns.
void ChatVideoViewController::showLocalVideo()
{
    // Stays disabled until the session call returns, so a second click cannot start another switch
    // alongside the first.
    _videoButton->setEnabled(false);
    // The controller may be destroyed while the worker waits. The pointer is therefore tested back
    // on the GUI thread, and the queued call is aimed at the application object, which does not
    // depend on this window.
    QPointer<ChatVideoViewController> self(this);
    // The session outlives every call window.
    QThreadPool::globalInstance()->start([self, &session = _session] {
        session.turnLocalVideo();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (!self)
                    return;
                self->_videoButton->setEnabled(true);
                // Reads the result from the session, so a switch that changed nothing leaves the
                // button's picture as it was.
                self->configureLocalVideoButton();
            },
            Qt::QueuedConnection);
    });
}

void ChatVideoViewController::configureLocalVideoButton()
{
    setButtonImages(_videoButton, QStringLiteral("camera"), _session.isOutgoingVideoEnabled());
    // The notice about the peer's missing video depends on whether the user sends video, so it is
    // decided anew here.
    showPeerVideoMissing();
}

void ChatVideoViewController::showRemoteVideo()
{
    _session.turnRemoteVideo();
}

void ChatVideoViewController::onVolumeChanged(int value)
{
    // The slider's range of 0 to 255 keeps the value from being negative, so the cast cannot wrap.
    _session.setVolume(unsigned(value));
}

void ChatVideoViewController::mouseEntered()
{
    auto* effect = static_cast<QGraphicsOpacityEffect*>(_controlsView->graphicsEffect());
    _fade->stop();
    // Starting from the present opacity avoids a jump when a fade is cut short: entering at 0.4
    // runs from 0.4 to 1.
    _fade->setStartValue(effect->opacity());
    _fade->setEndValue(1.0);
    _fade->start();
}

void ChatVideoViewController::mouseExited()
{
    auto* effect = static_cast<QGraphicsOpacityEffect*>(_controlsView->graphicsEffect());
    _fade->stop();
    _fade->setStartValue(effect->opacity());
    // The bar becomes transparent but is not hidden, so it keeps its geometry and can be faded in
    // again from any point.
    _fade->setEndValue(0.0);
    _fade->start();
}

// ---- ChatVideoWindowController ----

class ChatVideoWindowController::Window final : public QWidget {
    Q_OBJECT
public:
    explicit Window(ChatVideoWindowController& owner) : _owner(owner) {}
    bool stopOnClose = true;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // A close from the user or the window system is refused here and handed to the owner,
        // which ends the call first. closeNow sets _closing so that its own close gets through.
        if (!_closing) {
            event->ignore();
            _owner.windowShouldClose();
            return;
        }
        QWidget::closeEvent(event);
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool was = change->oldState() & Qt::WindowFullScreen;
            const bool is = windowState() & Qt::WindowFullScreen;
            // Other state changes, such as minimizing, arrive as the same event and must not be
            // taken for entering or leaving full screen.
            if (was != is)
                _owner.fullScreenChanged(is);
        }
        QWidget::changeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        _owner.windowResized(size());
    }

public:
    // Closes for real, without asking.
    void closeNow()
    {
        // close() delivers the close event before it returns, so the flag has to be set just
        // around it; later closes by the user are refused again.
        _closing = true;
        QWidget::close();
        _closing = false;
    }

private:
    ChatVideoWindowController& _owner;
    bool _closing = false;
};

ChatVideoWindowController::ChatVideoWindowController(VOIPSession& session, const Desktop::CallWindowContext& context,
                                                     const QString& contactId)
    : _session(session),
      _contactId(contactId),
      _videoController(std::make_unique<ChatVideoViewController>(session, context, contactId)),
      _window(std::make_unique<Window>(*this))
{
    _window->setObjectName(QStringLiteral("ChatVideoWindow"));
    _window->setWindowFlag(Qt::WindowStaysOnTopHint);
    _window->resize(640, 480);
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _targetView = new ChatVideoView(_window.get());
    // Enter and leave are taken from this outer widget, so moving the mouse between the video and
    // the controls inside it does not count as leaving.
    _targetView->setDelegate(this);
    auto* host = new QVBoxLayout(_targetView);
    host->setContentsMargins(0, 0, 0, 0);
    host->addWidget(_videoController->view());
    layout->addWidget(_targetView);
    updateWindowTitle();
}

ChatVideoWindowController::~ChatVideoWindowController()
{
    // The view belongs to the view controller, not to the window.
    if (QWidget* view = _videoController->view())
        view->setParent(nullptr);
}

void ChatVideoWindowController::setContactId(const QString& contactId)
{
    _contactId = contactId;
    _videoController->setContactId(contactId);
    updateWindowTitle();
}

void ChatVideoWindowController::updateWindowTitle()
{
    // Without a contact in the list there is no name to show, and the title stays as it was.
    if (!CallWindows::contactOf(_session, _contactId))
        return;
    _window->setWindowTitle(QStringLiteral("%1 %2").arg(Platform::LocalizedString(QStringLiteral("_voip_call_window_title")),
                                                        CallWindows::contactName(_session, _contactId)));
}

QWidget* ChatVideoWindowController::window() const
{
    return _window.get();
}

QWidget* ChatVideoWindowController::videoView() const
{
    return _videoController->videoView();
}

QWidget* ChatVideoWindowController::controlsView() const
{
    return _videoController->controlsView();
}

QWidget* ChatVideoWindowController::noVideoView() const
{
    return _videoController->noVideoView();
}

void ChatVideoWindowController::showWindow()
{
    // Cancels a close still waiting for full screen to end; otherwise the window just shown could
    // close again.
    _aboutToClose = false;
    _aboutToCloseWithoutStop = false;
    _window->show();
    _window->raise();
    _window->activateWindow();
}

void ChatVideoWindowController::close()
{
    // The window leaves full screen first. The flag makes fullScreenChanged call this method again
    // afterwards, and the call is stopped in that second run.
    if (_window->isFullScreen()) {
        _aboutToClose = true;
        _window->showNormal();
        return;
    }
    // Also a call whose engine is still made: it has no call object yet.
    if (_session.isActive() || !isCallFree(_session.state()))
        _session.stopCall();
    // A plain close() on the window would be refused by closeEvent and start the close button's
    // path instead.
    _window->closeNow();
}

void ChatVideoWindowController::closeWithoutStop()
{
    // A repeated request finds the window already closed and ends here.
    if (!_window->isVisible())
        return;
    if (_window->isFullScreen()) {
        // Kept apart from _aboutToClose, because the second run must not stop the call through
        // close().
        _aboutToCloseWithoutStop = true;
        _window->showNormal();
        return;
    }
    _window->closeNow();
}

void ChatVideoWindowController::enterFullScreen()
{
    _window->showFullScreen();
}

// The close button: the call ends off the GUI thread, then the window closes.
void ChatVideoWindowController::windowShouldClose()
{
    // The controller owns the window, so a null pointer in the queued call means that the
    // controller may be gone too. The worker itself uses just the session, and this is touched
    // after the test on the GUI thread. The window stays open until stopCall has returned.
    QPointer<QWidget> window = _window.get();
    QThreadPool::globalInstance()->start([this, window, &session = _session] {
        session.stopCall();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, window] {
                if (window)
                    closeWithoutStop();
            },
            Qt::QueuedConnection);
    });
}

void ChatVideoWindowController::fullScreenChanged(bool fullScreen)
{
    _session.sizeTo(_window->size());
    if (fullScreen)
        return;
    // After the state change is through: leaving full screen shows the window again.
    QMetaObject::invokeMethod(
        _window.get(),
        [this] {
            // Each flag is cleared before its method runs, since that method sets it again if the
            // window is still in full screen. The queued call is bound to the window and is
            // dropped if the window is destroyed first.
            if (_aboutToCloseWithoutStop) {
                _aboutToCloseWithoutStop = false;
                closeWithoutStop();
            }
            // With both flags set, the window is closed above and close() still stops the call.
            if (_aboutToClose) {
                _aboutToClose = false;
                close();
            }
        },
        Qt::QueuedConnection);
}

void ChatVideoWindowController::windowResized(QSize size)
{
    _session.sizeTo(size);
    _videoController->centreNoVideoContents();
    // A resize makes a faded bar visible again, until the next mouseExited fades it out.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(controlsView()->graphicsEffect()))
        effect->setOpacity(1);
}

void ChatVideoWindowController::mouseEntered()
{
    _videoController->mouseEntered();
}

void ChatVideoWindowController::mouseExited()
{
    _videoController->mouseExited();
}

#include "ChatVideoWindowController.moc"
