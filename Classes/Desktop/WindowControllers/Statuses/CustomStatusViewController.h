#pragma once
// One row of the custom statuses editor: whether the status is offered, its
// icon (an extended status picked from the grid in the icon pop-up) and its
// title. The row edits the status object it is given; the window stores the
// list. Main thread only.
#include "StatusesListViewController.h"

#include <QPointer>

#include <memory>

class AccountConnection;
class CustomOnlineStatusItemInfo;
class QCheckBox;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;

class CustomStatusViewController final : public StatusesListViewControllerDelegate {
public:
    static constexpr int kRowHeight = 30;

    CustomStatusViewController();
    ~CustomStatusViewController() override;

    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    const std::shared_ptr<CustomOnlineStatusItemInfo>& status() const { return _status; }
    // Shows the status once the row's controls exist.
    void setStatus(std::shared_ptr<CustomOnlineStatusItemInfo> status);
    // Makes the row's view in the parent, once.
    QWidget* loadView(QWidget* parent);
    QWidget* view() const { return _view; }

    QCheckBox* enableStatusButton() const { return _enableStatusButton; }
    QLineEdit* statusMessageTextField() const { return _statusTitleTextField; }
    QToolButton* statusIconPopUpButton() const { return _statusIconPopUpButton; }
    QMenu* statusIconMenu() const;

    void enableStatusButtonAction();
    // The typed title goes into the status; the field gives up the focus.
    void endEdit();
    void setEnabledStatus(bool enabled);
    QWidget* firstKeyView() const;
    QWidget* lastKeyView() const;
    void setNextKeyView(QWidget* next);
    StatusesListViewController* statusesListViewController();
    void updateButtonIconWithStatus(const CustomOnlineStatusItemInfo& status);

    void statusesListViewController(StatusesListViewController* controller,
                                    const std::shared_ptr<AgentContactStatus>& status) override;

private:
    void showStatus();

    AccountConnection* _accountConnection = nullptr;
    std::shared_ptr<CustomOnlineStatusItemInfo> _status;
    QPointer<QWidget> _view;
    QCheckBox* _enableStatusButton = nullptr;
    QLineEdit* _statusTitleTextField = nullptr;
    QToolButton* _statusIconPopUpButton = nullptr;
    std::unique_ptr<StatusesListViewController> _statusesIconsListViewController;
};
