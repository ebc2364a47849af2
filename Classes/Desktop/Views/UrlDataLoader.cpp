/*
 * Fetches one URL through a shared or substituted network manager, gathers the body in memory and
 * hands the delegate either the whole body or an error. A start cancels the earlier load, so one
 * reply at most is current, and its signals drive the rest: headers may end the load early, data
 * is appended, the finish reports. Each handler first checks that its reply is still the current
 * one. The connection is released before the delegate is called, so the delegate finds the loader
 * idle and may start it again.
 */
#include "Classes/Desktop/Views/UrlDataLoader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <map>

namespace {

// The limit applies to a stretch in which no bytes are transferred, not to the whole load, so a
// slow but steady download may take longer.
constexpr int kDefaultTimeoutMs = 60 * 1000;

QPointer<QNetworkAccessManager>& networkOverride()
{
    // Held weakly: when the substituted manager is destroyed this becomes null and network() falls
    // back to the shared one.
    static QPointer<QNetworkAccessManager> network;
    return network;
}

QNetworkAccessManager& network()
{
    if (QNetworkAccessManager* set = networkOverride())
        return *set;
    // The application owns the shared manager and deletes it. The pointer then turns null, and a
    // later call makes a new one instead of using a dead object.
    static QPointer<QNetworkAccessManager> shared;
    if (!shared)
        shared = new QNetworkAccessManager(QCoreApplication::instance());
    return *shared;
}

int errorCodeFor(QNetworkReply::NetworkError error)
{
    // Errors without a case of their own become kUnknown; the reply's own text still tells them
    // apart.
    switch (error) {
    case QNetworkReply::OperationCanceledError: return UrlError::kCancelled;
    case QNetworkReply::TimeoutError: return UrlError::kTimedOut;
    case QNetworkReply::HostNotFoundError: return UrlError::kCannotFindHost;
    case QNetworkReply::ConnectionRefusedError: return UrlError::kCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError: return UrlError::kNetworkConnectionLost;
    default: return UrlError::kUnknown;
    }
}

}  // namespace

UrlDataLoader::UrlDataLoader(const QNetworkRequest& request, UrlDataLoaderDelegate* delegate, QObject* parent)
    : QObject(parent), _request(request), _delegate(delegate)
{
}

UrlDataLoader::UrlDataLoader(const QUrl& url, UrlDataLoaderDelegate* delegate, QObject* parent)
    : UrlDataLoader(QNetworkRequest(url), delegate, parent)
{
    // Only this constructor sets a time-out; a request passed in whole keeps its own.
    _request.setTransferTimeout(kDefaultTimeoutMs);
}

UrlDataLoader::~UrlDataLoader()
{
    // Cleared first, so that nothing can be reported while the loader is going away.
    _delegate = nullptr;
    cancelLoad();
}

void UrlDataLoader::setNetworkAccessManager(QNetworkAccessManager* network)
{
    // The caller keeps ownership. Null brings the shared manager back, and a load already running
    // stays with the manager that started it.
    networkOverride() = network;
}

bool UrlDataLoader::isRequestForUrl(const QUrl& url) const
{
    // Two empty URLs match, an empty one never matches a filled one, and otherwise the comparison
    // is exact.
    const QUrl own = _request.url();
    if (url.isEmpty() && own.isEmpty())
        return true;
    return !url.isEmpty() && !own.isEmpty() && url == own;
}

void UrlDataLoader::startDataLoading()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // Queued with the loader as its context: the call runs in the thread the loader lives in,
        // and Qt drops it if the loader is destroyed first.
        QMetaObject::invokeMethod(this, [this] { startDataLoadingOnMainThread(); }, Qt::QueuedConnection);
        return;
    }
    startDataLoadingOnMainThread();
}

void UrlDataLoader::startDataLoadingOnMainThread()
{
    cancelLoad();
    QNetworkReply* reply = network().get(_request);
    // Set before the signals are connected, because the handlers ignore a reply that is not the
    // current one.
    _connection = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { didReceiveResponse(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { didReceiveData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { didFinish(reply); });
}

void UrlDataLoader::cancelLoad()
{
    if (QNetworkReply* reply = _connection) {
        // Cleared before abort(), which may emit finished at once; by then the loader already
        // counts as idle.
        _connection = nullptr;
        // Nothing from the cancelled reply may reach us any more.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _data = QByteArray();
}

void UrlDataLoader::releaseConnection()
{
    // Unlike cancelLoad() this does not abort, so it can be called from the reply's own signals;
    // deleteLater() keeps the reply alive until they have returned.
    if (_connection) {
        _connection->disconnect(this);
        _connection->deleteLater();
        _connection = nullptr;
    }
    _data = QByteArray();
}

void UrlDataLoader::didReceiveResponse(QNetworkReply* reply)
{
    if (reply != _connection)
        return;
    // A reply without an HTTP status, such as one for a local file, goes on loading. Any status
    // but 200 ends the load, 204 included.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() == 200)
        return;
    const int code = status.toInt();
    // Our own phrase for the code, never the one the server sent.
    const QString phrase = reasonPhraseForStatusCode(code);
    // 404 gives "HTTP 404: Not Found", while 299, which has no phrase in the table, gives just
    // "HTTP 299".
    const QString text = phrase.isEmpty() ? QStringLiteral("HTTP %1").arg(code)
                                          : QStringLiteral("HTTP %1: %2").arg(code).arg(phrase);
    // Inside the reply's own signal: it is aborted as it is deleted, not here.
    releaseConnection();
    if (_delegate) {
        UrlError error;
        error.code = UrlError::kResourceUnavailable;
        error.localizedDescription = text;
        _delegate->urlDataLoader(this, error);
    }
}

void UrlDataLoader::didReceiveData(QNetworkReply* reply)
{
    if (reply != _connection)
        return;
    _data.append(reply->readAll());
}

void UrlDataLoader::didFinish(QNetworkReply* reply)
{
    if (reply != _connection)
        return;
    // Takes the bytes that arrived since the last readyRead.
    _data.append(reply->readAll());
    if (reply->error() == QNetworkReply::NoError) {
        // The local copy outlives the release, which empties _data. An empty body is turned into a
        // null array, as the delegate is promised.
        const QByteArray data = _data.isEmpty() ? QByteArray() : _data;
        // The delegate may start another load: this one is released first.
        releaseConnection();
        if (_delegate)
            _delegate->urlDataLoader(this, data);
        return;
    }
    UrlError error;
    // Code and text are taken while the reply is still the loader's, before it is let go.
    error.code = errorCodeFor(reply->error());
    error.localizedDescription = reply->errorString();
    releaseConnection();
    if (error.code != UrlError::kCancelled && _delegate)
        _delegate->urlDataLoader(this, error);
}

QString UrlDataLoader::reasonPhraseForStatusCode(int code)
{
    // Built once, on the first call.
    static const std::map<int, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Content"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
    };
    const auto it = phrases.find(code);
    return it == phrases.end() ? QString() : QString::fromLatin1(it->second);
}
