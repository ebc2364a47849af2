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

}  // namespace AccountStorage
