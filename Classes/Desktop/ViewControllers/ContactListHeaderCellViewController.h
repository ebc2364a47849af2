#pragma once
// The main account's cell of the contact-list header: photo, nickname,
// status button, and a collapsible lower part with the unread e-mail counter,
// the web-mail and social-network links and the micro-post in a balloon with
// its edit button. It shows the account's data only once the account has been
// online in this run. Main thread only.
#include "Classes/Desktop/Views/HyperLinkLabel.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class AccountConnection;
class BaloonView;
class ApplicationManager;
class DesktopShell;
class OnlineStatusButtonManager;
class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class RoundedGradientView;

class ContactListHeaderCellViewController final : public QObject,
                                                  public PropertyNoticeAdaptor,
                                                  public CommunicationManagerDelegate,
                                                  public AvatarManagerEventDelegate,
                                                  public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    // Height changes: the cell and dy (negative while collapsing).
    using HeightNotification = std::function<void(ContactListHeaderCellViewController*, double dy)>;
    static constexpr double kCollapseStartDelay = 0.1;
    static constexpr double kCollapseFinishDelay = 0.1;
    static constexpr int kCollapseDurationMs = 250;
    static constexpr int kSelfAvatarType = 1;

    ContactListHeaderCellViewController(ApplicationManager& application, DesktopShell& shell,
                                        QWidget* parent = nullptr);
    ~ContactListHeaderCellViewController() override;

    QWidget* view() const;
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setAccountConnection(AccountConnection* account);
    OnlineStatusButtonManager* onlineStatusButtonManager() const { return _onlineStatusButtonManager; }
    void setNotificationActionStartResizeAni(HeightNotification action) { _startResize = std::move(action); }
    void setNotificationActionStopResizeAni(HeightNotification action) { _stopResize = std::move(action); }

    void updateAccountData();
    void resetAccountData();
    void updatePhoto();
    void updateButtonTooltips();
    bool wasAuthorized() const;
    bool isCollapsed() const;
    // A collapse or expansion is under way.
    bool isChangingHeight() const { return _changing; }
    void viewDidResize() {}
    // Enables the micro-post edit button.
    void enableControls(bool enable);
    void hideBlogView(bool hide);

    // Sender: the nick button (animated), another object such as the header
    // at start-up (at once), null (the change itself) or this cell (its end).
    void collapseHeaderAction(QObject* sender);
    void druvoAction();
    void myEmailAction();
    void writeBlogAction();
    // Null: no originator. While collapsed the header expands first.
    void openBlogEditorForOriginator(const Zorq::AgentContact* originator);

    // ---- listeners ----
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;

    // For tests and the pane.
    QPushButton* nickButton() const { return _nickButton; }
    QToolButton* onlineStatusButton() const { return _onlineStatusButton; }
    HyperLinkLabel* unreadEmailsInfoTextView() const { return _unreadEmailsInfoTextView; }
    QWidget* bottomViewContainer() const { return _bottomViewContainer; }
    QPushButton* inboxButton() const { return _inboxButton; }
    QPushButton* druvoButton() const { return _druvoButton; }
    QPushButton* blogEditButton() const { return _blogEditButton; }
    QLabel* blogTextView() const { return _blogTextView; }
    BaloonView* blogBaloonView() const { return _blogBaloonView; }

protected:
    // The whole balloon is the post box: a click anywhere in it opens the editor.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildView(QWidget* parent);
    void detachAccount();
    void finishCollapse();
    QString counterPlaceholder() const;

    ApplicationManager& _application;
    DesktopShell& _shell;
    QPointer<QWidget> _view;
    AccountConnection* _accountConnection = nullptr;
    OnlineStatusButtonManager* _onlineStatusButtonManager = nullptr;
    QToolButton* _onlineStatusButton = nullptr;
    QPushButton* _nickButton = nullptr;
    QString _signedOutCaption;
    double _lastDy = 0;
    RoundedGradientView* _imageView = nullptr;
    QPushButton* _druvoButton = nullptr;
    HyperLinkLabel* _druvoLink = nullptr;
    QPushButton* _inboxButton = nullptr;
    HyperLinkLabel* _unreadEmailsInfoTextView = nullptr;
    BaloonView* _blogBaloonView = nullptr;
    QLabel* _blogTextView = nullptr;
    QPushButton* _blogEditButton = nullptr;
    QWidget* _bottomViewContainer = nullptr;
    QVariantAnimation* _animation = nullptr;
    // A micro-post editor asked for while collapsed: the originator's id, empty for none.
    std::optional<QString> _pendingBlogOriginator;
    HeightNotification _startResize;
    HeightNotification _stopResize;
    QString _lastAuthorizedAccountId;
    QString _writeBlogText;
    bool _changing = false;
    bool _animated = false;
    bool _avatarRegistered = false;
};
