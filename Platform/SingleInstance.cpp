#include "Platform/SingleInstance.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace Platform {
namespace {

// A lock file that does not name its holder was cut short while being written
// (its writer died); a live writer finishes within moments.
constexpr qint64 kUnreadableLockGraceMSecs = 10'000;

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder, const QString& fileName)
    : _folder(dataFolder), _lock(std::make_unique<QLockFile>(dataFolder + QLatin1Char('/') + fileName))
{
    // By default QLockFile calls a lock stale after 30 s when it cannot check
    // the holder (another host on a shared home, an unreadable file); here only
    // a holder known to be gone loses it.
    _lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath() const
{
    return _lock->fileName();
}

bool SingleInstance::isHeld() const
{
    return _lock->isLocked();
}

void SingleInstance::release()
{
    _lock->unlock();
}

SingleInstance::Result SingleInstance::acquire()
{
    _holderPid = 0;
    _holderHost.clear();
    _error.clear();
    if (_lock->isLocked())
        return Result::Acquired;
    if (!QDir().mkpath(_folder)) {
        _error = QStringLiteral("cannot create the folder %1").arg(_folder);
        return Result::Failed;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (_lock->tryLock(0))
            return Result::Acquired;
        switch (_lock->error()) {
        case QLockFile::LockFailedError: {
            QString app;
            if (_lock->getLockInfo(&_holderPid, &_holderHost, &app))
                return Result::HeldByAnotherInstance;
            const QDateTime modified = QFileInfo(lockFilePath()).lastModified();
            if (attempt == 0 && modified.isValid() &&
                modified.msecsTo(QDateTime::currentDateTime()) > kUnreadableLockGraceMSecs &&
                _lock->removeStaleLockFile())
                continue;
            _holderPid = 0;
            _holderHost.clear();
            return Result::HeldByAnotherInstance;
        }
        case QLockFile::PermissionError:
            _error = QStringLiteral("no permission to create %1").arg(lockFilePath());
            return Result::Failed;
        default:
            _error = QStringLiteral("cannot create %1").arg(lockFilePath());
            return Result::Failed;
        }
    }
    return Result::HeldByAnotherInstance;
}

}  // namespace Platform
