/*
 * Runs a single picture request through one or more network replies, one per redirect hop, and
 * reports one result. The constructor sends the first; signals of the current reply then lead to
 * the length check, the body reader and the final evaluation. Every ending goes through complete()
 * or cancel(), which detach the reply first. A null _reply therefore tells the handlers that the
 * request is over.
 */
#include "CoreLogic/AvatarSubsystem/AvatarHttpRequest.h"

#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <climits>
#include <cmath>
#include <exception>

namespace {

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 303 || status == 307 || status == 308;
}

int milliseconds(double seconds)
{
    // Rounds up and keeps the result within 1 to INT_MAX. The lower bound matters because Qt takes
    // a transfer time-out of 0 as none at all: 0.25 gives 250, while 0 gives 1.
    const double ms = std::ceil(seconds * 1000.0);
    return ms < 1 ? 1 : ms > INT_MAX ? INT_MAX : int(ms);
}

}  // namespace

QByteArray AvatarHttpRequest::agentHeaderValue()
{
    return QByteArray("MACOSX/Kelvor/") + QByteArray::number(BuildNumber()) + " (compatible; MSIE)";
}

AvatarHttpRequest::AvatarHttpRequest(QNetworkAccessManager& network, const AvatarSettings& settings, Method method,
                                     const QUrl& url, Completion completion)
    : _network(network),
      _method(method),
      _timeoutMs(milliseconds(settings.requestTimeout)),
      _maxBodySize(settings.maxBodySize),
      _maxRedirects(settings.maxRedirects),
      _completion(std::move(completion))
{
    send(url);
}

AvatarHttpRequest::~AvatarHttpRequest()
{
    cancel();
}

void AvatarHttpRequest::cancel()
{
    // Dropped before the abort, so a cancelled request never reports anything.
    _completion = nullptr;
    if (QNetworkReply* reply = takeReply())
        reply->abort();
}

// Detaches the reply before anything else: abort() emits finished at once.
QNetworkReply* AvatarHttpRequest::takeReply()
{
    QNetworkReply* reply = _reply.data();
    _reply.clear();
    if (reply) {
        reply->disconnect(this);
        // Deferred because this often runs inside one of the reply's own signals, where deleting
        // it directly would destroy the sender in mid-emission.
        reply->deleteLater();
    }
    return reply;
}

void AvatarHttpRequest::send(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(_timeoutMs);
    request.setRawHeader(kAgentHeader, agentHeaderValue());

    // Each hop starts with an empty body, so bytes sent along with a redirect do not end up in the
    // final picture or count towards its cap.
    _body.clear();
    _reply = _method == Method::Head ? _network.head(request) : _network.get(request);
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { checkDeclaredLength(); });
    connect(_reply, &QNetworkReply::readyRead, this, [this] { readBody(); });
    connect(_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
}

void AvatarHttpRequest::checkDeclaredLength()
{
    // A HEAD answer declares the length of the body it does not send.
    if (!_reply || _method == Method::Head)
        return;
    const QVariant declared = _reply->header(QNetworkRequest::ContentLengthHeader);
    // Ends an oversized download before its body is collected. A missing length header is no
    // error; readBody then enforces the cap on the bytes that arrive.
    if (declared.isValid() && declared.toLongLong() > _maxBodySize)
        complete({});
}

void AvatarHttpRequest::readBody()
{
    if (!_reply)
        return;
    // Reads at most one byte past the cap, which is enough to detect the excess: with a cap of 10
    // and 8 bytes held, it asks for 3, and 11 fails. While _reply is set the body is within the
    // cap, so the amount asked for is at least 1.
    _body += _reply->read(_maxBodySize + 1 - _body.size());
    if (_body.size() > _maxBodySize)
        complete({});
}

void AvatarHttpRequest::onFinished()
{
    if (!_reply)
        return;
    const QVariant statusAttribute = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below the content range mean the exchange itself broke (refused,
    // closed early, timed out): whatever arrived is not an answer.
    const QNetworkReply::NetworkError error = _reply->error();
    // HTTP errors such as 404 lie in the content range and pass this test; they are reported as
    // Answered with their status code, and the listener has to look at it.
    if (!statusAttribute.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        return complete({});

    const int status = statusAttribute.toInt();
    if (status == 302)
        return complete({AvatarHttpResult::Outcome::NoPicture, status, {}, {}});
    if (isFollowedRedirect(status)) {
        // The raw header: Qt's parsed form drops relative locations.
        const QUrl location = QUrl::fromEncoded(_reply->rawHeader("Location"));
        const QUrl target = _reply->url().resolved(location);
        const QString scheme = target.scheme();
        // The hop is counted only once the location has proved usable. With a limit of 3, the
        // third redirect is still followed and the fourth fails. The scheme test keeps a server
        // from redirecting to something like a "file:" URL.
        if (location.isEmpty() || !target.isValid() || ++_redirects > _maxRedirects ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return complete({});
        // The old reply must be released before send() overwrites _reply, which does not own it;
        // otherwise it would stay connected and never be scheduled for deletion.
        takeReply();
        send(target);
        return;
    }

    // Collects bytes still buffered in the reply. This can pass the cap, in which case complete()
    // has already reported the failure and cleared _reply.
    readBody();
    if (!_reply)
        return;  // over the cap
    AvatarHttpResult result;
    result.outcome = AvatarHttpResult::Outcome::Answered;
    result.statusCode = status;
    result.lastModified = QString::fromLatin1(_reply->rawHeader("Last-Modified"));
    result.body = std::move(_body);
    complete(std::move(result));
}

// Ends the request with the given result; complete({}) means Failed, the default outcome.
void AvatarHttpRequest::complete(AvatarHttpResult result)
{
    if (QNetworkReply* reply = takeReply())
        reply->abort();
    // Moved to a local so that the callable outlives the member during the call and a second
    // complete() finds nothing to run. The member is then nulled explicitly because a moved-from
    // std::function has an unspecified state.
    Completion completion = std::move(_completion);
    _completion = nullptr;
    if (!completion)
        return;
    // Listeners run inside this call; nothing they throw may reach the event loop.
    try {
        completion(this, result);
    } catch (const std::exception& e) {
        qWarning("avatar request handler failed: %s", e.what());
    } catch (...) {
        qWarning("avatar request handler failed");
    }
}
