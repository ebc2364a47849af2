/*
 * Runs one row for editing a custom status: a check box, an icon pop-up with a grid of statuses,
 * and a title field. loadView and setStatus may come in either order, and the later one fills the
 * row through showStatus. The check box and a picked icon change the shared status at once, but
 * typed text reaches it only in endEdit, so endEdit must run before the status is stored.
 */
#include "CustomStatusViewController.h"

#include "Classes/Desktop/Views/ContactStatusHolder.h"

#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>
#include <QWidgetAction>

namespace {

// The row's layout: check box, icon pop-up, title.
constexpr QRect kCheckBoxFrame(0, 6, 20, 18);
// Ends at x 24 + 42 = 66, which leaves a gap of 6 before the title at 72.
constexpr QRect kIconButtonFrame(24, 2, 42, 26);
constexpr int kTitleX = 72;
constexpr int kTitleY = 3;
constexpr int kTitleHeight = 24;
// These two are positions in the pop-up's action list, so the order in which loadView adds the
// items must match them.
constexpr int kIconItem = 0;
constexpr int kGridItem = 1;

}  // namespace

CustomStatusViewController::CustomStatusViewController() = default;

// The row's widgets belong to the window.
CustomStatusViewController::~CustomStatusViewController() = default;

QWidget* CustomStatusViewController::loadView(QWidget* parent)
{
    // The row is built once; a later call returns the same view and ignores its parent argument.
    if (_view)
        return _view;
    _view = new QWidget(parent);
    _view->setObjectName(QStringLiteral("CustomStatusView"));
    _view->resize(400, kRowHeight);
    _enableStatusButton = new QCheckBox(_view);
    _enableStatusButton->setGeometry(kCheckBoxFrame);
    // clicked is not emitted by setChecked, so filling the row in showStatus does not write back
    // to the status. With _view as context the connection ends with the view.
    QObject::connect(_enableStatusButton, &QCheckBox::clicked, _view, [this] { enableStatusButtonAction(); });
    _statusIconPopUpButton = new QToolButton(_view);
    _statusIconPopUpButton->setGeometry(kIconButtonFrame);
    _statusIconPopUpButton->setPopupMode(QToolButton::InstantPopup);
    _statusIconPopUpButton->setIconSize(QSize(OnlineStatusButtonManager::kStatusIconSize,
                                              OnlineStatusButtonManager::kStatusIconSize));
    auto* menu = new QMenu(_statusIconPopUpButton);
    // Item 0 carries the icon the button shows; item 1 hosts the grid.
    QAction* iconItem = menu->addAction(QString());
    // Hidden from the user, the item still holds the icon and the status's uri as its data.
    iconItem->setVisible(false);
    menu->addAction(new QWidgetAction(menu));
    _statusIconPopUpButton->setMenu(menu);
    _statusTitleTextField = new QLineEdit(_view);
    // The title fills the rest of the row: 400 - 72 = 328 wide.
    _statusTitleTextField->setGeometry(kTitleX, kTitleY, _view->width() - kTitleX, kTitleHeight);
    // A status set before the view existed is shown now.
    if (_status)
        showStatus();
    return _view;
}

QMenu* CustomStatusViewController::statusIconMenu() const
{
    return _statusIconPopUpButton ? _statusIconPopUpButton->menu() : nullptr;
}

void CustomStatusViewController::setStatus(std::shared_ptr<CustomOnlineStatusItemInfo> status)
{
    // The object is shared, not copied, so edits in this row are seen by whoever else holds it.
    _status = std::move(status);
    if (_view && _status)
        showStatus();
}

void CustomStatusViewController::showStatus()
{
    updateButtonIconWithStatus(*_status);
    QMenu* menu = statusIconMenu();
    auto* grid = static_cast<QWidgetAction*>(menu->actions().value(kGridItem));
    // The grid is made the first time a status is shown, and later calls reuse it.
    if (grid && !grid->defaultWidget()) {
        // The action owns the grid from here.
        grid->setDefaultWidget(statusesListViewController()->makeMatrixView().release());
        // A menu takes an action's widget as the action is added.
        menu->removeAction(grid);
        // Added back at the end, it is again item 1, since the icon item is the only other one.
        menu->addAction(grid);
    }
    // An empty title leaves the field's present text alone.
    if (!_status->title().isEmpty())
        _statusTitleTextField->setText(_status->title());
    // setChecked below does not run the click action, so the other two controls are enabled or
    // disabled here.
    setEnabledStatus(_status->enabled());
    _enableStatusButton->setChecked(_status->enabled());
}

StatusesListViewController* CustomStatusViewController::statusesListViewController()
{
    if (!_statusesIconsListViewController) {
        // Made on first use with the account connection held at that moment, which therefore has
        // to be set before the first status is shown.
        _statusesIconsListViewController = std::make_unique<StatusesListViewController>(_accountConnection);
        _statusesIconsListViewController->setDelegate(this);
    }
    return _statusesIconsListViewController.get();
}

// Looks for an extended status image by uri first and falls back to the image of the account's
// standard status. Without an account there is no such fallback, and the tool tip is empty.
void CustomStatusViewController::updateButtonIconWithStatus(const CustomOnlineStatusItemInfo& status)
{
    if (!_statusIconPopUpButton)
        return;
    const auto named = _accountConnection ? _accountConnection->standartStatusForUri(status.uri()) : nullptr;
    QImage image = ExtendedStatusImage(status.uri());
    if (image.isNull() && named)
        image = Zorq::ImageNamed(named->image());
    image = OnlineStatusButtonManager::preparedStatusImage(image);
    // With no image found, the previous icon, uri data and tool tip all stay.
    if (image.isNull())
        return;
    QAction* iconItem = statusIconMenu()->actions().value(kIconItem);
    iconItem->setIcon(QIcon(QPixmap::fromImage(image)));
    iconItem->setData(status.uri());
    _statusIconPopUpButton->setIcon(iconItem->icon());
    _statusIconPopUpButton->setToolTip(named ? LocalizedStatusTitle(*named) : QString());
}

void CustomStatusViewController::enableStatusButtonAction()
{
    // The box has already changed by the time clicked arrives, so this is the new state.
    const bool enabled = _enableStatusButton->isChecked();
    setEnabledStatus(enabled);
    if (_status)
        _status->setEnabled(enabled);
}

// Leaves the check box itself usable, so that a disabled row can be turned on again. The view must
// be loaded.
void CustomStatusViewController::setEnabledStatus(bool enabled)
{
    _statusIconPopUpButton->setEnabled(enabled);
    _statusTitleTextField->setEnabled(enabled);
}

void CustomStatusViewController::endEdit()
{
    if (!_statusTitleTextField)
        return;
    // Replaces whatever title the status has, including one set by picking an icon, with the text
    // in the field.
    if (_status)
        _status->setTitle(_statusTitleTextField->text());
    _statusTitleTextField->clearFocus();
}

QWidget* CustomStatusViewController::firstKeyView() const
{
    // Null until loadView has run, as is lastKeyView.
    return _enableStatusButton;
}

QWidget* CustomStatusViewController::lastKeyView() const
{
    return _statusTitleTextField;
}

// Links the title field, the last control of this row, to the control that Tab should reach next.
void CustomStatusViewController::setNextKeyView(QWidget* next)
{
    if (_statusTitleTextField && next)
        QWidget::setTabOrder(_statusTitleTextField, next);
}

// The picked icon replaces the status's; the typed title stays in the field
// and is what Save stores.
void CustomStatusViewController::statusesListViewController(StatusesListViewController*,
                                                            const std::shared_ptr<AgentContactStatus>& status)
{
    if (!_status || !status)
        return;
    _status->setUri(status->uri());
    // Only the status object gets the picked title; the field is not refreshed, and endEdit later
    // writes the field's text over it.
    _status->setTitle(status->title());
    updateButtonIconWithStatus(*_status);
    // The pick comes from a widget inside the menu, so the menu is closed explicitly.
    if (QMenu* menu = statusIconMenu())
        menu->hide();
}
