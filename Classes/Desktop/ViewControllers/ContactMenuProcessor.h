#pragma once
// The context menus of a contact and of a conference: which items one
// contact's menu shows, enables and checks, the move-to-group and
// invite-to-conference sub-menus, and each command by its tag, with the
// confirmations for what cannot be undone. The contact list keeps one per
// list and hands it the clicked contact before a menu opens; the list's drag
// to delete and the conference member editor use its confirmations too.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

class AccountConnection;
class ApplicationManager;
class QAction;
class QMenu;
class QMessageBox;
class QUrl;
class QWidget;

namespace Zorq {
class AgentContact;
}

// What the menu's commands open in the windows above this layer; every
// answer has a default that does nothing. The application delegate installs
// its own.
class ContactMenuServices {
public:
    virtual ~ContactMenuServices() = default;
    static ContactMenuServices& shared();
    static void setShared(ContactMenuServices* services);

    virtual void openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) {}
    // Opens the chat in SMS mode.
    virtual void openSmsChatForContact(const Zorq::AgentContact& contact) {}
    virtual void openChatFullArchiveForContact(const Zorq::AgentContact& contact) {}
    virtual void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact) {}
    virtual void openContactAdditionWindow(AccountConnection* account, const Zorq::AgentContact& contact) {}
    virtual void pickupFileAndSend(AccountConnection* account, const Zorq::AgentContact& contact) {}
    // Places a call to the contact from the account (null: the contact's own),
    // started in the contact's chat (Desktop::CallPlacement).
    virtual void placeCall(AccountConnection* account, const Zorq::AgentContact& contact, bool withVideo) {}
    // The add-contact request window for a conference member, shown for the window.
    virtual void openContactAdditionRequest(AccountConnection* account, const Zorq::AgentContact& contact,
                                            QWidget* window)
    {
    }
    // A warning sheet on the window.
    virtual void showErrorSheet(QWidget* window, const QString& message, const QString& description, bool playSound)
    {
    }
};

// Where the web pages of the contact menu live.
struct ContactMenuSettings {
    QString webMailBase = QStringLiteral("http://win.mail.zorq.zu/cgi-bin");
    QString socialNetworkBase = QStringLiteral("http://druvo.zorq.zu");
};

class ContactMenuProcessor final : public QObject {
    Q_OBJECT
public:
    enum Tag : int {
        kChat = 10, kSms = 11, kMail = 12, kSendFile = 13, kInviteToConference = 14,
        kArchive = 20, kInfo = 30, kInviteToNetwork = 31, kNotifications = 40, kVisibility = 41,
        kMoveToGroup = 50, kAuthorize = 51, kAddToList = 52, kRename = 53, kDelete = 54, kIgnore = 55,
        kRemoveFromConference = 56, kAddMemberToList = 57,
        kNotifyBirthday = 400, kNotifyOnline = 401, kNotifyStatus = 402, kNotifyMessage = 403,
        kNotifyFriends = 404, kNotifyBlog = 405, kNotifyLocation = 406, kNotifyNearby = 407,
        kAlwaysVisible = 410, kAlwaysInvisible = 411, kVisibleLocation = 412,
        kCall = 501, kVideoCall = 502,
    };
    enum ConferenceTag : int {
        kConfSend = 10, kConfArchive = 11, kConfRename = 12, kConfLeave = 13, kConfIgnore = 14, kConfSendFile = 15,
    };
    // The confirmations' return codes, as the sheets answer them.
    static constexpr int kFirstButton = 1000;
    static constexpr int kSecondButton = 1001;

    explicit ContactMenuProcessor(const Desktop::PaneContext& context, QObject* parent = nullptr);
    ~ContactMenuProcessor() override;

    // ---- the managed contact ----
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    const QString& contactId() const { return _contactId; }
    void setContactId(const QString& id) { _contactId = id; }
    const QString& parentConferenceId() const { return _parentConferenceId; }
    void setParentConferenceId(const QString& id) { _parentConferenceId = id; }
    bool isConferenceMembersMode() const { return _isConferenceMembersMode; }
    void setIsConferenceMembersMode(bool v) { _isConferenceMembersMode = v; }
    QWidget* window() const;
    void setWindow(QWidget* window);
    // What the rename command runs, with the menu's context (the list's row).
    void setRenameCommand(std::function<void(const QVariant& context)> command) { _renameCommand = std::move(command); }
    void setSettings(const ContactMenuSettings& settings) { _settings = settings; }

    // The account's live contact with the id; else, inside a conference, its
    // temporary member with the id; null without either.
    const Zorq::AgentContact* managedContact() const;
    // A conference member who is not in the contact list.
    bool isTmpConferenceContact() const;

    // ---- menus ----
    // The menus in their layout (titles by position, commands by tag); owned by the processor.
    QMenu* contactMenu();
    QMenu* conferenceMenu();
    // Validates every item of the menu for the managed contact (hidden when
    // left out), tidies the separators and keeps the context for the commands.
    void prepareContactMenu(QMenu& menu, const QVariant& context = {});
    void prepareConferenceMenu(QMenu& menu, const QVariant& context = {});
    // One item; false: leave it out.
    bool prepareContactContextMenu(const Zorq::AgentContact& contact, QAction* item);
    bool prepareConferenceContextMenu(const Zorq::AgentContact& conference, QAction* item);
    // Hides the separators that would stand first, last or after another visible separator.
    static void removeExtraSeparators(QMenu& menu);

    // ---- commands ----
    void contactMenuItemAction(QAction* item, const QVariant& context);
    void conferenceMenuItemAction(QAction* item, const QVariant& context);
    void moveContactToGroupAction(QAction* item);
    void inviteContactToConferenceAction(QAction* item);
    void confirmContactDeletion(const Zorq::AgentContact& contact);
    // Ignoring takes the contact (or conference) off the list and closes its
    // chat, unread messages and all: it asks first, as deleting does.
    void confirmContactIgnoring(const Zorq::AgentContact& contact);
    void confirmContactConferenceRemoval(const Zorq::AgentContact& contact);
    // Whether this user may change the parent conference's members; shows why not.
    bool confirmAbilityConferenceMembersChanging();
    void requestContactAddition();
    void toggleContactAllowedNotification(const Zorq::AgentContact& contact, uint32_t bit);
    // The end of the confirmations: the context is the confirmed command's tag.
    void alertDidEnd(int returnCode, int context, bool boxChecked);

    // The open confirmation, for tests; null when none.
    QMessageBox* pendingAlert() const;

    // The pages with the id as one percent-encoded query value.
    static QUrl webMailUrl(const QString& base, const QString& contactId);
    static QUrl invitationUrl(const QString& base, const QString& contactId);

private:
    static void hideEverything(QMenu& menu);
    bool isOnline() const;
    void rebuildMoveToGroupMenu(const Zorq::AgentContact& contact, QMenu& menu);
    void rebuildInviteMenu(const Zorq::AgentContact& contact, QMenu& menu);
    void runConfirmation(const QString& message, const QString& text, const QString& checkBox, bool checked,
                         int context);
    void showSheet(const QString& message, const QString& description, bool playSound);
    void triggered(QAction* item, bool conference);

    ApplicationManager& _app;
    ContactMenuServices& _services;
    AccountConnection* _accountConnection = nullptr;
    QString _contactId;
    QString _parentConferenceId;
    bool _isConferenceMembersMode = false;
    QPointer<QWidget> _window;
    std::function<void(const QVariant&)> _renameCommand;
    ContactMenuSettings _settings;
    QVariant _context;
    std::unique_ptr<QMenu> _contactMenu;
    std::unique_ptr<QMenu> _conferenceMenu;
    QAction* _noGroupsMenuItem = nullptr;
    QAction* _noConferencesMenuItem = nullptr;
    QObjectOwner<QMessageBox> _alert;
};
