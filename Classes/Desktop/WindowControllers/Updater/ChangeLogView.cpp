/*
 * Shows one change log page in a web view and reports how its loading ended. loadLog() records the
 * address that both the page's navigation filter and the load report compare against, ignoring
 * fragments. Main-frame navigation to another address is refused, and web and mail links are
 * handed to the external opener instead.
 */
#include "Classes/Desktop/WindowControllers/Updater/ChangeLogView.h"

#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

// Q_OBJECT in a .cpp file needs the .moc include at the end of this file.
class ChangeLogView::Page final : public QWebEnginePage {
    Q_OBJECT
public:
    Page(QWebEngineProfile* profile, ChangeLogView* owner) : QWebEnginePage(profile, owner), _owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Subframes may load any address. With the fragment removed, a link from log.html to
        // log.html#fixes counts as the same page and scrolls inside the view.
        if (!isMainFrame || url.adjusted(QUrl::RemoveFragment) == _owner->_logUrl.adjusted(QUrl::RemoveFragment))
            return true;
        // Only what a browser should open leaves the window.
        const QString scheme = url.scheme().toLower();
        if (_owner->_openExternal &&
            (scheme == u"http" || scheme == u"https" || scheme == u"mailto"))
            _owner->_openExternal(url);
        // Links with other schemes, such as file, are dropped without a word.
        return false;
    }

private:
    ChangeLogView* _owner;
};

ChangeLogView::ChangeLogView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new QWebEngineView(this);
    // An off-the-record profile: no cache, nothing kept between runs.
    _profile = new QWebEngineProfile(this);
    _profile->setHttpCacheType(QWebEngineProfile::NoCache);
    _page = new Page(_profile, this);
    _view->setPage(_page);
    layout->addWidget(_view);
    connect(_view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A refused link click ends a load too: only the log's own counts.
        if (info.url().adjusted(QUrl::RemoveFragment) != _logUrl.adjusted(QUrl::RemoveFragment))
            return;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            emit logLoaded(true, {});
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            emit logLoaded(false, info.errorString());
    });
}

// The page must go before its profile; the view before its page.
ChangeLogView::~ChangeLogView()
{
    // Left to QObject, the children would go in the order they were made, the profile before the
    // page.
    delete _view;
    delete _page;
    delete _profile;
}

void ChangeLogView::loadLog(const QUrl& url)
{
    // Set before load(), because the navigation filter and the loadingChanged handler already
    // compare with it during the load.
    _logUrl = url;
    QWebEngineHttpRequest request(url);
    request.setHeader("Cache-Control", "no-cache");
    request.setHeader("Pragma", "no-cache");
    _view->load(request);
}

#include "ChangeLogView.moc"
