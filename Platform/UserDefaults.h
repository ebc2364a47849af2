#pragma once
// The application's settings: one binary property list in the XDG config
// folder, plus defaults registered in memory at start-up. Keys are used as
// they stand (they hold "@", ":" and "/"). Changes are written atomically at
// the next turn of the event loop, on synchronize() and on destruction.
#include "Platform/PlistValue.h"

#include <memory>

namespace Platform {

class UserDefaults final {
public:
    // Loads the file at `filePath`; a missing or unreadable file counts as empty.
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide instance, on defaultFilePath() unless moved with setFilePath.
    static UserDefaults& standard();
    // <AppConfigLocation>/defaults.plist, e.g. ~/.config/<application name>/defaults.plist.
    static QString defaultFilePath();

    QString filePath() const;
    // Saves pending changes, then switches to another file and loads it;
    // registered defaults stay.
    void setFilePath(const QString& filePath);

    // Values answered for keys that hold nothing; merged over earlier ones.
    void registerDefaults(const PlistDictionary& defaults);

    // The stored value, else the registered one, else null.
    PlistValue objectForKey(const QString& key) const;
    // Number readers accept any number object, and text holding a number
    // ("YES"/"true" for booleans); anything else gives 0 / false.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    quint64 unsignedIntegerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // Text, or a number written as text; a null string otherwise.
    QString stringForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    PlistArray arrayForKey(const QString& key) const;
    PlistDictionary dictionaryForKey(const QString& key) const;

    // Setting null removes the key.
    void setObject(const PlistValue& value, const QString& key);
    void setBool(bool value, const QString& key) { setObject(value, key); }
    void setInteger(qint64 value, const QString& key) { setObject(value, key); }
    void setDouble(double value, const QString& key) { setObject(value, key); }
    void removeObjectForKey(const QString& key);
    // For values that change often and matter little (counters): kept in
    // memory and written with the next save, synchronize() or destruction,
    // never a save of their own.
    void setObjectLazily(const PlistValue& value, const QString& key);

    // Writes the stored values when they changed; false (and *error) when
    // the file cannot be written, the changes stay pending.
    bool synchronize(QString* error = nullptr);

    // The stored values over the registered ones.
    PlistDictionary dictionaryRepresentation() const;

private:
    void markDirty();
    struct Private;
    std::unique_ptr<Private> _d;
};

}  // namespace Platform
