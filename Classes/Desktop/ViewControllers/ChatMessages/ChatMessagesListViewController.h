#pragma once
// One chat's messages in a web view: the page of the recent history from the
// first-shown date on, new messages appended by script without a reload, the
// view kept at the bottom unless the user scrolled away in the last minute,
// the info panel above the messages, and the page's links turned into
// commands.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/Color.h"
#include "Platform/Date.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "Platform/QObjectOwner.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace Zorq {
class AgentChatMessagesList;
}

namespace Desktop {

class ChatDialogWebView;
class ChatInfoPanelViewController;
class ChatMessagesListViewController;

class ChatMessagesListViewControllerDelegate {
public:
    virtual ~ChatMessagesListViewControllerDelegate() = default;
    virtual void chatMessagesListViewDidClickPhoneNumber(ChatMessagesListViewController* view,
                                                         const QString& phone) = 0;
    virtual void chatMessagesListViewDidLoad(ChatMessagesListViewController*) {}
    virtual void chatMessagesListViewDidChangeSelection(ChatMessagesListViewController*) {}
};

class ChatMessagesListViewController : public QWidget, public PropertyNoticeAdaptor {
    Q_OBJECT
public:
    static constexpr qint64 kNoScrollPosition = -1;
    // How long a scroll away from the bottom keeps new messages from scrolling.
    static constexpr double kScrollHoldSeconds = 60;

    explicit ChatMessagesListViewController(const Desktop::ChatMessagesContext& context, QWidget* parent = nullptr);
    ~ChatMessagesListViewController() override;

    // A copy is kept; null forgets the contact and its account.
    void setContact(const Zorq::AgentContact* contact);
    const Zorq::AgentContact* contact() const { return _contact ? &*_contact : nullptr; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setDelegate(ChatMessagesListViewControllerDelegate* delegate) { _delegate = delegate; }
    bool ignorePeerTextStyle() const { return _ignorePeerTextStyle; }
    void setIgnorePeerTextStyle(bool v) { _ignorePeerTextStyle = v; }
    bool keepBottomScrolling() const { return _keepBottomScrolling; }
    void setKeepBottomScrolling(bool v) { _keepBottomScrolling = v; }
    bool historyWasLoaded() const { return _historyWasLoaded; }
    quint64 lastHistoryMessagesCount() const { return _lastHistoryMessagesCount; }
    bool isLoading() const { return _loading; }
    ChatDialogWebView* messagesView() const { return _messagesView; }
    ChatInfoPanelViewController* infoPanel() const { return _infoPanelViewController.get(); }

    // Schedules the first page (what waking from the interface file does).
    void awake();
    virtual void reloadMessages();
    void reloadMessagesPreservingViewState();
    // The transfer line of message `index` shows `html`.
    void setText(const QString& html, quint64 index);
    void setToPlaceholderText(const QString& html);
    void changeBgColor(const std::optional<Color>& color);
    void scrollMessagesToBottom();
    void scrollMessagesToPosition(qint64 position);
    // Asks the page; `result` gets the position later.
    void currentScrollPos(std::function<void(qint64)> result);
    void enableControls();
    void checkForInfoPanel();
    virtual void addMessage(const Zorq::AgentChatMessage& message);
    virtual void removeMessage(const Zorq::AgentChatMessage& message);

    // ---- the contact's pages ----
    // The contact's profile window.
    void contactInfoAction();
    // The contact's page and photos on the social network, through the account's sign-on.
    void contactDruvoAction();
    void contactDruvoPhotosAction();

    // The page's navigation to `url`: commands run, links open; the page
    // stays in every case.
    virtual void decidePolicyForNavigation(const QUrl& url);

    // The date from which the page shows messages (Platform::Date seconds
    // since 1970): with the history preference off, only the `unread`
    // newest messages, a grouped message counting once.
    static double firstShownDate(const Zorq::AgentChatMessagesList* history, qint64 unread, bool loadWholeHistory,
                                 double now);

    // ---- account and preference notices ----
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onChatMessageRemoved(AccountConnection* account, const Zorq::AgentContact& contact,
                              const Zorq::AgentChatMessage& message) override;
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The archive list builds its own page and reacts to its own load.
    virtual QString buildMessagesHtml();
    virtual void pageIsReady();
    void scheduleReload(int delayMs);
    void setLoading(bool loading) { _loading = loading; }
    // Runs the script in the page once the page's script is there: until the
    // page reports ready, calls wait, in order, never lost. A new page drops
    // the waiting calls whose effect it shows by itself, but keeps a call
    // marked `survivesReload` (the latest of each such statement).
    void runWhenPageReady(const QString& script, bool survivesReload = false);
    bool isPageReady() const { return _pageReady; }
    ChatMessagesListViewControllerDelegate* delegate() const { return _delegate; }
    qint64 rememberedScrollPos() const { return _scrollPos; }
    void forgetScrollPos() { _scrollPos = kNoScrollPosition; }

protected:
    const Desktop::ChatMessagesContext& context() const { return _context; }

private:
    Desktop::ChatMessagesContext _context;
    void loadMessages();
    void performDelayedScript(const QString& script);
    bool scrollHeld() const;
    void runFileCommand(const QUrl& url);
    void runOwnCommand(const QUrl& url);
    void runAuthRequestCommand(const QString& answer);
    void applicationHandler(const QUrl& url);
    void listenTo(AccountConnection* account);
    void openContactPage(const QString& serviceBase);
    // The history message at `index`, or null; `use` runs while it is held.
    bool withHistoryMessage(quint64 index, const std::function<void(const Zorq::AgentChatMessage&, qsizetype)>& use);

    std::optional<Zorq::AgentContact> _contact;
    // The account's list came without the contact: nothing of the list is asked of the user for her.
    bool _leftContactList = false;
    AccountConnection* _accountConnection = nullptr;
    ChatMessagesListViewControllerDelegate* _delegate = nullptr;
    qint64 _scrollPos = kNoScrollPosition;
    std::optional<double> _lastHistoryMessageDate;
    quint64 _lastHistoryMessagesCount = 0;
    std::unique_ptr<ChatInfoPanelViewController> _infoPanelViewController;
    bool _ignorePeerTextStyle = false;
    bool _keepBottomScrolling = true;
    std::optional<double> _lastScrollTime;
    qint64 _unreadCntOnOpening = 0;
    bool _historyWasLoaded = false;
    bool _loading = false;
    QObjectOwner<QTimer> _reloadTimer;
    // Callbacks of an older page are dropped.
    quint64 _generation = 0;
    struct PendingScript {
        QString script;
        bool survivesReload = false;
    };
    bool _pageReady = false;
    std::vector<PendingScript> _pendingScripts;
    void pageScriptDidLoad();
    QVBoxLayout* _layout = nullptr;
    ChatDialogWebView* _messagesView = nullptr;
};

}  // namespace Desktop
