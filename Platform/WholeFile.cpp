/*
 * Replaces files by writing a temporary file beside the target and renaming it over the old one,
 * so the old content stays until the new is complete. writeWholeFile does this in one go with
 * QSaveFile and its own sync; prepareWholeFile and commitPreparedFile split it over raw
 * descriptors, so a caller can sync many files at once. Both ways ask the same fault injector
 * first. Damaged files are renamed, not replaced.
 */
#include "Platform/WholeFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    // Held while the injector runs, so an injector must not set another one from inside its call.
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
        // An empty reason stands for the file's own error text.
        if (error)
            *error = why.isEmpty() ? file.errorString() : why;
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail({});
    if (const QString fault = injectedFault(path); !fault.isEmpty()) {
        // Leaves a truly short temporary file: of 9 bytes, 4 are written.
        file.write(bytes.left(bytes.size() / 2));
        file.flush();
        return fail(fault);
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError)
        return fail({});
    // Synced before the rename in commit; otherwise a power cut could leave the new name on data
    // that never reached the disk.
    if (::fsync(file.handle()) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

}  // namespace

bool writeFully(int fd, const char* data, qsizetype size)
{
    // If 4 of 10 bytes are taken, the next turn offers the other 6. A size of 0 succeeds without a
    // write.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, since going on could loop forever.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool prepareWholeFile(const QString& path, const QByteArray& bytes, PreparedFile* prepared, QString* error)
{
    const QFileInfo info(path);
    // For a file b in folder a this is a/.b.XXXXXX: the same folder, as rename cannot cross file
    // systems. mkostemp puts the real name into the pattern, which is used from there on.
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(pattern.constData());
        }
        return false;
    };
    if (fd < 0)
        return fail(systemError());
    if (const QString fault = injectedFault(path); !fault.isEmpty()) {
        writeFully(fd, bytes.constData(), bytes.size() / 2);
        return fail(fault);
    }
    // On success the open descriptor and the temporary file pass to *prepared; until then fail
    // removes both.
    if (!writeFully(fd, bytes.constData(), bytes.size()))
        return fail(systemError());
    *prepared = PreparedFile{path, QFile::decodeName(pattern), fd};
    return true;
}

bool commitPreparedFile(PreparedFile& prepared, QString* error)
{
    // A negative descriptor marks a file already committed or discarded.
    if (prepared.fd < 0)
        return false;
    // close can still report a failed write, so the rename depends on it. The descriptor is
    // forgotten either way, as its number may soon belong to another file.
    const bool closed = ::close(prepared.fd) == 0;
    prepared.fd = -1;
    if (closed && ::rename(QFile::encodeName(prepared.temporary).constData(),
                           QFile::encodeName(prepared.path).constData()) == 0)
        return true;
    // Read before unlink, which may change errno.
    if (error)
        *error = systemError();
    ::unlink(QFile::encodeName(prepared.temporary).constData());
    return false;
}

void discardPreparedFile(PreparedFile& prepared)
{
    if (prepared.fd < 0)
        return;
    ::close(prepared.fd);
    prepared.fd = -1;
    ::unlink(QFile::encodeName(prepared.temporary).constData());
}

QString moveDamagedFileAside(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    const QString stem = path + u'.' + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem + QStringLiteral(".damaged");
    // Files moved within one second get "-2" up to "-99" before ".damaged". If all are taken,
    // QFile::rename refuses to overwrite and the result is empty.
    for (int i = 2; QFileInfo::exists(target) && i < 100; ++i)
        target = stem + u'-' + QString::number(i) + QStringLiteral(".damaged");
    return QFile::rename(path, target) ? target : QString();
}

}  // namespace Platform
