#pragma once
// The conference window: creates a conference from picked contacts, or adds
// and removes members of an existing one (edit mode). The account's contacts
// on the left, the future members on the right, a name and who may add
// members; the server's answer comes back as a contact-operation result.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class AccountConnection;
class ApplicationManager;
class ConferenceModifiedMembersViewController;
class ContactListViewController;
class ContactListViewHost;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;
class RadioButtonManager;

namespace Zorq {
class AgentContact;
class AgentContactList;
}

class NewConferenceWindowController final : public QObject,
                                            public Desktop::OwnedWindow<QWidget>,
                                            public PropertyNoticeAdaptor,
                                            public CommunicationManagerDelegate {
    Q_OBJECT
public:
    // `host` (not owned, may be null) opens the new conference's chat.
    NewConferenceWindowController(const Desktop::PaneContext& context, ContactListViewHost* host,
                                  QObject* parent = nullptr);
    ~NewConferenceWindowController() override;

    AccountConnection* accountConnection() const { return _accountConnection; }
    // Before the window loads.
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    const Zorq::AgentContact* conference() const { return _conference.get(); }
    // Keeps a copy; null deletes it.
    void setConference(const Zorq::AgentContact* conference);
    // No conference, or one without an id: a new one is made.
    bool additionMode() const;

    // Loads the window on first use. The controller deletes it unless someone
    // who took it into a window of its own did so first.
    // Runs instead of closing the window, for a host that holds it.
    void setCloseHandler(std::function<void()> handler) { _closeHandler = std::move(handler); }
    void showWindow();
    // The keyboard goes to the form's first field: the new conference's name,
    // else (its members edited) the contacts' filter; also once a host window
    // has taken the form in.
    void focusFirstField();
    // A sheet on the window; the controller lives until it closes.
    void showModalForWindow(QWidget* window);
    bool isShownAsSheet() const;

    void cancelAction();
    void addContactsAction();
    void removeContactsAction();
    void startConferenceAction();
    void contactListSelectionDidChanged();
    void membersListSelectionDidChanged();
    void contactOrMembersListDidDblClick(ContactListViewController* list);
    void updateEnabledStateOfBeginConferenceButton();
    // The default name: one above the highest trailing number of the live conferences' names.
    QString getNextConferenceName() const;
    void hideActivityView(bool hide);
    bool isOperationPending() const;

    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override;

    // ---- the window's parts, for the tests ----
    ContactListViewController* contactListController() const { return _contactListController.get(); }
    ConferenceModifiedMembersViewController* membersController() const { return _membersController.get(); }
    QPushButton* addContactsButton() const { return _addContactsButton; }
    QPushButton* removeContactsButton() const { return _removeContactsButton; }
    QPushButton* beginConferenceButton() const { return _beginConferenceButton; }
    QLineEdit* conferenceNameTextField() const { return _conferenceNameTextField; }
    QRadioButton* onlyICanAddContactsRadioButton() const { return _onlyICanAddContactsRadioButton; }
    QLabel* membersInfoLabel() const { return _membersInfoLabel; }
    // What changed under the form: picked people gone from the list, the account offline.
    QLabel* changeNote() const { return _changeNote; }
    bool isActivityShown() const;

private:
    void windowDidLoad() override;
    void conferenceChanged();
    // The picked people follow the account's list: renamed or moved as it
    // says, and taken off (named in the note) once gone from it.
    void followPickedContacts(const Zorq::AgentContactList& list);
    void updateChangeNote();
    void setPending(bool pending);
    void finishOperation();
    bool isOwnClient(const CommunicationManager* client) const;
    void leaveAccount();

    Desktop::PaneContext _context;
    ApplicationManager& _app;
    ContactMenuServices& _contactMenus;
    ContactListViewHost* _host = nullptr;
    AccountConnection* _accountConnection = nullptr;
    std::unique_ptr<Zorq::AgentContact> _conference;
    std::unique_ptr<Zorq::AgentContact> _placeholderConference;
    std::function<void()> _closeHandler;
    std::unique_ptr<ContactListViewController> _contactListController;
    std::unique_ptr<ConferenceModifiedMembersViewController> _membersController;
    RadioButtonManager* _radionButtonsManager = nullptr;
    QLabel* _choosePartners = nullptr;
    QLabel* _membersInfoLabel = nullptr;
    QString _membersInfoFormat;
    QPushButton* _addContactsButton = nullptr;
    QPushButton* _removeContactsButton = nullptr;
    QLabel* _ownershipLabel = nullptr;
    QRadioButton* _allCanAddContactsRadioButton = nullptr;
    QRadioButton* _onlyICanAddContactsRadioButton = nullptr;
    QLabel* _conferenceNameLabel = nullptr;
    QLineEdit* _conferenceNameTextField = nullptr;
    QProgressBar* _activityView = nullptr;
    QPushButton* _beginConferenceButton = nullptr;
    QPushButton* _cancelButton = nullptr;
    QLabel* _changeNote = nullptr;
    // The picked people the server took out of the list, as the note names them.
    QStringList _leftList;
    CommunicationManager* _client = nullptr;
    // Results still awaited for the request that went out; a failure among them is shown.
    int _awaitedResults = 0;
    QStringList _failures;
};
