/*
 * Keeps the contact-list header's single cell and stands between it and the pane. The cell reports
 * each height change at its start and at its end, and the sign of dy decides which of the two
 * reports is passed on. reinitConnections points the cell and this object's client registration at
 * the current main account, and releaseConnections undoes both. The collapsed preference is
 * applied at construction and again by reinitConnections.
 */
#include "ContactListHeaderViewController.h"

#include "ContactListHeaderCellViewController.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"

#include <QVBoxLayout>
#include <QWidget>

ContactListHeaderViewController::ContactListHeaderViewController(ApplicationManager& application, DesktopShell& shell,
                                                                 QWidget* parent)
    : _application(application), _view(new QWidget(parent))
{
    _view->setObjectName(QStringLiteral("ContactListHeaderView"));
    auto* layout = new QVBoxLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    _mainCellController = std::make_unique<ContactListHeaderCellViewController>(application, shell, _view);
    layout->addWidget(_mainCellController->view());
    _mainCellController->setNotificationActionStartResizeAni(
        [this](ContactListHeaderCellViewController*, double dy) { willChangeHeaderHeight(dy); });
    _mainCellController->setNotificationActionStopResizeAni(
        [this](ContactListHeaderCellViewController*, double dy) { didChangeHeaderHeight(dy); });
    collapseAsPreferred();
}

QWidget* ContactListHeaderViewController::view() const
{
    // QPointer only observes the widget, so this gives null once the widget has been destroyed.
    return _view;
}

ContactListHeaderViewController::~ContactListHeaderViewController()
{
    detachClient();
}

void ContactListHeaderViewController::detachClient()
{
    // _client is a raw pointer that doesn't keep the client alive, so it is checked for being live
    // before it is used.
    if (IsLiveCommunicationManager(_client))
        _client->removeDelegate(this);
    _client = nullptr;
}

// At start-up the lower part collapses at once, without animation.
void ContactListHeaderViewController::collapseAsPreferred()
{
    // The constructor and reinitConnections both come here, so a header that is already collapsed
    // must be left alone.
    if (_application.dataHolder().isContactListHeaderCollapsed() && !_mainCellController->isCollapsed())
        _mainCellController->collapseHeaderAction(_view);
}

void ContactListHeaderViewController::reinitConnections(OnlineStatusButtonManagerDelegate* delegate)
{
    AccountConnection* main = _application.mainAccountConnection();
    // Must come before _client is overwritten, or this object would stay registered with the
    // previous client.
    detachClient();
    if (main && main->communicationManager()) {
        _client = main->communicationManager();
        _client->addDelegate(this);
    }
    _mainCellController->setAccountConnection(main);
    _mainCellController->onlineStatusButtonManager()->setDelegate(delegate);
    collapseAsPreferred();
}

void ContactListHeaderViewController::releaseConnections()
{
    detachClient();
    _mainCellController->setAccountConnection(nullptr);
}

void ContactListHeaderViewController::viewDidResize()
{
    _mainCellController->viewDidResize();
}

void ContactListHeaderViewController::enableControls(bool enable)
{
    _mainCellController->enableControls(enable);
}

// The layout moves the cell; the pane hears of the change before a growth and after a shrink.
void ContactListHeaderViewController::willChangeHeaderHeight(double dy)
{
    // With dy = 40 the pane is told here and didChangeHeaderHeight stays silent; with dy = -40 it
    // is the other way round, and 0 is passed on by neither.
    if (dy > 0 && _notificationAction)
        _notificationAction(this, dy);
}

void ContactListHeaderViewController::didChangeHeaderHeight(double dy)
{
    if (dy < 0 && _notificationAction)
        _notificationAction(this, dy);
}
