/*
 * Runs the dialog that adds a contact or asks for its authorization, working on its own copies of
 * the contact and profile records. Setting either record derives the other, stores the account id
 * and starts listening to that account; windowDidLoad builds the widgets and fills them from the
 * copies. Sending hands a changed copy to the application manager, and the outcome mostly arrives
 * later through the account notices, which end the window, refresh the record or show an error.
 * Both the buttons and the notices finish through endSheetWithReturnCode, which tells the delegate
 * before the window closes.
 */
#include "ContactAdditionRequestWindowController.h"

#include "ContactWindowsServices.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Platform::loc;

}  // namespace

ContactAdditionRequestWindowController::ContactAdditionRequestWindowController(Desktop::ContactWindowsServices& services,
                                                                               QObject* parent)
    : QObject(parent), _services(services)
{
}

ContactAdditionRequestWindowController::~ContactAdditionRequestWindowController()
{
    // Listening stops before the window is deleted, so no account notice can reach widgets that
    // are going away.
    leaveAccount();
    deleteWindow();
}

// Null when there is no application, no stored id or no such account, so callers check the result
// each time.
AccountConnection* ContactAdditionRequestWindowController::accountConnection() const
{
    ApplicationManager* app = _services.application();
    return app && !_accountConnectionId.isEmpty() ? app->findAccountConnectionById(_accountConnectionId) : nullptr;
}

void ContactAdditionRequestWindowController::leaveAccount()
{
    // The two last arguments are this object in its two listener roles, property notices and
    // communication results.
    ListenToAccountConnection(_listened, nullptr, this, this);
    _accountConnectionId.clear();
}

// The argument must not refer to _accountConnectionId itself, because leaveAccount clears that
// field before it is assigned here. When the account is not found the id is dropped again, so
// later lookups give null without searching.
void ContactAdditionRequestWindowController::takeAccountOf(const QString& accountId)
{
    leaveAccount();
    _accountConnectionId = accountId;
    // The lookup reads the id stored just above, so the assignment has to come first.
    if (AccountConnection* account = accountConnection())
        ListenToAccountConnection(_listened, account, this, this);
    else
        _accountConnectionId.clear();
}

// ---- records ----

void ContactAdditionRequestWindowController::setContactInfo(const Zorq::AgentContactInfo* contactInfo)
{
    if (!contactInfo) {
        setContact(nullptr);
        return;
    }
    _contactInfo = std::make_unique<Zorq::AgentContactInfo>(*contactInfo);
    _contact = std::make_unique<Zorq::AgentContact>();
    // Only the base part shared by both record types is copied; the other fields of the new
    // contact keep their defaults.
    static_cast<Zorq::AgentContactInfoBase&>(*_contact).assign(*contactInfo);
    takeAccountOf(contactInfo->accountId());
    if (_window)
        updateInterfaceWithContactInfo();
}

void ContactAdditionRequestWindowController::setContact(const Zorq::AgentContact* contact)
{
    if (!contact) {
        _contact.reset();
        _contactInfo.reset();
        leaveAccount();
        return;
    }
    // A copy first: the record may be one of the account's own.
    auto copy = std::make_unique<Zorq::AgentContact>(*contact);
    _contact = std::move(copy);
    _contactInfo = std::make_unique<Zorq::AgentContactInfo>();
    static_cast<Zorq::AgentContactInfoBase&>(*_contactInfo).assign(*_contact);
    takeAccountOf(_contact->accountId());
    // Without a window there is nothing to fill yet: windowDidLoad does the same two updates when
    // it builds the widgets.
    if (_window) {
        updateInterfaceWithContactInfo();
        updateAccountGroups();
    }
}

bool ContactAdditionRequestWindowController::isAuthRequestView() const
{
    return _contact && _contact->isNotAuthorized();
}

QString ContactAdditionRequestWindowController::userName() const
{
    return _userNameTextField ? _userNameTextField->text() : QString();
}

bool ContactAdditionRequestWindowController::isBusy() const
{
    // isHidden() reads the bar's own state, so the answer holds even while the dialog is off
    // screen, when isVisible() would be false.
    return _activityIndicator && !_activityIndicator->isHidden();
}

// ---- the window ----


void ContactAdditionRequestWindowController::windowDidLoad()
{
    // The dialog must be set first, since the widgets below take _window as their parent and are
    // deleted with it.
    setWindow(new QDialog);
    _window->setObjectName(QStringLiteral("ContactAdditionRequestWindowController"));
    _window->setWindowTitle(loc("ContactAdditionWindowTitle"));
    _services.prepareWindowBackground(_window);
    auto* layout = new QVBoxLayout(_window.data());

    auto* header = new QHBoxLayout;
    _contactInfoLabel = new QLabel(loc("ContactInfoLabelCaption"), _window);
    _contactInfoLabel->setObjectName(QStringLiteral("contactInfoLabel"));
    _contactInfoButton = new QToolButton(_window);
    _contactInfoButton->setObjectName(QStringLiteral("contactInfoButton"));
    _contactInfoButton->setIcon(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("ContactInfoMac.png"))));
    _contactInfoButton->setAutoRaise(true);  // a border only while the mouse is inside
    header->addWidget(_contactInfoLabel, 1);
    header->addWidget(_contactInfoButton);
    layout->addLayout(header);

    auto* form = new QFormLayout;
    _accountCaptionLabel = new QLabel(loc("AccountCaptionLabelCaption"), _window);
    _accountIdLabel = new QLabel(_window);
    QFont bold = _accountIdLabel->font();
    bold.setBold(true);
    _accountIdLabel->setFont(bold);
    form->addRow(_accountCaptionLabel, _accountIdLabel);
    _userNameTextField = new QLineEdit(_window);
    _userNameTextField->setObjectName(QStringLiteral("userNameTextField"));
    form->addRow(new QLabel(loc("NicknameCaption"), _window), _userNameTextField);
    _underNameTextLabel = new QLabel(loc("UnderNameTextLabelCaption"), _window);
    form->addRow(QString(), _underNameTextLabel);
    _addToGrouptLabel = new QLabel(loc("AddToGrouptLabelCaption"), _window);
    _groupsButton = new QToolButton(_window);
    _groupsButton->setObjectName(QStringLiteral("groupsButton"));
    _groupsButton->setPopupMode(QToolButton::InstantPopup);
    _groupsButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _groupsMenu = new QMenu(_groupsButton);
    _groupsButton->setMenu(_groupsMenu);
    form->addRow(_addToGrouptLabel, _groupsButton);
    layout->addLayout(form);

    _requestTextLabel = new QLabel(loc("RequestTextCaption"), _window);
    _requestTextView = new QTextEdit(_window);
    _requestTextView->setObjectName(QStringLiteral("requestTextView"));
    // Pasted text loses its formatting, matching the plain text that sendRequestAction reads back.
    _requestTextView->setAcceptRichText(false);
    _requestTextView->setPlainText(loc("ContactAdditionRequestText"));
    layout->addWidget(_requestTextLabel);
    layout->addWidget(_requestTextView, 1);

    auto* offer = new QHBoxLayout;
    _offerFriendshipButton = new QCheckBox(loc("OfferFriendshipButtonCaption"), _window);
    _offerFriendshipButton->setObjectName(QStringLiteral("offerFriendshipButton"));
    _helpLabel = new HyperLinkLabel(loc("HelpLabelCaption"), _window);
    _helpLabel->setHyperLinkUrl(QUrl(WebPagesSettings::current().siteBase + QStringLiteral("/ru/help/9/15.html")));
    offer->addWidget(_offerFriendshipButton);
    offer->addWidget(_helpLabel);
    offer->addStretch();
    layout->addLayout(offer);

    auto* buttons = new QHBoxLayout;
    _activityIndicator = new QProgressBar(_window);
    // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a percentage.
    _activityIndicator->setRange(0, 0);
    _activityIndicator->setMaximumWidth(80);
    _activityIndicator->hide();
    _cancelButton = new QPushButton(loc("CancelButtonCaption"), _window);
    _requestAuthorButton = new QPushButton(loc("RequestAuthorButtonCaption"), _window);
    _requestAuthorButton->setObjectName(QStringLiteral("requestAuthorButton"));
    _requestAuthorButton->setDefault(true);
    // The name the person gets in the list is the first thing asked.
    _userNameTextField->setFocus(Qt::OtherFocusReason);
    buttons->addWidget(_activityIndicator);
    buttons->addStretch();
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_requestAuthorButton);
    layout->addLayout(buttons);

    connect(_cancelButton, &QPushButton::clicked, this, &ContactAdditionRequestWindowController::cancelAction);
    connect(_requestAuthorButton, &QPushButton::clicked, this, &ContactAdditionRequestWindowController::sendRequestAction);
    connect(_contactInfoButton, &QToolButton::clicked, this, &ContactAdditionRequestWindowController::openContactInfoAction);
    // Closing by the title bar is a cancel.
    connect(_window.data(), &QDialog::rejected, this, [this] {
        // _ending is true while endSheetWithReturnCode closes the dialog; that call has already
        // told the delegate, so the signal is ignored then.
        if (_delegate && !_ending)
            _delegate->contactAdditionRequestWindowController(this, false);
    });

    // The caption is kept as a format before the first update writes the contact's id into the
    // label. Later updates format this saved text again, not the label's already filled one.
    _contactInfoTemplate = _contactInfoLabel->text();
    if (AccountConnection* account = accountConnection()) {
        _accountIdLabel->setText(account->userAccount());
        // The offer starts checked only for an account that can make it; otherwise the box is
        // cleared and disabled, so it cannot be turned on.
        _offerFriendshipButton->setChecked(account->hasDruvo());
        _offerFriendshipButton->setEnabled(account->hasDruvo());
        ApplicationManager* app = _services.application();
        // With a single account there is no doubt which one sends the request, so its row is
        // hidden; with two or more it stays.
        if (app && app->accountConnections().size() == 1) {
            _accountCaptionLabel->hide();
            _accountIdLabel->hide();
        }
    }
    if (_contactInfo)
        updateInterfaceWithContactInfo();
    // This runs even without a contact or account, leaving the button without text and only the
    // blank entry in the menu.
    updateAccountGroups();
}

// Needs both _contactInfo and the built widgets; callers check for them first.
void ContactAdditionRequestWindowController::updateInterfaceWithContactInfo()
{
    _contactInfoLabel->setText(Platform::StringWithFormat(_contactInfoTemplate, _contactInfo->getId()));
    _userNameTextField->setText(_contactInfo->nickname());
    checkToHideFriendshipButton();
}

void ContactAdditionRequestWindowController::checkToHideFriendshipButton()
{
    // Hiding is one-way: once done, the flag skips later calls, and a different contact set
    // afterwards does not bring the box back.
    if (_friendshipHidden || !_contactInfo || !_contactInfo->isOscarContact())
        return;
    _friendshipHidden = true;
    _offerFriendshipButton->hide();
    _helpLabel->hide();
    // The dialog shrinks to the space left after the row has gone.
    _window->adjustSize();
}

void ContactAdditionRequestWindowController::updateAccountGroups()
{
    // Clearing deletes the actions the menu owns, so _displayedGroupItem would dangle if it were
    // not reset right after. The connections made for the old items end with them.
    _groupsMenu->clear();
    _displayedGroupItem = nullptr;
    auto* empty = _groupsMenu->addAction(QString());
    empty->setEnabled(false);
    AccountConnection* account = accountConnection();
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    QAction* checked = nullptr;
    if (list) {
        const Zorq::AgentContactGroup* fallback = list->getDefaultGroup();
        for (const Zorq::AgentContactGroup* group : list->groups()) {
            // Removed groups and those of a type other than 0 are not offered as a target.
            if (!group || group->isRemoved() || group->type() != 0)
                continue;
            QAction* item = _groupsMenu->addAction(GroupDisplayName(*group));
            item->setCheckable(true);
            // The id travels with the item, so sendRequestAction can read the chosen group without
            // going back to the list.
            item->setData(group->id());
            connect(item, &QAction::triggered, this, [this, item] { groupsMenuItemSelected(item); });
            // The contact's own group replaces an earlier pick, while the default group is taken
            // only when nothing is picked yet. With groups 1 (default), 2 and 3 and a contact in
            // 3, item 1 is picked first and then gives way to 3; a contact without a group stays
            // on 1.
            if (_contact && !_contact->groupId().isEmpty() && group->id() == _contact->groupId())
                checked = item;
            else if (!checked && fallback && group->id() == fallback->id())
                checked = item;
        }
        // The contact's own group wins over the default one met earlier.
        if (checked && _contact && checked->data().toString() != _contact->groupId()) {
            for (QAction* item : _groupsMenu->actions()) {
                if (item->isCheckable() && item->data().toString() == _contact->groupId())
                    checked = item;
            }
        }
    }
    if (checked)
        groupsMenuItemSelected(checked);
    else
        _groupsButton->setText(QString());
}

// Keeps one group checked by hand, as the actions share no QActionGroup. Clicking the item that is
// already checked makes Qt uncheck it before triggered arrives, and the setChecked(true) here
// restores it. setChecked does not emit triggered, so this does not call itself again.
void ContactAdditionRequestWindowController::groupsMenuItemSelected(QAction* item)
{
    for (QAction* other : _groupsMenu->actions())
        other->setChecked(false);
    item->setChecked(true);
    _displayedGroupItem = item;
    _groupsButton->setText(item->text());
}

void ContactAdditionRequestWindowController::showForWindow(QWidget* parentWindow)
{
    QDialog* sheet = window();
    // Remembered for the end: with a parent the sheet finishes through done(), without one through
    // close().
    _parentWindow = parentWindow;
    if (parentWindow) {
        // setParent() hides the widget and replaces its flags, so it has to come before open().
        // The sheet is attached to the top-level window, even when a child widget was passed in.
        sheet->setParent(parentWindow->window(), Qt::Sheet | Qt::Dialog);
        sheet->setWindowModality(Qt::WindowModal);
    }
    sheet->open();
}

void ContactAdditionRequestWindowController::showWindow()
{
    // Clears the parent of an earlier sheet, so that ending uses close().
    _parentWindow = nullptr;
    QDialog* w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

// Send is disabled while a request is under way, which prevents a second one; Cancel stays
// enabled. The widgets must exist.
void ContactAdditionRequestWindowController::showActivity(bool show)
{
    _activityIndicator->setVisible(show);
    _requestAuthorButton->setEnabled(!show);
}

// ---- actions ----

void ContactAdditionRequestWindowController::sendRequestAction()
{
    if (!_contact || !_window)
        return;
    const QString typed = _userNameTextField->text();
    if (typed.isEmpty()) {
        _services.showErrorAlertMessage(loc("ErrorNickNameIsEmpty"));
        return;
    }
    ApplicationManager* app = _services.application();
    AccountConnection* account = accountConnection();
    if (!app || !account)
        return;
    // The edits go into a copy, so _contact keeps the old name and group for the comparison below.
    Zorq::AgentContact copy(*_contact);
    copy.setNickname(typed);
    // With no group shown, the group id is sent empty.
    copy.setGroupId(_displayedGroupItem ? _displayedGroupItem->data().toString() : QString());
    // A box hidden by checkToHideFriendshipButton may still be checked, so its visibility counts
    // too. isVisibleTo() asks about the box within the dialog and does not depend on the dialog
    // being on screen.
    const bool offer = _offerFriendshipButton->isVisibleTo(_window) && _offerFriendshipButton->isChecked();
    const QString text = _requestTextView->toPlainText();
    const Zorq::AgentContactList* list = account->contactList();
    // A temporary contact that the account's list already holds is not added again; it takes the
    // authorization branch, as does one that has not authorized this account.
    const bool listedTemporary = copy.isTemporary() && list && list->findSameContact(copy);
    if (listedTemporary || isAuthRequestView()) {
        showActivity(true);
        // Renaming "Ann" to "Anna" in the same group gives true, and so does keeping the name but
        // choosing another group.
        const bool changed = copy.nickname() != _contact->nickname() || copy.groupId() != _contact->groupId();
        if (copy.isTemporary()) {
            // One bit is cleared and one set; the other server flags pass through unchanged.
            copy.setServerFlags((copy.serverFlags() & ~Zorq::kServerFlagTemporary) | Zorq::kServerFlagNotAuthorized);
            app->authorizeContact(copy, text, offer);
        } else {
            app->requestAuthorizationByContact(copy, text, offer);
        }
        // A changed name or group goes out as a separate modification, and the window stays open
        // for the account's notices. With nothing changed there is no more to wait for, so it ends
        // at once as sent.
        if (changed)
            app->modifyContact(copy);
        else
            endSheetWithReturnCode(1);
        return;
    }
    showActivity(true);
    // A new contact goes out as no longer temporary and not yet authorized. The window stays busy
    // until onContactListChanged finds it listed or onContactOperationResult reports a failure.
    copy.setServerFlags((copy.serverFlags() & ~Zorq::kServerFlagTemporary) | Zorq::kServerFlagNotAuthorized);
    app->addContact(copy, text, offer);
}

void ContactAdditionRequestWindowController::openContactInfoAction()
{
    if (!_contact)
        return;
    _services.openContactInfoWindow(accountConnection(), nullptr, *_contact);
}

// May be called before the window exists: the delegate is still told, and the rest is skipped.
// Members are read after the delegate returns, so the delegate must not delete this object during
// the call.
void ContactAdditionRequestWindowController::endSheetWithReturnCode(int code)
{
    if (_activityIndicator)
        showActivity(false);
    if (_delegate)
        _delegate->contactAdditionRequestWindowController(this, code != 0);
    if (!_window)
        return;
    // The host closes the window in its own way, so neither done() nor close() is called here.
    if (_closeHandler) {
        _closeHandler();
        return;
    }
    // Ended here: the dialog's own rejection must not report a second time.
    _ending = true;
    // close() on a shown QDialog goes through reject(), even for code 1. Without _ending the
    // delegate would hear true and then false for one sent request.
    if (_parentWindow)
        _window->done(code);
    else
        _window->close();
    _ending = false;
}

// ---- reactions ----

void ContactAdditionRequestWindowController::onContactChanged(AccountConnection& account,
                                                              const Zorq::AgentContact& updated,
                                                              AccountProperty property)
{
    // Notices about other properties, accounts or contacts are ignored.
    if (property != kAccountPropContact || !_contact || &account != accountConnection() ||
        !_contact->isSameContact(updated))
        return;
    // Losing either state means the request got through: a temporary contact became a permanent
    // one, or a pending one was authorized.
    if ((_contact->isTemporary() && !updated.isTemporary()) ||
        (_contact->isNotAuthorized() && !updated.isNotAuthorized())) {
        endSheetWithReturnCode(1);
        return;
    }
    // Any other change to the contact replaces both copies and refills the open window.
    setContact(&updated);
}

void ContactAdditionRequestWindowController::onContactListChanged(AccountConnection& account,
                                                                  const Zorq::AgentContactList& list)
{
    if (!_contact || &account != accountConnection())
        return;
    const Zorq::AgentContact* listed = list.findSameContact(*_contact);
    // For a contact still waiting for authorization, being listed proves nothing, so the listed
    // record must also be authorized. For any other contact, being listed is enough.
    if (listed && (!isAuthRequestView() || !listed->isNotAuthorized()))
        endSheetWithReturnCode(1);
}

void ContactAdditionRequestWindowController::onContactOperationResult(CommunicationManager*, const QString& contactId,
                                                                      bool succeeded, const QString& errorMessage)
{
    // Success is left to the list and contact notices, which end the window; only failures are
    // handled here.
    if (succeeded || !_contact || !_window || !_contact->hasId(contactId))
        return;
    _services.showErrorSheetForWindow(_window, loc("DesktopNtfName_Error"),
                                                                      errorMessage, false);
    // Enables Send again for another try, with the typed name and text untouched.
    showActivity(false);
}
