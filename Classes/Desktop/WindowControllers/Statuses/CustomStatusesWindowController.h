#pragma once
// The custom statuses editor of one account: a row per status (offered or
// not, its icon, its title), the first status on top, and Cancel and Save.
// Save stores the list in the account, which tells its listeners, and closes
// the window; Cancel closes it without storing. The window grows from its
// one-row layout by a row pitch per further status. Main thread only.
#include <QList>
#include <QWidget>

#include <memory>
#include <vector>

class AccountConnection;
class CustomOnlineStatusItemInfo;
class CustomStatusViewController;
class QFrame;
class QPushButton;

class CustomStatusesWindowController final : public QWidget {
    Q_OBJECT
public:
    // The one-row layout: the placeholder marks the lowest row, the line
    // below it the gap between rows.
    static constexpr QRect kStatusViewPlaceholderFrame{20, 20, 400, 24};
    static constexpr QRect kLineBoxFrame{20, 54, 400, 1};
    static constexpr int kWindowWidth = 440;
    static constexpr int kWindowHeight = 104;

    explicit CustomStatusesWindowController(AccountConnection* account, QWidget* parent = nullptr);
    ~CustomStatusesWindowController() override;

    AccountConnection* accountConnection() const { return _accountConnection; }
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    // Reads the account's statuses, adds the rows and centres the window.
    void windowDidLoad();
    void addCustomStatusViews();
    void createKeyChain();
    void saveButtonPressed();
    void canselButtonPressed();
    // Closes the window as its close button does.
    void closeWindow();

    // Rows in the order they were made: the last status first.
    const std::vector<std::unique_ptr<CustomStatusViewController>>& statusesViewControllers() const
    {
        return _statusesViewControllers;
    }
    QWidget* statusViewPlaceholder() const { return _statusViewPlaceholder; }
    QPushButton* canselButton() const { return _canselButton; }
    QPushButton* saveButton() const { return _saveButton; }

private:
    AccountConnection* _accountConnection = nullptr;
    QList<std::shared_ptr<CustomOnlineStatusItemInfo>> _statuses;
    std::vector<std::unique_ptr<CustomStatusViewController>> _statusesViewControllers;
    QWidget* _statusViewPlaceholder = nullptr;
    QFrame* _lineBox = nullptr;
    QPushButton* _canselButton = nullptr;
    QPushButton* _saveButton = nullptr;
};
