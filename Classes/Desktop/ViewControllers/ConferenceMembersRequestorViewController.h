#pragma once
// The members of a conference as its chat dialog shows them: the member list
// under an information label and a spinner. The server sends the members on
// request and a conference may be gone, so the view is in one of four
// states: loading, loaded, cannot get (offline) and closed. The server's
// answer arrives as a change of the conference contact. Main thread only.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AccountConnection;
class ApplicationManager;
class ContactListViewController;
class ContactListViewHost;
class QLabel;
class QProgressBar;
class QWidget;

namespace Zorq {
class AgentContact;
}

class ConferenceMembersRequestorViewController final : public QObject,
                                                       public PropertyNoticeAdaptor,
                                                       public CommunicationManagerDelegate {
    Q_OBJECT
public:
    // The size the view is made with ("ConferenceMembersRequestorView").
    static constexpr int kViewWidth = 280;
    static constexpr int kViewHeight = 420;

    // The member list gets `host` (not owned); null: the shared one.
    explicit ConferenceMembersRequestorViewController(const Desktop::PaneContext& context,
                                                      ContactListViewHost* host = nullptr, QObject* parent = nullptr);
    ~ConferenceMembersRequestorViewController() override;

    // What member lists of chat dialogs ask of the windows around them; set by
    // the application. Not owned; null: nothing is asked.
    static void setSharedMembersListHost(ContactListViewHost* host);
    static ContactListViewHost* sharedMembersListHost();

    // The member list; its parent conference is set before the view is first asked for.
    ContactListViewController* membersController() const { return _membersController.get(); }
    // Set up on first use; it goes with the controller unless a popover holds it then.
    QWidget* view();

    void requestMembers();
    void startMembersLoad();
    void updateDisconnectedState(const Zorq::AgentContact& conference);
    void updateLoadedState();
    void updateClosedState();

    QLabel* infoLabel() const { return _infoLabel; }
    QProgressBar* activityView() const { return _activityView; }
    bool isActivityAnimating() const;

    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

private:
    void awakeFromNib();
    void showActivity(bool show);
    void setListHidden(bool hidden);
    bool isOnline() const;

    ApplicationManager& _app;
    std::unique_ptr<ContactListViewController> _membersController;
    QObjectOwner<QWidget> _view;
    QLabel* _infoLabel = nullptr;
    QProgressBar* _activityView = nullptr;
    AccountConnection* _account = nullptr;
    bool _awake = false;
};
