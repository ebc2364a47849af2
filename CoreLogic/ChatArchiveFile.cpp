/*
 * Appends records to a chat archive, walks them and marks them deleted, working on raw bytes
 * without parsing the payloads. Appending looks for the last separator from the file's end;
 * reading checks that a length leads to one and otherwise searches forward. The offset
 * forEachRecord hands to its visitor is the one markDeleted takes. No lock is held, so callers
 * must keep writers of one file apart.
 */
#include "CoreLogic/ChatArchiveFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace ChatArchive {

namespace {

constexpr QByteArrayView kSeparatorView(kSeparator, 6);
constexpr qint64 kTailChunk = 64 * 1024;

quint32 readLength(QByteArrayView bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

// The end of the last separator in the file, searched backwards in chunks
// that overlap by five bytes so a separator across a chunk border is seen.
qint64 lastSeparatorEnd(QFile& file, qint64 size)
{
    qint64 chunkEnd = size;
    while (chunkEnd >= 6) {
        const qint64 chunkStart = std::max<qint64>(0, chunkEnd - kTailChunk);
        if (!file.seek(chunkStart))
            return -1;
        const QByteArray chunk = file.read(chunkEnd - chunkStart);
        if (chunk.size() != chunkEnd - chunkStart)
            return -1;
        const qsizetype at = chunk.lastIndexOf(kSeparatorView);
        if (at >= 0)
            return chunkStart + at + 6;
        if (chunkStart == 0)
            break;
        // The chunk's first five bytes are searched again: in a file of 100000 bytes the first
        // chunk starts at 34464 and the next ends at 34469, so a separator at 34460 is found whole
        // in the second.
        chunkEnd = chunkStart + 5;
    }
    return 0;
}

}  // namespace

qint64 appendPosition(QByteArrayView bytes)
{
    if (bytes.size() <= 6)
        return 0;
    const qsizetype at = bytes.lastIndexOf(kSeparatorView);
    return at < 0 ? 0 : at + 6;
}

bool appendRecord(const QString& path, QByteArrayView payload, QString* error)
{
    return appendRecords(path, {payload.toByteArray()}, error);
}

bool appendRecords(const QString& path, const QList<QByteArray>& payloads, QString* error)
{
    if (payloads.isEmpty())
        return true;
    // All payloads are checked before the file is opened, so a bad one leaves no new file behind.
    // A length of 0 means damage to the reader, and the length field holds 32 bits.
    for (const QByteArray& payload : payloads) {
        if (payload.isEmpty() || quint64(payload.size()) > std::numeric_limits<quint32>::max()) {
            if (error)
                *error = QStringLiteral("no record to append");
            return false;
        }
    }
    QFile file(path);
    const auto failed = [&] {
        if (error)
            *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::ReadWrite))
        return failed();
    const qint64 size = file.size();
    qint64 position = 0;
    if (size > 6) {
        if (!file.seek(size - 6))
            return failed();
        // A file whose last append was complete ends in a separator, so the backward search runs
        // only for a torn tail.
        if (file.read(6) == kSeparatorView)
            position = size;
        else
            position = lastSeparatorEnd(file, size);
        if (position < 0)
            return failed();
    }

    // One buffer, one write: a process killed mid-append leaves at most the
    // last record torn, and the next append finds the separator before it.
    QByteArray record;
    qsizetype total = 0;
    for (const QByteArray& payload : payloads)
        total += payload.size() + kRecordOverhead;
    record.reserve(total);
    for (const QByteArray& payload : payloads) {
        char length[4];
        qToLittleEndian<quint32>(quint32(payload.size()), length);
        record.append(length, 4);
        record.append(payload);
        record.append(kSeparator, 6);
    }
    // A short write (a full disk) is cut back to the old end; anything left
    // would read as a torn record and cost the next append nothing anyway.
    const auto failedWrite = [&] {
        // The error text is taken before the resize, which can reset it.
        failed();
        file.resize(std::max(size, position));
        return false;
    };
    // Without the flush a failed write could stay in QFile's buffer and go unreported here.
    if (!file.seek(position) || file.write(record) != record.size() || !file.flush())
        return failedWrite();
    // What lay behind the old separator was a torn record; none of it is readable.
    const qint64 end = position + record.size();
    // In a file of 100 bytes whose last separator ends at 60, a payload of 20 puts the new end at
    // 90, and the 10 old bytes behind it are cut.
    if (end < size && !file.resize(end))
        return failed();
    return true;
}

void forEachRecord(QByteArrayView bytes, const RecordVisitor& record)
{
    const qint64 size = bytes.size();
    qint64 pos = 0;
    while (pos + 4 <= size) {
        const quint32 length = readLength(bytes, pos);
        const qint64 separatorAt = pos + 4 + qint64(length);
        // With a length of 20 at offset 0 the separator must stand at 24, and the next record
        // starts at 30. The bounds test comes first because sliced requires its range to lie
        // inside the bytes.
        if (length != 0 && separatorAt + 6 <= size && bytes.sliced(separatorAt, 6) == kSeparatorView) {
            record(pos, bytes.sliced(pos + 4, length));
            pos = separatorAt + 6;
            continue;
        }
        const qsizetype next = bytes.indexOf(kSeparatorView, pos + 4);
        if (next < 0)
            return;
        pos = next + 6;
    }
}

bool forEachRecordInFile(const QString& path, const RecordVisitor& record)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size == 0)
        return true;
    if (uchar* mapped = file.map(0, size)) {
        forEachRecord(QByteArrayView(reinterpret_cast<const char*>(mapped), size), record);
        // The payload views point into the mapping, so it goes only after the last visit.
        file.unmap(mapped);
        return true;
    }
    const QByteArray bytes = file.readAll();
    forEachRecord(bytes, record);
    return true;
}

bool markDeleted(const QString& path, qint64 offset)
{
    // Opening with ReadWrite would create a missing file, so its existence is checked first.
    if (offset < 0 || !QFile::exists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = file.size();
    if (offset > size - kRecordOverhead || !file.seek(offset))
        return false;
    const QByteArray lengthBytes = file.read(4);
    if (lengthBytes.size() != 4)
        return false;
    const quint32 length = readLength(lengthBytes, 0);
    if (length == 0 || offset + 4 + qint64(length) + 6 > size)
        return false;
    if (!file.seek(offset + 4 + qint64(length)) || file.read(6) != kSeparatorView)
        return false;
    // A payload of 4 bytes takes only 4 bytes of the mark; the full 6 would run into its
    // separator.
    const qint64 markLength = std::min<qint64>(6, length);
    return file.seek(offset + 4) && file.write(kDeletedMark, markLength) == markLength && file.flush();
}

}  // namespace ChatArchive
