#pragma once
// An error whose user-visible form comes from the string tables: a key and
// its arguments. what() is the English text for the log.
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <utility>

namespace IMC {

class LocalizedError : public std::runtime_error {
public:
    LocalizedError(const std::string& english, QString key, QStringList args = {})
        : std::runtime_error(english), _key(std::move(key)), _args(std::move(args))
    {
    }
    const QString& key() const { return _key; }
    const QStringList& args() const { return _args; }

private:
    QString _key;
    QStringList _args;
};

}  // namespace IMC
