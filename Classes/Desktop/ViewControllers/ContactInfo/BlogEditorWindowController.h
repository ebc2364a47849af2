#pragma once
// The micro-post editor: a frameless window that grows out of a speech
// balloon of another window (the contact list's header, the hover card, the
// profile) with the balloon's look, for a new post of the account or a reply
// to a contact's post. It counts the characters left (the account's limit in
// UTF-16 units), cuts typed or pasted text at the limit, sends through the
// application manager and closes when the account reports the post, when the
// connection fails or the account leaves the online state. It hides when it
// loses the keyboard (orderOutWindow); a post the server never confirms
// gives Send back after the time-out.
//
// Geometry is worked out on the screen in Qt's y-down coordinates; animations
// never block, what follows them runs when they finish.
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QAbstractAnimation>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class AccountConnection;
class ApplicationManager;
class BaloonView;
class BlogTextView;
class CoreTimer;

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;
class SendHotKeysProcessor;
class TransparentWindow;

namespace Zorq {
class AgentContact;
}

struct BlogEditorSettings {
    int animationMs = 300;
    // A post unanswered this long gives Send back.
    double sendTimeoutSeconds = 30.0;
    static const BlogEditorSettings& current();
    static void setCurrent(const BlogEditorSettings& settings);
};

class BlogEditorWindowController final : public QObject,
                                         public Desktop::OwnedWindow<TransparentWindow>,
                                         public HyperLinkLabelDelegate,
                                         public PropertyNoticeAdaptor,
                                         public CommunicationManagerDelegate {
    Q_OBJECT
public:
    // Posted (the editor window as object) when the editor hides without closing.
    static constexpr const char* kNotificationWindowDidOrderOut = "kNotificationWindowDidOrderOut";

    // The send keys follow the store's hot-key preference; `application` finds
    // the account and sends the post (null: a view shown alone).
    BlogEditorWindowController(ApplicationManager* application, AgentDataHolder& preferences, QObject* parent = nullptr);
    ~BlogEditorWindowController() override;
    BaloonView* backgroundBaloonView();
    // The host that owns the window deletes it; the controller leaves it alone.

    AccountConnection* account() const;
    void setAccount(AccountConnection* account);
    // The contact whose post is answered (a copy); null for an own post.
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    void setContact(const Zorq::AgentContact* contact);
    bool changeStatus() const { return _changeStatus; }
    void setChangeStatus(bool value) { _changeStatus = value; }

    // Grows out of the balloon of the parent window and takes the keyboard.
    void showForWindow(QWidget* parentWindow, BaloonView* baloonView);
    // Where the screen's visible frame comes from (tests give a fake screen).
    void setVisibleFrameProvider(std::function<QRect()> provider) { _visibleFrame = std::move(provider); }
    // Runs when the editor has closed or hidden (the window table drops it).
    void setDidHide(std::function<void(bool closed)> hook) { _didHide = std::move(hook); }

    // ---- actions ----
    void sendAction();
    // Closes through the hiding path.
    void closeWindow();
    // The editor lost the keyboard: shrinks back into the balloon, then hides or closes.
    void orderOutWindow();
    bool isAnimating() const { return _animation != nullptr; }
    bool isActivityShown() const;

    // ---- the length rule ----
    int restLenWithLen(int length) const;
    int maxLength() const;
    void updateLenLabel();
    void updateEnabledStateSendButton();
    QString getAccountBlogString() const;
    QString getContactBlogString() const;
    QString getNickAndTimeString() const;

    // ---- geometry (y-down screen coordinates) ----
    // The content's shift away from a pointer of that height on that side.
    static QPoint correctionSize(int pointerPos, double pointerHeight);
    // The controls holder inside a frame of `frame` size: `chrome` is the
    // initial window size less the initial holder size.
    static QRect controlsHolderFrame(const QSize& frame, const QSize& chrome, int pointerPos, double pointerHeight);
    // The editor's and the parent's frames moved together (left, up, right,
    // down) until the editor is inside the visible frame; unchanged when both
    // already are.
    static std::pair<QRect, QRect> keptOnScreen(const QRect& editor, const QRect& parent, const QRect& visible);

    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

    // ---- the window's parts, for the tests ----
    BlogTextView* blogTextView() const { return _blogTextView; }
    QLabel* remainsCountCharsLabel() const { return _remainsCountCharsLabel; }
    QPushButton* sendButton() const { return _sendButton; }
    QWidget* allControllsHolderView() const { return _allControllsHolderView; }
    QWidget* contactBlogHolderView() const { return _contactBlogHolderView; }
    QLabel* contactBlogLabel() const { return _contactBlogLabel; }
    HyperLinkLabel* myBlogHLabel() const { return _myBlogHLabel; }
    HyperLinkLabel* friendsBlogHLabel() const { return _friendsBlogHLabel; }
    QWidget* parentWindow() const { return _parentWindow; }

signals:
    // The editor hid without closing (its window as argument); the windows that opened it show their balloon again.
    void windowDidOrderOut(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ApplicationManager* _application;
    AgentDataHolder& _preferences;
    void windowDidLoad() override;
    void updateAccountBlogText();
    void textDidChange();
    void showActivityView();
    void hideActivityView();
    void attachToParent(QWidget* parentWindow);
    void detachFromParent();
    void ajustParentWindowFrame();
    void finishHiding();
    void runAnimation(QAbstractAnimation* animation, std::function<void()> then);
    void fadeControls(bool in, class QParallelAnimationGroup& group);
    QRect visibleFrame() const;

    QString _accountConnectionId;
    AccountConnection* _listened = nullptr;
    std::unique_ptr<Zorq::AgentContact> _contact;
    bool _changeStatus = true;
    QString _nickTemplateString;
    bool _closeWindowAfterOrderOut = false;
    QRect _parentBaloonViewFrame;
    QRect _parentWindowFrame;
    QSize _windowInitMinSize;
    QSize _allControllsHolderInitSize;
    QPointer<QWidget> _parentWindow;
    QPoint _parentLastPos;
    std::function<QRect()> _visibleFrame;
    std::function<void(bool)> _didHide;
    std::unique_ptr<CoreTimer> _sendTimeout;
    QPointer<QAbstractAnimation> _animation;
    BaloonView* _backgroundBaloonView = nullptr;
    QWidget* _allControllsHolderView = nullptr;
    QWidget* _accountBlogHolderView = nullptr;
    QWidget* _contactBlogHolderView = nullptr;
    QLabel* _contactNickAndTimeLabel = nullptr;
    QLabel* _contactBlogLabel = nullptr;
    BlogTextView* _blogTextView = nullptr;
    QLabel* _remainsCountCharsLabel = nullptr;
    QPushButton* _sendButton = nullptr;
    QToolButton* _closeButton = nullptr;
    QProgressBar* _activityView = nullptr;
    HyperLinkLabel* _myBlogHLabel = nullptr;
    HyperLinkLabel* _friendsBlogHLabel = nullptr;
    std::unique_ptr<SendHotKeysProcessor> _hotKeysProcessor;
};
