// The web login: challenge, client login and session start over HTTP, then
// the BOS connection with the cookie the session start returns. The three
// requests run one after the other without blocking the event loop; the
// connection stays in the connecting state meanwhile.
#include "OscarClient/Connection/OscarWebLogin.h"

#include "Platform/Base64.h"
#include "OscarClient/Connection/OscarConnection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <exception>

namespace OSCAR {

namespace WebLogin {

// A plain text search, not an XML parse: the tag must match exactly, without attributes, and its
// first occurrence from the given position wins. An element with children yields only the text
// before the first child.
QString replyField(const QString& reply, const QString& name, qsizetype from)
{
    const QString tag = u'<' + name + u'>';
    const qsizetype start = reply.indexOf(tag, from);
    if (start < 0)
        return {};
    const qsizetype begin = start + tag.size();
    const qsizetype end = reply.indexOf(u'<', begin);
    // A value with no following tag runs to the end of the reply. Entities are decoded only after
    // the cut, so an escaped less-than sign inside a value does not end it early.
    return unescapeXml(reply.mid(begin, end < 0 ? -1 : end - begin));
}

QString unescapeXml(const QString& text)
{
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Looks for a semicolon only from an ampersand; other characters get -1 and are copied by
        // the branch below.
        const qsizetype semicolon = text[i] == u'&' ? text.indexOf(u';', i) : -1;
        // The longest references needed, such as &#x10FFFF; or &#1114111;, have their semicolon 9
        // places after the ampersand, so a more distant one belongs to other text.
        if (semicolon < 0 || semicolon - i > 10) {
            out += text[i];
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, semicolon - i - 1);
        char32_t code = 0;
        bool ok = true;
        if (name == u"amp")
            code = '&';
        else if (name == u"lt")
            code = '<';
        else if (name == u"gt")
            code = '>';
        else if (name == u"quot")
            code = '"';
        else if (name == u"apos")
            code = '\'';
        else if (name.startsWith(u"#x") || name.startsWith(u"#X"))
            code = name.mid(2).toUInt(&ok, 16);
        else if (name.startsWith(u'#'))
            code = name.mid(1).toUInt(&ok, 10);
        else
            ok = false;
        // Refuses zero, values past the last Unicode code point and lone surrogates, as well as
        // unknown names and bad digits. Only the ampersand is copied here; the following turns
        // copy the rest unchanged.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += text[i];
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        // Continues after the semicolon, so decoded output is not decoded again: &amp;lt; becomes
        // &lt; and stays so.
        i = semicolon;
    }
    return out;
}

// Characters legal in a URL and not listed stay as they are, as the service
// computes the signature over the same form.
QString escape(const QString& text)
{
    // A space becomes %20, not a plus sign, and "a=1&b=2" becomes "a%3D1%26b%3D2".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString hmacSha256Base64(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is 32 bytes, well within the buffer. A failed HMAC gives a null QString instead
    // of a signature.
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
              std::size_t(data.size()), digest, &length))
        return {};
    return Base64::base64Encoding(QByteArray(reinterpret_cast<const char*>(digest), int(length)));
}

QString sessionSignature(const QByteArray& password, const QString& sessionSecret, const QString& url,
                         const QString& query)
{
    // The session key is used in its Base64 text form, not as the raw digest, when it signs the
    // request.
    const QString sessionKey = hmacSha256Base64(password, sessionSecret.toUtf8());
    // URL and query are escaped as wholes, so the only bare ampersands left in the signed text are
    // the two separators. Parts of the query that were already escaped are escaped a second time
    // here.
    const QString base = QStringLiteral("POST&") + escape(url) + u'&' + escape(query);
    return hmacSha256Base64(sessionKey.toUtf8(), base.toUtf8());
}

}  // namespace WebLogin

namespace {

constexpr qint64 kMaxReplyBytes = 1 << 20;  // a login reply is a few hundred bytes

// The service's own status inside the reply body, apart from the HTTP status that webRequest
// checks. Empty when the field is absent.
QString statusCodeOf(const QString& reply)
{
    return WebLogin::replyField(reply, QStringLiteral("statusCode")).trimmed();
}

bool accepted(const QString& reply)
{
    return statusCodeOf(reply) == QLatin1String("200");
}

// What a request that brought no usable reply says to the user.
QString transportFailure(const QNetworkReply& reply, bool tooLarge)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested first: a reply over the limit was aborted by webRequest, so its error code would
    // otherwise be reported as a time-out.
    if (tooLarge)
        return IMC::ImConnection::localizedFormat(QStringLiteral("ErrorLoginServerReplyUnreadable"), {});
    // An HTTP status other than 200 says more than the network error that comes with it, so it is
    // preferred. With no HTTP answer the attribute is invalid and the error code decides.
    if (status.isValid() && status.toInt() != 200) {
        const QString reason = IMC::ImConnection::localizedFormat(QStringLiteral("ErrorLoginServerHttpStatus"),
                                                                  {QString::number(status.toInt())});
        return IMC::ImConnection::localizedFormat(QStringLiteral("ErrorLoginServerFailed"), {reason});
    }
    switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return IMC::ImConnection::localizedFormat(QStringLiteral("ErrorServerCertificateNotTrusted"), {});
    case QNetworkReply::OperationCanceledError:  // the transfer time-out aborts the reply
    case QNetworkReply::TimeoutError:
        return IMC::ImConnection::localizedFormat(QStringLiteral("ErrorServerDidNotAnswer"), {});
    default:
        return IMC::ImConnection::localizedFormat(QStringLiteral("ErrorServerNotReachable"), {});
    }
}

QString text(const TolvaneByteStream& bytes, Encoding encoding)
{
    const QString s = stringWithOSCARString(bytes, encoding);
    return s.isNull() ? QString() : s;
}

}  // namespace

// Starts one request and returns at once. The step passed as next runs later from the event loop,
// with the reply body, and only if the reply is complete, has HTTP status 200 and still belongs to
// the current attempt.
void OscarConnection::webRequest(bool post, const QString& url, WebStep next)
{
    // Created on first use and shared by the later requests. As a child of _webContext it is
    // destroyed with it.
    if (!_http)
        _http = new QNetworkAccessManager(_webContext.get());
    // The URL arrives already percent-escaped. Parsing it as encoded keeps those escapes from
    // being escaped again, which matters for the signed query.
    QNetworkRequest request(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode));
    // The setting is in seconds and Qt wants milliseconds: 30 becomes 30000.
    request.setTransferTimeout(int(_settings.webRequestTimeout * 1000));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (!_settings.caCertificates.isEmpty()) {
        // Starts from the default configuration, so the extra certificates add to the authorities
        // already accepted instead of replacing them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_settings.caCertificates);
        request.setSslConfiguration(tls);
    }
    // The POST body is empty; the parameters travel in the URL.
    QNetworkReply* reply = post ? _http->post(request, QByteArray()) : _http->get(request);
    // Remembered so that the finished handler can tell whether the attempt that sent this request
    // is still the current one.
    const quint64 serial = _attemptSerial;
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
        if (received > kMaxReplyBytes && !*tooLarge) {
            *tooLarge = true;
            // The flag must be set before this call, because abort() emits finished and the
            // handler below reads the flag.
            reply->abort();
        }
    });
    // With _webContext as the receiver, destroying it disconnects the handler, so it no longer
    // runs.
    QObject::connect(reply, &QNetworkReply::finished, _webContext.get(), [this, reply, serial, next, tooLarge] {
        // Stands before the early return so that replies of ended attempts are freed too. Deletion
        // waits for the event loop, which leaves the reply usable below.
        reply->deleteLater();
        if (serial != _attemptSerial || state() != Connecting)
            return;  // the attempt ended or another began
        // Exceptions from a login step stop here, since they must not pass through Qt's signal
        // delivery.
        try {
            if (*tooLarge || reply->error() != QNetworkReply::NoError
                || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                endAttempt(transportFailure(*reply, *tooLarge), false);
            else
                (this->*next)(QString::fromUtf8(reply->readAll()));
        } catch (const std::exception& e) {
            reportException(&e, QStringLiteral("web login"), {}, true);
        }
    });
}

// The service refused the password: an invalid login, and no new attempt
// follows by itself.
void OscarConnection::webLoginRefused()
{
    endAttempt(localizedFormat(QStringLiteral("Wrong password"), {}), true);
}

// A step's reply that refuses nothing in particular (a server error, a status
// the step does not know, a field missing) is the server's failure, not the
// user's: reported, and the attempt is retried like a connection that could
// not be opened.
void OscarConnection::webLoginNotAccepted(const QString& reply)
{
    const QString status = statusCodeOf(reply);
    // Status 200 reaches this point when a required field was missing, so it counts as an
    // unreadable reply. Any other status, such as 500, is named in the message.
    if (status.isEmpty() || status == QLatin1String("200"))
        endAttempt(localizedFormat(QStringLiteral("ErrorLoginServerReplyUnreadable"), {}), false);
    else
        endAttempt(localizedFormat(QStringLiteral("ErrorLoginServerFailed"),
                                   {localizedFormat(QStringLiteral("ErrorLoginServerStatus"), {status})}),
                   false);
}

// First step of the chain: challenge, client login, session start, BOS connection. Each step hands
// webRequest the method that receives its reply.
void OscarConnection::WebLoginGetChallenge()
{
    // The values are filled in by one arg() call, which replaces all placeholders in a single
    // pass. Chained calls could take an escape such as %20 in the name for a placeholder.
    const QString url = _settings.webLoginApi
        + QStringLiteral("auth/getChallenge?devId=%1&f=xml&s=%2")
              .arg(text(_userInfo.clientKey, Encoding::Ascii),
                   WebLogin::escape(text(_userInfo.screenName, Encoding::Windows1251)));
    webRequest(false, url, &OscarConnection::WebLoginClientLogin);
}

// Receives the challenge; of its fields only tid goes into the next request, though the other two
// must be present.
void OscarConnection::WebLoginClientLogin(const QString& reply)
{
    const QString tid = WebLogin::replyField(reply, QStringLiteral("tid"));
    const QString realm = WebLogin::replyField(reply, QStringLiteral("realm"));
    const QString challengeWord = WebLogin::replyField(reply, QStringLiteral("challengeWord"));
    if (!accepted(reply) || tid.isEmpty() || realm.isEmpty() || challengeWord.isEmpty()) {
        webLoginNotAccepted(reply);
        return;
    }
    // One arg() call here too, since the escaped password and name may contain percent signs
    // followed by digits. Both are decoded from Windows-1251 first and then escaped as UTF-8.
    const QString url = _settings.webLoginApi
        + QStringLiteral("auth/clientLogin?clientName=zevadove&clientVersion=5000&f=xml&k=%1&pwd=%2&s=%3&tid=%4"
                         "&tokenType=longterm")
              .arg(text(_userInfo.clientKey, Encoding::Ascii),
                   WebLogin::escape(text(_userInfo.password, Encoding::Windows1251)),
                   WebLogin::escape(text(_userInfo.screenName, Encoding::Windows1251)), tid);
    webRequest(true, url, &OscarConnection::WebLoginStartSession);
}

void OscarConnection::WebLoginStartSession(const QString& reply)
{
    const QString token = WebLogin::replyField(reply, QStringLiteral("a"));
    const QString sessionSecret = WebLogin::replyField(reply, QStringLiteral("sessionSecret"));
    const QString hostTime = WebLogin::replyField(reply, QStringLiteral("hostTime"));
    // The name sits in a general "value" field, so the search starts at the displayName text to
    // pass over any earlier field of that name.
    const qsizetype displayName = reply.indexOf(QLatin1String("displayName"));
    const QString name = displayName < 0 ? QString() : WebLogin::replyField(reply, QStringLiteral("value"), displayName);
    const QString status = statusCodeOf(reply);
    // Must come before the general check below, which would treat these two as a server failure
    // and allow a retry.
    if (status == QLatin1String("330") || status == QLatin1String("401")) {
        webLoginRefused();  // the login or the password
        return;
    }
    if (!accepted(reply) || token.isEmpty() || sessionSecret.isEmpty() || name.isEmpty()) {
        webLoginNotAccepted(reply);
        return;
    }
    // The server's form of the name; one the screen name's encoding cannot
    // carry would leave nothing to log in with, so the typed one stays.
    auto serverName = OSCARStringUsingEncoding(name, Encoding::Windows1251);
    // Replaces the stored screen name, so whatever reads _userInfo after this step sees the
    // server's form.
    if (serverName->length() > 0)
        OSCARByteStream::TakeBytes(_userInfo.screenName, std::move(serverName));

    // Built by concatenation: values from the server must not be taken for placeholders.
    const QString query = QStringLiteral("a=") + token + QStringLiteral("&buildNumber=")
        + QString::number(_identity.buildNumber) + QStringLiteral("&clientName=") + _identity.name
        + QStringLiteral("&clientVersion=") + _identity.version + QStringLiteral("&distId=30019&f=xml&k=")
        + text(_userInfo.clientKey, Encoding::Ascii) + QStringLiteral("&majorVersion=")
        + QString::number(_identity.major) + QStringLiteral("&minorVersion=") + QString::number(_identity.minor)
        + QStringLiteral("&pointVersion=") + QString::number(_identity.bugFix) + QStringLiteral("&port=5190&ts=")
        + QString::number(hostTime.trimmed().toLongLong());
    const QString url = _settings.signOnApi + QStringLiteral("aim/startOSCARSession");
    // The stored password bytes are the HMAC key as they are, without the decoding and escaping
    // used for the client login.
    const QByteArray password(reinterpret_cast<const char*>(_userInfo.password.data()),
                              int(_userInfo.password.length()));
    // Signs exactly the query string that is sent; a change in order or spelling must reach both.
    // Its ts value comes from the server's hostTime, so the local clock plays no part, and
    // unreadable text there gives 0.
    const QString signature = WebLogin::sessionSignature(password, sessionSecret, url, query);
    // The signature is appended after signing, as it cannot cover itself. Escaping is needed
    // because Base64 may contain plus, slash and equals signs.
    webRequest(true, url + u'?' + query + QStringLiteral("&sig_sha256=") + WebLogin::escape(signature),
               &OscarConnection::WebLoginConnectToBos);
}

// Last web step: stores the host, port and decoded cookie, then leaves the connecting to
// scheduleReconnect. Host and cookie are required, the port is not.
void OscarConnection::WebLoginConnectToBos(const QString& reply)
{
    const QString bosHost = WebLogin::replyField(reply, QStringLiteral("host"));
    const QString bosPort = WebLogin::replyField(reply, QStringLiteral("port"));
    const QByteArray cookie = Base64::dataWithBase64EncodedString(WebLogin::replyField(reply, QStringLiteral("cookie")));
    if (!accepted(reply) || bosHost.isEmpty() || cookie.isEmpty()) {
        webLoginNotAccepted(reply);
        return;
    }
    _cookie = std::make_unique<TolvaneByteStream>();
    _cookie->writeBytes(cookie.constData(), std::size_t(cookie.size()));
    setStoredHost(bosHost);
    bool ok = false;
    const uint port = bosPort.trimmed().toUInt(&ok);
    // "5190" is stored as 5190, while "70000", an empty field or other text is stored as 0.
    setStoredPort(ok && port <= 0xFFFF ? port : 0);  // none means the service's port
    // Set, like the cookie, host and port, before the reconnect is scheduled, so the next attempt
    // finds them all in place.
    _bosAttemptNext = true;
    scheduleReconnect(true);
}

}  // namespace OSCAR
