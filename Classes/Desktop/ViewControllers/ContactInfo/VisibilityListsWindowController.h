#pragma once
// The visibility lists: the contacts of every account with how the user is
// shown to each (usual, always visible, never visible, ignored), filtered by
// all, ignored, visible list or invisible list. A row's pull-down changes it:
// a changed copy goes to the account's server, and a spinner runs until every
// change sent is answered.
//
// The table shows copies and follows the accounts' reports; it is never
// rolled back. A change the account applies only locally (a temporary
// contact) gets no answer, so it is not counted as waiting. A connection
// error drops the waiting changes of that client's account only.
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/Views/RadioButtonManager.h"
#include "Classes/Desktop/Views/OwnedWindow.h"
#include "Platform/QObjectOwner.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>

#include <memory>

class AccountConnection;
class CommunicationManager;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class QWidget;
class VisibilityCell;
class VisibilityListsModel;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContact;
class AgentContacts;
}  // namespace Zorq

class VisibilityListsWindowController final : public QObject,
                                              public Desktop::OwnedWindow<QWidget>,
                                              public PropertyNoticeAdaptor,
                                              public CommunicationManagerDelegate,
                                              public AvatarManagerEventDelegate,
                                              public RadioButtonManagerDelegate {
    Q_OBJECT
public:
    enum Filter : int { kAll = 0, kIgnored = 1, kVisible = 2, kInvisible = 3 };
    static constexpr double kAvatarsDelay = 0.5;

    explicit VisibilityListsWindowController(Desktop::ContactWindowsServices& services, QObject* parent = nullptr);
    ~VisibilityListsWindowController() override;
    void showWindow();
    // The accounts whose contacts it shows, from when it was shown.
    const QList<AccountConnection*>& accounts() const { return _accounts; }

    // ---- list ----
    void updateDatasWithSourseIndex(int index);
    int sourceIndex() const { return _sourceIndex; }
    const Zorq::AgentContacts* contacts() const { return _contacts.get(); }
    static int contactsSortOrder() { return 1; }
    // Whether a contact belongs in the filter.
    static bool belongsToFilter(const Zorq::AgentContact& contact, int filter);
    static QString getVisibilityStatusTitleForContact(const Zorq::AgentContact* contact);
    static QString getVisibilityStatusDescriptionForContact(const Zorq::AgentContact* contact);

    // ---- the four choices, on the selected row ----
    enum Choice : int { kUsual = 0, kAlwaysVisible = 1, kAlwaysInvisible = 2, kIgnoring = 3 };
    void normalVisibleAction() { changeSelected(kUsual); }
    void alwaysVisibleAction() { changeSelected(kAlwaysVisible); }
    void alwaysInvisibleAction() { changeSelected(kAlwaysInvisible); }
    void ignoringAction() { changeSelected(kIgnoring); }
    // Whether the choice is the row's current one (its check mark).
    static bool isChoiceChecked(uint32_t flags, int choice);
    // The flags a choice gives; none when it changes nothing.
    static std::optional<uint32_t> flagsForChoice(uint32_t flags, int choice);
    // A copy of the template menu for the row, checked by its flags.
    QMenu* makeRowMenu(const Zorq::AgentContact& contact);
    // Opens the row's menu below its pull-down (selecting the row).
    void openMenuForRow(int row);
    QMenu* currentTrackingMenu() const;

    // ---- activity ----
    int countActivity() const { return _countActivity; }
    int pendingCount() const { return int(_pendingContacts.size()); }
    bool isActivityShown() const;
    bool isAvatarsTimerActive() const;

    // ---- reactions ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    void radioButtonManager(RadioButtonManager* manager, QAbstractButton* button, int index) override;

    // ---- the window's parts, for the tests ----
    QTableView* tableView() const { return _tableView; }
    QList<QRadioButton*> radioButtons() const;
    QPushButton* closeButton() const { return _closeButton; }
    QMenu* templateMenu() const { return _popUpButtonMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    friend class VisibilityListsModel;

    void windowDidLoad() override;
    void prepareMenu(QMenu& menu) const;
    QMenu* makeTemplateMenu(QWidget* parent);
    void changeSelected(int choice);
    int selectedRow() const;
    void addCommunicationManager(CommunicationManager* client, const QString& accountConnectionId);
    void removeCommunicationManagers();
    void showActivityView();
    void hideActivityView();
    void closeTrackingMenu();
    void contactCellWillDisplay(const Zorq::AgentContact& contact, bool needsPhoto);
    void requestAvatars();
    void contactChanged(const Zorq::AgentContact& value);
    void setContacts(std::unique_ptr<Zorq::AgentContacts> contacts);

    std::unique_ptr<Zorq::AgentContacts> _contacts;
    int _sourceIndex = kAll;
    // Per change sent and not answered: the contact id and its account connection id.
    QList<QPair<QString, QString>> _pendingContacts;
    // The clients listened to, with their account connection ids.
    QHash<CommunicationManager*, QString> _communicationManagers;
    QList<AccountConnection*> _accounts;
    int _countActivity = 0;
    // Per contact id: whether its row needs a photo, and whether it was asked for.
    QHash<QString, QPair<bool, bool>> _contactAvatarsRequestInfo;
    QTimer* _avatarsTimer = nullptr;
    QObjectOwner<QMenu> _currentTrackingMenu;
    bool _listening = false;
    QTableView* _tableView = nullptr;
    // Compared with, never called: its filter also sees its last events as it goes.
    QObject* _tableViewport = nullptr;
    VisibilityListsModel* _model = nullptr;
    VisibilityCell* _visibilityCell = nullptr;
    QMenu* _popUpButtonMenu = nullptr;
    QLabel* _showLabel = nullptr;
    QRadioButton* _allContactsRadioButton = nullptr;
    QRadioButton* _ignoringContactsRadioButton = nullptr;
    QRadioButton* _visibilitiesContactsRadionButton = nullptr;
    QRadioButton* _invisibleContactsRadionButton = nullptr;
    RadioButtonManager* _radioButtonsManager = nullptr;
    QPushButton* _closeButton = nullptr;
    QProgressBar* _activityView = nullptr;
};
