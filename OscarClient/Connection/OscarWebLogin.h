#pragma once
// Pieces of the web login that depend on nothing but their input: reading a
// field of a reply, the escaping and the request signature.
#include <QByteArray>
#include <QString>

namespace OSCAR::WebLogin {

// The text after "<name>" up to the next "<", searching from `from`; a null
// QString when the tag is absent. XML entities are decoded.
QString replyField(const QString& reply, const QString& name, qsizetype from = 0);
// The five named entities and numeric character references decoded; anything
// else is kept as it stands.
QString unescapeXml(const QString& text);
// UTF-8 percent-escaping that also escapes ";/?:@&=+$,".
QString escape(const QString& text);
// Base64 of HMAC-SHA256.
QString hmacSha256Base64(const QByteArray& key, const QByteArray& data);
// The sig_sha256 value of a session start: the session key is signed by the
// password, the request (method, URL, query) by the session key.
QString sessionSignature(const QByteArray& password, const QString& sessionSecret, const QString& url,
                         const QString& query);

}  // namespace OSCAR::WebLogin
