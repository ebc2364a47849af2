#pragma once
// The header above the contact list: it holds the main account's cell and
// passes the cell's height changes on to the pane that lays the list out
// below it. Main thread only.
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QPointer>

#include <functional>
#include <memory>

class ApplicationManager;
class ContactListHeaderCellViewController;
class DesktopShell;
class OnlineStatusButtonManagerDelegate;
class QWidget;

class ContactListHeaderViewController final : public CommunicationManagerDelegate {
public:
    // The header and dy: the height is about to change (dy > 0 grows) or has changed.
    using HeightNotification = std::function<void(ContactListHeaderViewController*, double dy)>;

    ContactListHeaderViewController(ApplicationManager& application, DesktopShell& shell, QWidget* parent);
    ~ContactListHeaderViewController() override;
    ContactListHeaderViewController(const ContactListHeaderViewController&) = delete;
    ContactListHeaderViewController& operator=(const ContactListHeaderViewController&) = delete;

    QWidget* view() const;
    ContactListHeaderCellViewController* mainCellController() const { return _mainCellController.get(); }
    void setNotificationAction(HeightNotification action) { _notificationAction = std::move(action); }

    // After launch and after a main-account change: the cell shows the main
    // account, the status choices go to the delegate, the collapsed preference is applied.
    void reinitConnections(OnlineStatusButtonManagerDelegate* delegate);
    // The cell and the header leave the main account and its client.
    void releaseConnections();
    void viewDidResize();
    void enableControls(bool enable);
    void willChangeHeaderHeight(double dy);
    void didChangeHeaderHeight(double dy);

private:
    void collapseAsPreferred();
    void detachClient();

    ApplicationManager& _application;
    QPointer<QWidget> _view;
    std::unique_ptr<ContactListHeaderCellViewController> _mainCellController;
    HeightNotification _notificationAction;
    CommunicationManager* _client = nullptr;
};
