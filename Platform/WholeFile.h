#pragma once
// Whole-file saves that never leave a short file behind, and damaged files
// kept aside before anything replaces them.
#include <QString>

#include <functional>

class QByteArray;

namespace Platform {

// Replaces the file at `path` with `bytes`: they go to a temporary file in the
// same folder which is written, flushed, checked and synced before it takes
// the old file's place. On any failure (a full disk included) the temporary
// file is dropped, the old file stays as it was, *error gets the reason
// (without the path) and the result is false. Does not create the folder.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The same in two steps, for many files behind one sync: prepareWholeFile
// writes the bytes to a new owner-only temporary file beside `path` (not
// synced; the caller syncs it or its file system), commitPreparedFile puts it
// in the old file's place. A prepared file that is not committed is removed by
// discardPreparedFile. Honours the fault injector below as writeWholeFile does.
struct PreparedFile {
    QString path;
    QString temporary;
    int fd = -1;  // open until committed or discarded
};
bool prepareWholeFile(const QString& path, const QByteArray& bytes, PreparedFile* prepared, QString* error = nullptr);
bool commitPreparedFile(PreparedFile& prepared, QString* error = nullptr);
void discardPreparedFile(PreparedFile& prepared);

// Writes all the bytes to the descriptor, going on after short writes and
// interruptions; false on an error (errno says which).
bool writeFully(int fd, const char* data, qsizetype size);

// Tests only: when set and returning a reason for a path, writeWholeFile
// writes part of the bytes and then fails with that reason, as a full disk
// does. Pass nothing to clear.
using WriteFaultInjector = std::function<QString(const QString& path)>;
void setWriteFaultInjectorForTesting(WriteFaultInjector injector);

// Renames a file that could not be read as what it should be to
// "<name>.<UTC time>.damaged" in the same folder, so that the next save does
// not overwrite it. Returns the new path, or an empty one when nothing was
// moved (no such file, or the rename failed).
QString moveDamagedFileAside(const QString& path);

}  // namespace Platform
