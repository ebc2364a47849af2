/*
 * Shows the stored accounts in a list whose last row adds a new one, and lets the user add, remove
 * and sign in again with another password. Two list models draw their rows through profileData and
 * typeData; _profilesIdentifiers gives the order of the accounts and _profilesLogins their texts,
 * so both must change together and be followed by a reload. A click on a row swaps the right side
 * between the list of account types and the password editor. Choosing a type opens a sheet, and
 * sheetDidEnd writes the account's folder before connecting it. Removing and renewing first go
 * through disconnectProfileWithID.
 */
#include "AccountsSettingsViewController.h"

#include "AccountsTableView.h"
#include "SettingsHost.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Plist.h"
#include "Platform/StringFormat.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr int kPageWidth = 500;
constexpr int kPageHeight = 352;
// Must equal the height given to the editor's frame in buildControls, because the editor's
// controls are measured from its bottom edge with it.
constexpr int kEditorHeight = 312;
constexpr int kSheetWidth = 400;
constexpr int kSheetHeight = 200;
// Connection ids are a profile number, an underscore and a type. The underscore belongs to the
// prefix so that profile 1 matches and profile 12 does not.
const QString kMainConnectionPrefix = QStringLiteral("1_");

// Frames are given from the bottom edge, as the layout was drawn.
QRect fromBottom(int height, int x, int y, int w, int h)
{
    // Qt counts from the top, so the y is turned over. The account list has y 39 and height 293 on
    // a page of 352, which puts its top at 352 - 39 - 293 = 20.
    return QRect(x, height - y - h, w, h);
}

QIcon bundleIcon(const QString& name, const QString& pressed)
{
    QIcon icon(QPixmap::fromImage(AccountsPageImage(name)));
    icon.addPixmap(QPixmap::fromImage(AccountsPageImage(pressed)), QIcon::Active);
    return icon;
}

// Makes a flat button whose icon fills its whole frame. When neither image can be loaded the icon
// is null and the text takes its place; otherwise the text is only the tooltip.
QPushButton* gradientButton(QWidget* parent, const QString& text, const QString& image, const QRect& frame)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setToolTip(text);
    button->setIcon(bundleIcon(image, QStringLiteral("gradient-plus-button-pressed")));
    button->setIconSize(frame.size());
    button->setGeometry(frame);
    if (button->icon().isNull())
        button->setText(text);
    return button;
}

QLabel* plainLabel(QWidget* parent, const QString& text, const QRect& frame, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(frame);
    return label;
}

}  // namespace

// The order of _profileTypes matters: the row clicked in the types list is passed on as the
// communication type, and the chosen type is an index into this list for the sheet's title. The
// controls are built before loadProfiles, which reloads the models and selects a row in them.
AccountsSettingsViewController::AccountsSettingsViewController(SettingsHost& host, QWidget* parent)
    : SettingsViewControllerBase(host, parent),
      _profileTypes{QStringLiteral("Tolvane"), QStringLiteral("Pexa")}
{
    setObjectName(QStringLiteral("AccountsSettingsViewController"));
    buildControls();
    buildProfileWindow();
    loadProfiles();
}

AccountsSettingsViewController::~AccountsSettingsViewController() = default;

// The controls are placed by hand on a page of this size.
QSize AccountsSettingsViewController::sizeHint() const
{
    return {kPageWidth, kPageHeight};
}

// ---- building ----

void AccountsSettingsViewController::buildControls()
{
    // The count is one more than the logins, for the row that adds an account: three accounts give
    // rows 0 to 3, and row 3 is the adding one. The model asks through these callbacks, so a
    // change to the containers has to be followed by reload().
    _profilesModel = new AccountsListModel([this] { return int(_profilesLogins.size()) + 1; },
                                           [this](int row, int role) { return profileData(row, role); }, this);
    _profilesTableView = new AccountsTableView(this);
    _profilesTableView->setObjectName(QStringLiteral("profilesTableView"));
    _profilesTableView->setModel(_profilesModel);
    _profilesTableView->setGeometry(fromBottom(kPageHeight, 20, 39, 200, 293));
    _profilesTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _profilesTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _profilesTableView->setUniformItemSizes(true);
    _profilesTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (!_profilesTableView->cellWithReusableIdentifier(QStringLiteral("accountCellIdentifier")))
        _profilesTableView->addReusableCell(new AccountCell(QStringLiteral("accountCellIdentifier"), _profilesTableView));

    // The strip under the list is made of three pieces that overlap by two pixels: plus covers 20
    // to 46, minus 44 to 70 and the bar 68 to 220, which is also the right edge of the list.
    _addProfileButton = gradientButton(this, QStringLiteral("+"), QStringLiteral("gradient-plus-button"),
                                       fromBottom(kPageHeight, 20, 19, 26, 21));
    _addProfileButton->setObjectName(QStringLiteral("addProfileButton"));
    _removeProfileButton = gradientButton(this, QStringLiteral("-"), QStringLiteral("gradient-minus-button"),
                                          fromBottom(kPageHeight, 44, 19, 26, 21));
    _removeProfileButton->setObjectName(QStringLiteral("removeProfileButton"));
    // Stays disabled until clickProfileRow finds a row that may be removed.
    _removeProfileButton->setEnabled(false);
    _gradientPlaceHolderImageView = new QLabel(this);
    _gradientPlaceHolderImageView->setGeometry(fromBottom(kPageHeight, 68, 19, 152, 21));
    _gradientPlaceHolderImageView->setPixmap(QPixmap::fromImage(AccountsPageImage(QStringLiteral("gradient-bar"))));
    _gradientPlaceHolderImageView->setScaledContents(true);
    // Made after the buttons, the bar would be drawn over the edge of the minus button, so it is
    // sent to the back.
    _gradientPlaceHolderImageView->lower();
    connect(_addProfileButton, &QPushButton::clicked, this, &AccountsSettingsViewController::addProfile);
    connect(_removeProfileButton, &QPushButton::clicked, this, &AccountsSettingsViewController::removeProfile);

    _typesModel = new AccountsListModel([this] { return int(_profileTypes.size()); },
                                        [this](int row, int role) { return typeData(row, role); }, this);
    // Has the same frame as the password editor made below. Both start hidden, and clickProfileRow
    // shows one and hides the other.
    _profilesTypesTableView = new AccountsTableView(this);
    _profilesTypesTableView->setObjectName(QStringLiteral("profilesTypesTableView"));
    _profilesTypesTableView->setModel(_typesModel);
    _profilesTypesTableView->setGeometry(fromBottom(kPageHeight, 228, 19, 262, 312));
    _profilesTypesTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette typesPalette = _profilesTypesTableView->palette();
    typesPalette.setColor(QPalette::Base, QColor::fromRgbF(0.88276f, 0.882922f, 0.882705f, 1.0f));
    _profilesTypesTableView->setPalette(typesPalette);
    if (!_profilesTypesTableView->cellWithReusableIdentifier(QStringLiteral("accountTypeCellIdentifier")))
        _profilesTypesTableView->addReusableCell(
            new AccountTypeCell(QStringLiteral("accountTypeCellIdentifier"), _profilesTypesTableView));
    _profilesTypesTableView->hide();

    // Both lists report to one method, which tells them apart by the pointer and reads the
    // selected row itself.
    connect(_profilesTableView, &QAbstractItemView::clicked, this,
            [this] { tableViewDidClickTableColumn(_profilesTableView); });
    connect(_profilesTypesTableView, &QAbstractItemView::clicked, this,
            [this] { tableViewDidClickTableColumn(_profilesTypesTableView); });

    _profileEditorView = new QWidget(this);
    _profileEditorView->setObjectName(QStringLiteral("profileEditorView"));
    _profileEditorView->setGeometry(fromBottom(kPageHeight, 228, 19, 262, 312));
    _profileEmailLabel = plainLabel(_profileEditorView, {}, fromBottom(kEditorHeight, 7, 290, 200, 17), Qt::AlignLeft);
    _profileEmailTextField = new QLineEdit(_profileEditorView);
    _profileEmailTextField->setGeometry(fromBottom(kEditorHeight, 9, 264, 245, 22));
    // The login is only shown here; the editor changes nothing but the password and whether it is
    // remembered.
    _profileEmailTextField->setEnabled(false);
    _renewedProfilePasswordLabel = plainLabel(_profileEditorView, Zorq::loc(QStringLiteral("ConnectWithPassCaption")),
                                              fromBottom(kEditorHeight, 7, 242, 200, 17), Qt::AlignLeft);
    _renewedProfilePasswordTextField = new QLineEdit(_profileEditorView);
    _renewedProfilePasswordTextField->setObjectName(QStringLiteral("renewedProfilePasswordTextField"));
    _renewedProfilePasswordTextField->setEchoMode(QLineEdit::Password);
    _renewedProfilePasswordTextField->setGeometry(fromBottom(kEditorHeight, 9, 219, 245, 22));
    _savePasswordButton = new QCheckBox(Zorq::loc(QStringLiteral("SavePassCaption")), _profileEditorView);
    // Narrower than drawn: the Apply button beside it takes the rest.
    _savePasswordButton->setGeometry(fromBottom(kEditorHeight, 7, 191, 150, 18));
    _applyPasswordButton = new QPushButton(Zorq::loc(QStringLiteral("ApplyCaption")), _profileEditorView);
    _applyPasswordButton->setGeometry(fromBottom(kEditorHeight, 160, 182, 100, 32));
    // The clicked signal comes from the user's clicks and not from setChecked, so code that sets
    // the box has to call savePassword itself.
    connect(_savePasswordButton, &QCheckBox::clicked, this, &AccountsSettingsViewController::savePassword);
    connect(_applyPasswordButton, &QPushButton::clicked, this, &AccountsSettingsViewController::renewPassword);
    _profileEditorView->hide();
}

// Builds the sheet that asks for a new account's login and password. It is made once, as a child
// of the page, and filled anew for the chosen type each time addProfileWithCommunicationType opens
// it.
void AccountsSettingsViewController::buildProfileWindow()
{
    _profileWindow = new QDialog(this);
    _profileWindow->setObjectName(QStringLiteral("profileWindow"));
    _profileWindow->setWindowModality(Qt::WindowModal);
    _profileWindow->setFixedSize(kSheetWidth, kSheetHeight);
    _profileTypeImageView = new QLabel(_profileWindow);
    _profileTypeImageView->setGeometry(fromBottom(kSheetHeight, 155, 140, 100, 40));
    _profileTypeImageView->setAlignment(Qt::AlignCenter);
    // The service's name beside its coloured bar: the bar alone says nothing.
    _profileTypeLabel = plainLabel(_profileWindow, {}, fromBottom(kSheetHeight, 20, 140, kSheetWidth - 40, 17),
                                   Qt::AlignHCenter);
    _profileTypeLabel->setObjectName(QStringLiteral("profileTypeLabel"));
    _profileTypeImageView->setGeometry(fromBottom(kSheetHeight, 155, 160, 100, 40));
    // The field's caption ("LoginCaption" reads as a command: it is the OK button's).
    _profileLoginLabel = plainLabel(_profileWindow, Zorq::loc(QStringLiteral("LoginLabelTitle")),
                                    fromBottom(kSheetHeight, 20, 100, 95, 17), Qt::AlignRight);
    _profileLoginTextField = new QLineEdit(_profileWindow);
    _profileLoginTextField->setObjectName(QStringLiteral("profileLoginTextField"));
    _profileLoginTextField->setGeometry(fromBottom(kSheetHeight, 130, 100, 250, 22));
    _profilePasswordLabel = plainLabel(_profileWindow, Zorq::loc(QStringLiteral("PassCaption")),
                                       fromBottom(kSheetHeight, 20, 71, 95, 17), Qt::AlignRight);
    _profilePasswordTextField = new QLineEdit(_profileWindow);
    _profilePasswordTextField->setObjectName(QStringLiteral("profilePasswordTextField"));
    _profilePasswordTextField->setEchoMode(QLineEdit::Password);
    _profilePasswordTextField->setGeometry(fromBottom(kSheetHeight, 130, 68, 250, 22));
    _okOnProfileWindowButton = new QPushButton(Zorq::loc(QStringLiteral("LoginCaption")), _profileWindow);
    _okOnProfileWindowButton->setGeometry(fromBottom(kSheetHeight, 304, 12, 82, 32));
    // As an auto-default button it could be pressed by Return in the login field, where Return is
    // meant to move on to the password.
    _okOnProfileWindowButton->setAutoDefault(false);
    _cancelOnProfileWindowButton = new QPushButton(Zorq::loc(QStringLiteral("CancelCaption")), _profileWindow);
    _cancelOnProfileWindowButton->setGeometry(fromBottom(kSheetHeight, 222, 12, 82, 32));
    _cancelOnProfileWindowButton->setAutoDefault(false);
    connect(_profileLoginTextField, &QLineEdit::returnPressed, _profilePasswordTextField,
            [this] { _profilePasswordTextField->setFocus(); });
    connect(_profilePasswordTextField, &QLineEdit::returnPressed, this,
            &AccountsSettingsViewController::sheetDidEndSuccessfully);
    connect(_okOnProfileWindowButton, &QPushButton::clicked, this,
            &AccountsSettingsViewController::sheetDidEndSuccessfully);
    connect(_cancelOnProfileWindowButton, &QPushButton::clicked, this, &AccountsSettingsViewController::sheetDidCancel);
    // QDialog sends finished however the sheet is closed, Escape included, so the clean-up in
    // sheetDidEnd runs after a cancel as well.
    connect(_profileWindow, &QDialog::finished, this, &AccountsSettingsViewController::sheetDidEnd);
}

// Reads the accounts from the application again and puts the page on its first row. The main
// account's id is fetched first, because the stored ids and accountFolder() depend on it.
void AccountsSettingsViewController::loadProfiles()
{
    ApplicationManager& app = host().applicationManager();
    _mainAccountID = host().dataHolder().mainAccountId();
    _profilesIdentifiers = app.storedAccountConnectionIds(_mainAccountID);
    _profilesLogins.clear();
    for (const QString& id : std::as_const(_profilesIdentifiers)) {
        if (AccountConnection* account = app.findAccountConnectionById(id))
            _profilesLogins.insert(id, account->userAccount());
    }
    _profilesModel->reload();
    _typesModel->reload();
    // The page reacts to mouse clicks on the list, so selecting a row from code is followed by a
    // direct call. With no accounts, row 0 is the adding row and the list of types appears.
    _profilesTableView->selectRow(0);
    clickProfileRow(0);
}

// The folder of the main account, in which each added profile gets a subfolder named by its
// connection id.
QString AccountsSettingsViewController::accountFolder() const
{
    return host().applicationManager().dataStorageRootPathForAccount(_mainAccountID);
}

// ---- rows ----

bool AccountsSettingsViewController::isOscarProfile(int row) const
{
    // Asks three sources in turn: the connection's protocol name, then its communication type,
    // and, when there is no connection, the type contained in the id. Only a null protocol falls
    // through; one that is empty but set already counts as not oscar.
    const QString id = _profilesIdentifiers.value(row);
    if (AccountConnection* account = host().applicationManager().findAccountConnectionById(id)) {
        const QString protocol = account->protocol();
        if (!protocol.isNull())
            return protocol == QLatin1String("oscar");
        return account->selfCommunicationType() == kOscarType;
    }
    return ApplicationManager::communicationTypeForConnectionId(id) == kOscarType;
}

QVariant AccountsSettingsViewController::profileData(int row, int role) const
{
    // The adding row lies just past the last login and has no identifier, so it is tested before
    // anything looks one up by row.
    const bool addRow = row == int(_profilesLogins.size());
    switch (role) {
    case Qt::DisplayRole:
        return addRow ? Zorq::loc(QStringLiteral("AddAccountCaption"))
                      : _profilesLogins.value(_profilesIdentifiers.value(row));
    case Qt::DecorationRole:
        return AccountsPageImage(addRow               ? QStringLiteral("add-profile")
                           : isOscarProfile(row) ? QStringLiteral("profile-pexa")
                                                 : QStringLiteral("profile-zorq"));
    case Qt::FontRole: {
        // The first profile, the main one, in bold.
        QFont font = _profilesTableView->font();
        font.setBold(row == 0);
        return font;
    }
    case Qt::SizeHintRole:
        return QSize(200, AccountCell::kRowHeight);
    default:
        return {};
    }
}

QVariant AccountsSettingsViewController::typeData(int row, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return _profileTypes.value(row);
    case Qt::DecorationRole:
        // Row 0 here is the first entry of _profileTypes; the pictures have to follow when that
        // list is reordered.
        return AccountsPageImage(row == 0 ? QStringLiteral("profile-zorq-label") : QStringLiteral("profile-pexa-label"));
    case Qt::SizeHintRole:
        return QSize(262, AccountTypeCell::kRowHeight);
    default:
        return {};
    }
}

void AccountsSettingsViewController::tableViewDidClickTableColumn(AccountsTableView* table)
{
    // For the types list the row number is itself the communication type, and a negative row means
    // nothing is selected. The accounts list passes its row on unchecked, as clickProfileRow does
    // that test.
    const int row = table->selectedRow();
    if (table == _profilesTableView)
        clickProfileRow(row);
    else if (table == _profilesTypesTableView && row >= 0)
        addProfileWithCommunicationType(row);
}

// Brings the right side in line with a row of the account list. It does not select the row, so
// callers that act from code do that first.
void AccountsSettingsViewController::clickProfileRow(int row)
{
    const int rows = _profilesModel->rowCount();
    if (row < 0)
        return;
    // The count includes the adding row: two accounts give 3 rows, and row 2 opens the list of
    // types.
    if (row == rows - 1) {
        _profilesTypesTableView->show();
        _profileEditorView->hide();
        _removeProfileButton->setEnabled(false);
        _profileEmailLabel->clear();
        // The editor is hidden by now, but its fields are emptied too, so the last account's
        // password does not stay in them.
        _profileEmailTextField->clear();
        _renewedProfilePasswordLabel->clear();
        _renewedProfilePasswordTextField->clear();
        return;
    }
    _profilesTypesTableView->hide();
    _profileEditorView->show();
    // Row 0 is the main profile and cannot be removed; removeProfile checks the row again.
    _removeProfileButton->setEnabled(row != 0);
    _renewedProfilePasswordLabel->setText(Zorq::loc(QStringLiteral("ConnectWithPassCaption")));
    AccountConnection* account =
        host().applicationManager().findAccountConnectionById(_profilesIdentifiers.value(row));
    if (!account)
        return;
    // Oscar accounts may sign in with a number as well as an address, so their caption names both.
    _profileEmailLabel->setText(Zorq::loc(isOscarProfile(row) ? QStringLiteral("EmailAddressOrUINCaption")
                                                              : QStringLiteral("EmailAddressCaption")));
    _profileEmailTextField->setText(_profilesLogins.value(_profilesIdentifiers.value(row)));
    _renewedProfilePasswordTextField->clear();
    if (!account->userPassword().isEmpty())
        _renewedProfilePasswordTextField->setText(account->userPassword());
    // The box follows from whether the connection has a password. Setting it sends no clicked
    // signal, so savePassword is called to enable or disable the field to match.
    _savePasswordButton->setChecked(!_renewedProfilePasswordTextField->text().isEmpty());
    savePassword();
}

// ---- adding ----

void AccountsSettingsViewController::addProfile()
{
    // Acts as a click on the last row. The selection comes first because the click handler reads
    // the row from the table.
    _profilesTableView->selectRow(_profilesModel->rowCount() - 1);
    tableViewDidClickTableColumn(_profilesTableView);
}

void AccountsSettingsViewController::addProfileWithCommunicationType(int type)
{
    // Anything but the own protocol becomes oscar, so the rest of the sheet has just two types to
    // deal with.
    _chosenType = type == kOwnProtocolType ? kOwnProtocolType : kOscarType;
    _profilePasswordTextField->clear();
    _profileTypeImageView->setPixmap(QPixmap::fromImage(AccountsPageImage(
        _chosenType != kOwnProtocolType ? QStringLiteral("profile-pexa-label") : QStringLiteral("profile-zorq-label"))));
    _profileWindow->setWindowTitle(_profileTypes.value(_chosenType));
    _profileTypeLabel->setText(_profileTypes.value(_chosenType));
    // open() returns at once; the outcome arrives later in sheetDidEnd, which reads the login, the
    // password and _chosenType.
    _profileWindow->open();
    _profileLoginTextField->setFocus();
}

void AccountsSettingsViewController::sheetDidEndSuccessfully()
{
    // With either field empty the sheet stays open, so sheetDidEnd can count on both being filled
    // when it gets 1.
    if (_profilePasswordTextField->text().isEmpty() || _profileLoginTextField->text().isEmpty())
        return;
    _profileWindow->done(1);
}

void AccountsSettingsViewController::sheetDidCancel()
{
    _profileWindow->done(0);
}

void AccountsSettingsViewController::sheetDidEnd(int returnCode)
{
    // Stays -1 after a cancel or a failed write, and then the selection in the account list is
    // left alone.
    int added = -1;
    if (returnCode == 1) {
        const QString login = _profileLoginTextField->text();
        // The login is split at its first @: "x@y" gives name x and domain y, and "x" alone gives
        // an empty domain.
        const qsizetype at = login.indexOf(u'@');
        const QString name = at < 0 ? login : login.left(at);
        const QString domain = at < 0 ? QStringLiteral("") : login.mid(at + 1);

        // The name alone is compared: the server knows a login by it whatever the domain.
        for (AccountConnection* account : host().applicationManager().accountConnections()) {
            if (account->userName() != name)
                continue;
            _profilesTypesTableView->selectRow(-1);
            // Allocated on the heap because open() does not wait; the box deletes itself when
            // closed. The method returns below with nothing written or listed.
            auto* alert = new QMessageBox(QMessageBox::Warning, Zorq::loc(QStringLiteral("AccountSettings_Warning")),
                                          Zorq::loc(QStringLiteral("AccountSettings_Warning")), QMessageBox::Ok,
                                          window());
            alert->setObjectName(QStringLiteral("AccountExistsAlert"));
            alert->setInformativeText(
                Platform::StringWithFormat(Zorq::loc(QStringLiteral("AccountSettings_AccountExists")), name));
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->setWindowModality(Qt::WindowModal);
            alert->open();
            return;
        }

        // This dictionary becomes the profile's user.plist. The password goes in as
        // encryptPassword returns it, not as it was typed.
        Platform::PlistDictionary user;
        user.insert(QStringLiteral("name"), Platform::PlistValue(name));
        user.insert(QStringLiteral("domain"), Platform::PlistValue(domain));
        user.insert(QStringLiteral("pwd"),
                    Platform::PlistValue(AccountConnection::encryptPassword(_profilePasswordTextField->text())));
        user.insert(QStringLiteral("rmPwd"), Platform::PlistValue(true));
        user.insert(QStringLiteral("protocol"),
                    Platform::PlistValue(_chosenType == kOscarType ? QStringLiteral("oscar") : QStringLiteral("vesk")));
        // With profiles numbered 1 and 2 in the folder, the new id starts with 3, followed by an
        // underscore and the chosen type.
        const QString connectionId = QStringLiteral("%1_%2").arg(nextAvaliableProfileNumber()).arg(_chosenType);
        // Writing comes first: a profile that could not be stored is neither connected nor listed.
        // The id and the login are then added together, since the row count comes from one and the
        // row order from the other.
        if (writeNewProfile(accountFolder() + u'/' + connectionId, Platform::PlistValue(user))) {
            connectProfileWithID(connectionId);
            _profilesIdentifiers.append(connectionId);
            _profilesLogins.insert(connectionId, name);
            added = int(_profilesIdentifiers.size()) - 1;
        }
    }
    _profilesTypesTableView->selectRow(-1);
    _profilesModel->reload();
    // The new profile is selected (not the row before it).
    if (added >= 0) {
        // The index is that of the id just appended: with two profiles before, the new one is row
        // 2 and the adding row moves to 3.
        _profilesTableView->selectRow(added);
        clickProfileRow(added);
    }
}

// Takes one more than the largest number in use and does not fill gaps: folders numbered 1, 2 and
// 5 give 6. An empty folder gives 1, the number that marks the main profile.
int AccountsSettingsViewController::nextAvaliableProfileNumber() const
{
    int largest = 0;
    const QStringList entries = QDir(accountFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& entry : entries) {
        // Skips names with no underscore (-1) and names that start with one (0), as neither has a
        // number in front.
        const qsizetype underscore = entry.indexOf(u'_');
        if (underscore <= 0)
            continue;
        bool ok = false;
        const int number = entry.left(underscore).toInt(&ok);
        // The ok flag keeps out entries whose part before the underscore is not a number.
        if (ok && number > largest)
            largest = number;
    }
    return largest + 1;
}

bool AccountsSettingsViewController::writeNewProfile(const QString& folder, const Platform::PlistValue& user)
{
    QString error;
    // An existing folder is refused, so no stored profile is overwritten and the removal further
    // down only touches a folder made by this call.
    const bool created = !QFileInfo::exists(folder);
    if (!created) {
        error = folder + QStringLiteral(": exists");
    } else if (!QDir().mkpath(folder)) {
        error = folder + QStringLiteral(": the folder cannot be made");
    } else {
        // The folder is limited to its owner before user.plist, which holds the password, is
        // written into it.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (Platform::Plist::writeFile(folder + QStringLiteral("/user.plist"), user, Platform::Plist::Format::Binary,
                                       &error))
            return true;
        // Takes the half-made folder away again, so a failed attempt leaves no entry for
        // nextAvaliableProfileNumber to count.
        QDir(folder).removeRecursively();
    }
    // The three failures end here, each with its own text in error; success has already returned
    // above.
    host().showErrorSheetForWindow(window(), Zorq::loc(QStringLiteral("AccountSettings_WriteError")),
                                   Platform::StringWithFormat(Zorq::loc(QStringLiteral("AccountSettings_WriteErrorDesc")),
                                                              error));
    return false;
}

// ---- connecting ----

void AccountsSettingsViewController::connectProfileWithID(const QString& connectionId)
{
    // Makes or finds the connection and signs it in by one of three ways: with everything else,
    // through a restart of all work for the main profile, or alone.
    ApplicationManager& app = host().applicationManager();
    AccountConnection* account = app.connectAccountConnectionForAccountId(_mainAccountID, connectionId);
    AccountConnection* main = app.mainAccountConnection();
    // The connections already signed in stay so: only the new profile signs in
    // (with nothing under way, everything starts as at launch).
    if (!main || main->communicationManager()->connectionState() == CommunicationManager::kStateIdle)
        app.connecting().startCommunication();
    // Starting everything may have set this connection going too; when it is no longer idle, a
    // second start is not wanted.
    if (!account || account->communicationManager()->connectionState() != CommunicationManager::kStateIdle)
        return;
    // The main profile is not restarted alone: the host stops and begins the work as a whole, the
    // counterpart of stopWork in disconnectProfileWithID.
    if (connectionId.startsWith(kMainConnectionPrefix)) {
        host().stopWork();
        host().beginWork();
        return;
    }
    account->communicationManager()->stopCommunication(false);
    account->communicationManager()->startCommunication();
}

bool AccountsSettingsViewController::disconnectProfileWithID(const QString& connectionId)
{
    ApplicationManager& app = host().applicationManager();
    AccountConnection* account = app.findAccountConnectionById(connectionId);
    // Decided from the id alone, so the main profile stops all work even when no connection is
    // found for it.
    const bool main = connectionId.startsWith(kMainConnectionPrefix);
    // Its call (every call, when the main profile stops all) ends while the peer can still hear of it.
    if (main || account)
        app.endCallOfAccountConnection(main ? nullptr : account);
    if (main)
        host().stopWork();
    if (account)
        account->communicationManager()->stopCommunication(false);
    // The result is true on every path and tells nothing about whether a connection was found; the
    // callers here ignore it.
    return true;
}

void AccountsSettingsViewController::removeProfile()
{
    const int row = _profilesTableView->selectedRow();
    // The lower bound keeps the main profile, the upper one leaves out the adding row, which has
    // no identifier.
    if (row > 0 && row < int(_profilesIdentifiers.size())) {
        // A copy, because the entry is taken out of the list below while the id is still needed
        // for the calls before it. Disconnecting comes before deleting, as it looks the connection
        // up by this id.
        const QString id = _profilesIdentifiers.at(row);
        disconnectProfileWithID(id);
        host().applicationManager().deleteAccountConnection(id);
        _profilesLogins.remove(id);
        _profilesIdentifiers.removeAt(row);
    }
    _profilesModel->reload();
    // The removed row is gone, so the page returns to the main profile, which also disables the
    // minus button again.
    _profilesTableView->selectRow(0);
    clickProfileRow(0);
}

// ---- the password editor ----

void AccountsSettingsViewController::savePassword()
{
    // The password can be typed only while it is to be saved. Called by the box and by
    // clickProfileRow.
    _renewedProfilePasswordTextField->setEnabled(_savePasswordButton->isChecked());
}

void AccountsSettingsViewController::renewPassword()
{
    // With the box off, a password left in the disabled field is dropped, and setUserPassword gets
    // an empty text.
    if (!_savePasswordButton->isChecked())
        _renewedProfilePasswordTextField->clear();
    renewPasswordForProfileWithID(_profilesIdentifiers.value(_profilesTableView->selectedRow()));
}

void AccountsSettingsViewController::renewPasswordForProfileWithID(const QString& connectionId)
{
    AccountConnection* account = host().applicationManager().findAccountConnectionById(connectionId);
    if (!account)
        return;
    account->setRememberUserPassword(_savePasswordButton->isChecked());
    // The old session ends before the password changes and a new one starts after it, so the next
    // sign-in uses the new password. The account pointer is used after the disconnect, which
    // therefore must not destroy the connection; deleting is a separate step in removeProfile. For
    // the main profile this pair stops and restarts all work.
    disconnectProfileWithID(connectionId);
    // An empty password keeps the one the connection has.
    account->setUserPassword(_renewedProfilePasswordTextField->text());
    connectProfileWithID(connectionId);
}
