#pragma once
// The full chat archive of one contact: an append-only file of records, no
// header, oldest first. A record is
//   u32 little-endian L (never 0) | L bytes: a binary property list | EE DD FF EE EE DD
// A deleted record keeps its length and separator; its first six payload bytes
// (the property list's magic) are overwritten with BA DB AD BA DB AD so it no
// longer parses. Offsets are 64-bit throughout.
//
// A damaged record costs only itself: the writer appends after the last
// complete separator (dropping a torn tail), and the reader, when a length does
// not lead to a separator (zero, too large, or wrong), resynchronises at the
// next separator after that length field.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

namespace ChatArchive {

inline constexpr char kSeparator[6] = {'\xEE', '\xDD', '\xFF', '\xEE', '\xEE', '\xDD'};
inline constexpr char kDeletedMark[6] = {'\xBA', '\xDB', '\xAD', '\xBA', '\xDB', '\xAD'};
inline constexpr qint64 kRecordOverhead = 4 + 6;

// Appends one record. The record goes after the last complete separator (at
// the start when there is none, or the file is 1 to 6 bytes long); a torn tail
// behind that point is replaced and cut off. Creates the file. False when the
// payload is empty or too long, or the file cannot be opened or written
// (*error then says why; a failed write is cut off again).
bool appendRecord(const QString& path, QByteArrayView payload, QString* error = nullptr);
// Appends the records in order with one write, as appendRecord does one; none
// is written when any payload is empty or too long.
bool appendRecords(const QString& path, const QList<QByteArray>& payloads, QString* error = nullptr);

// Where the next record goes in a file of these bytes: the end of its last
// complete separator, or 0.
qint64 appendPosition(QByteArrayView bytes);

// Calls `record` with the offset of each record (of its length field) and its
// payload, in file order; the payload view is valid during the call only.
using RecordVisitor = std::function<void(qint64 offset, QByteArrayView payload)>;
void forEachRecord(QByteArrayView bytes, const RecordVisitor& record);
// The same over a file (mapped when possible); false when it cannot be opened.
bool forEachRecordInFile(const QString& path, const RecordVisitor& record);

// Writes the deletion mark into the record at `offset` when a length (not 0)
// and its separator are found there; false otherwise or when the file cannot
// be opened. Marking a deleted record again succeeds and changes nothing.
bool markDeleted(const QString& path, qint64 offset);

}  // namespace ChatArchive
