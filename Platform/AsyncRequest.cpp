#include "Platform/AsyncRequest.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>

#include <exception>

namespace {

Q_LOGGING_CATEGORY(lcRequest, "zz.request")

}  // namespace

namespace Platform {

void asyncRequest(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
                  const QByteArray& body, QObject* context, AsyncRequestCallbacks callbacks)
{
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, callbacks = std::move(callbacks)] {
        reply->deleteLater();
        const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
        // An HTTP status means the server answered: an error status is its answer, not a failure.
        const bool answered =
            reply->error() == QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        try {
            if (answered && callbacks.success)
                callbacks.success(data, *reply);
            else if (!answered && callbacks.failure)
                callbacks.failure(data, reply->error());
        } catch (const std::exception& e) {
            qCWarning(lcRequest, "the callback of %s threw: %s", qPrintable(reply->url().toDisplayString()), e.what());
        } catch (...) {
            qCWarning(lcRequest, "the callback of %s threw", qPrintable(reply->url().toDisplayString()));
        }
    });
    // Without a context to deliver to, the reply would only wait for its
    // manager. Cut off first: aborting reports the end at once.
    QObject::connect(context, &QObject::destroyed, reply, [reply] {
        QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
        reply->abort();
        reply->deleteLater();
    });
}

}  // namespace Platform
