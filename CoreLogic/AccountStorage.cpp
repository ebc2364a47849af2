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
    const QString prefix = path + QStringLiteral(": ");
    StorageFailures::report(QFileInfo(path).fileName(), error.startsWith(prefix) ? error.mid(prefix.size()) : error);
    return false;
}

bool sameText(const QString& a, const QString& b)
{
    return a.isNull() ? b.isNull() : (!b.isNull() && a == b);
}

Platform::PlistDictionary& LoginDictionaryFile::dictionary()
{
    if (!_dictionary) {
        _loadedFrom = _path();
        if (auto kept = _unwritten.extract(_loadedFrom)) {
            _dictionary = std::move(kept.mapped());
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
    for (auto it = _unwritten.begin(); it != _unwritten.end();)
        it = savePropertyListObject(it->second, it->first) ? _unwritten.erase(it) : std::next(it);
    if (_due && _dictionary && savePropertyListObject(*_dictionary, _loadedFrom))
        _due = false;
    return !_due && _unwritten.empty();
}

void LoginDictionaryFile::unload()
{
    if (_due && _dictionary)
        _unwritten.insert_or_assign(_loadedFrom, std::move(*_dictionary));
    _dictionary.reset();
    _due = false;
}

}  // namespace AccountStorage
