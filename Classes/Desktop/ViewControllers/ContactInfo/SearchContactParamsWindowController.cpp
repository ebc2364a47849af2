/*
 * Runs the people search window: one tab of criteria per account, one search at a time, and the
 * handover to the results window. findContactAction() saves or clears the criteria, marks the
 * search as pending and sends it. The answer comes back through onAccountChanged(), a failure
 * through onPropertyError() or onConnectionError(), and a lost connection or a closed window goes
 * to abandonSearch(). _isSendSearchRequest and _lastSearchConnection together say which search is
 * awaited, and notices that do not match them are ignored. The account list and the list of tab
 * controllers run in parallel, so one index serves both and the tabs.
 */
#include "SearchContactParamsWindowController.h"

#include "ContactWindowsServices.h"
#include "ContactsSearchResultsWindowController.h"
#include "SearchContactOptionsViewController.h"

#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

using Platform::loc;

}  // namespace

// The connection states of the accounts offered, each a tab.
class SearchContactParamsWindowController::ConnectionWatch final : public CommunicationManagerDelegate {
public:
    // Registers with each live account's client. The callback runs for a state change of any of
    // them, so the receiver has to look up the state it needs.
    ConnectionWatch(const QList<AccountConnection*>& accounts, std::function<void()> changed)
        : _changed(std::move(changed))
    {
        for (AccountConnection* account : accounts) {
            CommunicationManager* client = IsLiveAccountConnection(account) ? account->communicationManager() : nullptr;
            // Accounts that share a client register once, which matches the single removal in the
            // destructor.
            if (client && !_clients.contains(client)) {
                client->addDelegate(this);
                _clients << client;
            }
        }
    }
    ~ConnectionWatch() override
    {
        for (CommunicationManager* client : _clients) {
            // A client may be gone before the watch is, so its pointer is checked before it is
            // used.
            if (IsLiveCommunicationManager(client))
                client->removeDelegate(this);
        }
    }
    void onConnectionStateChanged(CommunicationManager*, ConnectionState) override { _changed(); }

private:
    std::function<void()> _changed;
    QList<CommunicationManager*> _clients;
};

SearchContactParamsWindowController::SearchContactParamsWindowController(Desktop::ContactWindowsServices& services,
                                                                         QObject* parent)
    : QObject(parent), _services(services)
{
}

// Callbacks are cut off before the things they touch are destroyed: first the focus signal, then
// the connection watch, whose callback holds this object, then the account notices. The tab
// controllers go before the window because they delete their own pages.
SearchContactParamsWindowController::~SearchContactParamsWindowController()
{
    disconnect(qApp, nullptr, this, nullptr);
    _connectionWatch.reset();
    setLastSearchConnection(nullptr);
    _resultsWindowController.reset();
    qDeleteAll(_searchOptionsViewControllers);
    _searchOptionsViewControllers.clear();
    if (_window) {
        // Without the filter, deleting the window can no longer reach windowWillClose() through
        // this object.
        _window->removeEventFilter(this);
        deleteWindow();
    }
}

// Set the list before the window is loaded. The tabs and the connection watch are built from it
// once, and later code uses a tab's index to find its account, so another list would break the
// pairing.
void SearchContactParamsWindowController::setAccountConnections(const QList<AccountConnection*>& accounts)
{
    _accountConnections = accounts;
}


void SearchContactParamsWindowController::showWindow()
{
    QWidget* w = window();
    _services.showAndActivateWindow(w, true);
    // Covers the case where the service has not made the window visible.
    if (!w->isVisible())
        w->show();
}

// Builds the window once, in an order that matters: the Find button exists before the tabs that
// enable it, the tabs are filled before the first one is shown and focused, and the signals are
// connected only when the widgets they use are in place.
void SearchContactParamsWindowController::windowDidLoad()
{
    setWindow(new QWidget(nullptr, Qt::Window));
    _window->setObjectName(QStringLiteral("SearchContactParamsWindowController"));
    _window->setWindowTitle(loc("AddContactWindowCaption"));
    _isSendSearchRequest = false;
    _services.prepareWindowBackground(_window);
    auto* layout = new QVBoxLayout(_window.data());

    _dividerLine = new QFrame(_window);
    _dividerLine->setObjectName(QStringLiteral("dividerLine"));
    _dividerLine->setFrameShape(QFrame::HLine);
    _dividerLine->setFrameShadow(QFrame::Sunken);
    layout->addWidget(_dividerLine);
    _contactTabView = new QTabWidget(_window);
    _contactTabView->setObjectName(QStringLiteral("contactTabView"));
    layout->addWidget(_contactTabView, 1);
    _offlineNote = ControlUtils::noteLabel(_window, QStringLiteral("searchOfflineNote"));
    _offlineNote->setText(loc("SearchOfflineNote"));
    layout->addWidget(_offlineNote);

    auto* buttons = new QHBoxLayout;
    _needSaveOptionsCheckButton = new QCheckBox(loc("NeedSaveOptionsCheckButtonCaption"), _window);
    _activityView = new QProgressBar(_window);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    _activityView->setRange(0, 0);
    _activityView->setMaximumWidth(60);
    _activityView->hide();
    _findButton = new QPushButton(loc("FindButtonCaption"), _window);
    _findButton->setDefault(true);
    _cancelButton = new QPushButton(loc("CancelButtonCaption"), _window);
    buttons->addWidget(_needSaveOptionsCheckButton);
    buttons->addStretch();
    buttons->addWidget(_activityView);
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_findButton);
    layout->addLayout(buttons);
    connect(_findButton, &QPushButton::clicked, this, &SearchContactParamsWindowController::findContactAction);
    connect(_cancelButton, &QPushButton::clicked, this, &SearchContactParamsWindowController::closeAction);

    // A single account needs no tabs; the divider then parts the form from the title.
    const bool single = _accountConnections.size() < 2;
    _contactTabView->tabBar()->setHidden(single);
    _contactTabView->setDocumentMode(single);
    _dividerLine->setVisible(single);
    for (AccountConnection* account : _accountConnections) {
        // The controller has no parent; this object's destructor deletes it.
        auto* options = new SearchContactOptionsViewController;
        options->setFindButton(_findButton);
        _searchOptionsViewControllers << options;
        // An account that is no longer live still gets a tab, with an empty label, so that the tab
        // indexes keep matching the account list.
        const QString label = IsLiveAccountConnection(account) ? account->userAccount() : QString();
        _contactTabView->addTab(options->view(), label);
    }

    ApplicationManager* app = _services.application();
    if (app && app->dataHolder().saveLastContactSearchParams()) {
        _needSaveOptionsCheckButton->setChecked(true);
        for (qsizetype i = 0; i < _accountConnections.size(); ++i) {
            AccountConnection* account = _accountConnections.at(i);
            if (!IsLiveAccountConnection(account))
                continue;
            // An account with nothing stored keeps its new, empty page in e-mail mode.
            if (const std::optional<Platform::PlistDictionary> stored = account->lastContactSearchParams())
                _searchOptionsViewControllers.at(i)->setRetainedViewsDatas(*stored);
        }
    }
    if (!_searchOptionsViewControllers.isEmpty()) {
        _contactTabView->setCurrentIndex(0);
        // The Find button is shared by the tabs and its state may have been set by whichever was
        // restored last, so the first tab sets it again.
        _searchOptionsViewControllers.first()->enableFindButton();
        // The window opens with the keyboard in the form's first field.
        _searchOptionsViewControllers.first()->beginEdit();
    } else {
        // Without accounts there is no tab to search from.
        _findButton->setEnabled(false);
    }
    // A plain window: Enter finds, as the Find button drawn as the default
    // says, and Escape cancels, as in a dialog.
    ControlUtils::clickDefaultOnEnter(_window);
    ControlUtils::clickOnEscape(_cancelButton);
    // Focus changes are reported for the whole application; checkFirstResponderForm() drops those
    // outside this window.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { checkFirstResponderForm(now); });
    connect(_contactTabView, &QTabWidget::currentChanged, this, [this] { updateOfflineNote(); });
    _connectionWatch = std::make_unique<ConnectionWatch>(_accountConnections, [this] { connectionStateChanged(); });
    updateOfflineNote();
    // Installed after the window is built, so the close and activation handlers run only on a
    // complete window.
    _window->installEventFilter(this);
    sizeWindow();
}

// Measures the window with its tab bar, then switches to the look without tabs and resizes. With a
// left margin of 11 and a tabbed height of 400, the target is 400 - 33 = 367, unless the minimum
// size hint is larger. The width stays that of the tabbed window.
void SearchContactParamsWindowController::sizeWindow()
{
    // The window is drawn for tabs; a single account's lacks them and is
    // shorter by three times the tab view's left inset, as far as its form
    // lets it (the tab bar hides itself then, so the tab view stops counting it).
    const bool single = _accountConnections.size() == 1;
    if (single) {
        // Undoes for a moment what windowDidLoad() set, so that adjustSize() counts the tab bar.
        _contactTabView->tabBar()->setHidden(false);
        _contactTabView->setDocumentMode(false);
        _dividerLine->setVisible(false);
    }
    _window->adjustSize();
    if (!single)
        return;
    const QSize tabbed = _window->size();
    _contactTabView->setTabBarAutoHide(true);
    _contactTabView->setDocumentMode(true);
    _dividerLine->setVisible(true);
    _contactTabView->updateGeometry();  // its size hint changed without its telling
    QLayout* layout = _window->layout();
    // The layout is recalculated now, so that the minimum size hint read below already reflects
    // the hidden tab bar.
    layout->activate();
    const int inset = layout->contentsMargins().left();
    _window->resize(tabbed.width(), std::max(tabbed.height() - 3 * inset, _window->minimumSizeHint().height()));
}

bool SearchContactParamsWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window) {
        if (event->type() == QEvent::Close)
            windowWillClose();
        else if (event->type() == QEvent::WindowActivate)
            windowDidBecomeKey();
    }
    // The events are only observed here, so the window still closes and activates as usual.
    return QObject::eventFilter(watched, event);
}

ContactsSearchResultsWindowController* SearchContactParamsWindowController::resultsWindowController() const
{
    return _resultsWindowController;
}

// Gives -1 before the window is built or when it has no tabs; the lookups by index must cope with
// that.
int SearchContactParamsWindowController::getSelectedTabIndex() const
{
    return _contactTabView ? _contactTabView->currentIndex() : -1;
}

void SearchContactParamsWindowController::checkFirstResponderForm(QWidget* field)
{
    // Focus may go to nothing or to another window, and neither should change the search mode.
    if (!field || !_window || field->window() != _window)
        return;
    if (SearchContactOptionsViewController* options = optionsController(getSelectedTabIndex()))
        options->checkFirstResponderForm(field);
}

// Switches listening from the previous account to the new one, and null stops it. Go through here
// instead of assigning the field, so that notices come only from the account being searched.
void SearchContactParamsWindowController::setLastSearchConnection(AccountConnection* account)
{
    ListenToAccountConnection(_lastSearchConnection, account, this, this);
}

// ---- Find ----

void SearchContactParamsWindowController::findContactAction()
{
    ApplicationManager* app = _services.application();
    const bool keep = _needSaveOptionsCheckButton->isChecked();
    if (app)
        app->dataHolder().setSaveLastContactSearchParams(keep);
    // The choice is applied to all live accounts, not just the one searched, and before the checks
    // below, so it is kept even when no search is sent. With the box cleared, the stored criteria
    // are removed.
    for (qsizetype i = 0; i < _accountConnections.size(); ++i) {
        AccountConnection* account = _accountConnections.at(i);
        if (!IsLiveAccountConnection(account))
            continue;
        if (keep)
            account->setLastContactSearchParams(_searchOptionsViewControllers.at(i)->getRetainedViewsDatas());
        else
            account->setLastContactSearchParams(std::nullopt);
    }
    const int tab = getSelectedTabIndex();
    // value() returns null for an index out of range, such as -1 without tabs, and the check below
    // then ends the action.
    AccountConnection* account = _accountConnections.value(tab);
    SearchContactOptionsViewController* options = optionsController(tab);
    if (!options || !IsLiveAccountConnection(account) || !account->communicationManager())
        return;
    std::optional<QList<KeyValuePair>> params = options->getSearchParams();
    if (options->isEmailSearch()) {
        // Here an empty result is an error, since an e-mail search needs something to look for;
        // the form has a default instead.
        if (!params || params->isEmpty()) {
            _services.showErrorSheetForWindow(
                _window, loc("ContactSearchParamsPageTitle"),
                Platform::StringWithFormat(loc("ErrorFindingContacts"), loc("ErrorFindingContactsNoUser")), true);
            return;
        }
    } else if (!params || params->isEmpty()) {
        // An empty form looks for men who are online.
        params = QList<KeyValuePair>{KeyValuePair(SearchKey::kSex, QStringLiteral("1")),
                                     KeyValuePair(SearchKey::kOnline, QStringLiteral("1"))};
    }
    // Offline the request would go nowhere: the note says why nothing happens.
    if (!updateOfflineNote())
        return;
    // The pending state and the listener are set before the request goes out, so an answer that
    // arrives during the call is still recognised.
    startSpinner();
    _isSendSearchRequest = true;
    setLastSearchConnection(account);
    account->communicationManager()->findContacts(*params);
}

// Serves two purposes: it shows or hides the note for the current tab and tells the caller whether
// that tab's account is online. A missing account or client counts as offline.
bool SearchContactParamsWindowController::updateOfflineNote()
{
    AccountConnection* account = _accountConnections.value(getSelectedTabIndex());
    CommunicationManager* client = IsLiveAccountConnection(account) ? account->communicationManager() : nullptr;
    const bool online = client && client->connectionState() == CommunicationManager::kStateOnline;
    if (_offlineNote)
        _offlineNote->setHidden(online);
    return online;
}

// Runs for a change on any offered account. The note follows the tab on display, while the pending
// search follows the account it was sent from, which may be a different tab.
void SearchContactParamsWindowController::connectionStateChanged()
{
    updateOfflineNote();
    // A search whose account went offline gets no answer: it ends, and the
    // user may search again once the account is back.
    CommunicationManager* client = _lastSearchConnection && IsLiveAccountConnection(_lastSearchConnection)
                                       ? _lastSearchConnection->communicationManager()
                                       : nullptr;
    // An account or client that no longer exists ends the search just as an offline one does.
    if (_isSendSearchRequest && !(client && client->connectionState() == CommunicationManager::kStateOnline))
        abandonSearch();
}

// Can be called with no search pending: the application's indicator is touched only for a search
// that was really running, while the spinner is hidden either way. Once the flag is cleared, a
// late answer is ignored.
void SearchContactParamsWindowController::abandonSearch()
{
    if (_isSendSearchRequest) {
        _isSendSearchRequest = false;
        if (ApplicationManager* app = _services.application())
            app->hideActivityIndicator();
        setLastSearchConnection(nullptr);
    }
    stopSpinner();
}

void SearchContactParamsWindowController::closeAction()
{
    // Closing sends the event that eventFilter() turns into windowWillClose(), so Cancel and the
    // title bar's button share one cleanup.
    if (_window)
        _window->close();
}

void SearchContactParamsWindowController::startSpinner()
{
    _activityView->show();
}

void SearchContactParamsWindowController::stopSpinner()
{
    if (_activityView)
        _activityView->hide();
}

// ---- the answer ----

void SearchContactParamsWindowController::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    // Contact infos can be announced for other reasons, so only a notice from the searched account
    // while a search is pending counts as the answer.
    if (notice.property() != kAccountPropContactInfos || !_isSendSearchRequest || !_lastSearchConnection ||
        &account != _lastSearchConnection)
        return;
    // Cleared first, so a second notice that arrives while the results are being shown is not
    // taken for another answer.
    _isSendSearchRequest = false;
    // A results window that is still held is reused and gets the new list.
    if (!_resultsWindowController) {
        _resultsWindowController.reset(new ContactsSearchResultsWindowController(_services, this));
        _resultsWindowController->setParentWindowController(this);
    }
    _resultsWindowController->setContactInfos(notice.contactInfos());
    _resultsWindowController->setConnection(_lastSearchConnection);
    // Hidden, not closed: a close event would run windowWillClose(), which lets go of the results
    // controller about to be shown.
    if (_window)
        _window->hide();
    _resultsWindowController->showWindow();
    // Only now, because the results controller was given this account just above.
    setLastSearchConnection(nullptr);
    stopSpinner();
}

// The shared end of a failed search. The pending state is cleared before the error sheet appears,
// so further errors from the same search are ignored and do not raise a second sheet. The search
// window stays open for another try.
void SearchContactParamsWindowController::searchFailed(const QString& description, bool playSound)
{
    _isSendSearchRequest = false;
    setLastSearchConnection(nullptr);
    if (ApplicationManager* app = _services.application())
        app->hideActivityIndicator();
    _services.showErrorSheetForWindow(_window, loc("ContactSearchParamsPageTitle"),
                                                                      description, playSound);
    stopSpinner();
}

void SearchContactParamsWindowController::onPropertyError(void* sender, int32_t propertyIndex, const QVariant&,
                                                          const QString& errorMessage)
{
    // The same test as for the answer: errors about other properties or from other accounts are
    // not this search's concern.
    if (propertyIndex != kAccountPropContactInfos || !_isSendSearchRequest || !_lastSearchConnection ||
        sender != _lastSearchConnection)
        return;
    searchFailed(errorMessage, true);
}

// Connection errors name the client, so it is compared with that of the searched account. The
// sheet is shown without a sound here, and the last argument is left unchanged.
void SearchContactParamsWindowController::onConnectionError(CommunicationManager* client, const QString& message, bool&)
{
    if (!_isSendSearchRequest || !_lastSearchConnection || client != _lastSearchConnection->communicationManager())
        return;
    searchFailed(message, false);
}

// ---- closing and coming back ----

void SearchContactParamsWindowController::windowWillClose()
{
    // The search is abandoned first, so that no answer can open a results window after the user
    // has closed this one.
    abandonSearch();
    if (_resultsWindowController) {
        // The results window is asked for only if it was loaded; otherwise there is nothing to
        // close.
        if (QWidget* results = _resultsWindowController->isWindowLoaded() ? _resultsWindowController->window() : nullptr)
            results->close();
        releaseResultsWindowController();
    }
}

void SearchContactParamsWindowController::windowDidBecomeKey()
{
    // Only a results window the user closed is let go; a shown one stays usable.
    if (!_resultsWindowController)
        return;
    // A results window that was never loaded is treated like a closed one.
    QWidget* results = _resultsWindowController->isWindowLoaded() ? _resultsWindowController->window() : nullptr;
    if (!results || !results->isVisible())
        releaseResultsWindowController();
}

// Callers must make sure that a controller is held, as it is used without a check. Ownership is
// given up first, so the next answer creates a new controller while the old one waits for the
// event loop to delete it. Clearing its parent controller cuts its link back to this object in the
// meantime.
void SearchContactParamsWindowController::releaseResultsWindowController()
{
    // The release may come from inside the results window's own action.
    ContactsSearchResultsWindowController* results = _resultsWindowController.release();
    results->setParentWindowController(nullptr);
    results->deleteLater();
}

// Brings back the window that onAccountChanged() hid, with the tabs and criteria as they were.
// Nothing happens if the window no longer exists.
void SearchContactParamsWindowController::showAgainAfterResults()
{
    if (_window)
        _services.showAndActivateWindow(_window, true);
    if (_window && !_window->isVisible())
        _window->show();
}
