/*
 * Runs the status menu of a tool button: it fills the menu, shows the current status on the button
 * and passes the user's choice to a delegate. buildMenu makes top-level entries from standard
 * status codes and a submenu for an account with a login, and records in _represented what an
 * entry stands for. A choice goes through onlineStatusMenuItemChanged to the delegate, which
 * answers whether it was applied. The current status is kept as an object, a URI and, for a custom
 * one, an index into the account's list. Closing the menu starts a timer that rebuilds it and
 * shows that status again.
 */
#include "OnlineStatusButtonManager.h"
#include "ContactStatusHolder.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/ImageUtils.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

constexpr int kOwnProtocol = 0;
constexpr int kOscarProtocol = 1;
// Custom statuses carry this code and are told apart by URI, title and index. The top-level
// entries use the codes 1, 2, 3, 5 and 0, so code 6 has no entry among them.
constexpr int kExtendedZorqCode = 6;
constexpr int kOnlineZorqCode = 1;

int statusZorqcode(const std::shared_ptr<AgentContactStatus>& status)
{
    return status ? status->zorqcode() : 0;
}

QIcon iconOf(const QImage& image)
{
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(OnlineStatusButtonManager::preparedStatusImage(image)));
}

QImage zorqcodeImage(int zorqcode, bool oscar)
{
    return StatusImageForType(zorqcode, oscar, true);
}

}  // namespace

OnlineStatusButtonManager::OnlineStatusButtonManager(QToolButton& button,
                                                     const std::shared_ptr<AgentContactStatus>& status,
                                                     int statusIndex, bool includeOfflineStatus,
                                                     AccountConnection* forAccount)
    : QObject(&button), _button(&button), _forAccount(forAccount), _includeOfflineStatus(includeOfflineStatus)
{
    for (QAction* action : button.actions())
        button.removeAction(action);
    _menu = new QMenu(&button);
    _menu->setTitle(QStringLiteral("Status Menu"));
    _rebuildTimer = new QTimer(this);
    _rebuildTimer->setSingleShot(true);
    // The delay is in seconds, the timer's interval in milliseconds.
    _rebuildTimer->setInterval(int(kRebuildDelay * 1000));
    connect(_rebuildTimer, &QTimer::timeout, this, &OnlineStatusButtonManager::reinitOnlineStatusesMenu);
    // A reopen within the delay keeps the menu it shows; a close rebuilds it shortly after.
    connect(_menu, &QMenu::aboutToShow, _rebuildTimer, &QTimer::stop);
    // Rebuilding deletes the actions, and Qt may report the chosen one after the menu has begun to
    // hide. The timer leaves room for that signal to be handled first.
    connect(_menu, &QMenu::aboutToHide, _rebuildTimer, qOverload<>(&QTimer::start));
    // Qt reports a choice in a submenu through the menu that opened it too, so this one connection
    // covers the account submenus.
    connect(_menu, &QMenu::triggered, this, &OnlineStatusButtonManager::onlineStatusMenuItemChanged);
    button.setPopupMode(QToolButton::InstantPopup);
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button.setMenu(_menu);
    buildMenu();
    if (statusIndex < 0 || statusZorqcode(status) != kExtendedZorqCode)
        _currentStatus = status;
    else
        _currentStatusIndex = statusIndex;
}

OnlineStatusButtonManager::~OnlineStatusButtonManager() = default;

QToolButton* OnlineStatusButtonManager::onlineStatusButton() const
{
    return _button;
}

// ---- menu ----

void OnlineStatusButtonManager::buildMenu()
{
    _menu->clear();
    // Keyed by the addresses of actions that clear has just deleted: a new action could get an old
    // address and find a stale record.
    _represented.clear();
    // clear leaves the submenus alive, as their entries in the menu belong to them. They are
    // deleted later because a signal from one of their actions may still be running.
    for (QMenu* submenu : _menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();
    QList<AccountConnection*> accounts = SharedApplicationManager().accountConnections();
    // Must stay the first entry: setStatusIndex falls back on place 0. Its tag is the one
    // topLevelItemWithTag refuses to match.
    QAction* placeholder = addItem(*_menu, QStringLiteral("Fake item"), kPlaceholderTag, QImage(),
                                   {nullptr, nullptr, -1, accounts.value(0)});
    placeholder->setVisible(false);
    const int last = _includeOfflineStatus ? 5 : 4;
    for (int index = 0; index < last; ++index) {
        const std::shared_ptr<AgentContactStatus> status = menuItemIndexToStatus(index);
        if (!status || status->title().isEmpty())
            continue;
        // The tag is the bare code, by which topLevelItemWithTag finds the entry. The account
        // stays null because a top-level choice goes to the manager's own account.
        addItem(*_menu, LocalizedStatusTitle(*status), status->zorqcode(), zorqcodeImage(status->zorqcode(), false),
                {status, nullptr, -1, nullptr});
    }
    _menu->addSeparator();
    for (int k = 0; k < accounts.size(); ++k) {
        // An account without a login is left out but keeps its number.
        if (accounts[k] && !accounts[k]->userAccount().isEmpty())
            addAccountItem(*accounts[k], k);
    }
}

void OnlineStatusButtonManager::addAccountItem(AccountConnection& account, int k)
{
    const bool oscar = account.selfCommunicationType() == kOscarProtocol;
    const std::shared_ptr<AgentContactStatus> own = account.ownContact().selfContactOnlineStatus();
    QImage image;
    if (own) {
        if (const auto named = account.standartStatusForUri(own->uri()))
            image = Zorq::ImageNamed(named->image());
    }
    if (image.isNull())
        image = zorqcodeImage(statusZorqcode(own), oscar);

    auto* submenu = new QMenu(_menu);
    submenu->setTitle(account.userAccount());
    QAction* item = submenu->menuAction();
    // The menu's own size (13 points is the menu size of the platform the
    // layout came from; here it stands out from the other rows).
    QFont font = QApplication::font(_menu);
    font.setBold(k == 0);  // the main account
    item->setFont(font);
    item->setData(k | kAccountTagMark);
    item->setIcon(iconOf(image));
    _represented.insert(item, {nullptr, nullptr, -1, &account});
    _menu->addAction(item);

    const std::shared_ptr<AgentContactStatus> current = account.communicationManager()
                                                            ? account.communicationManager()->currentOnlineStatus()
                                                            : nullptr;
    for (const std::shared_ptr<AgentContactStatus>& status : account.statusList()) {
        QImage statusImage = Zorq::ImageNamed(status->image());
        if (statusImage.isNull())
            statusImage = zorqcodeImage(status->zorqcode(), oscar);
        // The tag packs the account's number above the low eight bits: code 5 of account 2 gives 5
        // | 512 = 517 before the mark is set. Codes must stay below 256 to leave the account's
        // bits alone.
        QAction* entry = addItem(*submenu, LocalizedStatusTitle(*status), int(status->code()) | (k << 8) | kAccountTagMark,
                                 statusImage, {status, nullptr, -1, &account});
        entry->setChecked(current && status.get() == current.get());
    }
    submenu->addSeparator();
    const AccountConnection::CustomStatusList customs = account.ownContact().customOnlineStatuses();
    for (int n = 0; n < customs.size(); ++n) {
        const CustomOnlineStatusItemInfo& custom = customs[n];
        // Disabled ones are skipped without renumbering: if the first of two is disabled, the
        // second keeps n = 1, the place by which statusInfoAtIndex reads it back.
        if (!custom.enabled())
            continue;
        QImage customImage;
        if (const auto named = account.standartStatusForUri(custom.uri()))
            customImage = Zorq::ImageNamed(named->image());
        QAction* entry = addItem(*submenu, custom.title().isEmpty() ? QStringLiteral(" ") : custom.title(),
                                 (k << 8) | kCustomStatusTagMark, customImage,
                                 {nullptr, std::make_shared<CustomOnlineStatusItemInfo>(custom), n, &account});
        entry->setChecked(!custom.uri().isEmpty() && custom.uri() == _currentStatusUri);
    }
    submenu->addSeparator();
    QAction* edit = submenu->addAction(Zorq::loc(QStringLiteral("MyStatusesMenuItemTitle")));
    QPixmap empty(kStatusIconSize, kStatusIconSize);
    empty.fill(Qt::transparent);
    edit->setIcon(QIcon(empty));
    // The editor's entry is no status: the menu's choice handler skips it.
    edit->setData(QVariant());
    // The entry holds a bare account pointer, as _represented does, so an account must not be
    // freed while the menu can still deliver a choice for it.
    connect(edit, &QAction::triggered, this, [this, account = &account] { editOnlineStatuses(account); });
}

QAction* OnlineStatusButtonManager::addItem(QMenu& menu, const QString& title, int tag, const QImage& image,
                                            Represented represented)
{
    QAction* action = menu.addAction(title);
    action->setData(tag);
    action->setCheckable(true);
    action->setIcon(iconOf(image));
    _represented.insert(action, std::move(represented));
    return action;
}

QString OnlineStatusButtonManager::representedCustomUri(QAction* item) const
{
    const Represented represented = _represented.value(item);
    return represented.custom ? represented.custom->uri() : QString();
}

QAction* OnlineStatusButtonManager::topLevelItemWithTag(int tag) const
{
    for (QAction* action : _menu->actions()) {
        // An action without data reads as 0 through toInt, which is a code in use, hence the test
        // for valid data.
        if (!action->isSeparator() && !action->menu() && action->data().isValid() && action->data().toInt() == tag &&
            tag != kPlaceholderTag)
            return action;
    }
    return nullptr;
}

void OnlineStatusButtonManager::update()
{
    // After this the entry of code 0 stays through later rebuilds. What the button shows is not
    // touched.
    _includeOfflineStatus = true;
    buildMenu();
}

bool OnlineStatusButtonManager::isRebuildPending() const
{
    return _rebuildTimer->isActive();
}

void OnlineStatusButtonManager::reinitOnlineStatusesMenu()
{
    _rebuildTimer->stop();
    buildMenu();
    // The new top-level entries are unticked and a custom status may have been edited, so the
    // status is shown again: by index for a custom one, which reads its present title, else by
    // code.
    if (_currentStatusIndex >= 0 && statusZorqcode(_currentStatus) == kExtendedZorqCode)
        setStatusIndex(_currentStatusIndex);
    else
        setOnlineStatus(_currentStatus);
}

// ---- showing ----

void OnlineStatusButtonManager::showItem(QAction* item)
{
    if (!_button)
        return;
    _shownTag = item && item->data().isValid() ? item->data().toInt() : kPlaceholderTag;
    _button->setText(item ? item->text() : QString());
    _button->setIcon(item ? item->icon() : QIcon());
    if (item)
        _button->setToolTip(item->text());
}

void OnlineStatusButtonManager::setOnlineStatus(const std::shared_ptr<AgentContactStatus>& status)
{
    int code = statusZorqcode(status);
    // Code 6 has no top-level entry, so a custom status whose index is unknown shows as the entry
    // of code 1. If that entry exists, _currentStatusUri still gets the custom status's own URI.
    if (code == kExtendedZorqCode)
        code = kOnlineZorqCode;
    resetMenuItemsState();
    QAction* item = topLevelItemWithTag(code);
    _currentStatusIndex = -1;
    _shownCustom.reset();
    if (item) {
        _currentStatusUri = status ? status->uri() : QString();
        item->setChecked(true);
        showItem(item);
        adjustButtonWidth();
    } else {
        _currentStatusUri = StatusUriForType(code);
    }
}

void OnlineStatusButtonManager::setCurrentOnlineStatus(const std::shared_ptr<AgentContactStatus>& status)
{
    _currentStatus = status;
    setOnlineStatus(status);
}

std::shared_ptr<AgentContactStatus> OnlineStatusButtonManager::customStatusObject(AccountConnection* account,
                                                                                 const QString& uri,
                                                                                 const QString& title) const
{
    // Tries the account's status for the URI, then its status of code 6, and else builds a new
    // one. A URI that leads to a status of another code, say 1, gives a new object too, so the
    // caller gets a custom status in each case.
    std::shared_ptr<AgentContactStatus> status = account ? account->standartStatusForUri(uri) : nullptr;
    if (!status && account)
        status = account->standartStatusForZorqCode(kExtendedZorqCode);
    if (!status || status->zorqcode() != kExtendedZorqCode) {
        status = std::make_shared<AgentContactStatus>();
        status->setZorqcode(kExtendedZorqCode);
        status->setUri(uri);
    } else {
        // The catalogue's status stays as it is.
        status = status->copy();
        if (!uri.isEmpty())
            status->setUri(uri);
    }
    if (!title.isEmpty())
        status->setTitle(title);
    return status;
}

void OnlineStatusButtonManager::setStatusIndex(int index)
{
    if (index < 0)
        return;
    resetMenuItemsState();
    QAction* found = nullptr;
    for (QAction* action : _menu->actions()) {
        const Represented r = _represented.value(action);
        if (action->data().toInt() == kExtendedZorqCode && r.customIndex == index) {
            found = action;
            break;
        }
    }
    // Read from the account anew, so an edited title is picked up. An index past the end gives no
    // value, and the last branch below then shows the menu's first entry.
    const std::optional<CustomOnlineStatusItemInfo> custom = statusInfoAtIndex(index);
    _currentStatus = customStatusObject(_accountConnection, custom ? custom->uri() : QString(),
                                        custom ? custom->title() : QString());
    _currentStatusIndex = index;
    _currentStatusUri = custom ? custom->uri() : QString();
    // A copy of what was shown, against which updateCustomStatusesMenu later finds an edit.
    _shownCustom = custom ? std::make_shared<CustomOnlineStatusItemInfo>(*custom) : nullptr;
    if (found) {
        found->setChecked(true);
        showItem(found);
        adjustButtonWidth();
    } else if (custom && _button) {
        // Custom statuses live in the account submenus: the button shows the status itself.
        _shownTag = kExtendedZorqCode;
        const auto named = _accountConnection ? _accountConnection->standartStatusForUri(custom->uri()) : nullptr;
        _button->setText(custom->title());
        _button->setIcon(iconOf(named ? Zorq::ImageNamed(named->image()) : zorqcodeImage(kExtendedZorqCode, false)));
        _button->setToolTip(custom->title());
        adjustButtonWidth();
    } else {
        showItem(_menu->actions().value(0));
    }
}

void OnlineStatusButtonManager::updateWithConnectionState(ConnectionState state)
{
    // Null for a custom status, as no top-level entry has code 6: outside the connecting states
    // the button then keeps what it shows until another call sets it.
    QAction* item = topLevelItemWithTag(statusZorqcode(_currentStatus));
    if (!_button)
        return;
    // Relies on the order of the enumerators: whatever lies between these two counts as
    // connecting.
    if (state >= ConnectionState::kStateRedirect && state <= ConnectionState::kStateLoggingIn) {
        _shownTag = kPlaceholderTag;
        _button->setText(item ? item->text() : QString());
        _button->setIcon(iconOf(Zorq::ImageNamed(QStringLiteral("StatusConnectingMac.png"))));
        _button->setToolTip(Zorq::loc(QStringLiteral("InfoTextConnecting")));
    } else if (item) {
        showItem(item);
    }
}

void OnlineStatusButtonManager::refreshForConnectionState(ConnectionState state)
{
    updateWithConnectionState(state);
    if (!IsConnected(state) || !_accountConnection)
        return;
    const std::shared_ptr<AgentContactStatus> own = _accountConnection->ownContact().selfContactOnlineStatus();
    const int customIndex = _accountConnection->selfContact()->statusIndex();
    // The own contact keeps no custom index for a custom status chosen here:
    // the one chosen stays while its URI is the account's.
    const std::optional<CustomOnlineStatusItemInfo> chosen = statusInfoAtIndex(_currentStatusIndex);
    // The index of the own contact comes first. Without one, say customIndex = -1 and chosen index
    // 2, index 2 stays if its URI equals the account's; if the URIs differ, the last branch shows
    // the entry of code 1 and drops the index.
    if (statusZorqcode(own) == kExtendedZorqCode && customIndex >= 0)
        setStatusIndex(customIndex);
    else if (statusZorqcode(own) == kExtendedZorqCode && chosen && own && chosen->uri() == own->uri())
        setStatusIndex(_currentStatusIndex);
    else
        setCurrentOnlineStatus(own);
}

void OnlineStatusButtonManager::setAdjustsButtonWidthToTitle(bool adjusts)
{
    if (adjusts == _adjustsButtonWidthToTitle)
        return;
    _adjustsButtonWidthToTitle = adjusts;
    adjustButtonWidth();
}

// The right edge stays where it is: the button grows or shrinks to the left.
void OnlineStatusButtonManager::adjustButtonWidth()
{
    if (!_adjustsButtonWidthToTitle || !_button)
        return;
    const QFontMetricsF metrics(_button->font());
    const int width = int(std::ceil(metrics.horizontalAdvance(_button->text()))) + kButtonWidthExtra;
    // Taken before setFixedWidth, which already resizes the button. With x = 100, width 80 and a
    // new width of 60 the button moves to 100 + 80 - 60 = 120, so its right edge stays at 180.
    const QRect old = _button->geometry();
    _button->setFixedWidth(width);
    _button->setGeometry(old.x() + old.width() - width, old.y(), width, old.height());
}

void OnlineStatusButtonManager::resetMenuItemsState()
{
    for (QAction* action : _menu->actions()) {
        action->setChecked(false);
        if (QMenu* submenu = action->menu()) {
            for (QAction* entry : submenu->actions())
                entry->setChecked(false);
        }
    }
}

// ---- choosing ----

void OnlineStatusButtonManager::onlineStatusMenuItemChanged(QAction* item)
{
    if (!item || !item->data().isValid())
        return;
    const auto found = _represented.constFind(item);
    if (found == _represented.cend())
        return;
    const bool topLevel = item->parent() == _menu || _menu->actions().contains(item);
    // A top-level entry stands for a status of the manager's own account, a submenu entry for one
    // of the account it is listed under. With no such account nothing is sent and the ticks are
    // just cleared.
    AccountConnection* account = topLevel ? _accountConnection : found->account;
    if (_delegate && account) {
        std::shared_ptr<AgentContactStatus> status;
        QString uri;
        int index = -1;
        if (found->custom) {
            // A custom status is applied as the extended status of its URI, by its place in the account's list.
            uri = found->custom->uri();
            status = customStatusObject(account, uri, found->custom->title());
            index = found->customIndex;
        } else if (found->status) {
            status = found->status->copy();
            uri = status->uri();
            // Looked up with the object from the list, since the copy made above is a different
            // one; -1 if the list lacks it.
            if (status->zorqcode() == kExtendedZorqCode)
                index = int(account->extStatusList().indexOf(found->status));
        }
        // The manager's own account's entries are its current status too: a
        // custom status keeps its index, so that its later edits are applied.
        if (status && (topLevel || account == _accountConnection)) {
            _currentStatusIndex = index;
            _currentStatusUri = uri;
            _currentStatus = status;
        }
        if (!status)
            return;
        QAction* top = topLevel ? item : nullptr;
        for (QAction* action : _menu->actions()) {
            if (!top && action->menu() && action->menu()->actions().contains(item))
                top = action;
        }
        _choiceTopLevelTag = top && top->data().isValid() ? top->data().toInt() : kPlaceholderTag;
        // The delegate may cause a rebuild, which ends what `item`, `top` and `found` point to;
        // nothing after this call may read them.
        const bool applied = _delegate->buttonManager(this, status, uri, index, account);
        _choiceTopLevelTag = kPlaceholderTag;
        if (!applied)
            return;
    }
    resetMenuItemsState();
    adjustButtonWidth();
}

std::shared_ptr<AgentContactStatus> OnlineStatusButtonManager::menuItemIndexToStatus(int index)
{
    static constexpr int kCodes[] = {1, 2, 3, 5, 0};
    // Place 3 gives code 5 and place 4 code 0; a place outside the table gives code 1.
    const int zorqcode = index >= 0 && index <= 4 ? kCodes[index] : kOnlineZorqCode;
    return AgentContactStatus::standardStatusForZorqCode(zorqcode, kOwnProtocol);
}

std::optional<CustomOnlineStatusItemInfo> OnlineStatusButtonManager::statusInfoAtIndex(int index) const
{
    if (!_accountConnection || index < 0)
        return std::nullopt;
    const AccountConnection::CustomStatusList customs = _accountConnection->ownContact().customOnlineStatuses();
    if (index >= customs.size())
        return std::nullopt;
    return customs[index];
}

// The servers keep the status they were given last: an edited or disabled
// current custom status is applied again through the delegate.
void OnlineStatusButtonManager::updateCustomStatusesMenu()
{
    // A button that does not know which custom status is current (another
    // control chose it) has nothing to apply again: it leaves that to the
    // control that chose it, else it would send the account back online.
    if (statusZorqcode(_currentStatus) != kExtendedZorqCode || !_accountConnection || _currentStatusIndex < 0) {
        buildMenu();
        return;
    }
    const std::shared_ptr<CustomOnlineStatusItemInfo> before = _shownCustom;
    const std::optional<CustomOnlineStatusItemInfo> after = statusInfoAtIndex(_currentStatusIndex);
    buildMenu();
    const bool enabled = after && after->enabled();
    // Without a remembered status the current one counts as edited and is sent again. A title
    // changed from "Lunch" to "Back at 2" goes out as a new object at the same index; an unchanged
    // status is just shown again without telling the delegate.
    const bool edited = enabled && (!before || before->uri() != after->uri() || before->title() != after->title());
    if (enabled && !edited) {
        setStatusIndex(_currentStatusIndex);
        return;
    }
    std::shared_ptr<AgentContactStatus> status;
    QString uri;
    int index = -1;
    if (enabled) {
        uri = after->uri();
        status = customStatusObject(_accountConnection, uri, after->title());
        index = _currentStatusIndex;
    } else {
        // Disabled or gone from the list: the account goes back to its status of code 1, with
        // index -1 because that is no custom one.
        status = _accountConnection->standartStatusForZorqCode(kOnlineZorqCode);
        uri = status ? status->uri() : QString();
    }
    if (_delegate && status && _delegate->buttonManager(this, status, uri, index, _accountConnection)) {
        if (enabled) {
            setStatusIndex(index);
        } else {
            _currentStatus = status;
            setOnlineStatus(status);
        }
    }
}

void OnlineStatusButtonManager::editOnlineStatuses(AccountConnection* account)
{
    if (_delegate && account)
        _delegate->buttonManagerEditOnlineStatuses(this, account);
}

// Accounts not connected keep the status for their start; the connected
// ones are told now, so that no server goes on showing the old status while
// the rest start. The main account starts through `beginWork`, which does
// nothing while it is connected: the others are started here.
bool OnlineStatusButtonManager::applyChoiceToEveryAccount(const std::shared_ptr<AgentContactStatus>& status,
                                                          const std::function<void()>& beginWork)
{
    ApplicationManagerInterface& app = SharedApplicationManager();
    const int zorqcode = statusZorqcode(status);
    bool stored = false;
    bool startMain = false;
    for (AccountConnection* each : app.accountConnections()) {
        CommunicationManager* client = each->communicationManager();
        // An account's own object for the code is used, not `status` itself, whose title and URI
        // go no further. An account without such a status or without a client is passed over.
        const std::shared_ptr<AgentContactStatus> own = each->standartStatusForZorqCode(zorqcode);
        if (!own || !client)
            continue;
        // Code 0 takes this way for idle accounts as well, so choosing it starts nothing.
        if (zorqcode == 0 || !client->isIdle()) {
            app.changeOnlineStatus(own, own->uri(), -1, client);
            continue;
        }
        // The status is in place before the client starts, so the start can find it.
        each->ownContact().setSelfContactOnlineStatus(own, own->uri(), -1);
        stored = true;
        if (each->isMainConnection())
            startMain = true;
        else
            client->startCommunication();
    }
    // Called once, after the loop, when the other idle accounts have been started. beginWork must
    // hold a function here, as calling an empty one throws.
    if (startMain)
        beginWork();
    // True when no account had to be started, an empty list included. With one account connected
    // and two idle, code 2 is sent to the first, the two others are stored and started, and the
    // answer is false.
    return !stored;
}

QImage OnlineStatusButtonManager::preparedStatusImage(const QImage& image)
{
    // Just the width is tested: a picture already that wide is used as it is, whatever its height.
    if (image.isNull() || image.width() == kStatusIconSize)
        return image;
    return ScaledImage(image, kStatusIconSize, kStatusIconSize, 0, 0);
}
