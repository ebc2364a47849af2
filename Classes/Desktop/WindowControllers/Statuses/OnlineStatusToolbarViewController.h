#pragma once
// A strip of status buttons, one per account: the main account's button, a
// separator, and a button per further account made like the template button.
// Each button is an OnlineStatusButtonManager's and follows its account's
// connection state and custom statuses. The strip keeps its right edge and
// grows to the left. Main thread only.
#include "AccountListening.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "Platform/QObjectOwner.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class AccountConnection;
class OnlineStatusButtonManager;
class OnlineStatusButtonManagerDelegate;
class QFrame;
class QProgressBar;
class QToolButton;
class QWidget;

class OnlineStatusToolbarViewController final : public PropertyNoticeAdaptor,
                                                 public CommunicationManagerDelegate {
public:
    // A button made like the template, in the given parent.
    using ButtonFactory = std::function<QToolButton*(const QToolButton& templateButton, QWidget* parent)>;

    explicit OnlineStatusToolbarViewController(QWidget* parent = nullptr);
    ~OnlineStatusToolbarViewController() override;

    // The panel with the strip, built as its layout says; the main manager is
    // made here and the strip hidden until accounts are known.
    QWidget* view() const;
    void setButtonFactory(ButtonFactory factory) { _buttonFactory = std::move(factory); }
    static QToolButton* copyOfTemplateButton(const QToolButton& templateButton, QWidget* parent);

    // Lays the strip out for the application's accounts.
    void reinitConnections(OnlineStatusButtonManagerDelegate* delegate);
    OnlineStatusButtonManager* findButtonManagerForAccountConnection(const AccountConnection* account) const;

    OnlineStatusButtonManager* onlineStatusMainButtonManager() const { return _onlineStatusMainButtonManager; }
    const QList<OnlineStatusButtonManager*>& secondaryButtonManagers() const { return _secondaryButtonManagers; }
    QWidget* onlineStatusesToolbar() const { return _onlineStatusesToolbar; }
    QToolButton* onlineStatusMainButton() const { return _onlineStatusMainButton; }
    QFrame* onlineStatusButtonSeparator() const { return _onlineStatusButtonSeparator; }
    QToolButton* secondaryStatusButtonTemplate() const { return _secondaryStatusButtonTemplate; }
    QProgressBar* activityView() const { return _activityView; }
    double separatorOffset() const { return _separatorOffset; }

    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

private:
    void setView();

    QObjectOwner<QWidget> _onlineStatusesToolPanel;
    QWidget* _onlineStatusesToolbar = nullptr;
    QToolButton* _onlineStatusMainButton = nullptr;
    QFrame* _onlineStatusButtonSeparator = nullptr;
    QToolButton* _secondaryStatusButtonTemplate = nullptr;
    QProgressBar* _activityView = nullptr;
    OnlineStatusButtonManager* _onlineStatusMainButtonManager = nullptr;
    // Each is a child of its button: dropping the button drops the manager.
    QList<OnlineStatusButtonManager*> _secondaryButtonManagers;
    double _separatorOffset = 0;
    ButtonFactory _buttonFactory = copyOfTemplateButton;
    AccountListening _listening{*this, *this};
};
