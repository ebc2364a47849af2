/*
 * Shows a small editor for the account's blog post, or for a reply to a contact's post, growing
 * out of a balloon in a parent window. Showing copies the balloon's look and place, then animates
 * to full size and moves editor and parent together if the editor would leave the screen; hiding
 * runs the way back. One animation is tracked at a time, and hiding and following the parent
 * depend on whether it runs. Sending shows a spinner until the account's post changes, the
 * connection ends or a timeout passes; a changed post closes the editor. The account is kept by id
 * and looked up when needed.
 */
#include "BlogEditorWindowController.h"

#include "BlogTextView.h"
#include "ContactInfoLinks.h"
#include "ContactWindowsServices.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/SendHotKeysProcessor.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/TransparentWindow.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

using Platform::loc;

// Created on the first call and shared by all editors. current() returns a reference to it, so a
// later setCurrent() is seen through that reference too.
BlogEditorSettings& settingsSlot()
{
    static BlogEditorSettings settings;
    return settings;
}

// The window as its layout was drawn, and the controls holder inside it.
constexpr QSize kWindowInitSize(340, 170);
// The window size less this one, 24 by 24, is the room left around the controls; showForWindow()
// works out the holder's place from that difference.
constexpr QSize kHolderInitSize(316, 146);
// Between the replied post and the editing area.
constexpr int kPostGap = 6;

bool isInside(const QRect& inner, const QRect& outer)
{
    return outer.contains(inner);
}

}  // namespace

const BlogEditorSettings& BlogEditorSettings::current()
{
    return settingsSlot();
}

void BlogEditorSettings::setCurrent(const BlogEditorSettings& settings)
{
    settingsSlot() = settings;
}

BlogEditorWindowController::BlogEditorWindowController(ApplicationManager* application, AgentDataHolder& preferences,
                                                       QObject* parent)
    : QObject(parent), _application(application), _preferences(preferences)
{
}

// The outside links are cut first: the account's notices and the parent's event filter. The hot
// key processor works on widgets of the window and goes before it, and the window's own filter is
// taken off so that its end does not start a hiding.
BlogEditorWindowController::~BlogEditorWindowController()
{
    ListenToAccountConnection(_listened, nullptr, this, this);
    if (_parentWindow)
        _parentWindow->removeEventFilter(this);
    _hotKeysProcessor.reset();
    if (_window) {
        _window->removeEventFilter(this);
        deleteWindow();
    }
}

// ---- account and contact ----

AccountConnection* BlogEditorWindowController::account() const
{
    // Looked up on each call, so callers must allow for null: no id set, no application, or an
    // account no longer found.
    ApplicationManager* app = _application;
    return app && !_accountConnectionId.isEmpty() ? app->findAccountConnectionById(_accountConnectionId) : nullptr;
}

void BlogEditorWindowController::setAccount(AccountConnection* account)
{
    _accountConnectionId = account ? account->accountConnectionId() : QString();
    ListenToAccountConnection(_listened, account, this, this);
    // The length limit belongs to the account, so a loaded window takes over the new one. The text
    // being edited is left alone.
    if (_window) {
        _blogTextView->setMaxLength(maxLength());
        updateLenLabel();
    }
}

void BlogEditorWindowController::setContact(const Zorq::AgentContact* contact)
{
    // An existing copy is overwritten in place. The window is not refreshed here; a new contact
    // takes effect when the editor is next shown.
    if (!contact)
        _contact.reset();
    else if (_contact)
        *_contact = *contact;
    else
        _contact = std::make_unique<Zorq::AgentContact>(*contact);
}

// ---- loading ----


BaloonView* BlogEditorWindowController::backgroundBaloonView()
{
    // Loads the window on first use; the balloon view is null before that.
    window();
    return _backgroundBaloonView;
}

// Builds the window once, with the reply part hidden. The holder of the controls has no layout
// above it, since showForWindow() places it by hand; within the holder, layouts do the work.
void BlogEditorWindowController::windowDidLoad()
{
    setWindow(new TransparentWindow);
    _window->setObjectName(QStringLiteral("BlogEditorWindowController"));
    _window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    _window->setCanBecomeKeyWindow(true);
    _window->resize(kWindowInitSize);
    auto* fill = new QVBoxLayout(_window.data());
    fill->setContentsMargins(0, 0, 0, 0);
    _backgroundBaloonView = new BaloonView(_window);
    _backgroundBaloonView->setShapesWindow(true);
    fill->addWidget(_backgroundBaloonView);

    _allControllsHolderView = new QWidget(_backgroundBaloonView);
    _allControllsHolderView->setObjectName(QStringLiteral("allControllsHolderView"));
    auto* holder = new QVBoxLayout(_allControllsHolderView);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(kPostGap);

    _contactBlogHolderView = new QWidget(_allControllsHolderView);
    auto* post = new QVBoxLayout(_contactBlogHolderView);
    post->setContentsMargins(0, 0, 0, 0);
    // The text is a format for nickname and time. It is read back into the template field below,
    // before the first reply replaces it on the label.
    _contactNickAndTimeLabel = new QLabel(QStringLiteral("%@, %@"), _contactBlogHolderView);
    _contactBlogLabel = new QLabel(_contactBlogHolderView);
    _contactBlogLabel->setObjectName(QStringLiteral("contactBlogLabel"));
    _contactBlogLabel->setWordWrap(true);
    auto* postCaption = new QLabel(loc("ContactBlogLabelCaption"), _contactBlogHolderView);
    postCaption->setBuddy(_contactBlogLabel);
    post->addWidget(_contactNickAndTimeLabel);
    post->addWidget(postCaption);
    post->addWidget(_contactBlogLabel);
    holder->addWidget(_contactBlogHolderView);
    _contactBlogHolderView->hide();

    _accountBlogHolderView = new QWidget(_allControllsHolderView);
    auto* editing = new QGridLayout(_accountBlogHolderView);
    editing->setContentsMargins(0, 0, 0, 0);
    _blogTextView = new BlogTextView(_accountBlogHolderView);
    _blogTextView->setObjectName(QStringLiteral("blogTextView"));
    _closeButton = new QToolButton(_accountBlogHolderView);
    _closeButton->setText(QStringLiteral("×"));
    _closeButton->setAutoRaise(true);
    editing->addWidget(_blogTextView, 0, 0, 1, 4);
    editing->addWidget(_closeButton, 0, 4, Qt::AlignTop);
    _myBlogHLabel = new HyperLinkLabel(loc("MyBlogHLabel"), _accountBlogHolderView);
    _friendsBlogHLabel = new HyperLinkLabel(loc("FriendsBlogHLabel"), _accountBlogHolderView);
    _remainsCountCharsLabel = new QLabel(_accountBlogHolderView);
    _remainsCountCharsLabel->setObjectName(QStringLiteral("remainsCountCharsLabel"));
    _activityView = new QProgressBar(_accountBlogHolderView);
    // An empty range makes the bar a busy indicator without a percentage.
    _activityView->setRange(0, 0);
    _activityView->setMaximumWidth(40);
    // Hidden explicitly, because isActivityShown() goes by this flag to tell whether a post is
    // being sent.
    _activityView->hide();
    _sendButton = new QPushButton(loc("SendButtonCaption"), _accountBlogHolderView);
    _sendButton->setObjectName(QStringLiteral("sendButton"));
    editing->addWidget(_myBlogHLabel, 1, 0);
    editing->addWidget(_friendsBlogHLabel, 1, 1);
    editing->addWidget(_remainsCountCharsLabel, 1, 2, Qt::AlignRight);
    editing->addWidget(_activityView, 1, 3);
    editing->addWidget(_sendButton, 1, 4);
    // The counter's column takes the spare width, which keeps the links at the left and the button
    // at the right.
    editing->setColumnStretch(2, 1);
    holder->addWidget(_accountBlogHolderView, 1);

    _hotKeysProcessor = std::make_unique<SendHotKeysProcessor>(_preferences, _blogTextView, _sendButton, nullptr, _window);
    _nickTemplateString = _contactNickAndTimeLabel->text();
    _changeStatus = true;
    for (HyperLinkLabel* link : {_myBlogHLabel, _friendsBlogHLabel})
        Desktop::TuneAccessedHyperLinkLabel(*link, this);

    connect(_sendButton, &QPushButton::clicked, this, &BlogEditorWindowController::sendAction);
    connect(_closeButton, &QToolButton::clicked, this, &BlogEditorWindowController::closeWindow);
    // Escape closes it as its close button does.
    ControlUtils::clickOnEscape(_closeButton);
    connect(_blogTextView, &CustomTextView::textDidChange, this, &BlogEditorWindowController::textDidChange);
    _blogTextView->setDidCutInsertion([this] { updateLenLabel(); });
    _window->installEventFilter(this);

    _windowInitMinSize = kWindowInitSize;
    _allControllsHolderInitSize = kHolderInitSize;
    // The limit is set before any text goes in, and the text comes last, as it also decides
    // whether Send is enabled.
    _blogTextView->setMaxLength(maxLength());
    updateLenLabel();
    updateAccountBlogText();
}

// A reply starts empty. The account's own post is put in and selected, so that typing replaces it;
// Send stays disabled until the text differs from it.
void BlogEditorWindowController::updateAccountBlogText()
{
    if (_contact) {
        _blogTextView->clear();
    } else {
        _blogTextView->setPlainText(getAccountBlogString());
        _blogTextView->selectAll();
    }
    updateEnabledStateSendButton();
}

// ---- the length rule ----

int BlogEditorWindowController::maxLength() const
{
    AccountConnection* a = account();
    // Zero means that no limit is known, because the account or its manager is missing.
    return a && a->communicationManager() ? a->communicationManager()->blogTextMaxLength() : 0;
}

int BlogEditorWindowController::restLenWithLen(int length) const
{
    return maxLength() - length;
}

void BlogEditorWindowController::updateLenLabel()
{
    if (!_window)
        return;
    // The rest is negative when the text is longer than the limit, for example -12 for 12
    // characters without an account, and is then shown as 0. The size counts UTF-16 units, so a
    // character outside the basic plane takes two.
    _remainsCountCharsLabel->setText(QString::number(std::max(0, restLenWithLen(int(_blogTextView->toPlainText().size())))));
}

// Send needs a connected account, no post under way, and a text that is neither empty nor the
// account's present post. It must be called again whenever one of these changes.
void BlogEditorWindowController::updateEnabledStateSendButton()
{
    const QString text = _blogTextView->toPlainText();
    AccountConnection* a = account();
    const bool online = a && a->communicationManager() && a->communicationManager()->isConnected();
    _sendButton->setEnabled(online && !isActivityShown() && !text.isEmpty() && text != getAccountBlogString());
}

void BlogEditorWindowController::textDidChange()
{
    updateLenLabel();
    updateEnabledStateSendButton();
}

QString BlogEditorWindowController::getAccountBlogString() const
{
    AccountConnection* a = account();
    return a ? QString(a->selfContact()->blogText()) : QStringLiteral("");
}

QString BlogEditorWindowController::getContactBlogString() const
{
    return _contact ? _contact->blogText() : QString();
}

QString BlogEditorWindowController::getNickAndTimeString() const
{
    if (!_contact)
        return {};
    return Platform::StringWithFormat(_nickTemplateString, _contact->nickname(),
                                      ChatRowTimeCaption(_contact->blogTime(), false));
}

// ---- geometry ----

QPoint BlogEditorWindowController::correctionSize(int pointerPos, double pointerHeight)
{
    // Half the pointer's height, rounded up: 13 gives 7. The offset moves the controls away from
    // the side where the pointer sits.
    const int c = int(std::ceil(pointerHeight / 2));
    switch (pointerPos) {
    case BaloonView::kPointerTop: return {0, c};     // y-down: away from the top
    case BaloonView::kPointerLeft: return {c, 0};
    case BaloonView::kPointerBottom: return {0, -c};
    case BaloonView::kPointerRight: return {-c, 0};
    default: return {0, 0};
    }
}

QRect BlogEditorWindowController::controlsHolderFrame(const QSize& frame, const QSize& chrome, int pointerPos,
                                                      double pointerHeight)
{
    // For a 340 by 170 window, 24 by 24 around the controls and a pointer of height 12 at the top,
    // the offset is (0, 6). The width is 340 + 12 - 24 = 328, the height 146, x is 6 and y is 6 +
    // 12 = 18. That leaves 6 on three sides and 18, the same 6 plus the pointer, at the top.
    const QPoint d = correctionSize(pointerPos, pointerHeight);
    const int width = frame.width() + 2 * std::abs(d.y()) - chrome.width();
    const int height = frame.height() - chrome.height() + 2 * std::abs(d.x());
    const int x = d.x() + int(std::ceil((frame.width() - width) / 2.0));
    const int y = d.y() + int(std::ceil((frame.height() - height) / 2.0));
    return {x, y, width, height};
}

std::pair<QRect, QRect> BlogEditorWindowController::keptOnScreen(const QRect& editor, const QRect& parent,
                                                                 const QRect& visible)
{
    // Nothing moves while the editor lies within both the parent and the screen. An editor
    // reaching beyond the parent but still on screen passes the tests below unshifted as well.
    if (isInside(editor, parent) && isInside(editor, visible))
        return {editor, parent};
    QRect e = editor;
    QRect p = parent;
    const auto shift = [&](int dx, int dy) {
        e.translate(dx, dy);
        p.translate(dx, dy);
    };
    // Both rectangles move by the same amount, so their places relative to each other stay. On a
    // screen with right edge 999, an editor at x 900 and 340 wide ends at 1239, so both go 240 to
    // the left. Left and top are tested last and win when the editor is larger than the screen.
    if (e.right() > visible.right())
        shift(visible.right() - e.right(), 0);
    if (e.bottom() > visible.bottom())
        shift(0, visible.bottom() - e.bottom());
    if (e.left() < visible.left())
        shift(visible.left() - e.left(), 0);
    if (e.top() < visible.top())
        shift(0, visible.top() - e.top());
    return {e, p};
}

QRect BlogEditorWindowController::visibleFrame() const
{
    // A function set from outside takes the place of the real screen.
    if (_visibleFrame)
        return _visibleFrame();
    QScreen* screen = _window && _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// ---- showing ----

void BlogEditorWindowController::attachToParent(QWidget* parentWindow)
{
    // The filter comes off the former parent first, so that its moves no longer shift the editor.
    detachFromParent();
    _parentWindow = parentWindow;
    if (_parentWindow) {
        // The starting point for following: eventFilter() moves the editor by the difference from
        // this position.
        _parentLastPos = _parentWindow->pos();
        _parentWindow->installEventFilter(this);
    }
}

// Only the following ends. The pointer to the parent stays, as the hiding animation, closeWindow()
// and a later attachToParent() still need it.
void BlogEditorWindowController::detachFromParent()
{
    if (_parentWindow)
        _parentWindow->removeEventFilter(this);
}

void BlogEditorWindowController::runAnimation(QAbstractAnimation* animation, std::function<void()> then)
{
    // An animation stopped before its end does not emit finished(), so the follow-up step of the
    // replaced one is not run.
    if (_animation)
        _animation->stop();
    _animation = animation;
    connect(animation, &QAbstractAnimation::finished, this, [this, animation, then = std::move(then)] {
        // Cleared before the follow-up runs, because that step may start the next animation or
        // test whether one is running. The comparison keeps a newer animation from being
        // forgotten.
        if (_animation == animation)
            _animation = nullptr;
        animation->deleteLater();
        if (then)
            then();
    });
    // Started after the connection is made, so that an animation of zero length still reports its
    // end.
    animation->start();
}

void BlogEditorWindowController::fadeControls(bool in, QParallelAnimationGroup& group)
{
    // The opacity effect is made once and used again for later fades; the widget owns it.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(_allControllsHolderView->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(_allControllsHolderView);
        _allControllsHolderView->setGraphicsEffect(effect);
    }
    auto* fade = new QPropertyAnimation(effect, "opacity", &group);
    fade->setDuration(BlogEditorSettings::current().animationMs);
    fade->setStartValue(in ? 0.0 : 1.0);
    fade->setEndValue(in ? 1.0 : 0.0);
    group.addAnimation(fade);
}

void BlogEditorWindowController::showForWindow(QWidget* parentWindow, BaloonView* baloonView)
{
    TransparentWindow* w = window();
    // Left over from an earlier close, the flag would turn the next hiding into a closing.
    _closeWindowAfterOrderOut = false;
    attachToParent(parentWindow ? parentWindow->window() : nullptr);
    _contactBlogHolderView->hide();
    _contactBlogLabel->clear();

    QRect frame = w->geometry();
    if (baloonView) {
        const QRect balloon(baloonView->mapToGlobal(QPoint(0, 0)), baloonView->size());
        // The start frame is the balloon's, one pixel lower and one narrower: a balloon at (100,
        // 200) of 200 by 60 gives (100, 201) and 199 by 60. It is also kept as the place to shrink
        // back to.
        frame = QRect(balloon.x(), balloon.y() + 1, balloon.width() - 1, balloon.height());
        _parentBaloonViewFrame = frame;
        _backgroundBaloonView->setPointerPos(baloonView->pointerPos());
        _backgroundBaloonView->setPointerHeight(baloonView->pointerHeight() + 1);
        _backgroundBaloonView->setPointerWidth(baloonView->pointerWidth());
        _backgroundBaloonView->setPointerOffset(baloonView->pointerOffset() + 1);
        _backgroundBaloonView->setStartColor(baloonView->startColor());
        _backgroundBaloonView->setEndColor(baloonView->endColor());
    } else {
        // A null rectangle records that there was no balloon; orderOutWindow() then hides the
        // window without an animation.
        _parentBaloonViewFrame = QRect();
        if (_parentWindow)
            frame.moveCenter(_parentWindow->geometry().center());
    }
    _backgroundBaloonView->setBorderColor(Qt::transparent);
    _backgroundBaloonView->setBordered(true);
    _backgroundBaloonView->setIsNeedClearContextBeforeDraw(true);
    // A minimum size on the window would keep it from starting as small as the balloon.
    w->setMinimumSize(0, 0);
    w->setGeometry(frame);

    // Without an account there is nothing to edit: the window appears at the start frame, and
    // text, button and animation are left out.
    if (!account()) {
        w->show();
        ajustParentWindowFrame();
        return;
    }
    _blogTextView->setMaxLength(maxLength());
    QRect target = frame;
    // Grows to the drawn size but does not shrink below the balloon: 199 by 60 becomes 340 by 170,
    // while 400 by 60 becomes 400 by 170. The top left corner stays.
    target.setHeight(std::max(frame.height(), _windowInitMinSize.height()));
    target.setWidth(std::max(frame.width(), _windowInitMinSize.width()));
    const QSize chrome = _windowInitMinSize - _allControllsHolderInitSize;
    QRect holder = controlsHolderFrame(target.size(), chrome, _backgroundBaloonView->pointerPos(),
                                       _backgroundBaloonView->pointerHeight());

    // A reply needs a contact whose post has a time. For a contact without one the post is not
    // shown and the button keeps its sending caption, though the text area still starts empty.
    const bool reply = _contact && _contact->blogTime().has_value();
    if (reply) {
        _contactNickAndTimeLabel->setText(getNickAndTimeString());
        _contactBlogLabel->setText(getContactBlogString());
        _contactBlogHolderView->show();
        // Measured after the labels have their texts, as the height depends on them. Window and
        // holder grow by the same amount, so a post 50 high adds 56 to each.
        const int p = _contactBlogHolderView->sizeHint().height();
        holder.setHeight(holder.height() + p + kPostGap);
        target.setHeight(target.height() + p + kPostGap);
    }
    _sendButton->setText(loc(reply ? "ReplyButtonCaption" : "SendButtonTitle"));
    // The old processor goes first: going, it takes its Enter handling off the editor.
    _hotKeysProcessor.reset();
    _hotKeysProcessor = std::make_unique<SendHotKeysProcessor>(_preferences, _blogTextView, _sendButton, nullptr, _window);
    _blogTextView->setFrameShape(reply ? QFrame::StyledPanel : QFrame::NoFrame);
    const int pointer = _backgroundBaloonView->pointerPos();
    // With the pointer at a side, its offset grows by as much as the window's height: from 60 to
    // 170 it gains 110.
    if (pointer == BaloonView::kPointerLeft || pointer == BaloonView::kPointerRight)
        _backgroundBaloonView->setPointerOffset(_backgroundBaloonView->pointerOffset() + target.height() -
                                                frame.height());
    // These are coordinates of the balloon view, which fills the window without margins, so the
    // window's size could be used to work them out.
    _allControllsHolderView->setGeometry(holder);
    _allControllsHolderView->show();
    updateAccountBlogText();
    updateLenLabel();

    w->show();
    auto* group = new QParallelAnimationGroup(this);
    auto* grow = new QPropertyAnimation(w, "geometry", group);
    grow->setDuration(BlogEditorSettings::current().animationMs);
    grow->setStartValue(frame);
    grow->setEndValue(target);
    group->addAnimation(grow);
    fadeControls(true, *group);
    // Activation and focus wait until the window has its full size. The check against the screen
    // also comes last, since it reads the window's final geometry and may start an animation of
    // its own.
    runAnimation(group, [this] {
        _window->raise();
        _window->activateWindow();
        _blogTextView->setFocus(Qt::OtherFocusReason);
        ajustParentWindowFrame();
    });
}

void BlogEditorWindowController::ajustParentWindowFrame()
{
    if (!_parentWindow)
        return;
    // Remembered before the parent is moved, so that hiding can bring it back to this place.
    _parentWindowFrame = _parentWindow->geometry();
    const QRect editor = _window->geometry();
    const auto [movedEditor, movedParent] = keptOnScreen(editor, _parentWindowFrame, visibleFrame());
    if (movedEditor == editor && movedParent == _parentWindowFrame)
        return;
    auto* group = new QParallelAnimationGroup(this);
    if (movedEditor != editor) {
        auto* e = new QPropertyAnimation(_window.data(), "geometry", group);
        e->setDuration(BlogEditorSettings::current().animationMs);
        // No start value is set: the animation then begins at the window's present geometry.
        e->setEndValue(movedEditor);
        group->addAnimation(e);
    }
    if (movedParent != _parentWindowFrame) {
        auto* p = new QPropertyAnimation(_parentWindow.data(), "geometry", group);
        p->setDuration(BlogEditorSettings::current().animationMs);
        p->setEndValue(movedParent);
        group->addAnimation(p);
    }
    // The parent moves with the editor here: its moves are not followed meanwhile.
    detachFromParent();
    // Attaching again takes the parent's new position as the base, so that the move just made is
    // not applied to the editor a second time.
    runAnimation(group, [this] { attachToParent(_parentWindow); });
}

// ---- hiding and closing ----

void BlogEditorWindowController::orderOutWindow()
{
    // While an animation runs the call is ignored, so losing activation during growing does not
    // hide the editor.
    if (!_window || !_window->isVisible() || _animation)
        return;
    if (_parentBaloonViewFrame.isNull()) {
        finishHiding();
        return;
    }
    // The parent is about to be moved back by the animation, and the editor must shrink to the
    // balloon instead of following it.
    detachFromParent();
    auto* group = new QParallelAnimationGroup(this);
    auto* shrink = new QPropertyAnimation(_window.data(), "geometry", group);
    shrink->setDuration(BlogEditorSettings::current().animationMs);
    shrink->setEndValue(_parentBaloonViewFrame);
    group->addAnimation(shrink);
    fadeControls(false, *group);
    if (_parentWindow) {
        auto* back = new QPropertyAnimation(_parentWindow.data(), "geometry", group);
        back->setDuration(BlogEditorSettings::current().animationMs);
        // If no place was remembered the parent is animated to where it already is.
        back->setEndValue(_parentWindowFrame.isNull() ? _parentWindow->geometry() : _parentWindowFrame);
        group->addAnimation(back);
    }
    runAnimation(group, [this] { finishHiding(); });
}

void BlogEditorWindowController::finishHiding()
{
    detachFromParent();
    // Read once, so that the window's handling and the callback at the end are given the same
    // answer even if closing changes the flag.
    const bool closing = _closeWindowAfterOrderOut;
    // The timeout has no purpose once the editor is out of sight.
    _sendTimeout.reset();
    if (closing) {
        _window->close();
    } else {
        _window->hide();
        emit windowDidOrderOut(_window);
    }
    if (_didHide)
        _didHide(closing);
}

void BlogEditorWindowController::closeWindow()
{
    _closeWindowAfterOrderOut = true;
    // Without a parent, or when already hidden, there is nothing to animate back to, and the
    // closing is finished at once.
    if (!_parentWindow || !_window->isVisible()) {
        finishHiding();
        return;
    }
    // A close asked for while the editor still grows or moves is not lost:
    // going back takes over from wherever that animation has got to.
    if (QAbstractAnimation* running = _animation) {
        // The field must be empty before orderOutWindow() is called, which returns at once while
        // an animation is set. Stopping short of the end also drops that animation's follow-up,
        // such as giving the editor the focus.
        _animation = nullptr;
        running->stop();
        running->deleteLater();
    }
    // Activating the parent takes activation from the editor, which may itself start the hiding
    // through eventFilter(). The call below then finds an animation running or the window hidden
    // and does nothing.
    _parentWindow->activateWindow();
    orderOutWindow();
}

// ---- sending ----

bool BlogEditorWindowController::isActivityShown() const
{
    // isHidden() tells whether the spinner itself was hidden; isVisible() would also be false
    // while the whole window is out of sight.
    return _activityView && !_activityView->isHidden();
}

void BlogEditorWindowController::showActivityView()
{
    _activityView->show();
    _sendButton->setEnabled(false);
    // If no answer comes in time, the spinner goes and Send is judged anew. The editor stays open
    // with its text, so the user can try again.
    _sendTimeout = CoreClock::current().schedule(BlogEditorSettings::current().sendTimeoutSeconds, false, [this] {
        hideActivityView();
    });
}

void BlogEditorWindowController::hideActivityView()
{
    _sendTimeout.reset();
    if (!_activityView)
        return;
    _activityView->hide();
    // Comes after the spinner is hidden, since the button stays disabled for as long as it is
    // shown.
    updateEnabledStateSendButton();
}

void BlogEditorWindowController::sendAction()
{
    if (!_window || isActivityShown())
        return;
    const QString text = TrimmedOrNil(_blogTextView->toPlainText());
    // An unchanged text, or an empty one when there was no post, just closes the editor. A text of
    // nothing but spaces with a post in place differs from it and goes on to be sent.
    if (text == getAccountBlogString() || (text.isNull() && getAccountBlogString().isEmpty())) {
        closeWindow();
        return;
    }
    ApplicationManager* app = _application;
    if (!app || !account())
        return;
    // The contact is null for the account's own post and given for a reply. The editor stays open
    // until onAccountChanged() sees the post change.
    app->setBlogText(text, _contact.get(), _changeStatus, _accountConnectionId);
    showActivityView();
}

// ---- reactions ----

void BlogEditorWindowController::onAccountChanged(AccountConnection& changed, const AccountNotice& notice)
{
    // A change of the post counts as the answer only while one is awaited and when it comes from
    // the account being edited.
    if (notice.property() != kAccountPropSelfBlog || !isActivityShown() || &changed != account())
        return;
    // Signing off clears the account's own post: that is no answer to ours.
    if (!changed.communicationManager() || !changed.communicationManager()->isConnected())
        return;
    hideActivityView();
    closeWindow();
}

// As a lost connection: the post in flight ends, what the user wrote stays.
void BlogEditorWindowController::onConnectionError(CommunicationManager*, const QString&, bool&)
{
    if (!isActivityShown())
        return;
    hideActivityView();
    updateEnabledStateSendButton();
}

void BlogEditorWindowController::onConnectionStateChanged(CommunicationManager*, ConnectionState state)
{
    // Listening begins with setAccount(), so a change of state can arrive before the window and
    // its widgets exist.
    if (!_window)
        return;
    // A post in flight ends with the connection; what the user is writing
    // stays, to be sent once the account is online again.
    if (state != CommunicationManager::kStateOnline)
        hideActivityView();
    updateEnabledStateSendButton();
}

bool BlogEditorWindowController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    ApplicationManager* app = _application;
    AccountConnection* a = account();
    if (!app || !a)
        return true;
    std::optional<QUrl> url;
    if (label == _myBlogHLabel)
        url = Desktop::ProfilePageUrl(WebPagesSettings::current().blogBase, a->selfContact()->getProfilePath());
    else if (label == _friendsBlogHLabel)
        url = QUrl(WebPagesSettings::current().socialBase + QStringLiteral("/my/friends-history?lang=ru"));
    // Without a page address for the user's own blog nothing is opened; the click still counts as
    // handled.
    if (url)
        app->confirmAndOpenUrl(*url, ApplicationManager::kOpenUrlWithAuth, _accountConnectionId);
    return true;
}

bool BlogEditorWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::WindowDeactivate) {
        // Losing activation hides the editor; it is closed only if closeWindow() has asked for
        // that.
        orderOutWindow();
    } else if (watched == _parentWindow && event->type() == QEvent::Move && _window && !_animation) {
        // The editor moves by the parent's step: from (100, 100) to (130, 90) it goes 30 right and
        // 10 up. During an animation this is left out, as both would be setting the window's
        // place.
        const QPoint now = _parentWindow->pos();
        _window->move(_window->pos() + (now - _parentLastPos));
        _parentLastPos = now;
    }
    return QObject::eventFilter(watched, event);
}
