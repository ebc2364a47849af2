#pragma once
// The web view of a chat's messages. Pages load through the page scheme's
// handler (never setHtml, which renders nothing above about 2 MB); the
// bundle's images come from the same origin; requests to the network are
// blocked; "zorq" and "qallo" navigations go to the owner's decision and never
// leave the page; page alerts do nothing.
#include <QStringList>
#include <QWebEngineView>

#include <functional>
#include <memory>

class AccountConnection;
class QMimeData;
class QWebEngineProfile;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class ChatMessagesServices;

class ChatDialogWebView final : public QWebEngineView {
    Q_OBJECT
public:
    // Before the application object exists: the pages' schemes, shared GL
    // contexts, and as root (where the engine's sandbox cannot run) the
    // engine without it, with a warning.
    static void prepareApplication();
    static void registerSchemes();
    // See warmChatWebEngine; whether its hidden page has loaded, for tests.
    static void warmUp();
    static bool isWarm();
    static const char* pageScheme();

    explicit ChatDialogWebView(QWidget* parent = nullptr);
    ~ChatDialogWebView() override;

    // Hears every navigation but the view's own page loads; the page stays
    // in each case.
    using NavigationDecider = std::function<void(const QUrl& url, bool isMainFrame)>;
    void setNavigationDecider(NavigationDecider decider);

    // Loads a page; the previous page's text is dropped.
    void loadPageHtml(const QString& html);
    // Bundle file URLs in `html` made page-origin URLs.
    static QString withPageUrls(const QString& html);

    void runScript(const QString& script);
    // The integer the script returns, or 0; runs later, never inside this call,
    // and not at all after cancelPendingResults() or the view's end (the page
    // runs what is pending as it goes, when the caller may be gone).
    void evaluateInteger(const QString& script, std::function<void(qint64)> result);
    void cancelPendingResults();

    // Requests the interceptor refused, for tests.
    static QStringList blockedRequests();
    // Errors the pages' scripts reported, in order, for tests.
    static QStringList scriptErrors();

    // Files dropped on the messages go to this chat's contact through the
    // list's services; set by the message list, not owned.
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    void setContact(const Zorq::AgentContact* contact) { _contact = contact; }
    void setServices(ChatMessagesServices* services) { _services = services; }
    // Uploads every local file the drop carries, in its order; false (and
    // nothing sent) when it carries none or the chat has no contact or services.
    static bool performDragOperation(const QMimeData& data, AccountConnection* account,
                                     const Zorq::AgentContact* contact, ChatMessagesServices* services);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Page;
    static QWebEngineProfile* profile();
    NavigationDecider _decider;
    // Shared with the pending results, which run only while it holds true.
    std::shared_ptr<bool> _resultsWanted = std::make_shared<bool>(true);
    QUrl _pageUrl;
    AccountConnection* _accountConnection = nullptr;
    const Zorq::AgentContact* _contact = nullptr;
    ChatMessagesServices* _services = nullptr;
};

}  // namespace Desktop
