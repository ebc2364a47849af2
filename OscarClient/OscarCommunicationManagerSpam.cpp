// The spam complaint: a small XML text about the message, encrypted with
// Blowfish under the key of the day, posted to the complaint endpoint. The
// reply is not read; a failure leaves one log line without text or key.
#include "OscarClient/OscarCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/Logger.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/TBlowfish.h"
#include "Platform/AsyncRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace {

// Makes a text fit inside a double-quoted XML attribute.
QString xmlEscaped(const QString& text)
{
    QString out = text.toHtmlEscaped();  // & < > "
    // Has to follow toHtmlEscaped(), which would otherwise turn the ampersand of "&apos;" into
    // "&amp;".
    out.replace(u'\'', QLatin1String("&apos;"));
    return out;
}

int64_t secondsOf(const std::optional<Platform::Date>& date)
{
    // Whole seconds, the fraction cut off; a missing date becomes 0, so the attribute stays a
    // number.
    return date ? int64_t(date->timeIntervalSince1970()) : 0;
}

}  // namespace

// The day number is counted in UTC and appended to the guid: 1700000000 / 86400 gives 19675, so
// the key changes at midnight UTC. With five digits for the day, the guid may take 51 bytes before
// SetKey() refuses the result.
QByteArray OscarCommunicationManager::complaintKey(const QString& guid, int64_t secondsSince1970)
{
    return (guid + QString::number(secondsSince1970 / 86400)).toUtf8();
}

QByteArray OscarCommunicationManager::complaintText(const Zorq::AgentChatMessage& message) const
{
    // Unconnected, the name of the last login stands in for the one the server gave.
    QString from;
    if (_connection) {
        const OSCARByteStream& name = _connection->userInfo().screenName;
        from = OSCAR::stringWithOSCARString(name, OSCAR::Encoding::Windows1251);
    }
    // Emptiness is tested, not the connection, so a blank or undecodable server name also moves on
    // to the next source.
    if (from.isEmpty())
        from = _lastScreenName;
    if (from.isEmpty() && accountConnection())
        from = accountConnection()->userAccount();
    const Zorq::AgentContact* sender = message.contact();
    // The message text is filled in last, so that a "%1" typed by its writer is not taken for a
    // placeholder by a later arg(). Without a contact, uin_spam stays empty.
    const QString text = QStringLiteral("<head><message type=\"0\" uin_spam=\"%1\" uin_from=\"%2\" message_time=\"%3\" "
                                        "current_time=\"%4\" text=\"%5\"></message></head>")
                             .arg(xmlEscaped(sender ? sender->getId() : QString()), xmlEscaped(from))
                             .arg(secondsOf(message.time()))
                             .arg(secondsOf(CoreClock::current().now()))
                             .arg(xmlEscaped(message.text()));
    return text.toUtf8();
}

void OscarCommunicationManager::reportOnSpamMessage(const Zorq::AgentChatMessage& message)
{
    // Counted before anything can fail, so complaints that are never sent are included.
    statIncForKey(QStringLiteral("kZorqStatAntispamPressedCnt"));
    const OscarClientSettings& settings = defaultSettings();
    TBlowfish cipher;
    const QByteArray key = complaintKey(settings.complaintKeyGuid, secondsOf(CoreClock::current().now()));
    if (!cipher.SetKey(key.constData(), std::size_t(key.size()))) {
        WriteToLog(QStringLiteral("spam complaint not sent: the key does not fit"));
        return;
    }
    const QByteArray encrypted = cipher.EncryptEcb(complaintText(message));
    QByteArray body = QByteArrayLiteral("xml=");
    // Every byte is escaped, printable or not: 0x0A becomes "%0A", and 16 encrypted bytes make a
    // body of 4 + 48 characters. The cast to uint8_t keeps bytes from 0x80 up from turning into
    // negative numbers.
    for (const char byte : encrypted)
        body += '%' + QByteArray::number(uint8_t(byte), 16).rightJustified(2, '0').toUpper();

    QNetworkRequest request{QUrl(settings.complaintUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // The setting is in seconds, Qt takes milliseconds.
    request.setTransferTimeout(int(settings.connection.webRequestTimeout * 1000));
    if (!settings.connection.caCertificates.isEmpty()) {
        // Starting from the default configuration adds the extra certificates to the usual ones
        // instead of replacing them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(settings.connection.caCertificates);
        request.setSslConfiguration(tls);
    }
    // Created by the first complaint and then kept. It is also the context of the request below,
    // so destroying it drops the callbacks of complaints still under way.
    if (!_complaints)
        _complaints = std::make_unique<QNetworkAccessManager>();
    Platform::asyncRequest(
        *_complaints, request, QByteArrayLiteral("POST"), body, _complaints.get(),
        {[](const QByteArray&, const QNetworkReply& reply) {
             // asyncRequest() reports any HTTP status as success, so a refusal has to be
             // recognised here.
             const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
             if (status != 200)
                 WriteToLog(QStringLiteral("spam complaint refused (HTTP %1)").arg(status));
         },
         [](const QByteArray&, QNetworkReply::NetworkError error) {
             WriteToLog(QStringLiteral("spam complaint failed (network error %1)").arg(int(error)));
         }});
}
