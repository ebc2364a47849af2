#pragma once
// The application delegate of the windowed client, and at the same time its
// one application manager: it lays out the windows (one window with the
// contact list and the chats side by side, or a separate contact-list
// window, as the layout preference says), launches the core, starts the main
// account or asks for a login, and at termination saves the open chats, has
// the windows save their state and stops every connection at once.
//
// The application object's events arrive through the operations named after
// them (the executable connects them): awakeFromNib, then
// applicationDidFinishLaunching, then applicationWillTerminate. Main thread only.
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ApplicationShell.h"

#include <QDateTime>

#include <memory>
#include <optional>

class ContactListWindowController;
class IndependentChatManagerViewController;
class IndependentContactListViewController;
class QWidget;
class SingleWindowController;

namespace Zorq {
class AgentContactList;
}

class KelvorMacOSAppDelegate final : public ApplicationManager, public ApplicationShell {
public:
    // Account id -> contact ids of the chats open at the last quit, in the preferences.
    static constexpr const char* kClosedDialogsKey = "tolvane.agent.closedDialogsKey";
    // Posted at termination, the delegate as sender: windows save their frames.
    static constexpr const char* kSaveCurrentUiStateNotification = "kSaveCurrentUiStateNotification";
    static constexpr const char* kSingleWindowAutosaveName = "SingleWindow";
    static constexpr const char* kContactListWindowAutosaveName = "ContactListWindow";
    static constexpr const char* kSplitViewAutosaveName = "ContactListAndDialogsAutosaveName";

    explicit KelvorMacOSAppDelegate(ApplicationManagerSettings settings = {});
    ~KelvorMacOSAppDelegate() override;

    // The preferences store to use instead of one over the standard user
    // defaults; before awakeFromNib.
    void setPreferencesStore(std::unique_ptr<AgentDataHolder> store);

    // ---- application events ----
    // Makes the preferences store and lays out the windows.
    void awakeFromNib();
    // Builds the core, marks the user present and begins work.
    void applicationDidFinishLaunching();
    // Saves the open chats, posts the save-state notice and tears the core down; once.
    void applicationWillTerminate();
    void applicationDidBecomeActive();
    void applicationDidResignActive();

    // ---- hooks of the core ----
    void initializeMembers() override;
    void deallocMembers() override;
    AccountConnection* createNewMainAccount() override;
    AccountConnection* switchToMainAccount(const QString& accountId) override;
    void onPropertyChanged(void* sender, int32_t propertyIndex, const void* value) override;

    // ---- work control ----
    // Connects the main account when it has stored credentials, else asks for a login.
    void beginWork();
    // Closes the chats and stops every connection.
    void stopWork();
    void startAccountCommunication(AccountConnection* account);
    void stopAccountCommunication(AccountConnection* account);

    // ---- chats ----
    // Activation type 0 opens or finds the chat in the background, 1 brings it
    // forward. False where no chat host exists for the contact.
    bool openChatForContact(const Zorq::AgentContact& contact, int activationType, bool isAuthRequest);
    void saveOpenedDialogs();
    // Reopens the saved chats whose contacts the list holds; the others stay saved.
    void openSavedDialogsFromContactList(const Zorq::AgentContactList& contactList);

    // ---- windows ----
    // Shows the window, brings it forward and gives it the keyboard.
    void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus);
    bool isSingleWindowMode() const { return _isSingleWindowMode; }
    // The main window: the single window or the contact-list window.
    QWidget* window() const { return _window; }
    SingleWindowController* singleWindowController() const { return _singleWindowController.get(); }
    ContactListWindowController* contactListWindowController() const { return _contactListWindowController.get(); }
    IndependentContactListViewController* contactListViewController() const { return _contactListViewController.get(); }
    // Null in the classic layout.
    IndependentChatManagerViewController* chatManagerViewController() const { return _chatManagerViewController.get(); }
    bool isFullscreen() const;

    // ---- state ----
    bool isApplicationFocused() const { return _activationTime.has_value(); }
    std::optional<QDateTime> applicationFocusedTime() const { return _activationTime; }
    // Seconds since the application became active; the smallest positive double while inactive.
    double timeIntervalSinceFocusing() const;
    bool openLinksInBackground() const { return _openLinksInBackground; }
    void setOpenLinksInBackground(bool v) { _openLinksInBackground = v; }
    bool ignoreStatusChangeNotifications() const { return _ignoreStatusChangeNotifications; }
    bool waitForAllOfflineMessages() const { return _waitForAllOfflineMessages; }
    bool isStopingWork() const { return _isStopingWork; }
    bool isDeallocating() const { return _isDeallocating; }
    // The account whose login is asked for; empty while none is.
    const QString& loginRequestedForAccountConnectionId() const { return _loginRequestedFor; }

    // ---- shell ----
    void setIgnoreStatusChangeNotifications(bool ignore) override { _ignoreStatusChangeNotifications = ignore; }
    void setWaitForAllOfflineMessages(bool wait) override { _waitForAllOfflineMessages = wait; }
    void fireUnseenNoticesAboutMessages() override {}
    void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts) override;

private:
    void layOutSingleWindow();
    void layOutContactListWindow();
    IndependentChatManagerViewController* chatContainerFor(const AccountConnection& account) const;

    bool _hasPreferencesStore = false;
    bool _isSingleWindowMode = false;
    bool _membersInitialized = false;
    QWidget* _window = nullptr;
    std::unique_ptr<SingleWindowController> _singleWindowController;
    std::unique_ptr<ContactListWindowController> _contactListWindowController;
    std::unique_ptr<IndependentContactListViewController> _contactListViewController;
    std::unique_ptr<IndependentChatManagerViewController> _chatManagerViewController;
    std::optional<QDateTime> _activationTime;
    bool _openLinksInBackground = false;
    bool _ignoreStatusChangeNotifications = false;
    bool _waitForAllOfflineMessages = false;
    bool _isStopingWork = false;
    bool _isDeallocating = false;
    bool _terminated = false;
    QString _loginRequestedFor;
};
