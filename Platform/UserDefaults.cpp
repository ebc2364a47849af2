/*
 * Keeps the settings in two dictionaries, stored and registered, behind one mutex. The typed
 * readers fetch a copy through lookup and convert it after the lock is released. setObject and
 * removeObjectForKey change the stored values and call markDirty, which queues one save for the
 * event loop; setObjectLazily only sets the dirty flag. Queued saves, setFilePath and the
 * destructor all write through synchronize.
 */
#include "Platform/UserDefaults.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QCoreApplication>
#include <QMutex>
#include <QObject>
#include <QStandardPaths>
#include <QThread>

#include <charconv>

namespace Platform {

struct UserDefaults::Private {
    // Guards the fields below. It is not recursive: load and markDirty rely on the caller's lock,
    // while synchronize and removeObjectForKey take it themselves and must be called without it.
    mutable QMutex mutex;
    QString path;
    PlistDictionary values;
    PlistDictionary registered;
    // Set when the stored values may differ from the file; cleared by a successful write or by
    // load.
    bool dirty = false;
    // True from queuing a save until that save starts.
    bool savePending = false;
    QObject context;  // queued saves die with the instance

    void load()
    {
        // Cleared first, so a failed read leaves an empty table and not the values of the previous
        // file.
        values = {};
        dirty = false;
        const Plist::ReadResult r = Plist::readFile(path);
        if (r.ok() && r.value.isDictionary()) {
            values = r.value.toDictionary();
            return;
        }
        // A file that does not exist yet is normal and gives no warning.
        if (r.missing)
            return;
        // A list that reads well but is not a dictionary is moved aside like a damaged one. For
        // other read errors the file stays where it is and only the warning is given.
        const QString why = r.ok() ? path + QStringLiteral(": not a dictionary") : r.error;
        // The next save would replace it: keep the damaged bytes for the user.
        const QString aside = r.ok() || r.damaged ? moveDamagedFileAside(path) : QString();
        if (aside.isEmpty())
            qWarning("UserDefaults: ignoring %s", qPrintable(why));
        else
            qWarning("UserDefaults: %s; moved to %s", qPrintable(why), qPrintable(aside));
    }

    PlistValue lookup(const QString& key) const
    {
        // Returned by value, so the result stays valid after the lock is gone and another thread
        // changes the key.
        QMutexLocker lock(&mutex);
        if (const PlistValue* v = values.find(key))
            return *v;
        return registered.value(key);
    }
};

namespace {

// Text as the settings readers take it: leading blanks, a sign, digits.
qint64 leadingInteger(const QString& text)
{
    const QByteArray s = text.trimmed().toLatin1();
    const char* b = s.constData();
    const char* e = b + s.size();
    // from_chars takes a "-" but no "+", so the plus is passed by hand.
    if (b != e && *b == '+')
        ++b;
    // Stays 0 when there are no digits or the number does not fit: "12abc" gives 12, "abc" gives
    // 0.
    qint64 v = 0;
    std::from_chars(b, e, v);
    return v;
}

double leadingReal(const QString& text)
{
    const QByteArray s = text.trimmed().toLatin1();
    const char* b = s.constData();
    // The bytes end in a zero, so reading the first one is defined for an empty text too.
    // from_chars ignores the locale: the decimal sign is a point, and "2.5x" gives 2.5.
    if (*b == '+')
        ++b;
    double v = 0;
    std::from_chars(b, s.constData() + s.size(), v);
    return v;
}

}  // namespace

UserDefaults::UserDefaults(const QString& filePath) : _d(std::make_unique<Private>())
{
    _d->path = filePath;
    // No lock is needed, as no other thread can know the instance yet.
    _d->load();
    // Saves run on the main thread, whichever thread made the instance.
    if (QCoreApplication* app = QCoreApplication::instance(); app && _d->context.thread() != app->thread())
        _d->context.moveToThread(app->thread());
}

UserDefaults::~UserDefaults()
{
    // Saves directly, because a save still queued is dropped together with the context object.
    QString error;
    if (!synchronize(&error))
        qWarning("UserDefaults: %s", qPrintable(error));
}

UserDefaults& UserDefaults::standard()
{
    // Built at the first call, which also fixes the path, so the application's name has to be set
    // before that.
    static UserDefaults instance(defaultFilePath());
    return instance;
}

QString UserDefaults::defaultFilePath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // The generic folder is shared by all programs, hence the subfolder added to it.
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tolvane Zurur");
    return dir + QStringLiteral("/defaults.plist");
}

QString UserDefaults::filePath() const
{
    QMutexLocker lock(&_d->mutex);
    return _d->path;
}

void UserDefaults::setFilePath(const QString& filePath)
{
    // Has to come before the lock, which synchronize takes itself. A save queued earlier finds
    // dirty cleared by load and writes nothing unless something changed since.
    synchronize();
    QMutexLocker lock(&_d->mutex);
    _d->path = filePath;
    _d->load();
}

void UserDefaults::registerDefaults(const PlistDictionary& defaults)
{
    QMutexLocker lock(&_d->mutex);
    // dirty is left alone: registered values are never written to the file.
    for (const auto& [key, value] : defaults)
        _d->registered.insert(key, value);
}

PlistValue UserDefaults::objectForKey(const QString& key) const { return _d->lookup(key); }

bool UserDefaults::boolForKey(const QString& key) const
{
    const PlistValue v = _d->lookup(key);
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // Other texts count by their leading integer: "2" is true, "NO" and "0.5" are false.
        return leadingInteger(s) != 0;
    }
    return v.toBool();
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const PlistValue v = _d->lookup(key);
    return v.isString() ? leadingInteger(v.toString()) : v.toInt64();
}

quint64 UserDefaults::unsignedIntegerForKey(const QString& key) const
{
    const PlistValue v = _d->lookup(key);
    // Text goes through qint64, so "-1" comes back as 2^64 - 1.
    return v.isString() ? quint64(leadingInteger(v.toString())) : v.toUInt64();
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const PlistValue v = _d->lookup(key);
    return v.isString() ? leadingReal(v.toString()) : v.toDouble();
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const PlistValue v = _d->lookup(key);
    switch (v.type()) {
    case PlistValue::Type::String: return v.toString();
    case PlistValue::Type::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case PlistValue::Type::Int: return QString::number(v.toInt64());
    case PlistValue::Type::UInt: return QString::number(v.toUInt64());
    case PlistValue::Type::Real: {
        char buf[64];
        // Gives the shortest text that reads back as the same double, whichever notation is
        // shorter: 0.1 is "0.1", 100000 is "1e+05". 64 bytes are ample for that.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.toDouble());
        return QString::fromLatin1(buf, ec == std::errc() ? int(end - buf) : 0);
    }
    default: return {};
    }
}

QByteArray UserDefaults::dataForKey(const QString& key) const { return _d->lookup(key).toData(); }
PlistArray UserDefaults::arrayForKey(const QString& key) const { return _d->lookup(key).toArray(); }
PlistDictionary UserDefaults::dictionaryForKey(const QString& key) const { return _d->lookup(key).toDictionary(); }

void UserDefaults::setObject(const PlistValue& value, const QString& key)
{
    // Handled before the lock, which removeObjectForKey takes itself.
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    QMutexLocker lock(&_d->mutex);
    // Setting what is already stored costs no save; an equal value of another type still counts as
    // a change.
    if (const PlistValue* old = _d->values.find(key); old && *old == value && old->type() == value.type())
        return;
    _d->values.insert(key, value);
    markDirty();
}

void UserDefaults::setObjectLazily(const PlistValue& value, const QString& key)
{
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    QMutexLocker lock(&_d->mutex);
    _d->values.insert(key, value);
    _d->dirty = true;
}

// Called with the lock held: one queued save per turn of the event loop.
void UserDefaults::markDirty()
{
    _d->dirty = true;
    // Ten changes in one turn queue one save. Without an application object nothing is queued, and
    // dirty stays set for synchronize or the destructor.
    if (_d->savePending || !QCoreApplication::instance())
        return;
    _d->savePending = true;
    QMetaObject::invokeMethod(
        &_d->context,
        [this] {
            {
                // Released before synchronize, which locks again. The flag is cleared before
                // writing, so a change made after the write queues a new save.
                QMutexLocker lock(&_d->mutex);
                _d->savePending = false;
            }
            QString error;
            if (!synchronize(&error))
                qWarning("UserDefaults: %s", qPrintable(error));
        },
        Qt::QueuedConnection);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    QMutexLocker lock(&_d->mutex);
    // Removing an absent key causes no save. Afterwards a registered value for the key, if there
    // is one, is answered again.
    if (_d->values.remove(key))
        markDirty();
}

bool UserDefaults::synchronize(QString* error)
{
    // Held during the write, so the file gets one consistent state, and readers on other threads
    // wait for the disk.
    QMutexLocker lock(&_d->mutex);
    if (!_d->dirty)
        return true;
    if (!Plist::writeFile(_d->path, _d->values, Plist::Format::Binary, error))
        return false;
    _d->dirty = false;
    return true;
}

PlistDictionary UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&_d->mutex);
    PlistDictionary out = _d->registered;
    for (const auto& [key, value] : _d->values)
        out.insert(key, value);
    return out;
}

}  // namespace Platform
