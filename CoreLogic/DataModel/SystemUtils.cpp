/*
 * A set of independent helpers for timers, identifiers, copying, text escaping, digests, file
 * names and paths. The timer functions belong together: ScheduleTimer stores the user info as a
 * property on the timer, TimerUserInfo reads it back, and InvalidateTimer ends the timer early.
 * The rest keep no state between calls, apart from the allocator settings, which affect the whole
 * process.
 */
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QDebug>
#include <QStandardPaths>
#include <QUuid>

#include <openssl/evp.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr const char* kUserInfoProperty = "zzUserInfo";
constexpr QLatin1StringView kMapServiceBaseUrl("https://maps.zorq.example/");
constexpr QLatin1StringView kMapReferer("zevadove");

}  // namespace

QTimer* ScheduleTimer(QObject* target, std::function<void(QTimer*)> operation, const QVariant& userInfo,
                      bool repeats, double intervalSeconds)
{
    Q_ASSERT(target);
    // The target owns the timer, so destroying the target destroys the timer as well; callers
    // should hold it in a QPointer.
    auto* timer = new QTimer(target);
    timer->setSingleShot(!repeats);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setProperty(kUserInfoProperty, userInfo);
    const double ms = intervalSeconds * 1000.0;
    // Rounds to the nearest millisecond and clamps to the range of int: 0.25 s gives 250, a
    // negative interval 0, and 10000000 s INT_MAX.
    timer->setInterval(ms <= 0 ? 0 : ms >= double(INT_MAX) ? INT_MAX : int(ms + 0.5));
    QObject::connect(timer, &QTimer::timeout, target, [timer, op = std::move(operation), repeats] {
        // Qt does not support exceptions passing out of a slot into its event loop, so they are
        // logged and end here. A repeating timer goes on after a failure.
        try {
            op(timer);
        } catch (const std::exception& e) {
            qWarning("timer operation failed: %s", e.what());
        } catch (...) {
            qWarning("timer operation failed");
        }
        // Deletion is deferred because the timer is still emitting its signal at this point.
        if (!repeats)
            timer->deleteLater();
    });
    timer->start();
    return timer;
}

QVariant TimerUserInfo(const QTimer* timer)
{
    return timer ? timer->property(kUserInfoProperty) : QVariant();
}

void InvalidateTimer(QPointer<QTimer>& timer)
{
    // The pointer is null if the timer has already been destroyed, for instance with its target.
    // Stopping first prevents a further timeout before the deferred deletion runs.
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
    timer.clear();
}

QString CreateUuidString()
{
    const QUuid uuid = QUuid::createUuid();
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Qt containers share their data until written to, so lists and maps are rebuilt recursively and
// texts and bytes are detached. Other types are returned as an ordinary QVariant copy.
QVariant DeepCopyObject(const QVariant& object)
{
    switch (object.typeId()) {
    case QMetaType::QVariantList: {
        QVariantList copy;
        const QVariantList source = object.toList();
        copy.reserve(source.size());
        for (const QVariant& v : source)
            copy.append(DeepCopyObject(v));
        return copy;
    }
    case QMetaType::QVariantMap: {
        QVariantMap copy;
        const QVariantMap source = object.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            copy.insert(it.key(), DeepCopyObject(it.value()));
        return copy;
    }
    case QMetaType::QByteArray: {
        QByteArray bytes = object.toByteArray();
        bytes.detach();
        return bytes;
    }
    case QMetaType::QString: {
        QString text = object.toString();
        text.detach();
        return text;
    }
    default:
        return object;
    }
}

QString PercentEscapeCString(const QByteArray& bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Made unsigned so that bytes from 0x80 up give valid table indexes: 0xE9 is written as
        // "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'z') {
            out.append(QLatin1Char(char(c)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(kHex[c >> 4]));
            out.append(QLatin1Char(kHex[c & 0x0F]));
        }
    }
    return out;
}

QString PercentEscapedString(const QString& text)
{
    // One character outside ASCII rejects the whole text, with an empty result instead of a partly
    // escaped one.
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return QStringLiteral("");
    }
    return PercentEscapeCString(text.toLatin1());
}

QString StringByRemovingCharacters(const QString& text, const QString& characters)
{
    if (characters.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!characters.contains(c))
            out.append(c);
    }
    return out;
}

QString Md5HexOfBytes(const void* bytes, std::size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest returns 1 on success; on failure the result is null, while a digest is 32
    // lower-case hex digits.
    if (EVP_Digest(bytes, length, digest, &size, EVP_md5(), nullptr) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), size).toHex());
}

QString Md5HexOfString(const QString& text)
{
    // Hashing the UTF-8 form makes the digest independent of QString's internal UTF-16.
    const QByteArray utf8 = text.toUtf8();
    return Md5HexOfBytes(utf8.constData(), std::size_t(utf8.size()));
}

QString SanitizedFileName(const QString& proposed)
{
    static const QString kForbidden = QStringLiteral("/\\?%*|\"<>");
    QString out;
    out.reserve(proposed.size());
    for (QChar c : proposed) {
        // Forbidden characters are dropped, not replaced, so "a/b?.txt" becomes "ab.txt" and two
        // different names can end up the same.
        if (!kForbidden.contains(c) && c.category() != QChar::Other_Control)
            out.append(c);
    }
    // Tested after the filtering, because removing characters can create these names: "/.." is
    // reduced to "..".
    if (out.isEmpty() || out == u"." || out == u"..")
        return QStringLiteral("");
    return out;
}

QString MapUrlForCoordinates(const QString& label, double latitude, double longitude)
{
    // Longitude comes before latitude in both pairs: latitude 55.75 and longitude 37.62 give
    // "ll=37.620000,55.750000".
    QString url = kMapServiceBaseUrl
                  + QString::asprintf("?ll=%.6f,%.6f&m=%.6f,%.6f", longitude, latitude, longitude, latitude);
    // The label continues the "m" value after its coordinates, so it has to be added before the
    // next parameter.
    if (!label.isEmpty())
        url += u',' + PercentEscapeCString(label.toUtf8()) + QStringLiteral(",o");
    url += QStringLiteral("&referer=") + kMapReferer;
    return url;
}

int BuildNumber()
{
    return -1;
}

QString DataRootPath()
{
    const QStringList roots = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The first location is the user's own writable one. The path is only composed here; the
    // folder is not created.
    return (roots.isEmpty() ? QString() : roots.first()) + QStringLiteral("/Tolvane Zurur");
}

void KeepFreedHeapMemoryForReuse()
{
#if defined(__GLIBC__)
    // The heap top goes back to the system only when more than 32 MiB of it is free. Blocks below
    // 4 MiB come from the heap instead of their own mappings, which would be unmapped on each
    // free.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}
