#pragma once
// Stateless helpers over system services: timers, identifiers, digests,
// URL-safe escaping, file-name cleaning, the map link and the data root.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstddef>
#include <functional>

// A timer on the target's thread that fires while menus and modal dialogs
// run (Qt timers do). It is a child of `target`. The operation gets the timer
// so an owner can compare it with the one it holds (a stale timer must not
// act) and read its user info. A one-shot timer deletes itself after firing;
// hold timers in a QPointer. Exceptions thrown by the operation are caught.
QTimer* ScheduleTimer(QObject* target, std::function<void(QTimer*)> operation, const QVariant& userInfo,
                      bool repeats, double intervalSeconds);
QVariant TimerUserInfo(const QTimer* timer);
// Stops and releases the timer and empties the variable.
void InvalidateTimer(QPointer<QTimer>& timer);

// 36 characters with dashes, upper case; null when none can be made.
QString CreateUuidString();

// An independent copy of a property-list value graph (lists and maps are
// rebuilt level by level).
QVariant DeepCopyObject(const QVariant& object);

// Every byte outside 'A'..'z' becomes "%XX" (so digits, space and '.' are
// escaped while "[\\]^_`" are kept).
QString PercentEscapeCString(const QByteArray& bytes);
// The same over the text's ASCII form; empty when it has none.
QString PercentEscapedString(const QString& text);

QString StringByRemovingCharacters(const QString& text, const QString& characters);

QString Md5HexOfBytes(const void* bytes, std::size_t length);
QString Md5HexOfString(const QString& text);

// The name without / \ ? % * | " < > and control characters; an empty string
// when what is left is "", "." or "..", which no file may be called.
QString SanitizedFileName(const QString& proposed);

QString MapUrlForCoordinates(const QString& label, double latitude, double longitude);

// The application's build number: -1, none in this build.
int BuildNumber();

// The application data root (accounts, logs, user templates):
// <user data folder>/Tolvane Zurur. Not created here.
QString DataRootPath();

// Keeps freed heap memory (up to 32 MB) for reuse and serves blocks below
// 4 MB from the heap. The contact-list views free and make megabytes of
// contact copies at every list change and keystroke; handing those pages
// back to the system only to fault them in again at the next rebuild costs
// more than the rebuild. The application calls it once at start-up, before
// other threads run; nothing is done where the C library has no such setting.
void KeepFreedHeapMemoryForReuse();
