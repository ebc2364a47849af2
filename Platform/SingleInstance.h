#pragma once
// One running client per data folder: two instances would interleave writes to
// the same account files. A lock file in the folder names the holding process;
// a lock left by a process that is gone is taken over, a live holder's lock
// never is, however old the file.
#include <QString>

#include <memory>

class QLockFile;

namespace Platform {

class SingleInstance final {
public:
    enum class Result { Acquired, HeldByAnotherInstance, Failed };

    explicit SingleInstance(const QString& dataFolder, const QString& fileName = QStringLiteral("instance.lock"));
    ~SingleInstance();  // releases the lock
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Creates the folder when needed and takes the lock without waiting.
    Result acquire();
    void release();
    bool isHeld() const;

    QString lockFilePath() const;
    // After HeldByAnotherInstance: the holder as its lock file names it (0 and
    // empty when the file does not say).
    qint64 holderPid() const { return _holderPid; }
    QString holderHost() const { return _holderHost; }
    // After Failed: why.
    QString errorString() const { return _error; }

private:
    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    qint64 _holderPid = 0;
    QString _holderHost;
    QString _error;
};

}  // namespace Platform
