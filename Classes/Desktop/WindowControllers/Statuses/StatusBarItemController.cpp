/*
 * Runs the tray item: its menu, icon and tooltip, and the submenu in which an online status is
 * chosen. The main menu lives as long as the controller, while the tray item, the button and its
 * OnlineStatusButtonManager are made by showStatusItem(true) and dropped by showStatusItem(false),
 * so the other methods check for them first. Choices come back from the manager through
 * buttonManager, which either changes the status of a running client or stores it and starts the
 * connection. Notices of the main account and its client update the manager and the icon.
 */
#include "StatusBarItemController.h"


#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace {

constexpr int kOfflineCode = 0;
constexpr int kExtendedZorqCode = 6;

// A missing status counts as offline, both for the icon and for deciding what a choice does.
int zorqcodeOf(const std::shared_ptr<AgentContactStatus>& status)
{
    return status ? status->zorqcode() : kOfflineCode;
}

// The captions of the item's menu, by position; the others are separators.
constexpr struct {
    // Separators count as positions too: the quit action, added last after three separators, is at
    // 7. The indexes must follow the order in which the constructor adds the actions.
    int index;
    const char* key;
} kMenuTitles[] = {
    {StatusBarItemController::kOnlineStatusItemIndex, "StatusBarMenuItem1"},
    {StatusBarItemController::kShowAppItemIndex, "StatusBarMenuItem2"},
    {StatusBarItemController::kHideAppItemIndex, "StatusBarMenuItem3"},
    {StatusBarItemController::kUnreadChatsItemIndex, "StatusBarMenuItem4"},
    {StatusBarItemController::kQuitItemIndex, "StatusBarMenuItem5"},
};

}  // namespace

StatusBarItemController::StatusBarItemController(StatusBarItemHost& host, StatusTrayFactory trayFactory)
    : _host(host), _trayFactory(std::move(trayFactory)), _statusBarMenu(std::make_unique<QMenu>())
{
    _statusBarMenu->setObjectName(QStringLiteral("StatusBarMenu"));
    // Has no handler of its own: showStatusItem hangs the status submenu on it and takes it off
    // again.
    _onlineStatusMenuItem = _statusBarMenu->addAction(QString());
    _showAppMenuItem = _statusBarMenu->addAction(QString(), this, [this] { showAppAction(); });
    _statusBarMenu->addSeparator();
    _hideAppMenuItem = _statusBarMenu->addAction(QString(), this, [this] { hideAppAction(); });
    _statusBarMenu->addSeparator();
    _statusBarMenu->addAction(QString(), this, [this] { _host.openChatsForAllUnreadMessages(); });
    _statusBarMenu->addSeparator();
    _statusBarMenu->addAction(QString(), this, [this] { _host.quit(); });
    const QList<QAction*> items = _statusBarMenu->actions();
    for (const auto& title : kMenuTitles)
        items[title.index]->setText(Zorq::loc(QString::fromLatin1(title.key)));
    connect(_statusBarMenu.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(_statusBarMenu.get()); });
}

StatusBarItemController::~StatusBarItemController()
{
    // Stops listening and removes the tray item while the menu it points to still exists.
    showStatusItem(false);
}

AccountConnection* StatusBarItemController::mainAccount() const
{
    CommunicationManager* client = SharedApplicationManager().mainCommunicationManager();
    return client ? client->accountConnection() : nullptr;
}

// ---- showing ----

void StatusBarItemController::showStatusItem(bool show)
{
    if (!show) {
        if (!_statusBarItem)
            return;
        _listening.stopAll();
        _statusBarItem->hide();
        _statusBarItem.reset();
        // Detached first, since the submenu belongs to the manager and is deleted with the button.
        _onlineStatusMenuItem->setMenu(nullptr);
        // The button owns the manager and its menu.
        _onlineStatusButtonManager = nullptr;
        _onlineStatusButton.reset();
        return;
    }
    AccountConnection* main = mainAccount();
    // Without a main account no item appears, and a second call while it is shown changes nothing.
    // The caller has to ask again once there is an account.
    if (!main || _statusBarItem)
        return;
    // The manager works on a button, so one is made without a parent and not shown here; it serves
    // to carry the manager and its menu.
    _onlineStatusButton = std::make_unique<QToolButton>();
    _onlineStatusButtonManager = new OnlineStatusButtonManager(
        *_onlineStatusButton, AgentContactStatus::standardStatusForZorqCode(kOfflineCode, 0), -1, true, nullptr);
    _onlineStatusButtonManager->setDelegate(this);
    _onlineStatusButtonManager->setAccountConnection(main);
    QMenu* statusMenu = _onlineStatusButtonManager->menu();
    // The manager is updated before the checks are set, so that they go on the entries the menu
    // has after the update.
    connect(statusMenu, &QMenu::aboutToShow, this, [this, statusMenu] {
        menuNeedsUpdate();
        menuWillOpen(statusMenu);
    });
    _onlineStatusMenuItem->setMenu(statusMenu);

    // Both an empty factory and one that returns null leave the controller without a tray item;
    // the icon and tooltip updates then return early.
    _statusBarItem = _trayFactory ? _trayFactory() : nullptr;
    if (!_statusBarItem)
        return;
    _statusBarItem->setMenu(_statusBarMenu.get());
    _statusBarItem->activated = [this] { showAppAction(); };
    // Icon and tooltip are set before show(), so the item does not appear without them.
    updateStatusImage();
    updateToolTip();
    _statusBarItem->show();
    _listening.listen(main);
}

void StatusBarItemController::reinitConnection()
{
    // Nothing to do while hidden: showStatusItem reads the main account afresh when it makes the
    // item.
    if (!_statusBarItem)
        return;
    // Listening to the former account ends before the manager is switched, so its notices cannot
    // reach a manager that already stands for the new one.
    _listening.stopAll();
    _onlineStatusButtonManager->setAccountConnection(mainAccount());
    updateStatusImage();
    _listening.listen(mainAccount());
}

// Codes without a case of their own get the online picture: 2 gives away, while 1 and 6 both give
// online.
QString StatusBarItemController::statusImageName(int zorqcode)
{
    switch (zorqcode) {
    case 0:
        return QStringLiteral("status-offline-for-menu-bar.png");
    case 2:
        return QStringLiteral("status-away-for-menu-bar.png");
    case 3:
        return QStringLiteral("status-dnd-for-menu-bar.png");
    case 5:
        return QStringLiteral("status-invisible-for-menu-bar.png");
    default:  // online, and an extended status
        return QStringLiteral("status-online-for-menu-bar.png");
    }
}

void StatusBarItemController::updateStatusImage()
{
    if (!_statusBarItem)
        return;
    AccountConnection* main = mainAccount();
    CommunicationManager* client = main ? main->communicationManager() : nullptr;
    // The client's own status decides, not the manager's; with no client the picture is the
    // offline one.
    _statusBarItem->setIcon(statusImageName(client ? zorqcodeOf(client->currentOnlineStatus()) : kOfflineCode));
}

void StatusBarItemController::setUnreadBadge(const QString& badge)
{
    // Kept even while the item is hidden, because showStatusItem builds the tooltip from it later.
    _unreadBadge = badge;
    updateToolTip();
}

void StatusBarItemController::updateToolTip()
{
    if (!_statusBarItem)
        return;
    const QString caption = Zorq::loc(QStringLiteral("ApplicationTitle"));
    // The localised text is a format that receives the caption first and the badge second, so a
    // translation has to fit these two arguments.
    _statusBarItem->setToolTip(_unreadBadge.isEmpty()
                                   ? caption
                                   : Platform::StringWithFormat(Zorq::loc(QStringLiteral("StatusBarUnreadToolTip")),
                                                                caption, _unreadBadge));
}

// ---- commands ----

void StatusBarItemController::showAppAction()
{
    _showAppMenuItem->setText(Zorq::loc(QStringLiteral("ShowAppMenuItemCaption")));
    _host.showApplication();
}

void StatusBarItemController::hideAppAction()
{
    _host.hideApplication();
    _host.flushDataHolders();
}

void StatusBarItemController::menuNeedsUpdate()
{
    if (_onlineStatusButtonManager)
        _onlineStatusButtonManager->update();
}

void StatusBarItemController::menuWillOpen(QMenu* menu)
{
    AccountConnection* main = mainAccount();
    // The submenu may have been left at an earlier choice, so the manager is first set to what the
    // client reports now.
    if (_onlineStatusButtonManager && main && main->communicationManager())
        _onlineStatusButtonManager->setOnlineStatus(main->communicationManager()->currentOnlineStatus());
    // Captions are looked up again at each opening, which also picks up strings that have changed
    // since the constructor ran.
    const QList<QAction*> items = _statusBarMenu->actions();
    for (const auto& title : kMenuTitles)
        items[title.index]->setText(Zorq::loc(QString::fromLatin1(title.key)));
    if (menu)
        checkCurrentStatuses(*menu);
}

// Each account's submenu checks what its client reports: a status by its two
// codes, a custom status by its URI.
void StatusBarItemController::checkCurrentStatuses(QMenu& menu)
{
    if (!_onlineStatusButtonManager)
        return;
    for (QAction* accountItem : menu.actions()) {
        AccountConnection* account = _onlineStatusButtonManager->representedAccount(accountItem);
        // Entries that are not an account's submenu, such as separators, are passed over, as are
        // accounts without a client.
        if (!accountItem->menu() || !account || !account->communicationManager())
            continue;
        const std::shared_ptr<AgentContactStatus> current = account->communicationManager()->currentOnlineStatus();
        if (!current)
            continue;
        for (QAction* entry : accountItem->menu()->actions()) {
            const std::shared_ptr<AgentContactStatus> status = _onlineStatusButtonManager->representedStatus(entry);
            const QString customUri = _onlineStatusButtonManager->representedCustomUri(entry);
            // Both codes have to agree; one alone does not identify the status. The empty check in
            // the other branch keeps an entry without a URI from matching a current status that
            // has none either.
            if (status && status->code() == current->code() && status->zorqcode() == current->zorqcode())
                entry->setChecked(true);
            else if (!customUri.isEmpty() && customUri == current->uri())
                entry->setChecked(true);
        }
    }
}

// ---- choices ----

bool StatusBarItemController::buttonManager(OnlineStatusButtonManager* manager,
                                            const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                                            int, AccountConnection* account)
{
    // A choice for all accounts is handled by the manager's own function; beginWork is handed over
    // as a callback for it to use.
    if (manager && manager->isChoiceForEveryAccount())
        return OnlineStatusButtonManager::applyChoiceToEveryAccount(status, [this] { _host.beginWork(); });
    // An entry of one account's submenu, or a status applied again.
    CommunicationManager* client = account ? account->communicationManager() : nullptr;
    if (!client)
        return false;
    // A client that is not idle takes the new status directly. Offline goes this way even when
    // idle, as it must not start a connection: code 0 on an idle client is applied here, code 2
    // goes on below.
    if (client->connectionState() != CommunicationManager::kStateIdle || zorqcodeOf(status) == kOfflineCode) {
        SharedApplicationManager().changeOnlineStatus(status, statusUri, -1, client);
        return true;
    }
    // Stored before the connection is started, so that the status is in place when it begins. The
    // main account starts through the host, another one through its own client.
    account->ownContact().setSelfContactOnlineStatus(status, statusUri, -1);
    if (account->isMainConnection())
        _host.beginWork();
    else
        client->startCommunication();
    return false;
}

void StatusBarItemController::buttonManagerEditOnlineStatuses(OnlineStatusButtonManager*, AccountConnection* account)
{
    _host.openCustomStatusWindowForAccount(account);
}

// ---- listeners ----

void StatusBarItemController::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    // Only the main account drives the icon and the manager; the manager is null while the item is
    // hidden.
    if (&account != mainAccount() || !_onlineStatusButtonManager)
        return;
    if (notice.property() == kAccountPropCustomStatuses) {
        _onlineStatusButtonManager->update();
    } else if (notice.property() == kAccountPropSelfStatus) {
        CommunicationManager* client = account.communicationManager();
        // While online, a changed own status takes the same path as a connection notice, which
        // also renews the icon.
        if (client && client->connectionState() == CommunicationManager::kStateOnline)
            onConnectionStateChanged(client, CommunicationManager::kStateOnline);
    }
}

void StatusBarItemController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* main = mainAccount();
    if (!main || client != main->communicationManager() || !_onlineStatusButtonManager)
        return;
    _onlineStatusButtonManager->refreshForConnectionState(state);
    // After a failed connection the manager is put back to offline unless it is there already. The
    // second argument is 1 for an Oscar contact and 0 for others.
    if (state == CommunicationManager::kStateFailed && zorqcodeOf(_onlineStatusButtonManager->onlineStatus()) != 0) {
        const bool oscar = main->selfContact()->isOscarContact();
        _onlineStatusButtonManager->setOnlineStatus(
            AgentContactStatus::standardStatusForZorqCode(kOfflineCode, oscar ? 1 : 0));
    }
    // Comes last and for every state, since the client's status may have changed along with its
    // connection.
    updateStatusImage();
}
