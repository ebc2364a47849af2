#pragma once
// The change log of an offered update in a web view: only the log's own
// address loads inside it; every other link goes to `openExternal`.
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineProfile;
class QWebEngineView;

class ChangeLogView final : public QWidget {
    Q_OBJECT
public:
    explicit ChangeLogView(QWidget* parent = nullptr);
    ~ChangeLogView() override;

    void setOpenExternal(std::function<void(const QUrl&)> open) { _openExternal = std::move(open); }
    // Loads `url` afresh (no cache).
    void loadLog(const QUrl& url);
    QUrl logUrl() const { return _logUrl; }
    QWebEngineView* webView() const { return _view; }

signals:
    // ok false: `error` says why.
    void logLoaded(bool ok, const QString& error);

private:
    class Page;
    QWebEngineView* _view = nullptr;
    QWebEngineProfile* _profile = nullptr;
    Page* _page = nullptr;
    QUrl _logUrl;
    std::function<void(const QUrl&)> _openExternal;
};
