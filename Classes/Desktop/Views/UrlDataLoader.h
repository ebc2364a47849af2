#pragma once
// Loads one URL into memory and reports the data or an error to a delegate.
// Runs on the main thread; a status other than 200 ends the load with an
// error, a cancelled load reports nothing.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class UrlDataLoader;

struct UrlError final {
    static constexpr const char* kDomain = "NSURLErrorDomain";
    static constexpr int kCancelled = -999;
    static constexpr int kBadServerResponse = -1011;
    static constexpr int kResourceUnavailable = -1008;
    static constexpr int kTimedOut = -1001;
    static constexpr int kCannotFindHost = -1003;
    static constexpr int kCannotConnectToHost = -1004;
    static constexpr int kNetworkConnectionLost = -1005;
    static constexpr int kUnknown = -1;

    QString domain = QString::fromLatin1(kDomain);
    int code = kUnknown;
    QString localizedDescription;
};

class UrlDataLoaderDelegate {
public:
    virtual ~UrlDataLoaderDelegate() = default;
    // The body; a null array when it was empty.
    virtual void urlDataLoader(UrlDataLoader* loader, const QByteArray& data) = 0;
    virtual void urlDataLoader(UrlDataLoader* loader, const UrlError& error) = 0;
};

class UrlDataLoader final : public QObject {
    Q_OBJECT
public:
    UrlDataLoader(const QNetworkRequest& request, UrlDataLoaderDelegate* delegate, QObject* parent = nullptr);
    // A plain request: the default cache policy and a 60-second time-out.
    UrlDataLoader(const QUrl& url, UrlDataLoaderDelegate* delegate, QObject* parent = nullptr);
    ~UrlDataLoader() override;

    UrlDataLoaderDelegate* delegate() const { return _delegate; }
    void setDelegate(UrlDataLoaderDelegate* delegate) { _delegate = delegate; }

    // Cancels any earlier load and starts again; from another thread the
    // start is handed to the main thread.
    void startDataLoading();
    void stopLoading() { cancelLoad(); }
    void cancelLoad();
    bool isLoading() const { return _connection != nullptr; }

    QUrl requestUrl() const { return _request.url(); }
    bool isRequestForUrl(const QUrl& url) const;

    // The network the loaders use; the process-wide one unless set (tests).
    static void setNetworkAccessManager(QNetworkAccessManager* network);

    // "Not Found" for 404; empty for a code without a standard phrase.
    static QString reasonPhraseForStatusCode(int code);

private:
    void startDataLoadingOnMainThread();
    void didReceiveResponse(QNetworkReply* reply);
    void didReceiveData(QNetworkReply* reply);
    void didFinish(QNetworkReply* reply);
    void releaseConnection();

    QNetworkRequest _request;
    UrlDataLoaderDelegate* _delegate = nullptr;
    QNetworkReply* _connection = nullptr;
    QByteArray _data;
};
