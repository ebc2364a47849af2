/*
 * Shows a window listing the user's contacts with the visibility chosen for each, and lets a row's
 * pull-down change it. The model reads the controller's `_contacts` directly, so the list is
 * replaced or edited only between a reset's begin and end. A menu choice goes through
 * changeSelected, which sends a changed copy to the account and leaves the row alone; the
 * account's report later updates the list through contactChanged or a reload. Answers are matched
 * with `_pendingContacts`, which keeps the spinner running. Painting a contact cell also starts
 * the delayed request for missing photos, whose arrival repaints the rows concerned.
 */
#include "VisibilityListsWindowController.h"

#include "ContactWindowsServices.h"
#include "VisibilityCell.h"

#include "Classes/Desktop/Views/ContactListCell.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "Platform/Localized.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using Platform::loc;

// The bits that the four choices replace among themselves. None of them set means the usual
// visibility.
constexpr uint32_t kListBits = Zorq::kContactFlagInvisibleList | Zorq::kContactFlagVisibleList | Zorq::kContactFlagIgnored;
constexpr int kContactColumn = 0;
constexpr int kVisibilityColumn = 1;
constexpr int kPhotoAvatarType = 1;

// Indexed by Choice, so the order must stay usual, always visible, always invisible, ignoring.
const char* const kChoiceKeys[] = {"UsualVisibilityCaption", "AlwaysSeeMeVisibilityCaption",
                                   "NeverSeeMeVisibilityCaption", "IgnoringVisibilityCaption"};

}  // namespace

// The rows are the controller's copies; every change of the list goes through a reset.
class VisibilityListsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit VisibilityListsModel(VisibilityListsWindowController& owner) : QAbstractTableModel(nullptr), _owner(owner) {}

    // The pointer is borrowed from the controller's list and is valid only until the next change
    // of that list. A negative row, such as selectedRow() gives for no selection, yields null.
    const Zorq::AgentContact* contactAt(int row) const
    {
        return _owner._contacts && row >= 0 ? _owner._contacts->at(row) : nullptr;
    }
    // The table is flat: a valid parent has no child rows. Before the first load, or without a
    // contact list, there are none either.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !_owner._contacts ? 0 : int(_owner._contacts->count());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const Zorq::AgentContact* contact = index.isValid() ? contactAt(index.row()) : nullptr;
        if (!contact)
            return {};
        if (index.column() == kContactColumn && role == Qt::DisplayRole)
            return contact->getId();
        if (index.column() == kVisibilityColumn) {
            // The same title serves as display text and as the painted link. The press test and
            // the menu placement measure the display text, so the active rectangle fits the link
            // drawn.
            const QString title = VisibilityListsWindowController::getVisibilityStatusTitleForContact(contact);
            if (role == Qt::DisplayRole)
                return title;
            if (role == VisibilityCell::kDataItemRole)
                return QVariant::fromValue(VisibilityCellDataItem{
                    title, VisibilityListsWindowController::getVisibilityStatusDescriptionForContact(contact)});
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == kContactColumn ? loc("ContactCaption") : loc("MyAvailabilityCaption");
    }
    // Brackets a change of the owner's list, as the base class's reset calls are protected. Each
    // begin() needs its end(), with the change of `_contacts` between them.
    void begin() { beginResetModel(); }
    void end() { endResetModel(); }

private:
    VisibilityListsWindowController& _owner;
};

namespace {

// The contact column: the contact list's row painter in its visibility variant.
class VisibilityContactCell final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using WillDisplay = std::function<void(const Zorq::AgentContact&, bool needsPhoto)>;
    // `application` finds each contact's account; null: none.
    VisibilityContactCell(ApplicationManager* application, VisibilityListsModel& model, WillDisplay willDisplay,
                          QObject* parent)
        : QStyledItemDelegate(parent), _application(application), _model(model), _willDisplay(std::move(willDisplay))
    {
    }
    void setSelectedRow(int row) { _selectedRow = row; }
    // Paints from the contact itself, not from the model's display value, then tells the
    // controller whether a photo is missing. This is how the controller learns which contacts need
    // one.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Zorq::AgentContact* contact = _model.contactAt(index.row());
        if (!contact)
            return;
        ApplicationManager* app = _application;
        ContactListCell cell;
        cell.setDisplayConf(ContactListCell::kDisplayVisibilityLists);
        // The account is looked up by id at each paint, so no account pointer is kept between
        // paints.
        cell.setContact(contact, app ? app->findAccountConnectionById(contact->accountId()) : nullptr);
        cell.setIsSelected(index.row() == _selectedRow);
        painter->save();
        cell.drawWithFrame(*painter, option.rect, ContactListRowContext{});
        painter->restore();
        _willDisplay(*contact, cell.needsAvatarPhoto());
    }

private:
    ApplicationManager* _application;
    VisibilityListsModel& _model;
    WillDisplay _willDisplay;
    // -1 matches no row, so nothing is drawn as selected.
    int _selectedRow = -1;
};

}  // namespace

VisibilityListsWindowController::VisibilityListsWindowController(Desktop::ContactWindowsServices& services, QObject* parent)
    : QObject(parent), _services(services)
{
    // The model is made before the window because setContacts() uses it without a check, and a
    // list may be loaded before any window exists.
    _model = new VisibilityListsModel(*this);
    _model->setParent(this);
}

VisibilityListsWindowController::~VisibilityListsWindowController()
{
    // Stopped for good before the teardown, so no photo request can start during it.
    delete _avatarsTimer;
    _avatarsTimer = nullptr;
    _currentTrackingMenu.reset();
    // Undoes the registrations of windowDidLoad(), which were made only if there was an
    // application then.
    if (_listening) {
        ApplicationManager* app = _services.application();
        if (app) {
            app->dataHolder().removeDelegate(this);
            if (app->avatarManager())
                app->avatarManager()->removeEventDelegate(this);
        }
        for (AccountConnection* account : std::as_const(_accounts)) {
            // The list holds plain pointers taken when the window loaded; an account may have been
            // deleted since, so it is checked before it is called.
            if (IsLiveAccountConnection(account))
                account->removeDelegate(this);
        }
    }
    removeCommunicationManagers();
    // The table lives as long as the window, which the host may have deleted already.
    if (_window && _tableView) {
        // Without this, events sent to the viewport while the window is destroyed would still
        // reach this object's eventFilter().
        _tableViewport->removeEventFilter(this);
        // The model is a child of this object and is deleted by the QObject destructor, after
        // `_contacts` is gone. Detaching the view first keeps it from reading rows in between.
        _tableView->setModel(nullptr);
    }
    deleteWindow();
}


void VisibilityListsWindowController::showWindow()
{
    QWidget* w = window();
    _services.showAndActivateWindow(w, true);
    if (!w->isVisible())
        w->show();
}

// Builds the window, registers for the application's reports and loads the first list. The window
// has to be set first, since the widgets below take it as their parent.
void VisibilityListsWindowController::windowDidLoad()
{
    setWindow(new QWidget(nullptr, Qt::Window));
    _window->setObjectName(QStringLiteral("VisibilityListsWindowController"));
    _window->setWindowTitle(loc("ContactVisibilityWindowCaption"));
    _services.prepareWindowBackground(_window);
    auto* layout = new QVBoxLayout(_window.data());

    _popUpButtonMenu = makeTemplateMenu(_window);

    auto* filters = new QHBoxLayout;
    _showLabel = new QLabel(loc("ShowCaption"), _window);
    filters->addWidget(_showLabel);
    _allContactsRadioButton = new QRadioButton(loc("AllContactsRadioButtonCaption"), _window);
    _ignoringContactsRadioButton = new QRadioButton(loc("IgnoringContactsRadioButtonCaption"), _window);
    _visibilitiesContactsRadionButton = new QRadioButton(loc("VisibilitiesContactsRadionButtonCaption"), _window);
    _invisibleContactsRadionButton = new QRadioButton(loc("InvisibleContactsRadionButtonCaption"), _window);
    for (QRadioButton* button : radioButtons()) {
        // Qt would otherwise make radio buttons with the same parent exclude each other by itself;
        // here the choice is left to the RadioButtonManager set up below.
        button->setAutoExclusive(false);
        filters->addWidget(button);
    }
    _showLabel->setBuddy(_allContactsRadioButton);
    filters->addStretch();
    layout->addLayout(filters);

    _tableView = new QTableView(_window);
    _tableView->setModel(_model);
    _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tableView->verticalHeader()->hide();
    _tableView->verticalHeader()->setDefaultSectionSize(55);
    _tableView->horizontalHeader()->setStretchLastSection(true);
    _tableView->setColumnWidth(kContactColumn, 220);
    _tableView->setShowGrid(false);
    _visibilityCell = new VisibilityCell(_tableView);
    _tableView->setItemDelegateForColumn(kVisibilityColumn, _visibilityCell);
    auto* contactCell = new VisibilityContactCell(
        _services.application(), *_model,
        [this](const Zorq::AgentContact& c, bool needs) { contactCellWillDisplay(c, needs); }, _tableView);
    _tableView->setItemDelegateForColumn(kContactColumn, contactCell);
    _tableViewport = _tableView->viewport();
    // The viewport, not the table, receives the mouse presses on cells, so the filter goes there.
    _tableViewport->installEventFilter(this);
    // Has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, contactCell] {
        _visibilityCell->setSelectedRow(selectedRow());
        contactCell->setSelectedRow(selectedRow());
    });
    // A model reset clears the selection without a selectionChanged signal, so the painters'
    // selected row has to be cleared here. Otherwise the same row number would stay highlighted
    // for another contact.
    connect(_model, &QAbstractItemModel::modelReset, this, [this, contactCell] {
        _visibilityCell->setSelectedRow(-1);
        contactCell->setSelectedRow(-1);
    });
    layout->addWidget(_tableView, 1);

    auto* bottom = new QHBoxLayout;
    _activityView = new QProgressBar(_window);
    // An equal minimum and maximum of 0 makes the bar a busy indicator with no percentage.
    _activityView->setRange(0, 0);
    _activityView->setMaximumWidth(60);
    _activityView->hide();
    bottom->addWidget(_activityView);
    bottom->addStretch();
    _closeButton = new QPushButton(loc("CloseButtonCaption"), _window);
    connect(_closeButton, &QPushButton::clicked, _window.data(), &QWidget::close);
    // Its one action, Close, answers Enter and Escape; the lists have the keyboard.
    _closeButton->setDefault(true);
    ControlUtils::clickDefaultOnEnter(_window);
    ControlUtils::clickOnEscape(_closeButton);
    _tableView->setFocus(Qt::OtherFocusReason);
    bottom->addWidget(_closeButton);
    layout->addLayout(bottom);

    _radioButtonsManager = new RadioButtonManager(this);
    // The buttons' order must match the Filter values, because radioButtonManager() passes the
    // button's index on as the filter: the second button, index 1, loads kIgnored.
    _radioButtonsManager->setButtons({_allContactsRadioButton, _ignoringContactsRadioButton,
                                      _visibilitiesContactsRadionButton, _invisibleContactsRadionButton});
    _radioButtonsManager->setDelegate(this);
    _radioButtonsManager->selectButton(_allContactsRadioButton);

    _contactAvatarsRequestInfo.clear();
    _contactAvatarsRequestInfo.reserve(20);
    if (ApplicationManager* app = _services.application()) {
        app->dataHolder().addDelegate(this);
        if (app->avatarManager())
            app->avatarManager()->addEventDelegate(this);
        // A copy of the account list as it is now. The destructor unregisters from these same
        // accounts.
        _accounts = app->accountConnections();
        for (AccountConnection* account : std::as_const(_accounts))
            account->addDelegate(this);
        _listening = true;
    }
    updateDatasWithSourseIndex(kAll);
    _pendingContacts.clear();
    _window->resize(520, 440);
}

QList<QRadioButton*> VisibilityListsWindowController::radioButtons() const
{
    return {_allContactsRadioButton, _ignoringContactsRadioButton, _visibilitiesContactsRadionButton,
            _invisibleContactsRadionButton};
}

// Builds the four checkable choices with separators between them. The template and the row menus
// both come from here, so they have the same items and the same actions.
QMenu* VisibilityListsWindowController::makeTemplateMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // In the order of Choice, like `kChoiceKeys`: one index picks the text, the slot and the
    // item's data, which makeRowMenu() later reads to set the check marks.
    const std::array<void (VisibilityListsWindowController::*)(), 4> actions = {
        &VisibilityListsWindowController::normalVisibleAction, &VisibilityListsWindowController::alwaysVisibleAction,
        &VisibilityListsWindowController::alwaysInvisibleAction, &VisibilityListsWindowController::ignoringAction};
    for (int choice = 0; choice < 4; ++choice) {
        if (choice > 0)
            menu->addSeparator();
        QAction* item = menu->addAction(loc(kChoiceKeys[choice]));
        item->setData(choice);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, actions[size_t(choice)]);
    }
    prepareMenu(*menu);
    return menu;
}

void VisibilityListsWindowController::prepareMenu(QMenu& menu) const
{
    // A menu item shows one line: the text after the break goes to the tool tip (the grey line).
    for (QAction* item : menu.actions()) {
        if (item->isSeparator())
            continue;
        const QString text = item->text();
        // For a text "A\nB" the break is at 1: the item becomes "A" and its tool tip "B". A text
        // without a break is left whole.
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        if (cut < 0)
            continue;
        item->setText(text.left(cut));
        item->setToolTip(text.mid(cut + 1));
    }
    // QMenu does not show its actions' tool tips unless this is turned on.
    menu.setToolTipsVisible(true);
}

QMenu* VisibilityListsWindowController::makeRowMenu(const Zorq::AgentContact& contact)
{
    QMenu* menu = makeTemplateMenu(_window);
    for (QAction* item : menu->actions()) {
        // Separators carry no choice and are skipped. setChecked() does not emit triggered, so
        // marking the current choice does not start a change.
        if (!item->isSeparator())
            item->setChecked(isChoiceChecked(contact.flags(), item->data().toInt()));
    }
    return menu;
}

// ---- texts and choices ----

QString VisibilityListsWindowController::getVisibilityStatusTitleForContact(const Zorq::AgentContact* contact)
{
    // The first bit found decides, in the order visible, invisible, ignored; with none of them the
    // default title is given.
    if (!contact)
        return {};
    const uint32_t flags = contact->flags();
    if (flags & Zorq::kContactFlagVisibleList)
        return loc("VisibilityTitleAlwaysVisible");
    if (flags & Zorq::kContactFlagInvisibleList)
        return loc("VisibilityTitleAlwaysInvisible");
    if (flags & Zorq::kContactFlagIgnored)
        return loc("VisibilityTitleIgnoring");
    return loc("VisibilityTitleDefault");
}

QString VisibilityListsWindowController::getVisibilityStatusDescriptionForContact(const Zorq::AgentContact* contact)
{
    if (!contact)
        return QString(QLatin1String(""));
    // Tests the bits in the same order as the title, so that the link and the grey line below it
    // describe the same state.
    const uint32_t flags = contact->flags();
    if (flags & Zorq::kContactFlagVisibleList)
        return loc("VisibilityDescriptionAwaysVisible");
    if (flags & Zorq::kContactFlagInvisibleList)
        return loc("VisibilityDescriptionAlwaysInvisible");
    if (flags & Zorq::kContactFlagIgnored)
        return loc("VisibilityDescriptionIgnoring");
    return loc("VisibilityDescriptionDefault");
}

// Ignoring takes precedence over the two lists: a contact with both the ignored and the visible
// bit gets its mark on ignoring alone. Other flags have no influence on the result.
bool VisibilityListsWindowController::isChoiceChecked(uint32_t flags, int choice)
{
    const bool ignored = flags & Zorq::kContactFlagIgnored;
    switch (choice) {
    case kUsual: return !(flags & kListBits);
    case kAlwaysVisible: return (flags & Zorq::kContactFlagVisibleList) && !ignored;
    case kAlwaysInvisible: return (flags & Zorq::kContactFlagInvisibleList) && !ignored;
    case kIgnoring: return ignored;
    default: return false;
    }
}

std::optional<uint32_t> VisibilityListsWindowController::flagsForChoice(uint32_t flags, int choice)
{
    // Starts from the flags with every visibility bit removed and all unrelated bits kept, so a
    // choice replaces the former one. For a contact with the visible bit and some other bit X,
    // always invisible gives X and the invisible bit. The ignored-only mark goes too, since the
    // cases below that keep the contact would make it outdated.
    const uint32_t cleared = flags & ~(kListBits | Zorq::kContactFlagIgnoredOnly);
    switch (choice) {
    case kUsual:
        // With no list bit set the contact already has the usual visibility, and the empty result
        // keeps changeSelected() from sending anything.
        if (!(flags & kListBits))
            return std::nullopt;
        // A stranger kept only to be ignored leaves the list.
        if ((flags & Zorq::kContactFlagIgnored) && (flags & Zorq::kContactFlagIgnoredOnly))
            return cleared | Zorq::kContactFlagRemoved;
        return cleared;
    case kAlwaysVisible:
        return flags & Zorq::kContactFlagVisibleList ? std::nullopt
                                                     : std::optional<uint32_t>(cleared | Zorq::kContactFlagVisibleList);
    case kAlwaysInvisible:
        return flags & Zorq::kContactFlagInvisibleList
                   ? std::nullopt
                   : std::optional<uint32_t>(cleared | Zorq::kContactFlagInvisibleList);
    case kIgnoring:
        return flags & Zorq::kContactFlagIgnored ? std::nullopt
                                                 : std::optional<uint32_t>(cleared | Zorq::kContactFlagIgnored);
    default:
        return std::nullopt;
    }
}

// A conference has no presence of the user's to show or hide: it is never listed.
bool VisibilityListsWindowController::belongsToFilter(const Zorq::AgentContact& contact, int filter)
{
    if (contact.isConference() || Zorq::IsSpecialGroupContact(contact))
        return false;
    // Mirrors, for one contact, what the list queries in updateDatasWithSourseIndex() select, so
    // that a single change can be handled without a reload. kAll falls to the default and accepts
    // each contact that passed the test above.
    switch (filter) {
    case kIgnored: return contact.flags() & Zorq::kContactFlagIgnored;
    case kVisible: return contact.flags() & Zorq::kContactFlagVisibleList;
    case kInvisible: return contact.flags() & Zorq::kContactFlagInvisibleList;
    default: return true;
    }
}

// ---- list ----

void VisibilityListsWindowController::setContacts(std::unique_ptr<Zorq::AgentContacts> contacts)
{
    // The former contacts are destroyed inside the reset, so pointers obtained from contactAt()
    // must not be used after this call.
    _model->begin();
    _contacts = std::move(contacts);
    _model->end();
}

// Reloads the rows for a filter and remembers it. Without an application or a composite list the
// result is null, which empties the table.
void VisibilityListsWindowController::updateDatasWithSourseIndex(int index)
{
    ApplicationManager* app = _services.application();
    const Zorq::CompositeContactList* list = app ? app->services().compositeContactList() : nullptr;
    const uint32_t order = uint32_t(contactsSortOrder());
    std::unique_ptr<Zorq::AgentContacts> contacts;
    switch (index) {
    case kAll: contacts = list ? list->createSortedContactsWithIgnored(order, false) : nullptr; break;
    case kIgnored: contacts = list ? list->createSortedIgnoredContacts(order) : nullptr; break;
    case kVisible: contacts = list ? list->createSortedVisibleListContacts(order, false) : nullptr; break;
    case kInvisible: contacts = list ? list->createSortedInvisibleListContacts(order, false) : nullptr; break;
    default:
        // An unknown index returns before anything is stored, so in a build without asserts the
        // old rows and the old filter stay.
        Q_ASSERT_X(false, "VisibilityListsWindowController", "not describe sourse index");
        return;
    }
    // Goes from the end so that taking a contact out does not shift those still to be checked:
    // with three contacts the indexes are 2, 1, 0. A null list starts at -1 and skips the loop.
    // takeAt() hands the contact over, hence the delete.
    for (qsizetype i = contacts ? contacts->count() - 1 : -1; i >= 0; --i) {
        if (contacts->at(i)->isConference())
            delete contacts->takeAt(i);
    }
    // Later reports use this value: a changed contact list is reloaded with it, and a changed
    // contact is tested against it.
    _sourceIndex = index;
    setContacts(std::move(contacts));
}

void VisibilityListsWindowController::radioButtonManager(RadioButtonManager*, QAbstractButton*, int index)
{
    // The open menu belongs to a row of the list about to be replaced.
    closeTrackingMenu();
    updateDatasWithSourseIndex(index);
}

// Gives -1 when there is no table or no selection, which contactAt() turns into a null contact.
int VisibilityListsWindowController::selectedRow() const
{
    if (!_tableView || !_tableView->selectionModel())
        return -1;
    const QModelIndexList rows = _tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void VisibilityListsWindowController::openMenuForRow(int row)
{
    const Zorq::AgentContact* contact = _model->contactAt(row);
    if (!contact || !_tableView)
        return;
    // The menu's actions carry no row; they change the selected one. The row must therefore be
    // selected before the menu opens.
    _tableView->selectRow(row);
    closeTrackingMenu();
    QMenu* menu = makeRowMenu(*contact);
    // A menu the user closes is deleted by Qt, as a new one is built for each opening with the
    // check marks of that moment.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    _currentTrackingMenu.reset(menu);
    const QModelIndex index = _model->index(row, kVisibilityColumn);
    // The rectangle is in viewport coordinates, the same as in eventFilter(), and has to be mapped
    // to the screen for the popup.
    const QRect button = VisibilityCell::popUpButtonFrameWithCellFrame(_tableView->visualRect(index),
                                                                        index.data().toString());
    // popup() returns at once; the choice arrives later through the action's triggered signal.
    menu->popup(_tableView->viewport()->mapToGlobal(button.bottomLeft()));
}

QMenu* VisibilityListsWindowController::currentTrackingMenu() const
{
    return _currentTrackingMenu.data();
}

void VisibilityListsWindowController::closeTrackingMenu()
{
    // The pointer is given up before close() runs, so a nested call finds no menu to close again.
    // Deletion is deferred because a contact report can lead here while the menu's own action is
    // still being handled.
    if (QMenu* menu = _currentTrackingMenu.release()) {
        menu->close();
        menu->deleteLater();
    }
}

bool VisibilityListsWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _tableViewport && event->type() == QEvent::MouseButtonPress) {
        // The position is relative to the viewport, as indexAt() and visualRect() expect.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = _tableView->indexAt(at);
        if (index.isValid() && index.column() == kVisibilityColumn &&
            VisibilityCell::popUpButtonFrameWithCellFrame(_tableView->visualRect(index), index.data().toString())
                .contains(at)) {
            openMenuForRow(index.row());
            // The press is consumed, so the table does not handle it as well; openMenuForRow() has
            // already selected the row. Presses outside the pull-down go on to the table.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- changes ----

void VisibilityListsWindowController::changeSelected(int choice)
{
    // Does nothing without a selected contact, when the choice is already in force, or when the
    // contact's account cannot be found.
    const int row = selectedRow();
    const Zorq::AgentContact* contact = _model->contactAt(row);
    if (!contact)
        return;
    const std::optional<uint32_t> flags = flagsForChoice(contact->flags(), choice);
    if (!flags)
        return;
    ApplicationManager* app = _services.application();
    AccountConnection* account = app ? app->findAccountConnectionById(contact->accountId()) : nullptr;
    if (!account)
        return;
    // Only the copy is changed. The row keeps its old flags until the account reports the contact.
    Zorq::AgentContact copy(*contact);
    copy.setFlags(*flags);
    // Listening starts before the change is sent, so that its answer cannot be missed.
    addCommunicationManager(account->communicationManager(), account->accountConnectionId());
    // The account applies a temporary contact's change itself: no answer comes for it.
    if (!account->contactList()->isTemporaryContactId(contact->getId())) {
        // Recorded before sending, because an answer with no entry here is ignored.
        _pendingContacts.append({contact->getId(), account->accountConnectionId()});
        showActivityView();
    }
    // Comes last: the account's report may replace or remove the row's contact, after which
    // `contact` must not be used.
    app->modifyContact(copy);
}

void VisibilityListsWindowController::addCommunicationManager(CommunicationManager* client,
                                                              const QString& accountConnectionId)
{
    // One registration per client is enough, however many changes go through it. It lasts until
    // the destructor.
    if (!client || _communicationManagers.contains(client))
        return;
    client->addDelegate(this);
    _communicationManagers.insert(client, accountConnectionId);
}

void VisibilityListsWindowController::removeCommunicationManagers()
{
    for (auto it = _communicationManagers.cbegin(); it != _communicationManagers.cend(); ++it) {
        // A client may be gone before this controller, so the stored pointer is used only if it is
        // still alive.
        if (IsLiveCommunicationManager(it.key()))
            it.key()->removeDelegate(this);
    }
    _communicationManagers.clear();
}

bool VisibilityListsWindowController::isActivityShown() const
{
    // Asks isHidden() and not isVisible(), which would also be false whenever the window itself is
    // not shown.
    return _activityView && !_activityView->isHidden();
}

void VisibilityListsWindowController::showActivityView()
{
    // Counts the waiting changes and shows the spinner for the first only. With two changes sent
    // the count goes 1, 2, and the answers bring it to 1, then 0, where hideActivityView() hides
    // it.
    if (++_countActivity == 1 && _activityView)
        _activityView->show();
}

void VisibilityListsWindowController::hideActivityView()
{
    if (_countActivity <= 0)
        return;
    if (--_countActivity == 0 && _activityView)
        _activityView->hide();
}

void VisibilityListsWindowController::onContactOperationResult(CommunicationManager* client, const QString& contactId,
                                                               bool succeeded, const QString& errorMessage)
{
    const auto known = _communicationManagers.constFind(client);
    if (known == _communicationManagers.cend())
        return;
    // Matched by contact and account together, because the same contact id may occur in more than
    // one account. Answers to operations not sent from this window find no entry and are passed
    // over.
    const qsizetype at = _pendingContacts.indexOf(QPair<QString, QString>(contactId, known.value()));
    if (at < 0)
        return;
    // Two waiting changes of the same contact are two equal entries, so each answer removes just
    // one and lowers the count by one.
    _pendingContacts.removeAt(at);
    if (!succeeded)
        _services.showErrorSheetForWindow(_window, loc("DesktopNtfName_Error"),
                                                                          errorMessage, false);
    hideActivityView();
}

void VisibilityListsWindowController::onConnectionError(CommunicationManager* client, const QString& message, bool&)
{
    const auto known = _communicationManagers.constFind(client);
    if (known == _communicationManagers.cend())
        return;
    // Only this account's waiting changes are lost; their late answers no longer count.
    const QString accountConnectionId = known.value();
    // removeIf() returns how many entries went, which is the number of times the activity count
    // must drop. If three changes wait and two are this account's, one remains and the spinner
    // keeps running.
    const qsizetype dropped = _pendingContacts.removeIf(
        [&](const QPair<QString, QString>& pending) { return pending.second == accountConnectionId; });
    // An error while nothing of this account is waiting shows no message here.
    if (dropped == 0)
        return;
    _services.showErrorSheetForWindow(_window, loc("SvrErrorContactOperation"), message,
                                                                      false);
    for (qsizetype i = 0; i < dropped; ++i)
        hideActivityView();
}

// ---- keeping current ----

void VisibilityListsWindowController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                          PreferenceValue)
{
    if (property != AgentDataHolder::kPropShowAvatars)
        return;
    // The repaint below calls contactCellWillDisplay() for the visible rows, and that starts the
    // timer again only if photos are now to be shown.
    if (_avatarsTimer)
        _avatarsTimer->stop();
    if (_tableView)
        _tableView->viewport()->update();
}

void VisibilityListsWindowController::onContactListChanged(AccountConnection&, const Zorq::AgentContactList&)
{
    // The reload replaces every contact, including the one the open menu was built for.
    closeTrackingMenu();
    updateDatasWithSourseIndex(_sourceIndex);
}

void VisibilityListsWindowController::onContactChanged(AccountConnection&, const Zorq::AgentContact& contact,
                                                       AccountProperty property)
{
    if (IsContactChange(property))
        contactChanged(contact);
}

// Applies one contact's report without a reload: the contact is added, updated, moved or taken
// out, depending on whether it is listed and whether it now fits the filter.
void VisibilityListsWindowController::contactChanged(const Zorq::AgentContact& value)
{
    if (!_contacts)
        return;
    const qsizetype at = _contacts->indexOfId(value.getId(), value.accountId());
    const bool belongs = belongsToFilter(value, _sourceIndex);
    // Neither listed nor wanted: returning here spares the table a reset, which would clear the
    // selection.
    if (!belongs && at < 0)
        return;
    closeTrackingMenu();
    _model->begin();
    // Taken out even if it stays, since its place in the order may have changed. If it no longer
    // fits, for example made always visible while the invisible list is shown, it is destroyed
    // when `taken` goes out of scope.
    std::unique_ptr<Zorq::AgentContact> taken(at >= 0 ? _contacts->takeAt(at) : nullptr);
    if (belongs) {
        if (taken)
            *taken = value;
        else
            taken = std::make_unique<Zorq::AgentContact>(value);
        // Searched while the contact is out of the list, so it is not compared with its own old
        // entry.
        const qsizetype place =
            Zorq::CompositeContactList::sortedInsertIndex(*_contacts, *taken, uint32_t(contactsSortOrder()));
        _contacts->insertAt(taken.release(), place);
    }
    _model->end();
}

// ---- photos ----

void VisibilityListsWindowController::contactCellWillDisplay(const Zorq::AgentContact& contact, bool needsPhoto)
{
    // Runs at each paint of a contact cell. An existing entry has only its need for a photo
    // updated; the mark that it was already asked for is kept, so repaints do not cause repeated
    // requests.
    auto entry = _contactAvatarsRequestInfo.find(contact.getId());
    if (entry == _contactAvatarsRequestInfo.end())
        entry = _contactAvatarsRequestInfo.insert(contact.getId(), {needsPhoto, false});
    else
        entry->first = needsPhoto;
    // Each painted cell starts the wait anew, so requests go out only once painting has paused,
    // for instance after scrolling. With photos turned off the timer just stays stopped.
    if (_avatarsTimer)
        _avatarsTimer->stop();
    ApplicationManager* app = _services.application();
    if (!app || !app->dataHolder().showAvatars())
        return;
    if (!_avatarsTimer) {
        _avatarsTimer = new QTimer(this);
        _avatarsTimer->setSingleShot(true);
        // The delay is in seconds and the timer wants milliseconds: 0.5 becomes 500.
        _avatarsTimer->setInterval(int(kAvatarsDelay * 1000));
        connect(_avatarsTimer, &QTimer::timeout, this, &VisibilityListsWindowController::requestAvatars);
    }
    _avatarsTimer->start();
}

bool VisibilityListsWindowController::isAvatarsTimerActive() const
{
    return _avatarsTimer && _avatarsTimer->isActive();
}

void VisibilityListsWindowController::requestAvatars()
{
    ApplicationManager* app = _services.application();
    if (!_contacts || !_tableView || !app || !app->avatarManager())
        return;
    // rowAt() gives -1 when there is no row at that height; an empty table therefore starts at 0.
    const int first = std::max(0, _tableView->rowAt(0));
    int last = _tableView->rowAt(_tableView->viewport()->height() - 1);
    // The rows end above the viewport's bottom. Three rows of 55 fill 165 pixels, so in a viewport
    // 300 high rowAt(299) is -1 and the last row becomes 2. An empty table gives -1, and the loop
    // does not run.
    if (last < 0)
        last = _model->rowCount() - 1;
    for (int row = first; row <= last; ++row) {
        const Zorq::AgentContact* contact = _model->contactAt(row);
        if (!contact)
            continue;
        auto entry = _contactAvatarsRequestInfo.find(contact->getId());
        // Skips contacts that were never painted, need no photo or were already asked for.
        if (entry == _contactAvatarsRequestInfo.end() || !entry->first || entry->second)
            continue;
        entry->second = true;
        app->avatarManager()->retrieveAvatarById(contact->getId(), kPhotoAvatarType);
    }
}

void VisibilityListsWindowController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    ApplicationManager* app = _services.application();
    // The result's success flag is not looked at: a repaint is harmless either way, and the cell
    // then reports afresh whether it needs a photo.
    if (avatarType != kPhotoAvatarType || !_contacts || !_tableView || !app || !app->dataHolder().showAvatars())
        return;
    for (int row = 0; row < _model->rowCount(); ++row) {
        const Zorq::AgentContact* contact = _model->contactAt(row);
        // Goes through all rows without stopping at the first match, since the same id can be
        // listed for several accounts. Letter case is ignored in the comparison.
        if (contact && contact->getId().compare(email, Qt::CaseInsensitive) == 0)
            _tableView->update(_model->index(row, kContactColumn));
    }
}

#include "VisibilityListsWindowController.moc"
