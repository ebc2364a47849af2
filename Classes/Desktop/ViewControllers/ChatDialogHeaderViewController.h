#pragma once
// The band at the top of a chat dialog: the contact's photo, status icon and
// nickname (renamed in place), the contact's micro-post in a balloon, the
// links row with the contact menu's button, the collapse button and the call
// buttons. One preference collapses every header; a conference gets a single
// row with its members button instead. Peer texts are shown as plain text.
// Main thread only.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/Views/CallPlacement.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ApplicationManager;
class ContactMenuProcessor;
class ContactStatusHolder;
class HoverButton;
class QLabel;
class QLineEdit;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QWidget;
class BaloonView;

namespace Zorq {
class AgentContact;
}

class ChatDialogHeaderViewController final : public QObject,
                                             public PropertyNoticeAdaptor,
                                             public AvatarManagerEventDelegate,
                                             public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    static constexpr int kExpandedHeight = 111;
    static constexpr int kCollapseDelta = 54;
    static constexpr int kCollapseShift = 51;
    static constexpr int kConferenceHeight = 32;
    static constexpr int kAnimationMs = 200;
    static constexpr const char* kHidePhotoKey = "tolvane.agent.chat-dialog-hide-photo-key";

    // The view is made a child of `parent`, the widget that shows it, and goes
    // with it. `startCall` starts a call placed by the phone buttons in the
    // header's chat (none: the calls are refused).
    ChatDialogHeaderViewController(const Desktop::PaneContext& context, QWidget& parent,
                                   Desktop::CallPlacement::CallStarter startCall = {});
    ~ChatDialogHeaderViewController() override;

    QWidget* view() const;
    void setContact(const Zorq::AgentContact* contact);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    AccountConnection* accountConnection() const { return _accountConnection; }

    // The dialog learns of the height change (dy < 0 shrinks) and of the members button.
    void setResizeNotificationAction(std::function<void(double)> action) { _resizeAction = std::move(action); }
    // The dialog shows what the header has to say of a rename the server
    // ended (the contact removed): that it was not sent; empty: nothing.
    void setRenameNoteAction(std::function<void(const QString&)> action) { _renameNoteAction = std::move(action); }
    void setContactsNotificationAction(std::function<void(ChatDialogHeaderViewController*)> action)
    {
        _contactsAction = std::move(action);
    }

    QImage statusImage() const;
    QString statusText() const;
    bool isHeaderCollapsed() const { return _headerCollapsed; }
    bool isAnimating() const;
    // Conferences never collapse.
    void setHeaderCollapsed(bool collapsed);
    void setHeaderCollapsed(bool collapsed, bool animated);
    bool isConferenceMembersShown() const;
    void setIsConferenceMembersShown(bool shown);

    void updateContactInfo();
    void updateStatusImage();
    void updateContactPhoto();

    // ---- actions ----
    void collapseHeaderAction();
    // The contact menu's rename command: the rename field over the nickname.
    void renameContactAction();
    void answerBlogAction();
    void conferenceMembersAction();

    // ---- the parts, for the dialog and for tests ----
    QWidget* photoView() const { return _imageView; }
    QLabel* nicknameLabel() const { return _nickButton; }
    QLabel* nicknameText() const { return _nickTextView; }
    QLineEdit* nickEditField() const { return _nickEditTextField; }
    QLabel* blogTextView() const { return _blogTextView; }
    QPushButton* blogEditButton() const { return _blogEditButton; }
    QToolButton* collapseHeaderButton() const { return _collapseHeaderButton; }
    QToolButton* conferenceMembersButton() const { return _conferenceMembersButton; }
    QToolButton* menuButton() const { return _menuButton; }
    // The ▾ button's menu: the contact menu, or the conference menu for a conference.
    QMenu* contactMenu() const;
    ContactMenuProcessor* menuProcessor() const { return _menuProcessor.get(); }
    QWidget* toolbarView() const { return _toolbarView; }
    HyperLinkLabel* photosLink() const { return _photosLink; }
    HyperLinkLabel* druvoLink() const { return _druvoLink; }
    HyperLinkLabel* infoLink() const { return _infoLink; }
    HyperLinkLabel* archiveLink() const { return _archiveLink; }
    QWidget* callControlsView() const { return _callControlsView; }
    HoverButton* callVoiceButton() const { return _callVoiceButton; }
    HoverButton* callVideoButton() const { return _callVideoButton; }

    // Each link performs its own command, never its URL. The commands of the
    // photos, social-network, info and archive links; unset ones do nothing.
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;
    void setLinkCommand(HyperLinkLabel* link, std::function<void()> command);

    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void amDidAvatarUpdated(const QString& email, int avatarType) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildView();
    void prepareHyperLink(HyperLinkLabel* link, const QString& titleKey);
    void prepareConferenceView();
    void prepareOrdinalView();
    void hidePexaExtraButtons();
    void prepareMenu();
    void prepareMenuForShowing(QMenu& menu);
    void updateNickEditFieldSize();
    void finishRenaming();
    // The note of a rename the contact's removal ended, handed to the dialog.
    void showHeldRenameNote();
    void leaveAccount();
    void applyLayout();
    void applyCollapsedState();
    void animationDidStop();
    void startCall(bool video);
    QImage photoFor(int avatarType);
    int currentHeight() const;

    Desktop::PaneContext _context;
    Desktop::CallPlacement::CallStarter _startCall;
    ApplicationManager& _app;
    QPointer<QWidget> _view;
    std::unique_ptr<Zorq::AgentContact> _contact;
    AccountConnection* _accountConnection = nullptr;
    std::unique_ptr<ContactStatusHolder> _statusHolder;
    std::unique_ptr<ContactMenuProcessor> _menuProcessor;
    bool _headerCollapsed = false;
    bool _isConferenceLayout = false;
    bool _pexaButtonsHidden = false;
    bool _joinedAvatars = false;
    // The account's list no longer holds the contact: there is nothing to rename on the server.
    bool _leftContactList = false;
    QString _writeBlogText;
    std::function<void(double)> _resizeAction;
    std::function<void(ChatDialogHeaderViewController*)> _contactsAction;
    std::function<void(const QString&)> _renameNoteAction;
    QPointer<QPropertyAnimation> _animation;

    QLabel* _imageView = nullptr;
    QLabel* _statusImageView = nullptr;
    QLabel* _nickButton = nullptr;
    QLabel* _nickTextView = nullptr;
    QLineEdit* _nickEditTextField = nullptr;
    // The window the renaming began in: its deactivation ends the renaming.
    QPointer<QWidget> _renamingWindow;
    // Where the keyboard was when the rename began: it goes back there when the user ends it.
    QPointer<QWidget> _focusBeforeRename;
    // The contact went while the user renamed it: the field stays, read-only, until the user leaves it.
    bool _renameHeld = false;
    QWidget* _toolbarView = nullptr;
    HyperLinkLabel* _photosLink = nullptr;
    HyperLinkLabel* _druvoLink = nullptr;
    HyperLinkLabel* _infoLink = nullptr;
    HyperLinkLabel* _archiveLink = nullptr;
    std::vector<std::pair<HyperLinkLabel*, std::function<void()>>> _linkCommands;
    BaloonView* _blogBaloonView = nullptr;
    QLabel* _blogTextView = nullptr;
    QPushButton* _blogEditButton = nullptr;
    QToolButton* _menuButton = nullptr;
    QToolButton* _collapseHeaderButton = nullptr;
    QToolButton* _conferenceMembersButton = nullptr;
    QWidget* _callControlsView = nullptr;
    HoverButton* _callVoiceButton = nullptr;
    HoverButton* _callVideoButton = nullptr;
};
