#pragma once
// One avatar request (GET or HEAD) with the rules both avatar clients share:
// no HTTP cache, the product's agent header, a time-out without progress, a
// capped body, and redirects handled here: 302 means "no picture", other
// redirects are followed over http(s) up to a hop limit.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
struct AvatarSettings;

struct AvatarHttpResult {
    enum class Outcome {
        Answered,   // a final response: status, header and body are set
        NoPicture,  // the server redirected with 302
        Failed,     // no usable response: network error, time-out, cap, bad redirect
    };
    Outcome outcome = Outcome::Failed;
    int statusCode = 0;
    QString lastModified;  // "" when absent
    QByteArray body;
};

class AvatarHttpRequest final : public QObject {
    Q_OBJECT
public:
    enum class Method { Get, Head };
    using Completion = std::function<void(AvatarHttpRequest* request, const AvatarHttpResult& result)>;

    // The header sent with every avatar request, and its value.
    static constexpr const char* kAgentHeader = "User-Zurur";
    static QByteArray agentHeaderValue();

    // Starts at once. The completion runs once, from the event loop, unless
    // the request is cancelled or destroyed first; it may delete the request
    // with deleteLater().
    AvatarHttpRequest(QNetworkAccessManager& network, const AvatarSettings& settings, Method method,
                      const QUrl& url, Completion completion);
    ~AvatarHttpRequest() override;

    void cancel();

private:
    void send(const QUrl& url);
    void checkDeclaredLength();
    void readBody();
    void onFinished();
    void complete(AvatarHttpResult result);
    QNetworkReply* takeReply();

    QNetworkAccessManager& _network;
    const Method _method;
    const int _timeoutMs;
    const qint64 _maxBodySize;
    const int _maxRedirects;
    Completion _completion;
    QPointer<QNetworkReply> _reply;
    QByteArray _body;
    int _redirects = 0;
};
