/*
 * Lays out the strip of status buttons and passes account changes on to the manager of the button
 * concerned. The constructor builds the widgets and the main button's manager; reinitConnections
 * attaches the accounts, and a later call drops the secondary buttons and makes them anew from the
 * current account list. Notices then reach onAccountChanged and onConnectionStateChanged, which
 * find the manager by its account. Managers belong to their buttons and the buttons to the panel,
 * so a pointer to a secondary manager must not be kept across a new layout.
 */
#include "OnlineStatusToolbarViewController.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <QFrame>
#include <QProgressBar>
#include <QToolButton>

#include <cmath>

namespace {

// The strip's layout: the panel, the strip at its right, and in the strip the
// main button, the separator after it and the (hidden) template.
constexpr QRect kPanelFrame(0, 0, 600, 30);
constexpr QRect kToolbarFrame(460, 2, 136, 26);
// Measured inside the strip, like the separator and the template; the activity frame is measured
// inside the panel.
constexpr QRect kMainButtonFrame(4, 2, 100, 22);
constexpr QRect kSeparatorFrame(112, 3, 2, 20);
constexpr QRect kTemplateFrame(120, 2, 90, 22);
constexpr QRect kActivityFrame(440, 7, 16, 16);
constexpr int kOfflineZorqCode = 0;

// With no account the status comes from the static call, so the main manager can be made before
// there is a main account.
std::shared_ptr<AgentContactStatus> offlineStatusOf(AccountConnection* account)
{
    return account ? account->standartStatusForZorqCode(kOfflineZorqCode)
                   : AgentContactStatus::standardStatusForZorqCode(kOfflineZorqCode, 0);
}

AccountConnection* mainAccount()
{
    CommunicationManager* client = SharedApplicationManager().mainCommunicationManager();
    return client ? client->accountConnection() : nullptr;
}

// Both changes are rounded separately. For dw = -dx the right edge still stays put, because lround
// rounds halves away from zero on both sides: -10.5 and 10.5 become -11 and 11.
void moveFrame(QWidget& widget, double dx, double dw)
{
    const QRect frame = widget.geometry();
    widget.setGeometry(frame.x() + int(std::lround(dx)), frame.y(), frame.width() + int(std::lround(dw)), frame.height());
}

}  // namespace

OnlineStatusToolbarViewController::OnlineStatusToolbarViewController(QWidget* parent)
{
    _onlineStatusesToolPanel.reset(new QWidget(parent));
    _onlineStatusesToolPanel->setObjectName(QStringLiteral("OnlineStatusesToolPanel"));
    _onlineStatusesToolPanel->setGeometry(kPanelFrame);
    _onlineStatusesToolbar = new QWidget(_onlineStatusesToolPanel);
    _onlineStatusesToolbar->setGeometry(kToolbarFrame);
    _onlineStatusMainButton = new QToolButton(_onlineStatusesToolbar);
    _onlineStatusMainButton->setGeometry(kMainButtonFrame);
    _onlineStatusButtonSeparator = new QFrame(_onlineStatusesToolbar);
    _onlineStatusButtonSeparator->setFrameShape(QFrame::VLine);
    _onlineStatusButtonSeparator->setFrameShadow(QFrame::Sunken);
    _onlineStatusButtonSeparator->setGeometry(kSeparatorFrame);
    _secondaryStatusButtonTemplate = new QToolButton(_onlineStatusesToolbar);
    _secondaryStatusButtonTemplate->setGeometry(kTemplateFrame);
    _secondaryStatusButtonTemplate->hide();
    _activityView = new QProgressBar(_onlineStatusesToolPanel);
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    _activityView->setRange(0, 0);
    _activityView->setTextVisible(false);
    _activityView->setGeometry(kActivityFrame);
    _activityView->hide();
    setView();
}

OnlineStatusToolbarViewController::~OnlineStatusToolbarViewController()
{
    // Listening stops first, so no notice can arrive while the panel takes down the buttons and,
    // with them, the managers that the handlers use.
    _listening.stopAll();
    _onlineStatusesToolPanel.reset();
}

QWidget* OnlineStatusToolbarViewController::view() const
{
    return _onlineStatusesToolPanel;
}

void OnlineStatusToolbarViewController::setView()
{
    _onlineStatusMainButtonManager = new OnlineStatusButtonManager(
        *_onlineStatusMainButton, offlineStatusOf(mainAccount()), -1, true, nullptr);
    _onlineStatusMainButtonManager->setAdjustsButtonWidthToTitle(true);
    // Flat buttons that show their border only under the pointer.
    _onlineStatusMainButton->setAutoRaise(true);
    // Set on the template so that copyOfTemplateButton hands it on to the secondary buttons.
    _secondaryStatusButtonTemplate->setAutoRaise(true);
    _onlineStatusesToolbar->hide();
    const QRect main = _onlineStatusMainButton->geometry();
    // The gap between main button and separator, reused as the gap between all the buttons: 112 -
    // (4 + 100) = 8. Written with x + width because QRect::right() is one less.
    _separatorOffset = _onlineStatusButtonSeparator->x() - (main.x() + main.width());
}

// Takes over look and behaviour but not text, icon, position or visibility. The caller places the
// button and shows it; the parent owns it.
QToolButton* OnlineStatusToolbarViewController::copyOfTemplateButton(const QToolButton& templateButton, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(templateButton.autoRaise());
    button->setPopupMode(templateButton.popupMode());
    button->setToolButtonStyle(templateButton.toolButtonStyle());
    button->setIconSize(templateButton.iconSize());
    button->setFont(templateButton.font());
    button->setSizePolicy(templateButton.sizePolicy());
    button->setFocusPolicy(templateButton.focusPolicy());
    button->setStyleSheet(templateButton.styleSheet());
    button->resize(templateButton.size());
    return button;
}

void OnlineStatusToolbarViewController::reinitConnections(OnlineStatusButtonManagerDelegate* delegate)
{
    AccountConnection* main = mainAccount();
    _onlineStatusMainButtonManager->setDelegate(delegate);
    _onlineStatusMainButtonManager->setAccountConnection(main);
    _listening.listen(main);

    // The buttons of an earlier layout go with their managers; the strip narrows from the left.
    if (!_secondaryButtonManagers.isEmpty()) {
        double w = _separatorOffset + 1;
        for (OnlineStatusButtonManager* manager : std::as_const(_secondaryButtonManagers)) {
            // The width is read before the button is deleted. The manager goes with the button, so
            // the list holds dangling pointers until it is cleared after the loop.
            w += manager->onlineStatusButton()->width() + _separatorOffset;
            delete manager->onlineStatusButton();
        }
        _secondaryButtonManagers.clear();
        _onlineStatusButtonSeparator->hide();
        moveFrame(*_onlineStatusesToolbar, w, -w);
    }

    const QList<AccountConnection*> accounts = SharedApplicationManager().accountConnections();
    if (accounts.size() <= 1) {
        _onlineStatusButtonSeparator->hide();
        // The hidden state marks the first layout: the strip is shown right after, so a repeated
        // call with one account does not widen it again.
        if (accounts.size() == 1 && _onlineStatusesToolbar->isHidden()) {
            moveFrame(*_onlineStatusesToolbar, 0, _separatorOffset + _onlineStatusButtonSeparator->width() - 2);
            _onlineStatusesToolbar->show();
        }
        return;
    }

    _onlineStatusesToolbar->show();
    _onlineStatusButtonSeparator->show();
    const QRect mainFrame = _onlineStatusMainButton->geometry();
    // Read from the main button's present width, which its manager may have fitted to the title.
    // With the constructor's frames it is 4 + 100 + 2 + 2 * 8 = 122, and a second further button
    // starts at 122 + 90 + 8 = 220.
    const double first = mainFrame.x() + mainFrame.width() + _onlineStatusButtonSeparator->width() + 2 * _separatorOffset;
    double x = first;
    _secondaryButtonManagers.reserve(accounts.size());
    for (AccountConnection* account : accounts) {
        if (account == main)
            continue;
        _listening.listen(account);
        QToolButton* button = _buttonFactory(*_secondaryStatusButtonTemplate, _onlineStatusesToolbar);
        button->setGeometry(int(std::lround(x)), mainFrame.y(), _secondaryStatusButtonTemplate->width(), mainFrame.height());
        // Needed because the template is hidden and a child added to a visible parent stays hidden
        // until it is shown.
        button->show();
        x += _secondaryStatusButtonTemplate->width() + _separatorOffset;
        auto* manager = new OnlineStatusButtonManager(*button, offlineStatusOf(account), -1, true, nullptr);
        manager->setDelegate(delegate);
        manager->setAccountConnection(account);
        _secondaryButtonManagers << manager;
    }
    // The strip keeps its right edge: it grows to the left by what was added.
    const double w = 2 * _separatorOffset + (x - first);
    // Two further accounts with the constructor's frames: x ends at 318 and w is 16 + (318 - 122)
    // = 212, so the strip goes from x 460 and width 136 to x 248 and width 348. The right edge
    // stays at 596.
    moveFrame(*_onlineStatusesToolbar, -w, w);
}

OnlineStatusButtonManager* OnlineStatusToolbarViewController::findButtonManagerForAccountConnection(
    const AccountConnection* account) const
{
    // Without this check null would match a manager that has no account yet.
    if (!account)
        return nullptr;
    if (_onlineStatusMainButtonManager->accountConnection() == account)
        return _onlineStatusMainButtonManager;
    for (OnlineStatusButtonManager* manager : _secondaryButtonManagers) {
        if (manager->accountConnection() == account)
            return manager;
    }
    return nullptr;
}

void OnlineStatusToolbarViewController::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    // Compared by address, so a notice from an account the application no longer lists is ignored
    // even if a button still stands for it.
    if (!SharedApplicationManager().accountConnections().contains(&account))
        return;
    OnlineStatusButtonManager* manager = findButtonManagerForAccountConnection(&account);
    if (!manager)
        return;
    if (notice.property() == kAccountPropCustomStatuses) {
        manager->updateCustomStatusesMenu();
    } else if (notice.property() == kAccountPropSelfStatus) {
        // A new own status matters here only while online, and is then handled as if the client
        // had just come online. In other states the button waits for the connection notice.
        CommunicationManager* client = account.communicationManager();
        if (client && client->connectionState() == CommunicationManager::kStateOnline)
            onConnectionStateChanged(client, CommunicationManager::kStateOnline);
    }
}

void OnlineStatusToolbarViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    // A null client gives a null account, for which no manager is found, so the notice is dropped.
    OnlineStatusButtonManager* manager = findButtonManagerForAccountConnection(client ? client->accountConnection() : nullptr);
    if (!manager)
        return;
    // Runs for every state; the failed case below then replaces the status the manager is left
    // with after it.
    manager->refreshForConnectionState(state);
    // A copy goes offline: the status object may be one of the account's lists.
    if (state == CommunicationManager::kStateFailed && manager->onlineStatus() &&
        manager->onlineStatus()->zorqcode() != kOfflineZorqCode) {
        std::shared_ptr<AgentContactStatus> offline = manager->onlineStatus()->copy();
        offline->setZorqcode(kOfflineZorqCode);
        manager->setCurrentOnlineStatus(offline);
    }
}
