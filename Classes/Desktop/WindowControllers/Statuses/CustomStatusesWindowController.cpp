/*
 * Builds the window in which one account's custom statuses are edited and stores the result on
 * Save. windowDidLoad copies the account's statuses into _statuses and addCustomStatusViews makes
 * a row for each copy, so editing changes the copies and the account gets them only through
 * saveButtonPressed. _statuses runs from top to bottom while _statusesViewControllers runs from
 * bottom to top, which the key chain depends on. The constructor lays out a one-row window without
 * rows or captions; windowDidLoad has to follow it.
 */
#include "CustomStatusesWindowController.h"

#include "CustomStatusViewController.h"

#include "Classes/Desktop/Views/ControlUtils.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace {

constexpr QRect kCancelButtonFrame(222, 66, 96, 28);
constexpr QRect kSaveButtonFrame(324, 66, 96, 28);

}  // namespace

CustomStatusesWindowController::CustomStatusesWindowController(AccountConnection* account, QWidget* parent)
    : QWidget(parent, Qt::Window), _accountConnection(account)
{
    setObjectName(QStringLiteral("CustomStatusesWindowController"));
    setFixedSize(kWindowWidth, kWindowHeight);
    _statusViewPlaceholder = new QWidget(this);
    _statusViewPlaceholder->setGeometry(kStatusViewPlaceholderFrame);
    // Stays hidden: it is there for its geometry, from which the rows take their place and width.
    _statusViewPlaceholder->hide();
    _lineBox = new QFrame(this);
    _lineBox->setFrameShape(QFrame::HLine);
    _lineBox->setFrameShadow(QFrame::Sunken);
    _lineBox->setGeometry(kLineBoxFrame);
    _canselButton = new QPushButton(this);
    _canselButton->setGeometry(kCancelButtonFrame);
    connect(_canselButton, &QPushButton::clicked, this, [this] { canselButtonPressed(); });
    ControlUtils::clickOnEscape(_canselButton);
    _saveButton = new QPushButton(this);
    _saveButton->setGeometry(kSaveButtonFrame);
    _saveButton->setDefault(true);
    // QDialog is what makes Enter press a default button; this window is a plain QWidget, so
    // setDefault alone would not do it.
    ControlUtils::clickDefaultOnEnter(this);
    connect(_saveButton, &QPushButton::clicked, this, [this] { saveButtonPressed(); });
}

// The rows' widgets are children of the window and go with it.
CustomStatusesWindowController::~CustomStatusesWindowController() = default;

void CustomStatusesWindowController::windowDidLoad()
{
    setWindowTitle(Zorq::loc(QStringLiteral("CustomStatusesWindowTitle")));
    _canselButton->setText(Zorq::loc(QStringLiteral("CancelButtonCaption")));
    _saveButton->setText(Zorq::loc(QStringLiteral("SaveButtonCaption")));
    _statuses.clear();
    if (_accountConnection) {
        for (const CustomOnlineStatusItemInfo& status : _accountConnection->ownContact().customOnlineStatuses())
            _statuses.append(std::make_shared<CustomOnlineStatusItemInfo>(status));
    }
    // The rows come before the centring because they change the height: three statuses make it 192
    // instead of 104, and the centre is taken from the final rect.
    addCustomStatusViews();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Rows are stacked upwards from the placeholder, the last status where the
// placeholder is, so the window grows by a row pitch per further status; the
// controls below the rows move down with the window's bottom.
void CustomStatusesWindowController::addCustomStatusViews()
{
    if (_statuses.isEmpty())
        return;
    const QRect placeholder = _statusViewPlaceholder->geometry();
    // Bottom edge of the line less the bottom edge of the placeholder: (54 + 1) - (20 + 24) = 11.
    const int gap = (_lineBox->y() + _lineBox->height()) - (placeholder.y() + placeholder.height());
    const int rowHeight = CustomStatusViewController::kRowHeight;
    const int rows = int(_statuses.size());
    // The placeholder already stands for one row, so rows - 1 pitches are added, plus the 6 by
    // which a row is taller than it. Three statuses: 2 * (30 + 11) + (30 - 24) = 88.
    const int growth = (rows - 1) * (rowHeight + gap) + (rowHeight - placeholder.height());
    for (QWidget* below : {_statusViewPlaceholder, static_cast<QWidget*>(_lineBox), static_cast<QWidget*>(_canselButton),
                           static_cast<QWidget*>(_saveButton)})
        below->move(below->x(), below->y() + growth);
    setFixedSize(width(), height() + growth);

    // The placeholder has moved by now, so its y is read again. With three statuses the bottom is
    // 108 + 24 = 132 and the rows start at y 102, 61 and 20, the top one where the placeholder
    // first was.
    int bottom = _statusViewPlaceholder->y() + placeholder.height();
    for (auto status = _statuses.crbegin(); status != _statuses.crend(); ++status) {
        auto row = std::make_unique<CustomStatusViewController>();
        row->setAccountConnection(_accountConnection);
        row->setStatus(*status);
        QWidget* view = row->loadView(this);
        view->setGeometry(placeholder.x(), bottom - rowHeight, placeholder.width(), rowHeight);
        row->statusMessageTextField()->resize(placeholder.width() - row->statusMessageTextField()->x(),
                                              row->statusMessageTextField()->height());
        _statusesViewControllers.push_back(std::move(row));
        bottom -= rowHeight + gap;
    }
    createKeyChain();
    // The window opens with the keyboard in the top row.
    _statusesViewControllers.back()->firstKeyView()->setFocus(Qt::OtherFocusReason);
}

// Each title leads to the check box of the row below; the lowest to Cancel.
void CustomStatusesWindowController::createKeyChain()
{
    // Set top to bottom: each call moves its second widget right after the first.
    for (size_t i = _statusesViewControllers.size(); i-- > 0;) {
        const CustomStatusViewController& row = *_statusesViewControllers[i];
        QWidget::setTabOrder(row.firstKeyView(), row.statusIconPopUpButton());
        QWidget::setTabOrder(row.statusIconPopUpButton(), row.lastKeyView());
        // Rows are stored bottom up, so i - 1 is the row below and 0 the lowest.
        QWidget* next = i == 0 ? static_cast<QWidget*>(_canselButton) : _statusesViewControllers[i - 1]->firstKeyView();
        _statusesViewControllers[i]->setNextKeyView(next);
    }
    QWidget::setTabOrder(_canselButton, _saveButton);
}

void CustomStatusesWindowController::saveButtonPressed()
{
    // Save can be pressed from the keyboard while a title still has the focus, so the typed text
    // is put into the statuses first; the loop below reads the same objects through _statuses.
    for (const auto& row : _statusesViewControllers)
        row->endEdit();
    AccountConnection::CustomStatusList list;
    for (const std::shared_ptr<CustomOnlineStatusItemInfo>& status : _statuses) {
        // A status without a title has nothing to show: it is kept, switched off.
        if (status->title().isEmpty()) {
            status->setEnabled(false);
            status->setTitle(QString(""));
        }
        list.append(*status);
    }
    if (_accountConnection)
        _accountConnection->ownContact().setCustomOnlineStatuses(list);
    closeWindow();
}

void CustomStatusesWindowController::canselButtonPressed()
{
    closeWindow();
}

// close() hides the window and deletes it only under Qt::WA_DeleteOnClose, which the constructor
// does not set.
void CustomStatusesWindowController::closeWindow()
{
    close();
}
