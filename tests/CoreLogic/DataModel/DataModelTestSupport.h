#pragma once
// Fixtures shared by the record and list tests: contacts in one line, a fixed
// clock, a fixed local time zone, and reading a stored form back with Python.
#include "CoreLogic/DataModel/AgentContact.h"

#include "Platform/Date.h"
#include "Platform/Plist.h"

#include "support/TestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace dmtest {

inline std::unique_ptr<Zorq::AgentContact> contact(const QString& email, const QString& group = QStringLiteral("1"),
                                                   const QString& number = QStringLiteral("0000000001"),
                                                   uint32_t flags = 0, uint32_t serverFlags = 0)
{
    auto c = std::make_unique<Zorq::AgentContact>();
    c->setEmail(email);
    c->setGroupId(group);
    c->setContactNumber(number);
    c->setFlags(flags);
    c->setServerFlags(serverFlags);
    return c;
}

inline Platform::Date utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return *Platform::Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()));
}

// Platform::Date::now() answers `now` while the object lives.
class FixedNow final {
public:
    explicit FixedNow(Platform::Date now) { Platform::Date::setNowSource([now] { return now; }); }
    ~FixedNow() { Platform::Date::setNowSource({}); }
    FixedNow(const FixedNow&) = delete;
    FixedNow& operator=(const FixedNow&) = delete;
};

// The process's local time zone is `zone` while the object lives.
class LocalZone final {
public:
    explicit LocalZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            _old = QByteArray(old);
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (_old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", _old);
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray _old;
};

// Writes the value as a binary property list and runs the Python check on it
// (the plist arrives on stdin as `data`, `plistlib` is imported); returns
// "ok" when the script prints it, else what went wrong.
inline std::string checkWithPython(const Platform::PlistValue& value, const QString& checks)
{
    const QByteArray bytes = Platform::Plist::writeBinary(value);
    const QString script = QStringLiteral("import datetime, plistlib, sys\n"
                                          "data = plistlib.loads(sys.stdin.buffer.read())\n") +
                           checks + QStringLiteral("\nprint('ok')\n");
    const zztest::ProcessResult r = zztest::runPython(script, {}, bytes);
    if (!r.started)
        return "python3 did not start";
    return QString::fromUtf8(r.out + r.err).trimmed().toStdString();
}

}  // namespace dmtest
