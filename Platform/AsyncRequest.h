#pragma once
// One HTTP request with result callbacks. The request runs in the calling
// thread's event loop (the network access is asynchronous already, so it
// needs no thread of its own), and its end reaches one callback on that
// thread:
// - `success` with the body and the reply whenever the server answered,
//   whatever the HTTP status (read it from the reply);
// - `failure` with what body came and the network error when no answer did
//   (refused, unreachable, timed out, TLS refused, aborted).
// Neither runs once `context` is gone; an exception thrown by either is
// logged and goes no further.
#include <QByteArray>
#include <QNetworkReply>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;
class QObject;

namespace Platform {

struct AsyncRequestCallbacks {
    std::function<void(const QByteArray& data, const QNetworkReply& response)> success;
    std::function<void(const QByteArray& data, QNetworkReply::NetworkError error)> failure;
};

// `context` (not null) bounds the callbacks' life. `verb` is "GET", "HEAD", "POST" or any custom verb; `body` goes with it.
// The reply, owned by the network manager until then, is deleted after the callback.
void asyncRequest(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
                  const QByteArray& body, QObject* context, AsyncRequestCallbacks callbacks);

}  // namespace Platform
