/*
 * Rings for an incoming call in a small window and carries the user's answer back to the session.
 * The helper hears the session's state changes, makes one window controller when the first call
 * rings, and gives that same controller a new contact id for later calls. The window controller
 * makes the view controller, whose buttons act on the session directly but hide the window and
 * stop the ring through the helper. Closing hides the window without destroying it, so its
 * visibility tells a call that still rings from one already answered or declined.
 */
#include "Classes/Desktop/Calls/IncomingCallWindow.h"

#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/CallWindowSupport.h"
#include "Classes/Desktop/Views/CallWidgets.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/Views/WindowShowing.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/SoundManager.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The helper registered as the shared one, so that only it unregisters.
DesktopIncomingCallViewHelper*& registeredHelper()
{
    // Set by each helper's constructor. If a second helper has taken the place, the first one
    // finds another pointer here when it is destroyed and leaves the shared registration alone.
    static DesktopIncomingCallViewHelper* helper = nullptr;
    return helper;
}

// A QPixmap may be used on the GUI thread only, so call this there.
QPixmap callImage(const QString& name)
{
    return QPixmap::fromImage(Zorq::ImageNamed(name));
}

// The borderless window: dragged by its body; its close declines the call.
class IncomingCallWindow final : public QWidget {
    Q_OBJECT
public:
    // Set by the window controller; may be empty, so it is checked before the call.
    std::function<void()> onClose;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Keeps where inside the window it was grabbed. A press at (130, 90) on a window whose
        // corner is at (100, 50) keeps (30, 40); each move subtracts that, so the corner does not
        // jump to the pointer.
        _dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton)
            move(event->globalPosition().toPoint() - _dragFrom);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // A close from the window system is spontaneous and counts as declining. A close() made by
        // the program is not, and leaves the call alone.
        if (onClose && event->spontaneous())
            onClose();
        QWidget::closeEvent(event);
    }

private:
    QPoint _dragFrom;
};

}  // namespace

// ---- IncomingCallViewController ----

IncomingCallViewController::IncomingCallViewController(VOIPSession& session, const Desktop::CallWindowContext& context,
                                                       DesktopIncomingCallViewHelper& helper, const QString& contactId)
    : _session(session), _context(context), _helper(helper), _contactId(contactId), _view(std::make_unique<QWidget>())
{
    // The view starts without a parent and belongs to this controller; the window controller puts
    // it into its window afterwards.
    _view->setObjectName(QStringLiteral("IncomingCallView"));
    auto* layout = new QHBoxLayout(_view.get());
    _avatarImageView = new QLabel(_view.get());
    _avatarImageView->setFixedSize(64, 64);
    _avatarImageView->setScaledContents(true);
    layout->addWidget(_avatarImageView);
    auto* column = new QVBoxLayout;
    _captionTextField = new QLabel(Platform::LocalizedString(QStringLiteral("IncomingCall_Caption")), _view.get());
    _fromTextField = new QLabel(_view.get());
    _loadingView = new AnimatedCirclesView(_view.get());
    column->addWidget(_captionTextField);
    column->addWidget(_fromTextField);
    column->addWidget(_loadingView);
    layout->addLayout(column, 1);
    // Makes a button, connects it and adds it to the row, so the order of the calls below is the
    // order on the screen.
    auto button = [this, layout](const QString& name, const QString& normal, const QString& hover, auto action) {
        auto* b = new HoverButton(_view.get());
        b->setObjectName(name);
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);  // answered by a click, never by a key
        b->setNormalImage(callImage(normal));
        b->setHoverImage(callImage(hover));
        QObject::connect(b, &QPushButton::clicked, this, action);
        layout->addWidget(b);
        return b;
    };
    _acceptVideoButton = button(QStringLiteral("incomingAcceptVideoButton"), QStringLiteral("incall_answer_video_normal"),
                                QStringLiteral("incall_answer_video_hover"), [this] { onAcceptVideo(); });
    _acceptCallButton = button(QStringLiteral("incomingAcceptAudioButton"), QStringLiteral("incall_answer_audio_normal"),
                               QStringLiteral("incall_answer_audio_hover"), [this] { onAcceptAudio(); });
    _cancelButton = button(QStringLiteral("incomingCancelButton"), QStringLiteral("incall_noanswer_left_normal"),
                           QStringLiteral("incall_noanswer_left_hover"), [this] { onCancel(); });
    _cancelButton->setText(Platform::LocalizedString(QStringLiteral("IncomingCall_Cancel")));
    _cancelButton->setStyleSheet(QStringLiteral("color: white"));
    _soundOffButton = button(QStringLiteral("incomingSoundOffButton"), QStringLiteral("incall_noanswer_mute_normal"),
                             QStringLiteral("incall_noanswer_mute_hover"), [this] { turnSound(); });
    // The first two names trade places at each click in turnSound(); the hover name is worked out
    // again from the result.
    _soundOffNormal = QStringLiteral("incall_noanswer_mute_normal");
    _soundOffAlternate = QStringLiteral("incall_noanswer_mute_hover");
    _soundOffHover = QStringLiteral("incall_noanswer_mute_hover");
    showName();
    updateAvatar(true);
    // The manager gets a bare pointer, which the destructor takes back. There may be no manager;
    // the window then shows what the cache has.
    if (AvatarManager* avatars = _context.avatars.manager())
        avatars->addEventDelegate(this);
}

IncomingCallViewController::~IncomingCallViewController()
{
    if (AvatarManager* avatars = _context.avatars.manager())
        avatars->removeEventDelegate(this);
}

void IncomingCallViewController::showName()
{
    _fromTextField->setText(CallWindows::contactName(_session, _contactId));
}

void IncomingCallViewController::setContactId(const QString& contactId)
{
    // windowForContactId() passes the id at each call, even right after making the controller with
    // that very id. An unchanged id stops here, so the avatar is not requested twice.
    if (contactId == _contactId)
        return;
    _contactId = contactId;
    showName();
    updateAvatar(true);
}

// Shows the cached large avatar, or the waiting picture together with a request for the real one.
// With requestAllowed false, an avatar marked missing is shown with the image that came with it
// and not asked for again, so a finished request does not lead straight to the next. A null image
// gets the waiting picture in either case.
void IncomingCallViewController::updateAvatar(bool requestAllowed)
{
    CallWindows::LargeAvatar avatar = CallWindows::largeAvatar(_context.avatars.cache(), _contactId);
    bool request = false;
    if ((avatar.missing && requestAllowed) || avatar.image.isNull()) {
        avatar.imageName = QStringLiteral("wait_photo.png");
        avatar.image = Zorq::ImageNamed(avatar.imageName);
        request = true;
    }
    _shownAvatarName = avatar.imageName;
    // QImage compares the pixels when the two do not share their data, so an equal picture read
    // anew from the cache does not touch the label.
    if (avatar.image != _shownAvatar) {
        _shownAvatar = avatar.image;
        _avatarImageView->setPixmap(QPixmap::fromImage(avatar.image));
    }
    if (request)
        if (AvatarManager* avatars = _context.avatars.manager())
            avatars->retrieveAvatarById(_contactId, CallWindows::kLargeAvatarType);
}

void IncomingCallViewController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    // Only the large avatar of the contact shown counts. The success flag is ignored because
    // updateAvatar() reads the cache again. The queued call runs later on this object's thread,
    // outside the manager's own call, and Qt drops it if the controller is destroyed first.
    if (avatarType == CallWindows::kLargeAvatarType && email == _contactId)
        QMetaObject::invokeMethod(this, [this] { updateAvatar(false); }, Qt::QueuedConnection);
}

void IncomingCallViewController::startAnimate()
{
    _isMute = false;
    _loadingView->startAnimate();
}

// Answers the call: the ring stops and the window goes first, then the chat opens, then the
// session is asked. The opener returns the step that prepares the call window, and that step waits
// for the session's callback.
void IncomingCallViewController::acceptCall(bool video)
{
    _loadingView->stopAnimate();
    std::function<void()> prepareCallWindow;
    // Hides without declining, and leaves the media player paused for the length of the call,
    // unlike onCancel(), which lets it play again.
    _helper.hideWindowForContactId(_contactId);
    // Both the opener and the function it returns may be empty, and calling an empty std::function
    // throws, hence the check here and the one in the callback.
    if (_helper.chatOpener())
        prepareCallWindow = _helper.chatOpener()(_contactId);
    // The session answers on its own queue; the call window is made on the GUI thread.
    _session.acceptCallWithLocalVideo(
        video,
        [prepareCallWindow] {
            // The callback holds a copy of the step and not this controller, so it does not matter
            // whether the controller still exists when the session calls back. The application
            // object lives on the GUI thread and brings the step there.
            if (prepareCallWindow)
                QMetaObject::invokeMethod(QCoreApplication::instance(), prepareCallWindow, Qt::QueuedConnection);
        },
        [] {});
}

// The one way to decline, reached from the cancel button, the window's close and the helper's
// cancelWindowForContactId().
void IncomingCallViewController::onCancel()
{
    _loadingView->stopAnimate();
    _session.stopCall();
    if (IncomingCallWindowController* window = _helper.windowController())
        window->close();
    // Hiding the window touches no sound, so the ring is ended here; true lets the paused player
    // go on, as no call follows.
    _helper.stopCallSounds(true);
}

void IncomingCallViewController::turnSound()
{
    _session.volume();
    // From the constructor's pictures, the first click makes the mute hover picture the normal
    // one, and the hover picture becomes the same, so a muted button looks alike with and without
    // the mouse. The second click swaps back to the mute normal picture with the mute hover
    // picture over it.
    std::swap(_soundOffNormal, _soundOffAlternate);
    const bool wasMute = _isMute;
    _isMute = !_isMute;
    _soundOffHover = !wasMute ? _soundOffNormal : QStringLiteral("incall_noanswer_mute_hover");
    setSoundOffImages(_soundOffNormal, _soundOffHover);
}

void IncomingCallViewController::setSoundOffImages(const QString& normal, const QString& hover)
{
    _soundOffButton->setNormalImage(callImage(normal));
    _soundOffButton->setHoverImage(callImage(hover));
    _soundOffButton->update();
}

// ---- IncomingCallWindowController ----

IncomingCallWindowController::IncomingCallWindowController(VOIPSession& session,
                                                           const Desktop::CallWindowContext& context,
                                                           DesktopIncomingCallViewHelper& helper, const QString& contactId)
    : _session(session), _context(context), _helper(helper), _contactId(contactId)
{
    // The member holds a plain QWidget, so the typed pointer is kept here to reach onClose.
    auto* window = new IncomingCallWindow;
    _window.reset(window);
    window->setObjectName(QStringLiteral("IncomingCallWindow"));
    // Without a frame there is no title bar to drag, which is why the window class moves itself by
    // its body.
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->onClose = [this] {
        if (_incomingCallViewController)
            _incomingCallViewController->onClose();
    };
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    _targetView = new QWidget(window);
    layout->addWidget(_targetView);
    auto* target = new QVBoxLayout(_targetView);
    target->setContentsMargins(0, 0, 0, 0);
    target->addWidget(incomingCallViewController()->view());
}

IncomingCallWindowController::~IncomingCallWindowController()
{
    // The layout made the view a child of the window, while the view controller's unique_ptr owns
    // it. Taken out of the window, it has one owner again and cannot be deleted twice.
    if (_incomingCallViewController)
        _incomingCallViewController->view()->setParent(nullptr);
}

// Made on first use, which is the window controller's own constructor, so it starts with the
// contact id given there. Later ids have to come through setContactId().
IncomingCallViewController* IncomingCallWindowController::incomingCallViewController()
{
    if (!_incomingCallViewController)
        _incomingCallViewController = std::make_unique<IncomingCallViewController>(_session, _context, _helper, _contactId);
    return _incomingCallViewController.get();
}

void IncomingCallWindowController::setContactId(const QString& contactId)
{
    _contactId = contactId;
    incomingCallViewController()->setContactId(contactId);
}

void IncomingCallWindowController::showWindow()
{
    // The first time in the screen's upper left corner: desktop notices come
    // at the top right (the top centre or the bottom right on some desktops),
    // where they would cover its buttons while it rings, and the windows that
    // open on their own come centred (a birthday reminder's links). Later
    // where the user put it.
    if (!_window->testAttribute(Qt::WA_Moved)) {
        // Qt sets WA_Moved at the move below, so later calls skip this block and keep the window's
        // place. With an available area that starts at (0, 25), the corner goes to (12, 37).
        _window->adjustSize();
        if (QScreen* screen = _window->screen()) {
            constexpr int kMargin = 12;
            const QRect area = screen->availableGeometry();
            _window->move(area.left() + kMargin, area.top() + kMargin);
        }
    }
    // In front of everything, but what the user types stays where it goes:
    // a Space must not answer a call.
    Desktop::ShowWindow(*_window, Desktop::ShowCause::Ringing, {});
    // Needed at each showing: the answer and the decline both stop the dots, and the same window
    // serves the next call.
    incomingCallViewController()->startAnimate();
}

void IncomingCallWindowController::close()
{
    // The window is kept with its place for the next call. The session and the sounds are left to
    // the callers.
    _window->hide();
}

// ---- DesktopIncomingCallViewHelper ----

DesktopIncomingCallViewHelper::DesktopIncomingCallViewHelper(VOIPSession& session,
                                                             const Desktop::CallWindowContext& context,
                                                             ApplicationManagerInterface& application)
    : _session(session), _context(context), _application(application)
{
    // The callback holds a bare pointer to this helper; the destructor removes the observer under
    // the same key before the helper is gone.
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPSessionStateChangedNotification),
        [this](const Platform::Notification& note) { onVOIPSessionChange(note); });
    for (AccountConnection* account : _application.accountConnections()) {
        if (CommunicationManager* client = account->communicationManager()) {
            client->addDelegate(this);
            // Remembered for the destructor, which asks the accounts for their clients again and
            // touches only those also found in this list. A client that has gone meanwhile is thus
            // not used through its old pointer.
            _clients << client;
        }
    }
    registeredHelper() = this;
    IncomingCallViewHelper::setShared(this);
}

DesktopIncomingCallViewHelper::~DesktopIncomingCallViewHelper()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    for (AccountConnection* account : _application.accountConnections())
        if (CommunicationManager* client = account->communicationManager(); client && _clients.contains(client))
            client->removeDelegate(this);
    if (registeredHelper() == this) {
        registeredHelper() = nullptr;
        IncomingCallViewHelper::setShared(nullptr);
    }
}

// Returns the one window, switched to this contact. It is null only if there is no window yet and
// createWindow is false; an existing window gets the new id even then.
IncomingCallWindowController* DesktopIncomingCallViewHelper::windowForContactId(const QString& contactId,
                                                                                bool createWindow)
{
    if (!_windowController && createWindow)
        _windowController = std::make_unique<IncomingCallWindowController>(_session, _context, *this, contactId);
    if (_windowController)
        _windowController->setContactId(contactId);
    return _windowController.get();
}

void DesktopIncomingCallViewHelper::showIncomingCallWindowForContactId(const QString& contactId)
{
    IncomingCallWindowController* controller = windowForContactId(contactId);
    controller->showWindow();
    // Asks for attention in the taskbar or dock without giving the window the keyboard focus.
    QApplication::alert(controller->window());
    startCallSounds();
}

// The id is not used, as one window serves all contacts. False keeps the player paused, because a
// call is about to begin.
void DesktopIncomingCallViewHelper::hideWindowForContactId(const QString&)
{
    if (_windowController)
        _windowController->close();
    stopCallSounds(false);
}

// Only a ringing (shown) window is cancelled: an answered call keeps its
// paused player until the call window sees the call end.
void DesktopIncomingCallViewHelper::cancelWindowForContactId(const QString&)
{
    // An Idle state that arrives after a decline also finds the window hidden and does not stop
    // the call a second time.
    if (_windowController && _windowController->window()->isVisible())
        _windowController->incomingCallViewController()->onCancel();
}

void DesktopIncomingCallViewHelper::startCallSounds()
{
    _context.ringTones.play(SoundManager::kIncomingCallSound, true);
    _context.music.pause();
}

// The music follows the note, not the ring: a ring already stopped (by the
// answer) still lets a later decline or cancel play the paused player again.
void DesktopIncomingCallViewHelper::stopCallSounds(bool resumeMusic)
{
    CallWindows::CallSounds& sounds = _context.ringTones;
    if (sounds.isPlaying(SoundManager::kIncomingCallSound))
        sounds.stop(SoundManager::kIncomingCallSound);
    if (resumeMusic)
        _context.music.resume();
}

// Ringing opens the window and Idle cancels it; other states change nothing here. When an answered
// call ends, Idle comes too, but the window was hidden by the answer, so nothing is declined.
void DesktopIncomingCallViewHelper::onVOIPSessionChange(const Platform::Notification& note)
{
    const CallState state = callStateOf(note.userInfo.value(QStringLiteral("newState")));
    const QString buddy = _session.buddyUID();
    if (state == CallState::Ringing)
        showIncomingCallWindowForContactId(buddy);
    else if (state == CallState::Idle)
        cancelWindowForContactId(buddy);
}

void DesktopIncomingCallViewHelper::onConnectionStateChanged(CommunicationManager*, ConnectionState state)
{
    // The notice names no contact, so the window's own id is passed. An answered call is not ended
    // from here, since its ringing window is no longer visible.
    if (state == ConnectionState::kStateFailed && _windowController)
        cancelWindowForContactId(_windowController->contactId());
}

#include "IncomingCallWindow.moc"
