#include "Platform/WholeFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace Platform {

namespace {

std::mutex injectorLock;
WriteFaultInjector& injector()
{
    static WriteFaultInjector instance;
    return instance;
}

QString injectedFault(const QString& path)
{
    std::lock_guard guard(injectorLock);
    return injector() ? injector()(path) : QString();
}

}  // namespace

void setWriteFaultInjectorForTesting(WriteFaultInjector f)
{
    std::lock_guard guard(injectorLock);
    injector() = std::move(f);
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // QSaveFile::write only buffers: a full disk shows at flush() or in
    // error(), and commit() would still rename the short file into place.
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why.isEmpty() ? file.errorString() : why;
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail({});
    if (const QString fault = injectedFault(path); !fault.isEmpty()) {
        file.write(bytes.left(bytes.size() / 2));
        file.flush();
        return fail(fault);
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError)
        return fail({});
    if (::fsync(file.handle()) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString moveDamagedFileAside(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    const QString stem = path + u'.' + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem + QStringLiteral(".damaged");
    for (int i = 2; QFileInfo::exists(target) && i < 100; ++i)
        target = stem + u'-' + QString::number(i) + QStringLiteral(".damaged");
    return QFile::rename(path, target) ? target : QString();
}

}  // namespace Platform
