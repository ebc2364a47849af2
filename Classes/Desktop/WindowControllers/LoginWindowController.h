#pragma once
// The login window of an account: the login (an e-mail-like name) in an
// editable combo box that completes the mail domain as the user types and
// offers the stored accounts, the password, "remember", and the button that
// starts the connection. It closes once the connection is under way and
// comes back with an error sheet after a login error. Main thread only.
#include "AccountWindowController.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QStringList>

#include <memory>

class HyperLinkLabel;
class KelvorMacOSAppDelegate;
class OnlineStatusButtonManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

class LoginWindowController final : public AccountWindowController,
                                    public PropertyNoticeAdaptor,
                                    public CommunicationManagerDelegate {
    Q_OBJECT
public:
    // Seconds from a change of the login text to the domain completion.
    static constexpr double kEmailCompletionDelay = 0.01;

    explicit LoginWindowController(KelvorMacOSAppDelegate& app);
    ~LoginWindowController() override;

    void setAccountConnection(AccountConnection* account) override;
    void setShowAllAccounts(bool show) override { _showAllAccounts = show; }
    bool showAllAccounts() const { return _showAllAccounts; }
    bool isLogging() const { return _isLogging; }

    // A login error: the sheet with the message and a description, and back to idle.
    void processInvalidLogin(const QString& message, bool isInetAvailable);

    void doneAction();
    void cancelAction();
    // The combo box's choice of a stored account.
    void comboBoxSelectionDidChange(int index);
    void checkEmailCompletions();
    // The stored accounts the combo box offers (with all accounts shown), by account id.
    QStringList accountIdsListForCombo();
    QString currentEmailString() const;

    // ---- listeners ----
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

    // For tests.
    QComboBox* emailField() const { return _emailField; }
    QLineEdit* passwordField() const { return _passwordField; }
    QCheckBox* savePasswordField() const { return _savePasswordField; }
    QPushButton* doneButton() const { return _doneButton; }
    QPushButton* cancelButton() const { return _cancelButton; }

protected:
    std::unique_ptr<QWidget> loadWindow() override;

private:
    void initEmailComboBox();
    void enableControls();
    void resetToIdle();
    void showAccountCredentials();
    void switchToAccount(AccountConnection* account, bool entireApplication);
    void attach(AccountConnection* account);
    void detach();

    // The application: its stored accounts, the account switch and the error sheet.
    KelvorMacOSAppDelegate* _app;
    bool _showAllAccounts = false;
    bool _isLogging = false;
    // A stored account chosen in the combo box, loaded apart from the application's.
    std::unique_ptr<AccountConnection> _detached;
    AccountConnection* _attached = nullptr;
    CommunicationManager* _attachedClient = nullptr;
    QStringList _comboAccountIds;
    QTimer* _emailCompletionTimer = nullptr;
    QComboBox* _emailField = nullptr;
    // The login text's length at the last completion check.
    int _emailFieldTag = 0;
    QLineEdit* _passwordField = nullptr;
    // The combo box's selected index at the last synchronisation.
    int _passwordFieldTag = -1;
    QCheckBox* _savePasswordField = nullptr;
    QPushButton* _doneButton = nullptr;
    QPushButton* _cancelButton = nullptr;
    QProgressBar* _activityView = nullptr;
    HyperLinkLabel* _registerLabel = nullptr;
    HyperLinkLabel* _restorePasswordLabel = nullptr;
    QLabel* _passwordLabel = nullptr;
    QToolButton* _onlineStatusButton = nullptr;
    OnlineStatusButtonManager* _onlineStatusButtonManager = nullptr;
};
