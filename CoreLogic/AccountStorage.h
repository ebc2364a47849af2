#pragma once
// The property-list files of an account and its parts, and the comparison of
// the texts stored in them. Free of the account, so that a part reads and
// writes its own file with what it is handed (a path) and nothing else.
#include "Platform/PlistValue.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace AccountStorage {

// Nothing when no file is there; a null value when it does not parse (the
// damaged file is then moved aside, so that no save replaces it).
std::optional<Platform::PlistValue> loadPropertyListObjectFromFile(const QString& path);
// Binary, atomic; nothing is written for a value that cannot be serialised.
// A failed write keeps the old file and is reported (StorageFailures.h).
bool savePropertyListObject(const Platform::PlistValue& value, const QString& path);
// Both null, or both set and equal: an empty text differs from none.
bool sameText(const QString& a, const QString& b);

// Dictionaries whose write failed, by path (an earlier login's file among
// them): each is written by a later writeAll(), or taken back when its file
// is read again (that login back), so that what is kept gives way to nothing.
class UnwrittenFiles final {
public:
    // Writes the dictionary, and keeps it for writeAll() when that fails.
    bool write(const QString& path, const Platform::PlistDictionary& dictionary);
    void keep(const QString& path, Platform::PlistDictionary dictionary);
    std::optional<Platform::PlistDictionary> take(const QString& path);
    const Platform::PlistDictionary* find(const QString& path) const;
    // True when nothing is left to write.
    bool writeAll();

private:
    std::map<QString, Platform::PlistDictionary> _files;
};

// A dictionary file of the login folder (the counters, the view settings):
// read on first use, changed in memory, written by flush() when due. A login
// change unload()s it; a write still due then is not dropped but kept for the
// file it belongs to and tried again at every flush until it goes through.
// Read again meanwhile (that login back), the file gives way to what was kept.
class LoginDictionaryFile final {
public:
    // `path`: the file's path in the login folder then current.
    explicit LoginDictionaryFile(std::function<QString()> path) : _path(std::move(path)) {}
    LoginDictionaryFile(const LoginDictionaryFile&) = delete;
    LoginDictionaryFile& operator=(const LoginDictionaryFile&) = delete;

    Platform::PlistDictionary& dictionary();
    // The dictionary differs from its file.
    void changed() { _due = true; }
    // True when nothing is left to write, of this login folder or an earlier one.
    bool flush();
    void unload();

private:
    std::function<QString()> _path;
    QString _loadedFrom;
    std::optional<Platform::PlistDictionary> _dictionary;
    bool _due = false;
    // What a failed write left of an earlier login's file.
    UnwrittenFiles _unwritten;
};

}  // namespace AccountStorage
