#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"

#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Bundle.h"
#include "Platform/QObjectOwner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QMimeData>
#include <QMutex>
#include <QPointer>
#include <QQuickWidget>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <unistd.h>

namespace Desktop {

namespace {

constexpr char kPageScheme[] = "zorqpage";
constexpr char kPageHost[] = "chat";
const QString kPagePath = QStringLiteral("/page/");
const QString kBundlePath = QStringLiteral("/bundle/");

QStringList& blockedLog()
{
    static QStringList log;
    return log;
}

QStringList& scriptErrorLog()
{
    static QStringList log;
    return log;
}

QByteArray mimeTypeOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("css"))
        return "text/css";
    return "application/octet-stream";
}

// Serves the pages the views publish and the bundle's files, nothing else.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    QUrl publish(const QString& html)
    {
        const QString name = QString::number(++_lastPage);
        _pages.insert(name, html.toUtf8());
        QUrl url;
        url.setScheme(QString::fromLatin1(kPageScheme));
        url.setHost(QString::fromLatin1(kPageHost));
        url.setPath(kPagePath + name);
        return url;
    }
    void drop(const QUrl& url) { _pages.remove(url.path().mid(kPagePath.size())); }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        const QString path = url.path();
        if (url.host() != QLatin1String(kPageHost)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        } else if (path.startsWith(kPagePath) && _pages.contains(path.mid(kPagePath.size()))) {
            reply(job, "text/html; charset=utf-8", _pages.value(path.mid(kPagePath.size())));
        } else if (path.startsWith(kBundlePath)) {
            replyFile(job, path.mid(kBundlePath.size()));
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        }
    }

private:
    // Only files inside the bundle's folder.
    void replyFile(QWebEngineUrlRequestJob* job, const QString& relative)
    {
        const QString root = QDir(Platform::Bundle::mainBundle().resourcePath()).canonicalPath();
        const QString path = QFileInfo(root + QLatin1Char('/') + relative).canonicalFilePath();
        QFile file(path);
        if (root.isEmpty() || path.isEmpty() || !path.startsWith(root + QLatin1Char('/')) ||
            !file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        reply(job, mimeTypeOf(path), file.readAll());
    }
    static void reply(QWebEngineUrlRequestJob* job, const QByteArray& mimeType, const QByteArray& data)
    {
        auto* buffer = new QBuffer(job);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(mimeType, buffer);
    }

    QHash<QString, QByteArray> _pages;
    quint64 _lastPage = 0;
};

// The command schemes never load anything: their navigations are decided by
// the view's owner before they start; an image or frame naming them fails.
class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// Nothing in a chat page reaches the network: peer text could otherwise make
// the client fetch addresses of the peer's choosing.
class RemoteRequestBlocker final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String(kPageScheme) || scheme == QLatin1String("data"))
            return;
        info.block(true);
        blockedLog().append(info.requestUrl().toString());
    }
};

PageSchemeHandler* s_pageHandler = nullptr;
QObjectOwner<QWebEnginePage> s_warmPage;
bool s_warm = false;
bool s_enginePrepared = false;

}  // namespace

class ChatDialogWebView::Page final : public QWebEnginePage {
    Q_OBJECT
public:
    Page(QWebEngineProfile* profile, ChatDialogWebView* view) : QWebEnginePage(profile, view), _view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // The view's own page loads; every other navigation is a command or a
        // link, decided by the owner while the page stays.
        if (isMainFrame && url == _view->_pageUrl)
            return true;
        if (url.scheme() == QLatin1String("about"))
            return true;
        // Decided after the engine's call returns: a command may ask the user
        // or close the chat, neither of which may happen inside it.
        QPointer<ChatDialogWebView> view(_view);
        QMetaObject::invokeMethod(
            _view,
            [view, url, isMainFrame] {
                if (!view || !view->_decider)
                    return;
                try {
                    view->_decider(url, isMainFrame);
                } catch (const std::exception& error) {
                    qWarning("zorq: chat link %s failed: %s", qPrintable(url.toDisplayString()), error.what());
                }
            },
            Qt::QueuedConnection);
        return false;
    }
    // A page script's error is a fault of this client: it is logged.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString&) override
    {
        if (level != ErrorMessageLevel)
            return;
        qWarning("zorq: chat page script, line %d: %s", line, qPrintable(message));
        scriptErrorLog().append(message);
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    ChatDialogWebView* _view;
};

void ChatDialogWebView::prepareApplication()
{
    registerSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Every chat page comes from the one page origin, so one renderer can
    // serve them all instead of one per open chat. The engine starts a
    // renderer per page even with a process per site; a limit of one makes
    // it reuse the renderer of the same site (another site still gets its own).
    if (!flags.contains("--renderer-process-limit"))
        flags += " --renderer-process-limit=1";
    if (geteuid() == 0 && !flags.contains("--no-sandbox")) {
        qWarning("zorq: running as root, the chat views run without the web engine's sandbox");
        flags += " --no-sandbox";
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    s_enginePrepared = true;
}

void ChatDialogWebView::warmUp()
{
    if (!s_enginePrepared || !QCoreApplication::instance() || s_warmPage)
        return;
    // A page of the chat pages' origin: the renderer it starts serves them all.
    s_warmPage.reset(new QWebEnginePage(profile(), profile()));
    QObject::connect(s_warmPage, &QWebEnginePage::loadFinished, [](bool ok) { s_warm = ok; });
    s_warmPage->load(s_pageHandler->publish(QStringLiteral("<!DOCTYPE html><html><body></body></html>")));
    // The engine wants every page gone before it shuts down with the
    // application object; routines added later run earlier.
    qAddPostRoutine([] { s_warmPage.reset(); });
}

bool ChatDialogWebView::isWarm()
{
    return s_warm && s_warmPage;
}

void prepareChatWebEngine()
{
    ChatDialogWebView::prepareApplication();
}

void warmChatWebEngine()
{
    ChatDialogWebView::warmUp();
}

void prepareWindowForChatPages(QWidget& window)
{
    static const QString kSurfaceName = QStringLiteral("ChatPagesSurface");
    const QString platform = QGuiApplication::platformName();
    if (!platform.startsWith(QLatin1String("xcb")) && !platform.startsWith(QLatin1String("wayland")))
        return;
    if (window.findChild<QQuickWidget*>(kSurfaceName, Qt::FindDirectChildrenOnly))
        return;
    // A widget of the kind the engine shows its pages in: from now on the
    // window is made for them. It never shows and holds no scene.
    auto* surface = new QQuickWidget(&window);
    surface->setObjectName(kSurfaceName);
    surface->hide();
}

void ChatDialogWebView::registerSchemes()
{
    QWebEngineUrlScheme page(kPageScheme);
    page.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not a local scheme: with file access off, a local page may not load even
    // its own scheme's images (the smiles).
    page.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(page);
    for (const char* name : {"zorq", "qallo"}) {
        QWebEngineUrlScheme command(name);
        command.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(command);
    }
}

const char* ChatDialogWebView::pageScheme()
{
    return kPageScheme;
}

QWebEngineProfile* ChatDialogWebView::profile()
{
    static QPointer<QWebEngineProfile> shared;
    if (!shared) {
        // Off the record: chat pages leave no cache or cookies on disk.
        shared = new QWebEngineProfile(QCoreApplication::instance());
        s_pageHandler = new PageSchemeHandler(shared);
        shared->installUrlSchemeHandler(kPageScheme, s_pageHandler);
        for (const char* name : {"zorq", "qallo"})
            shared->installUrlSchemeHandler(name, new RefusingSchemeHandler(shared));
        shared->setUrlRequestInterceptor(new RemoteRequestBlocker(shared));
        QWebEngineSettings* settings = shared->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    }
    return shared;
}

ChatDialogWebView::ChatDialogWebView(QWidget* parent) : QWebEngineView(parent)
{
    setPage(new Page(profile(), this));
    page()->setBackgroundColor(Qt::white);
}

ChatDialogWebView::~ChatDialogWebView()
{
    cancelPendingResults();
    if (s_pageHandler && !_pageUrl.isEmpty())
        s_pageHandler->drop(_pageUrl);
}

void ChatDialogWebView::setNavigationDecider(NavigationDecider decider)
{
    _decider = std::move(decider);
}

void ChatDialogWebView::loadPageHtml(const QString& html)
{
    profile();
    if (!_pageUrl.isEmpty())
        s_pageHandler->drop(_pageUrl);
    _pageUrl = s_pageHandler->publish(withPageUrls(html));
    page()->load(_pageUrl);
}

QString ChatDialogWebView::withPageUrls(const QString& html)
{
    const QString root = Platform::Bundle::mainBundle().resourcePath();
    if (root.isEmpty())
        return html;
    const QString fileUrl = QUrl::fromLocalFile(root + QLatin1Char('/')).toString(QUrl::FullyEncoded);
    QString result = html;
    return result.replace(fileUrl, QString::fromLatin1(kPageScheme) + QStringLiteral("://") +
                                       QString::fromLatin1(kPageHost) + kBundlePath);
}

void ChatDialogWebView::runScript(const QString& script)
{
    if (!script.isEmpty())
        page()->runJavaScript(withPageUrls(script));
}

void ChatDialogWebView::evaluateInteger(const QString& script, std::function<void(qint64)> result)
{
    page()->runJavaScript(script, [wanted = _resultsWanted, result = std::move(result)](const QVariant& value) {
        if (*wanted && result)
            result(value.toLongLong());
    });
}

void ChatDialogWebView::cancelPendingResults()
{
    *_resultsWanted = false;
    _resultsWanted = std::make_shared<bool>(true);
}

QStringList ChatDialogWebView::blockedRequests()
{
    return blockedLog();
}

QStringList ChatDialogWebView::scriptErrors()
{
    return scriptErrorLog();
}

// The engine's own items for new windows, downloads and reloading go; over a
// mail address only copying the link stays.
// ---- dropped files ----

namespace {

QStringList droppedFiles(const QMimeData* data)
{
    QStringList paths;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
                paths << url.toLocalFile();
    return paths;
}

}  // namespace

bool ChatDialogWebView::performDragOperation(const QMimeData& data, AccountConnection* account,
                                             const Zorq::AgentContact* contact, ChatMessagesServices* services)
{
    const QStringList paths = droppedFiles(&data);
    if (paths.isEmpty() || !account || !contact || !services)
        return false;
    for (const QString& path : paths)
        services->uploadFile(path, account, *contact);
    return true;
}

// Only files are taken, as copies; the page itself never sees a drop.
void ChatDialogWebView::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void ChatDialogWebView::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ChatDialogWebView::dropEvent(QDropEvent* event)
{
    if (event->mimeData() && performDragOperation(*event->mimeData(), _accountConnection, _contact, _services)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChatDialogWebView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    const QList<QWebEnginePage::WebAction> dropped = {
        QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
        QWebEnginePage::OpenLinkInNewBackgroundTab, QWebEnginePage::DownloadLinkToDisk,
        QWebEnginePage::DownloadImageToDisk, QWebEnginePage::DownloadMediaToDisk,
        QWebEnginePage::Reload, QWebEnginePage::Back, QWebEnginePage::Forward,
        QWebEnginePage::InspectElement, QWebEnginePage::SavePage, QWebEnginePage::ViewSource};
    for (const QWebEnginePage::WebAction action : dropped)
        menu->removeAction(pageAction(action));
    if (request && request->linkUrl().scheme() == QLatin1String("mailto")) {
        menu->clear();
        QAction* copy = menu->addAction(Zorq::loc(QStringLiteral("CopyLinkMenuItemCaption")));
        connect(copy, &QAction::triggered, this, [this] { triggerPageAction(QWebEnginePage::CopyLinkToClipboard); });
    }
    // No leading, trailing or doubled separators.
    QAction* previous = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() && (!previous || previous->isSeparator()))
            menu->removeAction(action);
        else
            previous = action;
    }
    if (previous && previous->isSeparator())
        menu->removeAction(previous);
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

}  // namespace Desktop

#include "ChatDialogWebView.moc"
