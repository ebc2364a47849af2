/*
 * Reads and writes property-list files, and keeps in memory what could not be written until a
 * later try succeeds. LoginDictionaryFile loads its dictionary on the first dictionary() call and
 * remembers the path it came from; flush() writes it back there, and unload() hands a write still
 * due to UnwrittenFiles under that same path. The next load asks UnwrittenFiles first and the disk
 * second, so unsaved changes win over the older file.
 */
#include "CoreLogic/AccountStorage.h"

#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/StorageFailures.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QFileInfo>

#include <utility>

namespace AccountStorage {

std::optional<Platform::PlistValue> loadPropertyListObjectFromFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    Platform::Plist::ReadResult result = Platform::Plist::readFile(path);
    // The file can vanish between the check above and the read; that counts as no file, not as
    // damage.
    if (result.missing)
        return std::nullopt;
    if (result.ok())
        return std::move(result.value);
    // Read as nothing, the file would be replaced at the next save.
    const QString aside = result.damaged ? Platform::moveDamagedFileAside(path) : QString();
    WriteToLog(aside.isEmpty()
                   ? QStringLiteral("cannot read %1").arg(result.error)
                   : QStringLiteral("damaged file %1 moved to %2").arg(result.error, QFileInfo(aside).fileName()));
    return Platform::PlistValue();
}

bool savePropertyListObject(const Platform::PlistValue& value, const QString& path)
{
    if (value.isNull() || path.isEmpty())
        return false;
    QString error;
    if (Platform::Plist::writeFile(path, value, Platform::Plist::Format::Binary, &error))
        return true;
    // The report names the file itself, so a leading path is cut: for "/a/x.bin", the error
    // "/a/x.bin: disk full" is reported as "x.bin" and "disk full".
    const QString prefix = path + QStringLiteral(": ");
    StorageFailures::report(QFileInfo(path).fileName(), error.startsWith(prefix) ? error.mid(prefix.size()) : error);
    return false;
}

bool sameText(const QString& a, const QString& b)
{
    // QString's == takes a null and an empty text for equal, hence the null checks.
    return a.isNull() ? b.isNull() : (!b.isNull() && a == b);
}

bool UnwrittenFiles::write(const QString& path, const Platform::PlistDictionary& dictionary)
{
    const bool written = savePropertyListObject(dictionary, path);
    // A kept older copy must go once newer content is on disk, or writeAll() would write it back
    // over the file.
    if (written)
        _files.erase(path);
    else
        _files.insert_or_assign(path, dictionary);
    return written;
}

void UnwrittenFiles::keep(const QString& path, Platform::PlistDictionary dictionary)
{
    _files.insert_or_assign(path, std::move(dictionary));
}

std::optional<Platform::PlistDictionary> UnwrittenFiles::take(const QString& path)
{
    auto kept = _files.extract(path);
    if (!kept)
        return std::nullopt;
    return std::move(kept.mapped());
}

const Platform::PlistDictionary* UnwrittenFiles::find(const QString& path) const
{
    const auto it = _files.find(path);
    return it == _files.end() ? nullptr : &it->second;
}

bool UnwrittenFiles::writeAll()
{
    for (auto it = _files.begin(); it != _files.end();)
        it = savePropertyListObject(it->second, it->first) ? _files.erase(it) : std::next(it);
    return _files.empty();
}

Platform::PlistDictionary& LoginDictionaryFile::dictionary()
{
    if (!_dictionary) {
        _loadedFrom = _path();
        if (std::optional<Platform::PlistDictionary> kept = _unwritten.take(_loadedFrom)) {
            _dictionary = std::move(kept);
            // The disk still holds the older content, so the next flush() has to write.
            _due = true;
        } else {
            const std::optional<Platform::PlistValue> stored = loadPropertyListObjectFromFile(_loadedFrom);
            _dictionary = stored && stored->isDictionary() ? stored->toDictionary() : Platform::PlistDictionary();
        }
    }
    return *_dictionary;
}

bool LoginDictionaryFile::flush()
{
    // Tried first and remembered, so that a failure here does not keep the current dictionary from
    // being written.
    const bool earlierWritten = _unwritten.writeAll();
    if (_due && _dictionary && savePropertyListObject(*_dictionary, _loadedFrom))
        _due = false;
    return !_due && earlierWritten;
}

void LoginDictionaryFile::unload()
{
    if (_due && _dictionary)
        _unwritten.keep(_loadedFrom, std::move(*_dictionary));
    _dictionary.reset();
    _due = false;
}

}  // namespace AccountStorage
