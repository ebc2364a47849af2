/*
 * Runs the window in which a new conference is put together or the members of an existing one are
 * changed. Contacts picked in one list move to the member list, which keeps the additions and
 * removals until the begin button sends them through the application. From then on the window is
 * pending until the awaited answers arrive from the account's client or the connection drops;
 * success closes it, failure leaves it open with an error sheet. Contact-list and connection
 * notices meanwhile refresh the copied conference, the picked members, the buttons and the note.
 * Both the pending state and the shown-as-sheet state are kept as a tag property on a button.
 */
#include "NewConferenceWindowController.h"

#include "ConferenceModifiedMembersViewController.h"
#include "ContactMenuProcessor.h"

#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/RadioButtonManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const char* const kTagProperty = "zorqTag";

using Platform::loc;

// Gives 0 for a null object and for one never tagged, since an invalid QVariant converts to 0. The
// state queries built on it therefore answer "no" until a tag is set.
int propertyTagOf(const QObject* object)
{
    return object ? object->property(kTagProperty).toInt() : 0;
}

// A null list yields no ids, so startConferenceAction can treat "no such list" and "nothing
// changed" alike.
QStringList idsOf(const Zorq::AgentContacts* contacts)
{
    QStringList ids;
    if (contacts) {
        for (const Zorq::AgentContact* contact : *contacts)
            ids << contact->getId();
    }
    return ids;
}

}  // namespace

NewConferenceWindowController::NewConferenceWindowController(const Desktop::PaneContext& context,
                                                             ContactListViewHost* host, QObject* parent)
    : QObject(parent), _context(context), _app(context.application), _contactMenus(context.contactMenus), _host(host)
{
}

NewConferenceWindowController::~NewConferenceWindowController()
{
    // Unregistering comes first, so that no notice reaches this object while its lists and window
    // are being taken down.
    leaveAccount();
    // The lists go before the window that holds their views.
    _contactListController.reset();
    _membersController.reset();
    deleteWindow();
}

void NewConferenceWindowController::leaveAccount()
{
    // The account may be gone with a main-account change.
    if (!_app.accountConnections().contains(_accountConnection))
        return;
    // Reached only when the pointer was found among the live accounts; until then it is compared
    // but not dereferenced. The client is left only if the account still uses that same one,
    // because a replaced client may no longer exist.
    _accountConnection->removeDelegate(this);
    if (_client && _accountConnection->communicationManager() == _client)
        _client->removeDelegate(this);
    _client = nullptr;
}

void NewConferenceWindowController::setConference(const Zorq::AgentContact* conference)
{
    // An existing copy is overwritten in place rather than replaced, because the member list is
    // given its raw address as parent conference in windowDidLoad. A null argument drops the copy
    // and so switches to addition mode.
    if (!conference)
        _conference.reset();
    else if (_conference)
        *_conference = *conference;
    else
        _conference = std::make_unique<Zorq::AgentContact>(*conference);
}

// True when there is no conference or it has no id yet. The mode decides which parent the member
// list gets, which fields can be edited, and whether the begin button creates a conference or
// changes one.
bool NewConferenceWindowController::additionMode() const
{
    return !_conference || _conference->getId().isEmpty();
}


void NewConferenceWindowController::showWindow()
{
    window()->show();
    window()->raise();
    window()->activateWindow();
}

void NewConferenceWindowController::focusFirstField()
{
    // Called for its effect: the name field and the lists are made in windowDidLoad, so the window
    // has to be there before they are touched.
    window();
    // The name field is disabled for an existing conference, and focus then goes to the search
    // field of the contact list.
    QWidget* first = _conferenceNameTextField->isEnabled() ? static_cast<QWidget*>(_conferenceNameTextField)
                                                           : _contactListController->searchField();
    first->setFocus(Qt::OtherFocusReason);
    // The proposed name is the user's to replace: typing overwrites it.
    if (first == _conferenceNameTextField)
        _conferenceNameTextField->selectAll();
}

void NewConferenceWindowController::showModalForWindow(QWidget* parentWindow)
{
    // The window is fetched before the tag is set, since the begin button that carries the tag is
    // made along with it.
    QWidget* sheet = window();
    // Tag 1 on the begin button marks the window as a sheet; cancelAction reads it to decide
    // whether the controller deletes itself on closing.
    _beginConferenceButton->setProperty(kTagProperty, 1);
    if (parentWindow) {
        // Changing the parent of a widget hides it, so show() has to come after this.
        sheet->setParent(parentWindow, Qt::Sheet | Qt::Dialog);
        sheet->setWindowModality(Qt::WindowModal);
    }
    sheet->show();
}

bool NewConferenceWindowController::isShownAsSheet() const
{
    return propertyTagOf(_beginConferenceButton) == 1;
}

bool NewConferenceWindowController::isOperationPending() const
{
    // Tag 1 on the add button stands for a request under way. Only setPending writes it.
    return propertyTagOf(_addContactsButton) == 1;
}

bool NewConferenceWindowController::isActivityShown() const
{
    return _activityView && !_activityView->isHidden();
}

// ---- set-up ----

void NewConferenceWindowController::windowDidLoad()
{
    // The order matters from here on: the lists are built first, then the buttons, and the
    // selection handlers run only once both exist, because each handler reads a list and sets a
    // button.
    setWindow(new QWidget);
    _window->setObjectName(QStringLiteral("NewConferenceWindowController"));
    _window->setWindowTitle(loc("NewConferenceWindowTitle"));
    auto* layout = new QVBoxLayout(_window.data());

    _choosePartners = new QLabel(loc("ChoosePartnersCaption"), _window.data());
    layout->addWidget(_choosePartners);

    _contactListController = std::make_unique<ContactListViewController>(_context, _host);
    // Account, mode and callbacks are set before awakeFromNib, so that the list already knows them
    // when it is set up.
    _contactListController->setAccountConnectionToSelectContacts(_accountConnection);
    _contactListController->setIsConferenceMembersMode(true);
    _contactListController->setDidSelectTarget(
        this, [this] { contactListSelectionDidChanged(); },
        [this](ContactListViewController* list) { contactOrMembersListDidDblClick(list); });
    _contactListController->awakeFromNib();

    if (additionMode()) {
        // A stand-in conference of this account, so that the member list has a parent.
        _placeholderConference = std::make_unique<Zorq::AgentContact>();
        _placeholderConference->setFlags(Zorq::kContactFlagConference);
        _placeholderConference->setNickname(QString());
        if (_accountConnection)
            _placeholderConference->setAccountId(_accountConnection->accountConnectionId());
    }
    _membersController = std::make_unique<ConferenceModifiedMembersViewController>(_context, _host);
    // The controller gets a plain pointer, so the placeholder or the conference copy must outlive
    // it; the destructor resets the controllers explicitly before the members are destroyed.
    _membersController->setParentConference(additionMode() ? _placeholderConference.get() : _conference.get());
    _membersController->setIsConferenceMembersMode(true);
    _membersController->setDidSelectTarget(
        this, [this] { membersListSelectionDidChanged(); },
        [this](ContactListViewController* list) { contactOrMembersListDidDblClick(list); });
    _membersController->awakeFromNib();

    auto* lists = new QHBoxLayout;
    lists->addWidget(_contactListController->view(), 1);
    auto* buttons = new QVBoxLayout;
    _addContactsButton = new QPushButton(loc("AddContactsButtonCaption"), _window.data());
    _addContactsButton->setObjectName(QStringLiteral("addContactsButton"));
    _removeContactsButton = new QPushButton(loc("RemoveContactsButtonCaption"), _window.data());
    buttons->addStretch();
    buttons->addWidget(_addContactsButton);
    buttons->addWidget(_removeContactsButton);
    buttons->addStretch();
    lists->addLayout(buttons);
    auto* members = new QVBoxLayout;
    _membersInfoLabel = new QLabel(_window.data());
    // Kept as a format, because updateEnabledStateOfBeginConferenceButton fills in the member
    // count again on each change.
    _membersInfoFormat = loc("MembersInfoLabelCaption");
    members->addWidget(_membersInfoLabel);
    members->addWidget(_membersController->view(), 1);
    lists->addLayout(members, 1);
    layout->addLayout(lists, 1);

    auto* form = new QGridLayout;
    _conferenceNameLabel = new QLabel(loc("ConferenceNameLabelCaption"), _window.data());
    _conferenceNameTextField = new QLineEdit(_window.data());
    _conferenceNameTextField->setObjectName(QStringLiteral("conferenceNameTextField"));
    _conferenceNameLabel->setBuddy(_conferenceNameTextField);
    form->addWidget(_conferenceNameLabel, 0, 0);
    form->addWidget(_conferenceNameTextField, 0, 1);
    _ownershipLabel = new QLabel(loc("OwnershipLabelCaption"), _window.data());
    _allCanAddContactsRadioButton = new QRadioButton(loc("AllCanAddContactsRadioButtonCaption"), _window.data());
    _onlyICanAddContactsRadioButton = new QRadioButton(loc("OnlyICanAddContactsRadioButtonCaption"), _window.data());
    form->addWidget(_ownershipLabel, 1, 0);
    form->addWidget(_allCanAddContactsRadioButton, 1, 1);
    form->addWidget(_onlyICanAddContactsRadioButton, 2, 1);
    layout->addLayout(form);

    _changeNote = ControlUtils::noteLabel(_window.data(), QStringLiteral("conferenceChangeNote"));
    layout->addWidget(_changeNote);

    auto* bottom = new QHBoxLayout;
    _activityView = new QProgressBar(_window.data());
    _activityView->setRange(0, 0);  // busy
    _activityView->setMaximumWidth(80);
    _activityView->hide();
    _beginConferenceButton = new QPushButton(loc("BeginConferenceButtonCaption"), _window.data());
    _beginConferenceButton->setObjectName(QStringLiteral("beginConferenceButton"));
    _cancelButton = new QPushButton(loc("CancelButtonCaption"), _window.data());
    _beginConferenceButton->setDefault(true);
    ControlUtils::clickDefaultOnEnter(_window);
    ControlUtils::clickOnEscape(_cancelButton);
    bottom->addWidget(_activityView);
    bottom->addStretch();
    bottom->addWidget(_cancelButton);
    bottom->addWidget(_beginConferenceButton);
    layout->addLayout(bottom);

    connect(_addContactsButton, &QPushButton::clicked, this, [this] { addContactsAction(); });
    connect(_removeContactsButton, &QPushButton::clicked, this, [this] { removeContactsAction(); });
    connect(_beginConferenceButton, &QPushButton::clicked, this, [this] { startConferenceAction(); });
    connect(_cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    // Connected before the name is first set below, so that setText already runs the enabling
    // check; by then the widgets it reads are made.
    connect(_conferenceNameTextField, &QLineEdit::textChanged, this,
            [this] { updateEnabledStateOfBeginConferenceButton(); });

    // New buttons start enabled; running both handlers once brings them in line with the initial
    // selections.
    contactListSelectionDidChanged();
    membersListSelectionDidChanged();
    _radionButtonsManager = new RadioButtonManager(this);
    _radionButtonsManager->setButtons({_allCanAddContactsRadioButton, _onlyICanAddContactsRadioButton});
    // The default is that everyone may add contacts, in which case startConferenceAction sets no
    // owner on the new conference.
    _radionButtonsManager->selectButton(_allCanAddContactsRadioButton);

    // A new conference gets a proposed name the user may edit. For an existing one the name and
    // ownership are only displayed, as this window changes nothing but its members.
    if (additionMode()) {
        _conferenceNameTextField->setText(getNextConferenceName());
    } else {
        _conferenceNameLabel->setEnabled(false);
        _ownershipLabel->setEnabled(false);
        _conferenceNameTextField->setText(_conference->nickname());
        _conferenceNameTextField->setEnabled(false);
        _allCanAddContactsRadioButton->setEnabled(false);
        _onlyICanAddContactsRadioButton->setEnabled(false);
    }
    focusFirstField();
    updateEnabledStateOfBeginConferenceButton();

    // Registration waits until the widgets exist, since the listeners update them. The client is
    // remembered separately, so that leaveAccount can tell whether the account has since changed
    // to another.
    if (_accountConnection) {
        _accountConnection->addDelegate(this);
        _client = _accountConnection->communicationManager();
        if (_client)
            _client->addDelegate(this);
    }
    updateChangeNote();
}

// ---- lists and buttons ----

void NewConferenceWindowController::contactListSelectionDidChanged()
{
    // Adding makes sense if at least one selected contact is not yet a member. With members A and
    // B, selecting B and C enables the button, while selecting only A and B disables it.
    const QStringList current = _membersController->currentConferenceMemberIds();
    const std::unique_ptr<Zorq::AgentContacts> selected = _contactListController->selectedContacts();
    bool any = false;
    for (const Zorq::AgentContact* contact : *selected)
        any = any || !current.contains(contact->getId());
    _addContactsButton->setEnabled(any);
}

void NewConferenceWindowController::membersListSelectionDidChanged()
{
    _removeContactsButton->setEnabled(_membersController->selectedContacts()->count() > 0);
}

void NewConferenceWindowController::contactOrMembersListDidDblClick(ContactListViewController* list)
{
    // A double click goes through only when the matching button is enabled, so it follows the same
    // rule as a click on that button.
    if (list == _contactListController.get() && _addContactsButton->isEnabled())
        addContactsAction();
    else if (list == _membersController.get() && _removeContactsButton->isEnabled())
        removeContactsAction();
}

void NewConferenceWindowController::addContactsAction()
{
    const std::unique_ptr<Zorq::AgentContacts> selected = _contactListController->selectedContacts();
    // Nothing is sent here. The member list holds the change, and startConferenceAction reads it
    // when the user begins.
    _membersController->addConferenceContacts(*selected);
    // The same selections now mean something else: a contact just added no longer counts as
    // addable, so both buttons are worked out again along with the begin button.
    contactListSelectionDidChanged();
    membersListSelectionDidChanged();
    updateEnabledStateOfBeginConferenceButton();
}

void NewConferenceWindowController::removeContactsAction()
{
    const std::unique_ptr<Zorq::AgentContacts> selected = _membersController->selectedContacts();
    _membersController->removeConferenceContacts(*selected);
    // A removed member that is still selected in the contact list becomes addable again, so that
    // side is checked too.
    contactListSelectionDidChanged();
    membersListSelectionDidChanged();
    updateEnabledStateOfBeginConferenceButton();
}

void NewConferenceWindowController::updateEnabledStateOfBeginConferenceButton()
{
    // The begin button is made near the end of windowDidLoad; a call before that does nothing.
    if (!_beginConferenceButton)
        return;
    const qsizetype n = _membersController->currentConferenceMemberIds().size();
    const bool online = _accountConnection && _accountConnection->communicationManager() &&
                        _accountConnection->communicationManager()->isConnected();
    // Beginning needs a connection, no request under way and a name. A new conference also needs a
    // member, whereas an existing one may be left with none, so that the last member can be
    // removed.
    _beginConferenceButton->setEnabled(online && !isOperationPending() && (n > 0 || !additionMode()) &&
                                       !_conferenceNameTextField->text().isEmpty());
    _membersInfoLabel->setText(n == 0 ? loc("NoMembersCaption")
                                      : Platform::StringWithFormat(_membersInfoFormat, uint64_t(n)));
}

QString NewConferenceWindowController::getNextConferenceName() const
{
    // The proposed number is one above the highest found at the end of a conference name in any
    // account. Removed conferences and empty names are skipped. Names ending in " 4" and " 9" give
    // 10; with no numbered name the result is 1.
    int64_t highest = 0;
    for (AccountConnection* account : _app.accountConnections()) {
        const Zorq::AgentContactList* list = account->contactList();
        if (!list)
            continue;
        for (const Zorq::AgentContact* contact : list->users()) {
            if (!(contact->flags() & Zorq::kContactFlagConference) || (contact->flags() & Zorq::kContactFlagRemoved) ||
                contact->nickname().isEmpty())
                continue;
            // Only the text after the last space is read as the number, so a name without a space
            // does not count.
            const qsizetype space = contact->nickname().lastIndexOf(QLatin1Char(' '));
            if (space >= 0)
                highest = std::max<int64_t>(highest, Zorq::intValue(contact->nickname().mid(space + 1).trimmed()));
        }
    }
    return Platform::StringWithFormat(loc("NewConferenceNameTemplate"), highest + 1);
}

void NewConferenceWindowController::hideActivityView(bool hide)
{
    // Returns early if the indicator has not been made or is already in the wanted state.
    if (!_activityView || _activityView->isHidden() == hide)
        return;
    _activityView->setVisible(!hide);
}

void NewConferenceWindowController::setPending(bool pending)
{
    _addContactsButton->setProperty(kTagProperty, pending ? 1 : 0);
    hideActivityView(!pending);
    // Ending the pending state also wipes the answer count and the collected errors, so a caller
    // that still needs the errors must copy them first. Starting it leaves the count alone, and
    // the caller sets it next.
    if (!pending) {
        _awaitedResults = 0;
        _failures.clear();
    }
    updateEnabledStateOfBeginConferenceButton();
}

// ---- begin and close ----

void NewConferenceWindowController::startConferenceAction()
{
    if (!_accountConnection || !_window)
        return;
    if (additionMode()) {
        const QStringList members = _membersController->currentConferenceMemberIds();
        // The begin button is already disabled without members; this check keeps an empty
        // conference from being sent by any other route.
        if (members.isEmpty())
            return;
        Zorq::AgentContact record;
        record.setAccountId(_accountConnection->accountConnectionId());
        record.setFlags(Zorq::kContactFlagConference);
        record.setServerFlags(1);
        record.setEmail(QString());
        record.setNickname(_conferenceNameTextField->text());
        if (_radionButtonsManager->selectedButton() == _onlyICanAddContactsRadioButton)
            record.setConferenceOwner(_accountConnection->selfContact()->getId());
        for (const QString& id : members)
            record.addConferenceMember(id);
        setPending(true);
        // The count is set before the request goes out, so that an answer arriving during the call
        // is counted correctly.
        _awaitedResults = 1;
        _app.addContact(record, QString(), false);
        return;
    }
    const QStringList removed = idsOf(_membersController->removedConferenceMembers());
    const QStringList added = idsOf(_membersController->addedConferenceMembers());
    // With no change there is no request and so no answer to wait for; the window just closes.
    if (removed.isEmpty() && added.isEmpty()) {
        cancelAction();
        return;
    }
    setPending(true);
    // Both answers are awaited, so that a failure of either is shown.
    _awaitedResults = (added.isEmpty() ? 0 : 1) + (removed.isEmpty() ? 0 : 1);
    // Both requests work from this local copy, because a contact notice can overwrite
    // *_conference, or a finished operation close the window, between the two calls.
    const Zorq::AgentContact conference(*_conference);
    if (!added.isEmpty())
        _app.addConferenceMembers(conference, added);
    if (!removed.isEmpty())
        _app.removeConferenceMembers(conference, removed);
}

void NewConferenceWindowController::cancelAction()
{
    if (!_window)
        return;
    // An installed handler takes over the closing entirely: the window is then neither closed here
    // nor is the controller deleted.
    if (_closeHandler) {
        _closeHandler();
        return;
    }
    // Deletion is deferred with deleteLater because this often runs inside a click on the window's
    // own button, which the destructor would delete.
    _window->close();
    if (isShownAsSheet())
        deleteLater();  // the sheet kept its controller alive
}

// ---- listeners ----

bool NewConferenceWindowController::isOwnClient(const CommunicationManager* client) const
{
    // A null client never matches, even when the account has no client itself.
    return client && _accountConnection && client == _accountConnection->communicationManager();
}

void NewConferenceWindowController::onContactOperationResult(CommunicationManager* client, const QString& contactId,
                                                             bool succeeded, const QString& errorMessage)
{
    // Answers from other clients are ignored, as are those arriving when nothing is pending, for
    // example after a dropped connection has already ended the wait.
    if (!isOwnClient(client) || !isOperationPending())
        return;
    if (!succeeded)
        _failures << errorMessage;
    // The outcome is judged only after the last awaited answer. With members both added and
    // removed the count starts at 2, so the first answer only records its error, if it has one.
    if (--_awaitedResults > 0)
        return;
    // Copied first, because setPending(false) clears _failures.
    const QStringList failures = _failures;
    setPending(false);
    // One failure is enough to keep the window open. The pending state has ended by now, so the
    // user can correct the choice and begin again.
    if (!failures.isEmpty()) {
        _contactMenus.showErrorSheet(_window.data(), loc("ErrorCannotCreateConference"),
                                                     failures.join(QLatin1Char('\n')), false);
        return;
    }
    if (additionMode()) {
        // The chat opens only if the new conference is already in the account's list; the window
        // closes either way.
        const Zorq::AgentContactList* list = _accountConnection->contactList();
        if (const Zorq::AgentContact* created = list ? list->findContact(contactId) : nullptr)
            _contactMenus.openChatForContact(Zorq::AgentContact(*created), Desktop::ShowCause::UserAsked, false);
    }
    cancelAction();
}

void NewConferenceWindowController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    if (!isOwnClient(client) || !_window)
        return;
    // Leaving the online state ends the wait, so the window does not stay busy for an answer that
    // may not come. A late one is then ignored by onContactOperationResult.
    if (state != CommunicationManager::kStateOnline)
        setPending(false);
    updateEnabledStateOfBeginConferenceButton();
    updateChangeNote();
}

void NewConferenceWindowController::onContactListChanged(AccountConnection&, const Zorq::AgentContactList& list)
{
    if (!_window)
        return;
    // The picked contacts are brought up to date before conferenceChanged compares selections with
    // the members.
    followPickedContacts(list);
    // The copy takes over the listed data by assignment, which keeps the address held by the
    // member list.
    if (!additionMode()) {
        if (const Zorq::AgentContact* same = list.findSameContact(*_conference))
            *_conference = *same;
    }
    conferenceChanged();
}

void NewConferenceWindowController::followPickedContacts(const Zorq::AgentContactList& list)
{
    Zorq::AgentContacts* added = _membersController->addedConferenceMembers();
    // Only the server's word: a list kept while offline says nothing of who left.
    if (!added || !_client || !_client->isConnected())
        return;
    bool changed = false;
    // Runs backwards so that taking an entry out does not shift those still to be visited.
    // Prepending the names restores list order: if A and C leave from A, B, C, the note reads "A,
    // C".
    for (qsizetype i = added->count() - 1; i >= 0; --i) {
        Zorq::AgentContact* picked = added->at(i);
        if (const Zorq::AgentContact* listed = list.findContact(picked->getId())) {
            // The entry is updated in place, so it stays the same object in the member list.
            picked->assign(*listed);
        } else {
            _leftList.prepend(picked->getDisplayName());
            // takeAt hands the entry over, so it has to be deleted here.
            delete added->takeAt(i);
        }
        changed = true;
    }
    // True whenever there was a picked contact to go through, whether it was updated or dropped.
    if (changed) {
        // The list's copies may carry another contact number.
        added->rebuildIndexes();
        _membersController->reloadDataPreservingState();
    }
    updateChangeNote();
}

void NewConferenceWindowController::updateChangeNote()
{
    // The note label is made in windowDidLoad; earlier calls have nothing to update.
    if (!_changeNote)
        return;
    QStringList lines;
    // _leftList is not emptied here, so the names stay in the note for as long as the window
    // lives.
    if (!_leftList.isEmpty()) {
        lines << Platform::StringWithFormat(loc("ConferenceMembersLeftListNote"), _leftList.join(QStringLiteral(", ")));
    }
    // The second line appears whenever the client is absent or offline, worded by mode. It can
    // stand together with the first, one per line.
    if (!_client || !_client->isConnected())
        lines << loc(additionMode() ? "ConferenceWaitsForConnectionNote" : "ConferenceMembersWaitForConnectionNote");
    _changeNote->setText(lines.join(QLatin1Char('\n')));
    // Hidden when there is nothing to say, so that it takes no room in the layout.
    _changeNote->setVisible(!lines.isEmpty());
}

void NewConferenceWindowController::onContactChanged(AccountConnection&, const Zorq::AgentContact& contact,
                                                     AccountProperty property)
{
    // Only a change of the contact itself counts, and only for the conference being edited; while
    // a new one is made without a copy there is nothing to match.
    if (!_window || property != kAccountPropContact || !_conference || !_conference->isSameContact(contact))
        return;
    *_conference = contact;
    conferenceChanged();
}

void NewConferenceWindowController::conferenceChanged()
{
    // The members may differ after the copy was refreshed, so both selection buttons, the begin
    // button and the member count are worked out again.
    contactListSelectionDidChanged();
    membersListSelectionDidChanged();
    updateEnabledStateOfBeginConferenceButton();
}
