#pragma once
// Base64 with the lenient decoding stored account files and server texts rely
// on: foreign characters are skipped, the first "=" ends the data, and an
// unterminated trailing group is dropped.
#include <QByteArray>
#include <QString>

namespace Base64 {

// Null or non-ASCII text gives empty data.
QByteArray dataWithBase64EncodedString(const QString& text);

QString base64Encoding(const QByteArray& data);

// A line break follows every group of four characters that brings the line to
// `lineLength` or more; 0 means no line breaks.
QString base64EncodingWithLineLength(const QByteArray& data, int lineLength);

}  // namespace Base64
