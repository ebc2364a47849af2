/*
 * Builds the sign-in dialog, lets the user choose or type an account and starts its communication.
 * loadWindow creates the widgets, fills them from the current account and then subscribes to it;
 * attach and detach keep that subscription in step with the account shown. doneAction works out
 * which stored or new account the typed address belongs to, writes the credentials and status to
 * it and starts the login. The connection and invalid-login callbacks then close the window or
 * return it to idle. _detached owns an account loaded just for this window, and _isLogging decides
 * which controls work and what Cancel does.
 */
#include "LoginWindowController.h"

#include "AccountWindows.h"
#include "AccountEvents.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/Views/WebPages.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/LoginFunctions.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/StringFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace {

// Used as the communication type when the window has no account.
constexpr int kOwnProtocol = 0;
// With this code the status index of the own contact selects the entry, when it is not negative. A
// login does not start with it; doneAction falls back to online.
constexpr int kExtendedZorqCode = 6;
// Also the code assumed when no status is picked.
constexpr int kOfflineZorqCode = 0;
constexpr int kOnlineZorqCode = 1;

}  // namespace

LoginWindowController::LoginWindowController(KelvorMacOSAppDelegate& app)
    : AccountWindowController(QString::fromLatin1(AccountWindows::kLoginWindow)), _app(&app)
{
}

LoginWindowController::~LoginWindowController()
{
    // The account and its client hold this object as a delegate, so it has to unsubscribe before
    // it is destroyed.
    detach();
}

std::unique_ptr<QWidget> LoginWindowController::loadWindow()
{
    // The widgets are children of this dialog and go with it; the members merely refer to them.
    auto window = std::make_unique<QDialog>();
    window->setObjectName(QStringLiteral("LoginWindowController"));
    window->setWindowTitle(Zorq::loc(QStringLiteral("LoginWindowTitle")));
    auto* grid = new QGridLayout(window.get());

    _emailField = new QComboBox(window.get());
    _emailField->setObjectName(QStringLiteral("emailField"));
    _emailField->setEditable(true);
    // The domain completion below is the only one.
    _emailField->setCompleter(nullptr);
    // Return in an editable combo box would otherwise add the typed text as a row, and the rows
    // would no longer match _comboAccountIds.
    _emailField->setInsertPolicy(QComboBox::NoInsert);
    _emailField->setMinimumWidth(240);
    grid->addWidget(new QLabel(Zorq::loc(QStringLiteral("LoginLabelTitle")), window.get()), 0, 0);
    grid->addWidget(_emailField, 0, 1);
    _passwordLabel = new QLabel(Zorq::loc(QStringLiteral("PasswordLabelCaption")), window.get());
    _passwordField = new QLineEdit(window.get());
    _passwordField->setObjectName(QStringLiteral("passwordField"));
    _passwordField->setEchoMode(QLineEdit::Password);
    grid->addWidget(_passwordLabel, 1, 0);
    grid->addWidget(_passwordField, 1, 1);
    _savePasswordField = new QCheckBox(Zorq::loc(QStringLiteral("SavePasswordField")), window.get());
    grid->addWidget(_savePasswordField, 2, 1);

    auto* links = new QHBoxLayout;
    _registerLabel = new HyperLinkLabel(Zorq::loc(QStringLiteral("RegisterLabelCaption")), window.get());
    _restorePasswordLabel = new HyperLinkLabel(Zorq::loc(QStringLiteral("RestorePasswordLabel")), window.get());
    _restorePasswordLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    links->addWidget(_registerLabel);
    links->addStretch(1);
    links->addWidget(_restorePasswordLabel);
    grid->addLayout(links, 3, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    _activityView = new QProgressBar(window.get());
    _activityView->setRange(0, 0);  // busy
    _activityView->setMaximumWidth(80);
    _activityView->hide();
    // Kept hidden: it carries the status the login starts with.
    _onlineStatusButton = new QToolButton(window.get());
    _onlineStatusButton->hide();
    _cancelButton = new QPushButton(Zorq::loc(QStringLiteral("CancelButtonTitle")), window.get());
    _doneButton = new QPushButton(Zorq::loc(QStringLiteral("ComeInButtonCaption")), window.get());
    _doneButton->setObjectName(QStringLiteral("doneButton"));
    // Return anywhere in the window signs in, once, through the default button;
    // Cancel never becomes the default while signing in disables the other.
    _doneButton->setDefault(true);
    _cancelButton->setAutoDefault(false);
    buttons->addWidget(_activityView);
    buttons->addStretch(1);
    buttons->addWidget(_onlineStatusButton);
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_doneButton);
    grid->addLayout(buttons, 4, 0, 1, 2);

    _emailCompletionTimer = new QTimer(this);
    // Each edit restarts the timer, so the completion runs once, after typing has paused.
    _emailCompletionTimer->setSingleShot(true);
    // The delay is in seconds and the timer wants milliseconds: 0.5 would become 500.
    _emailCompletionTimer->setInterval(int(kEmailCompletionDelay * 1000));
    connect(_emailCompletionTimer, &QTimer::timeout, this, &LoginWindowController::checkEmailCompletions);
    // Typing only: the completion's own change of the text does not restart it.
    connect(_emailField->lineEdit(), &QLineEdit::textEdited, this, [this] {
        _emailCompletionTimer->start();
        enableControls();
    });
    // Leaving the field drops a pending completion, so the address does not change behind the
    // user's back.
    connect(_emailField->lineEdit(), &QLineEdit::editingFinished, _emailCompletionTimer, &QTimer::stop);
    // This signal comes from a choice by the user, not from setCurrentIndex, so filling the list
    // does not switch accounts.
    connect(_emailField, &QComboBox::activated, this, &LoginWindowController::comboBoxSelectionDidChange);
    connect(_passwordField, &QLineEdit::textChanged, this, [this] { enableControls(); });
    connect(_doneButton, &QPushButton::clicked, this, &LoginWindowController::doneAction);
    connect(_cancelButton, &QPushButton::clicked, this, &LoginWindowController::cancelAction);

    if (KelvorMacOSAppDelegate* app = _app)
        app->mainWindow().prepareWindowBackground(window.get());
    AccountConnection* account = accountConnection();
    initEmailComboBox();
    showAccountCredentials();
    // The manager starts with the standard online status of the account's protocol; doneAction
    // later asks it for the status to log in with.
    _onlineStatusButtonManager = new OnlineStatusButtonManager(
        *_onlineStatusButton, AgentContactStatus::standardStatusForZorqCode(1, account ? account->selfCommunicationType() : kOwnProtocol),
        -1, false, account);
    _onlineStatusButtonManager->setAccountConnection(account);
    _onlineStatusButton->hide();
    const WebPagesSettings& pages = WebPagesSettings::current();
    _registerLabel->setHyperLinkUrl(pages.signUp());
    _restorePasswordLabel->setHyperLinkUrl(pages.passwordReminder());
    enableControls();
    // Subscribed after the fields and the status manager are ready, because the callbacks use
    // them.
    attach(account);
    if (!_emailField->currentText().isEmpty())
        _passwordField->setFocus();
    // Centres the dialog on the usable screen area. With an area of 1920 by 1080 at the origin and
    // a window of 400 by 200, the centres are (959, 539) and (199, 99), so it moves to (760, 440).
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    return window;
}

// ---- account ----

void LoginWindowController::setAccountConnection(AccountConnection* account)
{
    AccountWindowController::setAccountConnection(account);
    // Before the window is loaded the base class just keeps the account; loadWindow subscribes to
    // it later.
    if (!isWindowLoaded())
        return;
    attach(account);
    if (_onlineStatusButtonManager)
        _onlineStatusButtonManager->setAccountConnection(account);
}

void LoginWindowController::attach(AccountConnection* account)
{
    // The old subscription goes first, so setting the same account again does not register the
    // delegate twice.
    detach();
    _attached = account;
    if (!account)
        return;
    account->addDelegate(this);
    // The client is remembered so that detach unsubscribes from the very object subscribed to
    // here, whatever the account returns by then.
    _attachedClient = account->communicationManager();
    if (_attachedClient)
        _attachedClient->addDelegate(this);
}

void LoginWindowController::detach()
{
    // A detached stored account is the window's own; the others may have gone with a main-account change.
    const bool live = _attached && (_attached == _detached.get() || IsLiveAccountConnection(_attached));
    // An account that is no longer live is not dereferenced, nor is its client; the pointers are
    // merely cleared.
    if (live) {
        _attached->removeDelegate(this);
        if (_attachedClient)
            _attachedClient->removeDelegate(this);
    }
    _attached = nullptr;
    _attachedClient = nullptr;
}

// Moves the window to another account. With entireApplication the application switches its main
// account too, and the window then shows the object the application returns, not the one passed
// in. That result can be null.
void LoginWindowController::switchToAccount(AccountConnection* account, bool entireApplication)
{
    detach();
    AccountConnection* taken = account;
    if (entireApplication) {
        KelvorMacOSAppDelegate* app = _app;
        const QString accountId = account->accountId();
        taken = app ? app->switchToMainAccount(accountId) : nullptr;
        // The detached copy is not needed once the application has the account.
        _detached.reset();
    }
    // The base version is called by name because this class's override would subscribe as well,
    // and attach follows here.
    AccountWindowController::setAccountConnection(taken);
    attach(taken);
    if (_onlineStatusButtonManager)
        _onlineStatusButtonManager->setAccountConnection(taken);
}

QStringList LoginWindowController::accountIdsListForCombo()
{
    QStringList ids;
    KelvorMacOSAppDelegate* app = _app;
    if (!app)
        return ids;
    for (const QString& accountId : app->manager().storedAccountIds()) {
        // The account is loaded just to see whether it has an address; those without one are left
        // out of the list.
        const std::unique_ptr<AccountConnection> stored = app->manager().loadMainAccountConnection(accountId);
        if (stored && !stored->userAccount().isEmpty())
            ids << accountId;
    }
    return ids;
}

void LoginWindowController::initEmailComboBox()
{
    _emailField->clear();
    _comboAccountIds.clear();
    KelvorMacOSAppDelegate* app = _app;
    AccountConnection* account = accountConnection();
    if (_showAllAccounts && app) {
        _comboAccountIds = accountIdsListForCombo();
        // Rows are added in the order of _comboAccountIds, so a row number is also the index of
        // its account id.
        for (const QString& accountId : _comboAccountIds)
            _emailField->addItem(app->manager().loadMainAccountConnection(accountId)->userAccount());
    }
    if (account && !account->userAccount().isEmpty()) {
        // The search ignores case, so an address stored with other capitals still finds its row.
        int index = _emailField->findText(account->userAccount(), Qt::MatchFixedString);
        // A row is added just when the full list is not shown; in the full list it would have no
        // matching account id.
        if (index < 0 && !_showAllAccounts) {
            _emailField->addItem(account->userAccount());
            index = _emailField->count() - 1;
        }
        const QSignalBlocker quiet(_emailField);
        _emailField->setCurrentIndex(index);
        // Without a matching row the index is -1, which leaves the field empty, so the address is
        // written in as plain text.
        if (index < 0)
            _emailField->setEditText(account->userAccount());
        // The length is the starting point for checkEmailCompletions, which completes when the
        // text has grown beyond it.
        _emailFieldTag = int(currentEmailString().length());
        _passwordFieldTag = index;
    } else {
        const QSignalBlocker quiet(_emailField);
        _emailField->setCurrentIndex(-1);
        _emailField->setEditText(QString());
    }
}

void LoginWindowController::showAccountCredentials()
{
    AccountConnection* account = accountConnection();
    const bool remember = account && account->rememberUserPassword();
    _savePasswordField->setChecked(remember);
    // The field is cleared when the password is not remembered, so that of the previously chosen
    // account does not stay behind.
    _passwordField->setText(remember ? account->userPassword() : QString());
}

QString LoginWindowController::currentEmailString() const
{
    return _emailField ? _emailField->currentText() : QString();
}

void LoginWindowController::enableControls()
{
    // There are no controls to update until loadWindow has made them.
    if (!_emailField)
        return;
    const bool idle = !_isLogging;
    for (QWidget* control : {static_cast<QWidget*>(_emailField), static_cast<QWidget*>(_passwordField),
                             static_cast<QWidget*>(_savePasswordField), static_cast<QWidget*>(_onlineStatusButton)})
        control->setEnabled(idle);
    _onlineStatusButton->hide();
    // Signing in needs an idle window, an address and a password. doneAction reads this button's
    // state as its own check, so a further condition belongs here.
    _doneButton->setEnabled(idle && !currentEmailString().isEmpty() && !_passwordField->text().isEmpty());
}

// ---- domain completion ----

void LoginWindowController::checkEmailCompletions()
{
    QLineEdit* editor = _emailField->lineEdit();
    const QString text = editor->text();
    const int cursor = editor->cursorPosition();
    const int previousLength = _emailFieldTag;
    // Stored before the early returns, so each run compares with the run before. After a deletion
    // from "ann@ex" to "ann@e" the lengths are 5 and 6 and nothing is completed; typing the "x"
    // again makes 6 against 5 and completes.
    _emailFieldTag = int(text.length());
    // Only typing at the end that made the text longer completes.
    if (cursor == 0 || text.length() <= previousLength || editor->hasSelectedText() || cursor != text.length())
        return;
    const qsizetype at = text.indexOf(u'@');
    // The "@" must be present with at least one character before it.
    if (at <= 0)
        return;
    const QString typedDomain = text.mid(at + 1);
    if (typedDomain.isEmpty() || typedDomain.contains(u'@'))
        return;
    const QStringList domains = LoginDomains();
    for (const QString& domain : domains) {
        // A domain typed in full is left as it is, even if a longer one in the list begins with
        // it: "example.co" does not become "example.com".
        if (domain.compare(typedDomain, Qt::CaseInsensitive) == 0)
            return;
    }
    for (const QString& domain : domains) {
        if (domain.length() > typedDomain.length() && domain.startsWith(typedDomain, Qt::CaseInsensitive)) {
            const QString rest = domain.mid(typedDomain.length());
            editor->setText(text + rest);
            // Selected, so that further typing replaces it.
            editor->setSelection(int(text.length()), int(rest.length()));
            // _emailFieldTag keeps the typed length, 6 in that example, so typing "a" over the
            // selection gives 7 characters and completes again.
            return;
        }
    }
}

// ---- choosing a stored account ----

void LoginWindowController::comboBoxSelectionDidChange(int index)
{
    _emailCompletionTimer->stop();
    _passwordFieldTag = index;
    _emailFieldTag = int(currentEmailString().length());
    KelvorMacOSAppDelegate* app = _app;
    if (_showAllAccounts && app && index >= 0 && index < _comboAccountIds.size()) {
        const QString accountId = _comboAccountIds[index];
        AccountConnection* main = app->manager().mainAccountConnection();
        // The current main account is used as it is; a loaded copy would be a second object for
        // the same account.
        if (main && main->accountId() == accountId) {
            _detached.reset();
            switchToAccount(main, false);
        } else {
            std::unique_ptr<AccountConnection> stored = app->manager().loadMainAccountConnection(accountId);
            AccountConnection* chosen = stored.get();
            // The switch comes before _detached is replaced, so that detach can still recognise
            // the previous copy as the window's own and unsubscribe from it.
            switchToAccount(chosen, false);
            // The window keeps the loaded copy alive for as long as it shows that account.
            _detached = std::move(stored);
        }
    }
    showAccountCredentials();
    if (AccountConnection* account = accountConnection(); account && _onlineStatusButtonManager) {
        Zorq::AgentContact* self = account->selfContact();
        const auto own = account->ownContact().selfContactOnlineStatus();
        // The extended code alone does not say which entry is meant, so a valid status index takes
        // precedence over the status itself.
        if (own && own->zorqcode() == kExtendedZorqCode && self->statusIndex() >= 0)
            _onlineStatusButtonManager->setStatusIndex(self->statusIndex());
        else
            _onlineStatusButtonManager->setCurrentOnlineStatus(own);
    }
    enableControls();
}

// ---- login ----

void LoginWindowController::doneAction()
{
    // A completion firing now could change the address while it is being used.
    _emailCompletionTimer->stop();
    // Brings the button up to date and then relies on it: an incomplete form or a login already
    // running ends here.
    enableControls();
    if (!_doneButton->isEnabled())
        return;
    KelvorMacOSAppDelegate* app = _app;
    AccountConnection* account = accountConnection();
    if (!app || !account)
        return;
    const QString typed = currentEmailString().trimmed();
    QString name = typed;
    QString domain;
    const bool knownDomain = NormalizeLoginDomain(name, &domain);
    if (!knownDomain) {
        // NormalizeLoginDomain takes the name by reference, so the split starts again from the
        // text as typed.
        name = typed;
        SplitEmailAddress(name, &domain);
    }

    AccountConnection* main = app->manager().mainAccountConnection();
    // True for a main-type account that is not the application's current one, such as a stored
    // copy chosen from the list.
    const bool otherMain = account->isMainConnection() && account != main;
    // An account without a user name does not count as renamed: a first login simply fills it in.
    const bool renamed = _showAllAccounts && !account->userName().isEmpty() &&
                         (account->userName().compare(name, Qt::CaseInsensitive) != 0 ||
                          account->userDomain().compare(domain, Qt::CaseInsensitive) != 0);
    if (otherMain || renamed) {
        // Another stored account's login switches to it instead of creating one.
        QString found;
        for (const QString& accountId : app->manager().storedAccountIds()) {
            // When the window shows the main account, the typed address already differs from it,
            // so its own entry is skipped.
            if (account == main && main && accountId == main->accountId())
                continue;
            const std::unique_ptr<AccountConnection> stored = app->manager().loadMainAccountConnection(accountId);
            if (stored && stored->userName().compare(name, Qt::CaseInsensitive) == 0 &&
                stored->userDomain().compare(domain, Qt::CaseInsensitive) == 0) {
                found = accountId;
                break;
            }
        }
        // The application already has this account, so just the window moves to it.
        if (!found.isEmpty() && main && found == main->accountId()) {
            switchToAccount(main, false);
            _detached.reset();
        } else if (!found.isEmpty()) {
            std::unique_ptr<AccountConnection> stored = app->manager().loadMainAccountConnection(found);
            // The loaded copy is needed here for its id alone; the window goes on with the account
            // that the application opens.
            switchToAccount(stored.get(), true);
        } else {
            // The custom statuses are read before _detached is reset, since the account may be
            // that very copy. They pass to the new account if the user had changed them.
            const bool carryStatuses = account->ownContact().wasCustomOnlineStatusesChanged();
            const AccountConnection::CustomStatusList statuses = account->ownContact().customOnlineStatuses();
            AccountConnection* created = app->createNewMainAccount();
            _detached.reset();
            AccountWindowController::setAccountConnection(created);
            attach(created);
            if (_onlineStatusButtonManager)
                _onlineStatusButtonManager->setAccountConnection(created);
            if (created && carryStatuses)
                created->ownContact().setCustomOnlineStatuses(statuses);
        }
        // The branches above may have replaced the account, so the credentials below must go to
        // the current one.
        account = accountConnection();
        if (!account)
            return;
    }

    // The domain first: a name alone would make a folder for a login that is never used.
    account->setUserDomain(domain);
    account->setUserName(name);
    account->setRememberUserPassword(_savePasswordField->isChecked());
    account->setUserPassword(_passwordField->text());
    // The status of the account's own protocol (a domain the list lacks is
    // still an own-protocol login): the one picked here, else online.
    const std::shared_ptr<AgentContactStatus> picked =
        _onlineStatusButtonManager ? _onlineStatusButtonManager->onlineStatus() : nullptr;
    const int32_t code = picked ? picked->zorqcode() : kOfflineZorqCode;
    // Offline and extended give no starting status and fall through to online: codes 0 and 6 end
    // as 1, while another code is looked up as picked. A code the account does not know ends as
    // online too.
    std::shared_ptr<AgentContactStatus> start = code == kOfflineZorqCode || code == kExtendedZorqCode
                                                    ? nullptr
                                                    : account->standartStatusForZorqCode(code);
    if (!start)
        start = account->standartStatusForZorqCode(kOnlineZorqCode);
    account->ownContact().setSelfContactOnlineStatus(start, start ? start->uri() : QString(), -1);

    // Set before communication begins, so that a failure reported at once is taken as the failure
    // of this login and returns the window to idle.
    _isLogging = true;
    _activityView->show();
    enableControls();
    // The main account is started through the application. Another account's client is driven
    // directly and stopped first, so that it starts afresh with the new credentials.
    if (account->isMainConnection()) {
        app->beginWork();
    } else if (CommunicationManager* client = account->communicationManager()) {
        client->stopCommunication(false);
        client->startCommunication();
    }
}

void LoginWindowController::resetToIdle()
{
    _activityView->hide();
    // The flag is cleared before enableControls, which reads it, and the focus comes last because
    // a disabled field cannot take it.
    _isLogging = false;
    enableControls();
    _passwordField->setFocus();
}

void LoginWindowController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* account = accountConnection();
    // A notice from the client of a previous account, or one arriving while the window closes, is
    // ignored.
    if (!account || client != account->communicationManager() || isClosing())
        return;
    // The window closes as soon as connecting begins and does not wait for online. A failure
    // matters here just while this window's login is running.
    if (state == CommunicationManager::kStateConnecting || state == CommunicationManager::kStateOnline)
        close();
    else if (state == CommunicationManager::kStateFailed && _isLogging)
        resetToIdle();
}

// Cancelling a login forgets the password, stored and in memory.
void LoginWindowController::cancelAction()
{
    AccountConnection* account = accountConnection();
    // With no login running, Cancel forgets the password and closes the window. During a login it
    // stops the attempt and leaves the window open.
    if (!_isLogging) {
        if (account)
            account->forgetUserPassword();
        close();
        return;
    }
    if (KelvorMacOSAppDelegate* app = _app)
        app->stopAccountCommunication(account);
    // Checked again because stopping may already have reported a state change that reset the
    // window.
    if (_isLogging)
        resetToIdle();
}

void LoginWindowController::processInvalidLogin(const QString& message, bool isInetAvailable)
{
    AccountConnection* account = accountConnection();
    QString description;
    // The most general cause is named first: no internet, then a connection error of the client,
    // and otherwise a rejected login, whose text includes the typed address.
    if (!isInetAvailable)
        description = Zorq::loc(QStringLiteral("ErrorNoInternetConnectionDesc"));
    else if (account && account->communicationManager() && account->communicationManager()->wasConnectionError())
        description = Zorq::loc(QStringLiteral("ErrorInvalidLoginConnectionErrorDescription"));
    else
        description = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorInvalidLoginDescription")),
                                                 currentEmailString());
    if (KelvorMacOSAppDelegate* app = _app)
        app->events().showErrorSheetForWindow(window(), message, description);
    // The window stays open with the password field focused, ready for another try.
    if (_isLogging)
        resetToIdle();
}

void LoginWindowController::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    // Notices about another account, or arriving before the status manager exists, are dropped.
    if (&account != accountConnection() || !_onlineStatusButtonManager)
        return;
    if (notice.property() == kAccountPropCustomStatuses) {
        _onlineStatusButtonManager->updateCustomStatusesMenu();
    } else if (notice.property() == kAccountPropSelfStatus) {
        Zorq::AgentContact* self = account.selfContact();
        const auto own = account.ownContact().selfContactOnlineStatus();
        // The same precedence as when a stored account is chosen. Otherwise the button changes
        // just when the code differs from the one it shows, so a repeated notice of code 1 over a
        // shown 1 does nothing.
        if (own && own->zorqcode() == kExtendedZorqCode && self->statusIndex() >= 0)
            _onlineStatusButtonManager->setStatusIndex(self->statusIndex());
        else if (own && (!_onlineStatusButtonManager->onlineStatus() ||
                         own->zorqcode() != _onlineStatusButtonManager->onlineStatus()->zorqcode()))
            _onlineStatusButtonManager->setCurrentOnlineStatus(account.standartStatusForZorqCode(own->zorqcode()));
    }
}
