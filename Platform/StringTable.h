#pragma once
// One table of localized texts, read from a ".strings" file. The file is UTF-8:
//
//   /* block comment */   // line comment
//   "OkButtonTitle" = "OK";
//   ErrorSendingChatTimeOut = "Message sent at %@ was not delivered.";
//
// Keys and texts are double-quoted (escapes \" \\ \n \r \t \uXXXX) or bare
// words of letters, digits and "_.-$:/"; every entry ends with ";". A later
// entry replaces an earlier one with the same key. A malformed line is skipped
// and reported (a missing ";" only reported); the rest of the file still loads.
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

class StringTable final {
public:
    StringTable() = default;

    // `errors` receives one "line N: ..." text per skipped part.
    static StringTable parse(const QByteArray& utf8, QStringList* errors = nullptr);
    // A missing or unreadable file gives an empty table.
    static StringTable load(const QString& path, QStringList* errors = nullptr);

    std::optional<QString> value(const QString& key) const;
    QStringList keys() const;
    qsizetype size() const { return _texts.size(); }

private:
    QHash<QString, QString> _texts;
};

}  // namespace Platform
