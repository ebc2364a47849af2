/*
 * Shows found profiles in a table window, from which a person can be added, a profile opened or
 * the search taken up again. setContactInfos copies the profiles and makes one row item per copy;
 * the Model reads them back through objectValue and stores nothing itself. Drawing a photo cell
 * that still needs its picture starts a timer, whose timeout requests photos for the rows then in
 * view, and amDidFinishRequest repaints the row an answer belongs to. windowDidLoad writes the
 * title and the count once, so the account and the profiles must be set before the window loads.
 */
#include "ContactsSearchResultsWindowController.h"

#include "ContactWindowsServices.h"
#include "ManagerOfAdditionTheContact.h"
#include "SearchContactParamsWindowController.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/Rows/ProfileRows.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/TableCells.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Platform::loc;

// Goes out with each photo request and is compared with the type in each answer, so answers about
// other types are dropped.
constexpr int kAvatarType = 1;
constexpr int kAvatarPassDelayMs = 500;
// Between a name and the next column.
constexpr int kNameColumnGap = 8;

}  // namespace

// A thin adapter over the controller's _contacts. Since it has no rows of its own, the controller
// must change _contacts inside reset(), or attached views would keep indexes to rows that are
// gone.
class ContactsSearchResultsWindowController::Model final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit Model(ContactsSearchResultsWindowController& owner) : QAbstractTableModel(&owner), _owner(owner) {}

    int rowCount(const QModelIndex& parent) const override
    {
        // The table is flat: a valid parent would mean children of a cell, and there are none.
        return parent.isValid() ? 0 : int(_owner._contacts.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Turns away invalid indexes, indexes with a parent and rows past the end, so row and
        // column are in range below.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        // The sex column answers with its image alone. Falling through would hand the same image
        // out as display text.
        if (index.column() == kSex)
            return role == Qt::DecorationRole ? _owner.objectValue(kSex, index.row()) : QVariant();
        // The button columns give their icon here; their captions come from objectValue below,
        // under the display role.
        if (role == Qt::DecorationRole && (index.column() == kAction || index.column() == kForm))
            return Zorq::ImageNamed(index.column() == kAction ? QStringLiteral("ContactAddMac.png")
                                                              : QStringLiteral("ContactInfoMac.png"));
        // The e-mail text doubles as the tooltip, so it can be read whole when the column is too
        // narrow for it.
        if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && index.column() == kEmail))
            return _owner.objectValue(index.column(), index.row());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The profile title heads the profile buttons; the add buttons say what they do.
        static const char* const kTitles[kColumnCount] = {"PortraitCaption", "NameSurnameCaption", "EmailPexaCaption",
                                                          "SexSCaption",     "AgeSCaption",        nullptr,
                                                          "InfoCaption"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
            return {};
        // The add column has a null title, which must not reach loc; it gets an empty heading
        // instead.
        return kTitles[section] ? loc(kTitles[section]) : QString();
    }
    // Runs the change between the two reset signals, so that views forget their old indexes and
    // then read the rows anew.
    void reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

private:
    ContactsSearchResultsWindowController& _owner;
};

ContactsSearchResultsWindowController::ContactsSearchResultsWindowController(Desktop::ContactWindowsServices& services,
                                                                             QObject* parent)
    : QObject(parent), _services(services), _model(new Model(*this)), _avatarTimer(new QTimer(this))
{
    _avatarTimer->setSingleShot(true);
    _avatarTimer->setInterval(kAvatarPassDelayMs);
    connect(_avatarTimer, &QTimer::timeout, this, &ContactsSearchResultsWindowController::requestAvatars);
}

// Cuts off, one after the other, everything that could still call into this object: the timer, the
// avatar manager, the addition flow and the table.
ContactsSearchResultsWindowController::~ContactsSearchResultsWindowController()
{
    _avatarTimer->stop();
    // Only requestAvatars registers this object, so without a finished pass there is nothing to
    // take back.
    if (_avatarListening) {
        if (ApplicationManager* app = _services.application(); app && app->avatarManager())
            app->avatarManager()->removeEventDelegate(this);
    }
    // Goes before the window, which is the parent of the alerts it shows.
    _additionContactManager.reset();
    // The model is a QObject child and lives until the base class is destroyed, after _contacts
    // has gone. The table is therefore parted from it first.
    if (_tableView)
        _tableView->setModel(nullptr);
    deleteWindow();
}

QAbstractItemModel* ContactsSearchResultsWindowController::model() const
{
    return _model;
}

// ---- the list ----

void ContactsSearchResultsWindowController::setContactInfos(const Zorq::AgentContactInfos* infos)
{
    // A waiting pass was meant for the old rows. The new ones start the timer again when they are
    // drawn.
    _avatarTimer->stop();
    _model->reset([&] {
        // The items hold bare pointers into _contactInfos, so they go before that list is emptied.
        _contacts.clear();
        if (_contactInfos)
            _contactInfos->clear();
        else
            _contactInfos = std::make_unique<Zorq::AgentContactInfos>();
        // A null list is allowed and leaves the table empty, since infos is tested before its
        // count is read.
        for (qsizetype i = 0; infos && i < infos->count(); ++i)
            _contactInfos->append(new Zorq::AgentContactInfo(*infos->at(i)));
        // The items are made only after all copies are in the list, and start out with their photo
        // still to be asked for.
        for (qsizetype i = 0; i < _contactInfos->count(); ++i)
            _contacts.emplace_back(_contactInfos->at(i));
    });
    if (_tableView && !_contacts.empty())
        _tableView->scrollToTop();
    fitNameColumn();
}

void ContactsSearchResultsWindowController::setConnection(AccountConnection* account)
{
    // Null clears the id, after which adding and opening a profile do nothing.
    _connectionId = account ? account->accountConnectionId() : QString();
}

AccountConnection* ContactsSearchResultsWindowController::connection() const
{
    ApplicationManager* app = _services.application();
    // Looked up again on each call, so the result should not be kept. Callers must be ready for
    // null.
    return app && !_connectionId.isEmpty() ? app->findAccountConnectionById(_connectionId) : nullptr;
}

void ContactsSearchResultsWindowController::setParentWindowController(SearchContactParamsWindowController* parent)
{
    _parentWindowController = parent;
}

SearchContactParamsWindowController* ContactsSearchResultsWindowController::parentWindowController() const
{
    return _parentWindowController;
}

const Zorq::AgentContactInfo* ContactsSearchResultsWindowController::getContactWithIndex(int row) const
{
    // The range is tested before the cast to size_t, which would turn -1 into a huge index. With 3
    // rows, 0 to 2 give a profile, while -1 and 3 give null.
    return row >= 0 && row < int(_contacts.size()) ? _contacts[size_t(row)].contact() : nullptr;
}

QImage ContactsSearchResultsWindowController::imageWithSex(int sex)
{
    if (sex == 1)
        return Zorq::ImageNamed(QStringLiteral("SexMailMac.png"));
    if (sex == 2)
        return Zorq::ImageNamed(QStringLiteral("SexFemaleMac.png"));
    // Values other than 1 and 2 have no picture and give a null image.
    return {};
}

QVariant ContactsSearchResultsWindowController::objectValue(int column, int row) const
{
    const Zorq::AgentContactInfo* contact = getContactWithIndex(row);
    // A row outside the list gives an empty string, not an invalid QVariant.
    if (!contact)
        return QString();
    switch (column) {
    case kPhoto:
        // The value here is the contact's id, not a picture; the photo itself is drawn by the
        // AvatarCell set up in windowDidLoad.
        return contact->getId();
    case kName:
        return ProfileRows::searchResult(*contact).name;
    case kEmail:
        return ProfileRows::searchResult(*contact).id;
    case kSex:
        return imageWithSex(contact->sex());
    case kAge:
        return ProfileRows::searchResult(*contact).age;
    case kAction:
        return loc("AddCaption");
    case kForm:
        return loc("InfoCaption");
    default:
        return QString();
    }
}

QString ContactsSearchResultsWindowController::accountName() const
{
    AccountConnection* account = connection();
    const Zorq::AgentContact* self = account ? account->selfContact() : nullptr;
    // Without an account, or without its own contact, the name is empty and the window title is
    // formatted with that.
    return self ? self->nickname() : QString();
}

// ---- the window ----


void ContactsSearchResultsWindowController::showWindow()
{
    QWidget* w = window();
    _services.showAndActivateWindow(w, true);
    // The service may do nothing, as its base class does, so a window still hidden is shown
    // directly.
    if (!w->isVisible())
        w->show();
}

void ContactsSearchResultsWindowController::windowDidLoad()
{
    setWindow(new QWidget(nullptr, Qt::Window));
    _window->setObjectName(QStringLiteral("ContactsSearchResultsWindowController"));
    ControlUtils::closeOnEscape(_window);
    _services.prepareWindowBackground(_window);
    auto* layout = new QVBoxLayout(_window.data());

    _countContactsInfoLabel = new QLabel(_window);
    _countContactsInfoLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(_countContactsInfoLabel);

    _tableView = new QTableView(_window);
    _tableView->setObjectName(QStringLiteral("searchResultsTable"));
    _tableView->setModel(_model);
    _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tableView->setShowGrid(false);
    _tableView->setWordWrap(false);
    _tableView->verticalHeader()->hide();
    _tableView->verticalHeader()->setDefaultSectionSize(44);
    _tableView->verticalHeader()->setMinimumSectionSize(0);
    // Asks for the selection at drawing time and by row, so the cells of one row are highlighted
    // together.
    const auto selected = [this](const QModelIndex& index) {
        return _tableView && _tableView->selectionModel() && _tableView->selectionModel()->isRowSelected(index.row());
    };
    auto* photo = new AvatarCell(_tableView);
    // Drawing a photo cell is also how missing photos are noticed; willDisplayPhoto starts the
    // wait for a pass.
    photo->setWillDisplayCell([this](SelectableCell& cell, const QModelIndex& index) { willDisplayPhoto(cell, index); });
    auto* name = new ContactInfoStatusCell(_tableView);
    // The name cell is handed the whole profile just before it draws, because the model's string
    // holds no more than the name.
    name->setWillDisplayCell([this, selected](SelectableCell& cell, const QModelIndex& index) {
        static_cast<ContactInfoStatusCell&>(cell).setContactInfo(getContactWithIndex(index.row()));
        cell.setIsSelected(selected(index));
    });
    const auto markSelection = [selected](SelectableCell& cell, const QModelIndex& index) {
        cell.setIsSelected(selected(index));
    };
    // The order must follow the Column enum, since cells[column] becomes the delegate of that
    // column.
    SelectableCell* cells[kColumnCount] = {photo,
                                           name,
                                           new TextFieldVerticalAlignmentCell(_tableView),
                                           new BackgroundedImageCell(_tableView),
                                           new TextFieldVerticalAlignmentCell(_tableView),
                                           new BackgroundedButtonCell(_tableView),
                                           new BackgroundedButtonCell(_tableView)};
    for (int column = 0; column < kColumnCount; ++column) {
        // Columns 0 and 1 have callbacks of their own above, which also mark the selection.
        // Columns 2 to 6 share this one.
        if (column > kName)
            cells[column]->setWillDisplayCell(markSelection);
        _tableView->setItemDelegateForColumn(column, cells[column]);
    }
    QHeaderView* header = _tableView->horizontalHeader();
    // The names are as wide as the widest (fitNameColumn), the e-mail column
    // takes the room left, the others are as wide as their widest text, title included.
    header->setSectionResizeMode(kName, QHeaderView::Interactive);
    header->setSectionResizeMode(kEmail, QHeaderView::Stretch);
    for (int column : {int(kSex), int(kAge), int(kAction), int(kForm)})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The same 44 pixels as the row height, which makes the photo cell square.
    _tableView->setColumnWidth(kPhoto, 44);
    layout->addWidget(_tableView, 1);
    connect(_tableView, &QTableView::clicked, this, &ContactsSearchResultsWindowController::clicked);
    // Works from every column, while a single click acts in the two button columns only.
    connect(_tableView, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { openFormAction(index.row()); });

    auto* buttons = new QHBoxLayout;
    _newSearchButton = new QPushButton(loc("NewSearchButtonCaption"), _window);
    _newSearchButton->setIcon(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("FindButtonIconMac.png"))));
    _cancelButton = new QPushButton(loc("CancelButtonCaption"), _window);
    buttons->addWidget(_newSearchButton);
    buttons->addStretch();
    buttons->addWidget(_cancelButton);
    layout->addLayout(buttons);
    connect(_newSearchButton, &QPushButton::clicked, this, &ContactsSearchResultsWindowController::newSearchAction);
    connect(_cancelButton, &QPushButton::clicked, this, &ContactsSearchResultsWindowController::closeAction);

    _window->setWindowTitle(Platform::StringWithFormat(loc("SearchResultCaption"), accountName()));
    _countContactsInfoLabel->setText(
        Platform::StringWithFormat(loc("CountContactsInfoLabelCaption"), qint64(_contacts.size())));
    _window->resize(640, 420);
    // Comes last because it measures the finished columns and the layout margins, and may widen
    // the 640 pixels set just above.
    fitNameColumn();
}

// The names show whole in either language: however wide the other columns'
// titles, the window widens for them as far as its screen lets it, and a
// narrower window scrolls rather than cutting them.
void ContactsSearchResultsWindowController::fitNameColumn()
{
    // setContactInfos may be called before the window is loaded; windowDidLoad then does the
    // fitting.
    if (!_tableView)
        return;
    QHeaderView* header = _tableView->horizontalHeader();
    // Starts from the title, so an empty list still shows it whole. If the title needs 60 pixels
    // and the widest name 150, the column gets 150 + 8 = 158.
    int name = header->sectionSizeHint(kName);
    for (const SearchResultsListDataItem& row : _contacts)
        name = std::max(name, ContactInfoStatusCell::contentWidth(*row.contact()) + kNameColumnGap);
    header->resizeSection(kName, name);
    // sizeHintForColumn is public in QAbstractItemView but protected in QTableView, hence the base
    // class pointer.
    const QAbstractItemView* view = _tableView;
    // Room for the vertical scroll bar is counted whether or not one is showing, so its appearance
    // does not squeeze the columns.
    int wanted = 2 * _tableView->frameWidth() +
                 _tableView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _tableView);
    for (int column = 0; column < kColumnCount; ++column) {
        // The photo and name columns have set widths, which are taken as they are. The others are
        // counted by need, the larger of title and contents: the stretched e-mail column's present
        // width tells only what room was left for it.
        if (column == kName || column == kPhoto)
            wanted += header->sectionSize(column);
        else
            wanted += std::max(header->sectionSizeHint(column), view->sizeHintForColumn(column));
    }
    const QMargins margins = _window->layout()->contentsMargins();
    wanted += margins.left() + margins.right();
    const QScreen* screen = _window->screen();
    // Without a screen there is no upper limit. On a screen 800 pixels wide, a window of 640 grows
    // to 700 if 700 is wanted, to 800 if 900 is wanted, and stays as it is if 600 is wanted.
    const int most = screen ? screen->availableGeometry().width() : wanted;
    if (_window->width() < wanted)
        _window->resize(std::min(wanted, most), _window->height());
}

void ContactsSearchResultsWindowController::clicked(const QModelIndex& index)
{
    // Clicks in the other columns do no more than the table's own selecting.
    if (index.column() == kAction)
        addContactAction(index.row());
    else if (index.column() == kForm)
        openFormAction(index.row());
}

// ---- photos ----

void ContactsSearchResultsWindowController::willDisplayPhoto(SelectableCell& cell, const QModelIndex& index)
{
    const int row = index.row();
    if (row < 0 || row >= int(_contacts.size()))
        return;
    auto& avatar = static_cast<AvatarCell&>(cell);
    // One cell object draws all rows, so the id must be set before needsAvatarPhoto is asked;
    // otherwise the answer would concern the row drawn before.
    avatar.setContactId(_contacts[size_t(row)].contact()->getId());
    SearchResultsListDataItem& item = _contacts[size_t(row)];
    if (avatar.needsAvatarPhoto()) {
        // Each drawn row restarts the wait: a burst of rows makes one pass.
        if (item.isNeedRequestAvatar())
            _avatarTimer->start();
    } else {
        // No photo is needed, so later passes skip this row.
        item.setIsNeedRequestAvatar(false);
    }
    avatar.setIsSelected(_tableView && _tableView->selectionModel() && _tableView->selectionModel()->isRowSelected(row));
}

bool ContactsSearchResultsWindowController::isAvatarPassPending() const
{
    return _avatarTimer->isActive();
}

std::pair<int, int> ContactsSearchResultsWindowController::visibleRows() const
{
    // The range includes both ends, so {0, -1} stands for no rows: the callers' loops then run
    // zero times.
    if (!_tableView || !_tableView->isVisible() || _contacts.empty())
        return {0, -1};
    const int top = _tableView->rowAt(0);
    if (top < 0)
        return {0, -1};
    int bottom = _tableView->rowAt(_tableView->viewport()->height() - 1);
    // rowAt gives -1 below the last row. Five rows of 44 pixels fill 220, so in a viewport 400
    // high pixel 399 hits nothing and bottom becomes 4.
    if (bottom < 0)
        bottom = int(_contacts.size()) - 1;
    return {top, bottom};
}

void ContactsSearchResultsWindowController::requestAvatars()
{
    ApplicationManager* app = _services.application();
    AvatarManager* avatars = app ? app->avatarManager() : nullptr;
    if (avatars) {
        // Removed before being added, so that repeated passes do not pile up entries for this
        // object.
        avatars->removeEventDelegate(this);
        avatars->addEventDelegate(this);
        _avatarListening = true;
    }
    // The rows are those in view now, not when the timer started. Rows scrolled past meanwhile
    // keep their flag and are asked for once they are drawn again.
    const auto [top, bottom] = visibleRows();
    for (int row = top; row <= bottom; ++row) {
        SearchResultsListDataItem& item = _contacts[size_t(row)];
        if (!item.isNeedRequestAvatar())
            continue;
        // Cleared before the request goes out, so a repaint during the wait does not ask twice.
        // The flag comes back only with the new items setContactInfos makes.
        item.setIsNeedRequestAvatar(false);
        const QString id = item.contact()->getId();
        // A requester that was set takes the avatar manager's place.
        if (_avatarRequester)
            _avatarRequester(id, kAvatarType);
        else if (avatars)
            avatars->retrieveAvatarById(id, kAvatarType);
    }
}

int ContactsSearchResultsWindowController::visibleRowWithEmail(const QString& email) const
{
    // Rows out of view are not searched, as they fetch their photo state when they are next drawn.
    // If two visible rows share an e-mail, the upper one is found.
    const auto [top, bottom] = visibleRows();
    for (int row = top; row <= bottom; ++row) {
        if (_contacts[size_t(row)].contact()->email() == email)
            return row;
    }
    return -1;
}

// Requests go out by id but answers name an e-mail, so the row is found by that. The success flag
// is not used: the row is repainted either way, and the cell is then asked again whether it needs
// a photo.
void ContactsSearchResultsWindowController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    if (avatarType != kAvatarType)
        return;
    const int row = visibleRowWithEmail(email);
    // A row of 0 or more also means that the table exists, because visibleRows gives no rows
    // without one.
    if (row >= 0)
        _tableView->update(_model->index(row, kPhoto));
}

// ---- actions ----

void ContactsSearchResultsWindowController::addContactAction(int row)
{
    const Zorq::AgentContactInfo* contact = getContactWithIndex(row);
    AccountConnection* account = connection();
    if (!contact || !account)
        return;
    // One manager serves the whole window. It is made at the first add; later adds only swap in
    // the account and the profile.
    if (!_additionContactManager) {
        _additionContactManager = std::make_unique<ManagerOfAdditionTheContact>(_services, account, *contact, window());
    } else {
        _additionContactManager->setAccountConnection(account);
        _additionContactManager->setContactInfo(*contact);
    }
    _additionContactManager->tryAddContact();
}

void ContactsSearchResultsWindowController::openFormAction(int row)
{
    const Zorq::AgentContactInfo* contact = getContactWithIndex(row);
    AccountConnection* account = connection();
    if (!contact || !account)
        return;
    // The profile says whom to show, so the contact argument is left empty.
    _services.openContactInfoWindow(account, contact, Zorq::AgentContact());
}

void ContactsSearchResultsWindowController::newSearchAction()
{
    if (_window)
        _window->close();
    // The pointer is weak and turns null when the search window's controller is destroyed; then
    // only this window closes.
    if (_parentWindowController)
        _parentWindowController->showAgainAfterResults();
}

void ContactsSearchResultsWindowController::closeAction()
{
    if (_window)
        _window->close();
    // Passes the closing on to the search window's controller, where newSearchAction brings that
    // window back.
    if (_parentWindowController)
        _parentWindowController->closeAction();
}

#include "ContactsSearchResultsWindowController.moc"
