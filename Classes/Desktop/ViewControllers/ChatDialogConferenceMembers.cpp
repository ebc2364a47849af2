/*
 * Shows a conference's member view in a popup hung from the header's members button, and keeps
 * that button in step with the popup. The header flips its own state and then calls
 * showConferenceMembers(), which opens or closes the popover to match. Closing hides the popover,
 * its hideEvent() signals once, and popoverDidClose() removes the event filters, releases the
 * popover and resets the button. The member view belongs to the controller and is lent to one
 * popover after another, so createConferenceContactsView() has to run before the first showing.
 */
#include "ChatDialogConferenceMembers.h"

#include "ChatDialogHeaderViewController.h"
#include "ConferenceMembersRequestorViewController.h"
#include "ContactListViewController.h"

#include "CoreLogic/DataModel/AgentContact.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// ---- the popover ----

ConferenceMembersPopover::ConferenceMembersPopover(QWidget* content, QWidget* anchor)
    : QWidget(nullptr, Qt::Popup), _content(content), _anchor(anchor)
{
    setObjectName(QStringLiteral("ConferenceMembersPopover"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        layout->addWidget(content);
        content->show();
    }
}

// The content belongs to its controller: it leaves before the popover goes.
ConferenceMembersPopover::~ConferenceMembersPopover()
{
    // The parent test matters because a closed popover is deleted later: if a newer one has taken
    // the view by then, it must be neither hidden nor detached here.
    if (_content && _content->parent() == this) {
        _content->hide();
        _content->setParent(nullptr);
    }
}

void ConferenceMembersPopover::showRelativeToAnchor()
{
    const QSize wanted = _content ? _content->size() : sizeHint();
    int width = wanted.width();
    int height = wanted.height();
    QPoint origin;
    if (_anchor) {
        const QRect anchorRect(_anchor->mapToGlobal(QPoint(0, 0)), _anchor->size());
        // QRect::bottom() is the anchor's last row, so + 1 starts the popover on the row just
        // below it.
        origin = QPoint(anchorRect.center().x() - width / 2, anchorRect.bottom() + 1);
        const QScreen* screen = _anchor->screen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        if (available.isValid()) {
            const int below = available.bottom() - anchorRect.bottom();
            const int above = anchorRect.top() - available.top();
            // The popover goes above only if it does not fit below and there is more room above.
            // At height 400 with 300 below and 600 above it opens upwards in full; with only 200
            // above it stays below, cut to 300.
            if (height > below && above > below) {
                height = std::min(height, above);
                origin.setY(anchorRect.top() - height);
            } else {
                height = std::min(height, below);
            }
            // The width is cut first, so that the upper bound of the clamp cannot fall under the
            // lower one, which std::clamp requires.
            width = std::min(width, available.width());
            origin.setX(std::clamp(origin.x(), available.left(), available.right() + 1 - width));
        }
    }
    setGeometry(QRect(origin, QSize(width, height)));
    show();
}

void ConferenceMembersPopover::mousePressEvent(QMouseEvent* event)
{
    // A press on the members button closes the popover and ends there: were it
    // replayed, the button would open the popover again at once.
    if (_anchor && QRect(_anchor->mapToGlobal(QPoint(0, 0)), _anchor->size())
                       .contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    QWidget::mousePressEvent(event);
}

void ConferenceMembersPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (_closed)
        return;
    // Set before the signal, so that a further hide event stays silent.
    _closed = true;
    emit popoverDidClose();
}

// ---- the dialog's side ----

ChatDialogConferenceMembers::ChatDialogConferenceMembers(const Desktop::PaneContext& context,
                                                         ChatDialogHeaderViewController& header, QWidget& dialogView)
    : _context(context), _app(context.application), _header(header), _dialogView(&dialogView)
{
    _header.setContactsNotificationAction(
        [this](ChatDialogHeaderViewController* sender) { showConferenceMembers(sender); });
}

ChatDialogConferenceMembers::~ChatDialogConferenceMembers()
{
    // The callback captures this object, and the header may go on living without it.
    _header.setContactsNotificationAction({});
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
    if (_dialogView)
        _dialogView->removeEventFilter(this);
    if (_popover) {
        // Disconnected first, so that no close notice reaches an object that is being destroyed.
        disconnect(_popover, nullptr, this, nullptr);
        _popover.reset();
    }
}

void ChatDialogConferenceMembers::createConferenceContactsView(const Zorq::AgentContact& conference)
{
    _controller = std::make_unique<ConferenceMembersRequestorViewController>(_context);
    ContactListViewController* members = _controller->membersController();
    members->setParentConference(&conference);
    QWidget* view = _controller->view();
    const int height = _dialogView ? _dialogView->height() : ConferenceMembersRequestorViewController::kViewHeight;
    // Four fifths of the standard width, rounded up: 251 would give 200.8 and so 201.
    view->resize(int(std::ceil(0.8 * ConferenceMembersRequestorViewController::kViewWidth)), height);
    members->viewDidResize();
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    // The popover exists only while shown: a new dialog starts with the button
    // offering to show the members, so that its first click shows them.
    _header.setIsConferenceMembersShown(false);
}

void ChatDialogConferenceMembers::showConferenceMembers(ChatDialogHeaderViewController* sender)
{
    if (sender != &_header || !_controller)
        return;
    ContactListViewController* members = _controller->membersController();
    members->setAddButtonIsTransparent(false);
    members->setSearchFieldIsTransparent(false);
    // The header has already flipped its state when it calls, so this reads what the user now
    // wants, not what is on screen.
    if (!_header.isConferenceMembersShown()) {
        closePopover();
        return;
    }
    if (_popover)
        return;
    QWidget* window = _dialogView ? _dialogView->window() : nullptr;
    members->setConferenceWindow(window);
    members->viewDidResize();
    QWidget* view = _controller->view();
    // The dialog may have grown since composition: the members take its height now.
    if (_dialogView && _dialogView->height() > 0)
        view->resize(view->width(), _dialogView->height());
    _popover.reset(new ConferenceMembersPopover(view, _header.conferenceMembersButton()));
    connect(_popover, &ConferenceMembersPopover::popoverDidClose, this, &ChatDialogConferenceMembers::popoverDidClose);
    if (window) {
        // The window is remembered itself, because the dialog may sit in another one when the
        // filter has to be removed.
        _watchedWindow = window;
        window->installEventFilter(this);
    }
    // A dialog that leaves the screen (another tab, a chat opened from the list) takes its popover along.
    if (_dialogView)
        _dialogView->installEventFilter(this);
    _popover->showRelativeToAnchor();
}

void ChatDialogConferenceMembers::closePopover()
{
    // close() hides the popover, and its signal leads to popoverDidClose(), which does the rest of
    // the work.
    if (_popover)
        _popover->close();
}

void ChatDialogConferenceMembers::popoverDidClose()
{
    if (_watchedWindow) {
        _watchedWindow->removeEventFilter(this);
        _watchedWindow = nullptr;
    }
    if (_dialogView)
        _dialogView->removeEventFilter(this);
    // The popover is still inside its own hideEvent() here, so it must be deleted later and not at
    // once.
    if (ConferenceMembersPopover* popover = _popover.release())
        popover->deleteLater();
    // This changes the button only. It neither calls back into showConferenceMembers() nor touches
    // the stored panel state, which only a click on the button writes.
    _header.setIsConferenceMembersShown(false);
}

void ChatDialogConferenceMembers::windowWillEnterFullScreen()
{
    closePopover();
}

void ChatDialogConferenceMembers::windowWillExitFullScreen()
{
    closePopover();
}

bool ChatDialogConferenceMembers::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _dialogView && event->type() == QEvent::Hide) {
        closePopover();
        return false;
    }
    if (watched == _watchedWindow && event->type() == QEvent::WindowStateChange) {
        // The event carries only the old state and the window has the new one. Comparing both lets
        // minimising or maximising pass without closing the popover.
        const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen;
        const bool now = _watchedWindow->windowState() & Qt::WindowFullScreen;
        if (now && !was)
            windowWillEnterFullScreen();
        else if (was && !now)
            windowWillExitFullScreen();
    }
    // The filter only watches: the window and the dialog still receive their events.
    return false;
}
