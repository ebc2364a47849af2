/*
 * Shows a private list of contact copies in a one-column table and follows contact notices,
 * preferences and avatars. The model stores no rows: it reads the list on demand, so a change to
 * the list is followed by reloadData. Painting drives the avatar requests: the delegate reports a
 * painted row, a timer gathers such reports, and requestAvatars asks for the photos still needed
 * by rows in view. An avatar notice then repaints the rows with that id. awakeFromNib subscribes
 * to the notices and the destructor ends what it began.
 */
#include "ConferenceContactsListTableViewController.h"

#include "Classes/Desktop/Views/ContactListCell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/CompositeContactList.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int kSmallAvatar = 1;

}  // namespace

// One column; a row's value is its contact's id.
class ConferenceContactsListTableViewController::Model final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit Model(ConferenceContactsListTableViewController& owner) : _owner(owner) {}
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent is a cell, and the cells of a flat table have no children.
        return parent.isValid() || !_owner._contacts ? 0 : int(_owner._contacts->count());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The id is the model's whole answer; what the user sees is painted by the delegate from
        // the contact itself.
        const Zorq::AgentContact* contact = contactAt(index.row());
        return contact && role == Qt::DisplayRole ? QVariant(contact->getId()) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    const Zorq::AgentContact* contactAt(int row) const
    {
        return _owner._contacts ? _owner._contacts->at(row) : nullptr;
    }
    // Runs after the list has changed. The reset makes the table read the row count again and
    // drops its selection, so callers avoid it when nothing changed.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    ConferenceContactsListTableViewController& _owner;
};

// Paints a row through the contact cell.
class ConferenceContactsListTableViewController::Delegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    Delegate(ConferenceContactsListTableViewController& owner, QObject* parent)
        : QStyledItemDelegate(parent), _owner(owner)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Zorq::AgentContact* contact = _owner._model->contactAt(index.row());
        if (!contact)
            return;
        // Looked up by id at each paint, so the delegate keeps no account pointer that could
        // outlive the account.
        AccountConnection* account = _owner._app.findAccountConnectionById(contact->accountId());
        _cell.setDisplayConf(ContactListCell::kDisplayContactList);
        _cell.setContact(contact, account);
        _cell.setIsSelected(option.state & QStyle::State_Selected);
        _cell.drawWithFrame(*painter, option.rect, {});
        // Asked while the shared cell still holds this row's contact; the next row overwrites it.
        _owner.rowPainted(*contact, _cell.needsAvatarPhoto());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), kRowHeight};
    }

private:
    ConferenceContactsListTableViewController& _owner;
    // One cell serves all rows. It is mutable because paint is const yet fills the cell anew for
    // each row.
    mutable ContactListCell _cell;
};

ConferenceContactsListTableViewController::ConferenceContactsListTableViewController(ApplicationManager& app,
                                                                                     QObject* parent)
    : QObject(parent), _app(app)
{
    _view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(_view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _tableView = new QTableView(_view.get());
    _tableView->horizontalHeader()->hide();
    _tableView->horizontalHeader()->setStretchLastSection(true);
    _tableView->verticalHeader()->hide();
    _tableView->setShowGrid(false);
    _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(_tableView);
    _model = new Model(*this);
    // A view does not take ownership of its model, so the controller becomes the parent and
    // deletes it.
    _model->setParent(this);
    _tableView->setModel(_model);
    _tableView->setItemDelegate(new Delegate(*this, _tableView));
    connect(_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // update() only queues the repaint; the selector runs at once, within the same notice.
        _tableView->viewport()->update();
        if (_selectionTarget && _selectionSelector)
            _selectionSelector();
    });
}

ConferenceContactsListTableViewController::~ConferenceContactsListTableViewController()
{
    // The timer's callback uses this object, so it is dropped before anything else is taken apart.
    _avatarTimer.reset();
    if (_awake) {
        _app.dataHolder().removeDelegate(this);
        if (AvatarManager* avatars = _app.avatarManager())
            avatars->removeEventDelegate(this);
    }
    // Members are destroyed in reverse order, so the contacts go while the table still stands.
    // Without its model the table can no longer ask for rows of a list that is gone.
    _tableView->setModel(nullptr);
}

void ConferenceContactsListTableViewController::awakeFromNib()
{
    // A second call would subscribe this object twice, while the destructor unsubscribes it once.
    if (_awake)
        return;
    _awake = true;
    _tableView->verticalHeader()->setDefaultSectionSize(kRowHeight);
    _app.dataHolder().addDelegate(this);
    if (AvatarManager* avatars = _app.avatarManager())
        avatars->addEventDelegate(this);
}

QWidget* ConferenceContactsListTableViewController::view() const
{
    return _view.get();
}

qsizetype ConferenceContactsListTableViewController::countContacts() const
{
    return _contacts ? _contacts->count() : 0;
}

void ConferenceContactsListTableViewController::setSelectionDidChangeTarget(QObject* target,
                                                                            std::function<void()> selector)
{
    _selectionTarget = target;
    _selectionSelector = std::move(selector);
}

void ConferenceContactsListTableViewController::setAvatarRequester(std::function<void(const QString&, int)> requester)
{
    _avatarRequester = std::move(requester);
}

void ConferenceContactsListTableViewController::reloadData()
{
    _model->reset();
}

void ConferenceContactsListTableViewController::setContacts(const Zorq::AgentContacts* contacts)
{
    // Null leaves no list at all, an empty argument leaves a list without rows; countContacts
    // gives 0 for both. Unlike addContacts, this copies conferences and repeated contacts as they
    // come.
    if (!contacts) {
        _contacts.reset();
    } else {
        _contacts = std::make_unique<Zorq::AgentContacts>();
        for (const Zorq::AgentContact* contact : *contacts)
            _contacts->add(new Zorq::AgentContact(*contact));
    }
    reloadData();
}

void ConferenceContactsListTableViewController::addContact(const Zorq::AgentContact& contact)
{
    Zorq::AgentContacts one(false);
    // The list carries the caller's own object, not a copy. addContacts reads it through const and
    // copies what it keeps, so the cast leads to no change of the contact.
    one.add(const_cast<Zorq::AgentContact*>(&contact));
    addContacts(one);
}

void ConferenceContactsListTableViewController::addContacts(const Zorq::AgentContacts& contacts)
{
    if (!_contacts)
        _contacts = std::make_unique<Zorq::AgentContacts>();
    for (const Zorq::AgentContact* contact : contacts) {
        // Id and account together make the key, checked against the list as it grows. Given "a" on
        // account 1 twice and "a" on account 2, the second is skipped and two rows are added.
        if (contact->isConference() || _contacts->indexOfId(contact->getId(), contact->accountId()) >= 0)
            continue;
        _contacts->add(new Zorq::AgentContact(*contact));
    }
    reloadData();
}

// Needs a list: removeContacts checks for null before calling. The search repeats because
// setContacts can bring in duplicates: with rows a, b, a, two passes delete both a's, the third
// search comes back negative and b stays. takeAt hands the contact over, hence the delete.
bool ConferenceContactsListTableViewController::removeMatching(const Zorq::AgentContact& contact)
{
    bool removed = false;
    for (qsizetype i = _contacts->indexOfId(contact.getId(), contact.accountId()); i >= 0;
         i = _contacts->indexOfId(contact.getId(), contact.accountId())) {
        delete _contacts->takeAt(i);
        removed = true;
    }
    return removed;
}

void ConferenceContactsListTableViewController::removeContact(const Zorq::AgentContact& contact)
{
    Zorq::AgentContacts one(false);
    one.add(const_cast<Zorq::AgentContact*>(&contact));
    removeContacts(one);
}

void ConferenceContactsListTableViewController::removeContacts(const Zorq::AgentContacts& contacts)
{
    if (!_contacts)
        return;
    bool removed = false;
    // The call stands left of the || so that it runs for each contact; the other way round, the
    // first hit would short-circuit the remaining removals.
    for (const Zorq::AgentContact* contact : contacts)
        removed = removeMatching(*contact) || removed;
    // Nothing matched, so the table is not reset and the user's selection survives.
    if (!removed)
        return;
    reloadData();
    _tableView->clearSelection();
}

std::unique_ptr<Zorq::AgentContacts> ConferenceContactsListTableViewController::selectedContacts() const
{
    auto out = std::make_unique<Zorq::AgentContacts>();
    QModelIndexList rows = _tableView->selectionModel()->selectedRows();
    // Qt does not promise row order for selected rows: rows 4, 1 and 2 are returned as 1, 2 and 4.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        if (const Zorq::AgentContact* contact = _model->contactAt(row.row()))
            out->add(new Zorq::AgentContact(*contact));
    }
    return out;
}

// ---- avatars ----

void ConferenceContactsListTableViewController::rowPainted(const Zorq::AgentContact& contact, bool wantsPhoto)
{
    // The first paint of an id creates its entry with both flags false. Only the first flag is
    // rewritten here; the second has to outlast repaints, or a row would ask for its avatar again
    // each time it is drawn. Rows with the same id on different accounts share one entry.
    QPair<bool, bool>& need = _contactsAvatarsNeeds[contact.getId()];
    need.first = wantsPhoto;
    // The need is recorded even while avatars are switched off; just the request is held back.
    if (!_app.dataHolder().showAvatars())
        return;
    // Bursts of painting coalesce into one request.
    _avatarTimer = CoreClock::current().schedule(kAvatarRequestDelay, false, [this] {
        // Moved into a local so that the timer is not destroyed while its own callback runs. The
        // member is null from here on, so no request counts as pending and a new paint can
        // schedule the next one.
        std::unique_ptr<CoreTimer> firing = std::move(_avatarTimer);
        requestAvatars();
    });
}

void ConferenceContactsListTableViewController::requestAvatars()
{
    // Both this and visualRect are in viewport coordinates. A row scrolled away since it was
    // painted is passed over; it is reported again when it is next painted.
    const QRect visible = _tableView->viewport()->rect();
    for (int row = 0; row < _model->rowCount(); ++row) {
        const Zorq::AgentContact* contact = _model->contactAt(row);
        if (!contact || !visible.intersects(_tableView->visualRect(_model->index(row, 0))))
            continue;
        auto need = _contactsAvatarsNeeds.find(contact->getId());
        if (need == _contactsAvatarsNeeds.end() || !need->first || need->second)
            continue;
        // Nothing clears this mark, so an id is asked for at most once by this table, however many
        // rows show it.
        need->second = true;
        if (_avatarRequester)
            _avatarRequester(contact->getId(), kSmallAvatar);
        else if (AvatarManager* avatars = _app.avatarManager())
            avatars->retrieveAvatarById(contact->getId(), kSmallAvatar);
    }
}

// Goes through all rows without stopping at a match, since one id can be listed under several
// accounts.
void ConferenceContactsListTableViewController::redrawRowsOf(const QString& contactId)
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const Zorq::AgentContact* contact = _model->contactAt(row);
        if (contact && contact->getId() == contactId)
            _tableView->update(_model->index(row, 0));
    }
}

void ConferenceContactsListTableViewController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    // The outcome of the request is ignored: a failed one redraws the rows as well. The address in
    // the notice is compared with contact ids.
    if (avatarType == kSmallAvatar && _app.dataHolder().showAvatars())
        redrawRowsOf(email);
}

void ConferenceContactsListTableViewController::amDidAvatarUpdated(const QString& email, int avatarType)
{
    amDidFinishRequest(true, email, avatarType);
}

// ---- changes ----

void ConferenceContactsListTableViewController::onContactChanged(AccountConnection&, const Zorq::AgentContact&,
                                                                 AccountProperty property)
{
    if (IsContactChange(property))
        reloadData();
}

void ConferenceContactsListTableViewController::onPreferenceChanged(AgentDataHolder&,
                                                                    AgentDataHolder::Property property, PreferenceValue)
{
    // The reload repaints the rows, and through rowPainted that starts the avatar requests once
    // avatars are switched on.
    if (property == AgentDataHolder::kPropShowAvatars) {
        reloadData();
        return;
    }
    if (property != AgentDataHolder::kPropMergedContactList || !_contacts || _contacts->count() == 0)
        return;
    bool removed = false;
    // Goes backwards because takeAt shifts the later rows down: when row 1 of 0, 1, 2 is removed,
    // the old row 2 becomes row 1, which has already been checked.
    for (qsizetype i = _contacts->count() - 1; i >= 0; --i) {
        if (!_app.composite().findStoredContact(*_contacts->at(i))) {
            delete _contacts->takeAt(i);
            removed = true;
        }
    }
    if (removed)
        reloadData();
}

#include "ConferenceContactsListTableViewController.moc"
