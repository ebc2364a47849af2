// Format detection, files, and the inspection dump.
#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Platform::Plist {

// The choice rests on the leading bytes alone. Binary is tested at the raw start, so "bplist"
// behind blanks or a byte order mark does not count as binary.
ReadResult read(const QByteArray& bytes)
{
    if (bytes.startsWith("bplist"))
        return readBinary(bytes);
    // A UTF-8 byte order mark fills three bytes and blanks may follow it: for EF BB BF 0A 3C the
    // scan starts at 3 and stops at 4, on '<'. The scan only decides; the parser still gets the
    // bytes uncut.
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    // Behind a UTF-16 mark the scan above stops at once without reaching '<', so the mark alone
    // has to select XML.
    const bool utf16 = bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE");
    if (utf16 || (i < bytes.size() && bytes[i] == '<'))
        return readXml(bytes);
    ReadResult r;
    // Input made of blanks alone is not empty, so it gets the second message.
    r.error = bytes.isEmpty() ? QStringLiteral("property list: empty input")
                              : QStringLiteral("property list: neither binary nor XML");
    return r;
}

QByteArray write(const PlistValue& value, Format format, QString* error)
{
    return format == Format::Binary ? writeBinary(value, error) : writeXml(value, error);
}

// Sets missing for an absent file and damaged for one that is too large or does not parse. A
// failed open or read sets neither here, so a caller can tell an unreadable file from a bad one.
ReadResult readFile(const QString& path)
{
    ReadResult r;
    QFile f(path);
    if (!f.exists()) {
        r.missing = true;
        r.error = QStringLiteral("%1: no such file").arg(path);
        return r;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return r;
    }
    // Checked before readAll so that an oversized file is not loaded into memory.
    if (f.size() > kMaxFileSize) {
        r.error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxFileSize);
        r.damaged = true;
        return r;
    }
    const QByteArray bytes = f.readAll();
    // readAll has no status of its own. Without this test a read cut short would go to the parser
    // and be reported as damage.
    if (f.error() != QFileDevice::NoError) {
        r.error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return r;
    }
    // This replaces the whole result, so the path prefix and the damaged flag must be added
    // afterwards.
    r = read(bytes);
    if (!r.ok()) {
        r.error = path + QStringLiteral(": ") + r.error;
        r.damaged = true;
    }
    return r;
}

// The value is serialised before the disk is touched, so one that cannot be written leaves the
// folder and any existing file as they were.
bool writeFile(const QString& path, const PlistValue& value, Format format, QString* error)
{
    const auto failed = [&](const QString& what) {
        if (error)
            *error = path + QStringLiteral(": ") + what;
        return false;
    };
    QString why;
    const QByteArray bytes = write(value, format, &why);
    // An empty result is the sign of a failed serialisation; the reason is then in why.
    if (bytes.isEmpty())
        return failed(why);
    const QString dir = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(dir))
        return failed(QStringLiteral("cannot create folder %1").arg(dir));
    if (!writeWholeFile(path, bytes, &why))
        return failed(why);
    return true;
}

// ---- dump ----

namespace {

// Prints a value tree as JSON-like text by recursion, with kinds JSON lacks wrapped in small
// tagged objects. Everything is appended to _out, which is not cleared, so each run needs a fresh
// Dumper.
class Dumper final {
public:
    QByteArray run(const PlistValue& v)
    {
        write(v, 0);
        _out += '\n';
        return _out;
    }

private:
    void newline(int depth)
    {
        _out += '\n';
        _out.append(depth * 2, ' ');
    }

    // Shortest exact text; a whole real keeps ".0" so it still reads as a real.
    static QByteArray number(double d)
    {
        char buf[64];
        // 5.0 comes out as "5" and gains ".0" below, while 0.25 and 1e+30 already show a point or
        // an exponent and stay as they are.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        QByteArray text(buf, ec == std::errc() ? int(end - buf) : 0);
        if (!text.contains('.') && !text.contains('e'))
            text += ".0";
        return text;
    }

    void write(const PlistValue& v, int depth)
    {
        switch (v.type()) {
        case PlistValue::Type::Null: _out += "null"; break;
        case PlistValue::Type::Bool: _out += v.toBool() ? "true" : "false"; break;
        case PlistValue::Type::Int: _out += QByteArray::number(v.toInt64()); break;
        case PlistValue::Type::UInt: _out += QByteArray::number(v.toUInt64()); break;
        case PlistValue::Type::Real:
            // JSON has no literal for infinity or NaN, so these become a string inside a tagged
            // object.
            if (std::isfinite(v.toDouble()))
                _out += number(v.toDouble());
            else
                _out += "{\"$real\": \"" + QByteArray(std::isnan(v.toDouble()) ? "nan" : v.toDouble() > 0 ? "inf" : "-inf")
                        + "\"}";
            break;
        case PlistValue::Type::Date: {
            const QDateTime dt = v.toDateTime();
            _out += "{\"$date\": ";
            // A date outside the range of toDateTime prints "?" here; the seconds that follow
            // still show the stored number.
            string(dt.isValid() ? dt.toString(Qt::ISODateWithMs) : QStringLiteral("?"));
            _out += ", \"$seconds\": " + number(v.toDate()) + '}';
            break;
        }
        case PlistValue::Type::Data: _out += "{\"$data\": \"" + v.toData().toBase64() + "\"}"; break;
        case PlistValue::Type::String: string(v.toString()); break;
        case PlistValue::Type::Uid: _out += "{\"CF$UID\": " + QByteArray::number(v.toUid().value) + '}'; break;
        case PlistValue::Type::Array: {
            const PlistArray& a = v.toArray();
            _out += '[';
            for (qsizetype i = 0; i < a.size(); ++i) {
                // The comma goes before each element except the first, so none trails the last.
                _out += i ? "," : "";
                newline(depth + 1);
                write(a.at(i), depth + 1);
            }
            // Skipped when empty, so that an empty array stays "[]" on one line.
            if (!a.isEmpty())
                newline(depth);
            _out += ']';
            break;
        }
        case PlistValue::Type::Dictionary: {
            const PlistDictionary& d = v.toDictionary();
            _out += '{';
            for (qsizetype i = 0; i < d.size(); ++i) {
                _out += i ? "," : "";
                newline(depth + 1);
                string(d.keyAt(i));
                _out += ": ";
                write(d.valueAt(i), depth + 1);
            }
            if (!d.isEmpty())
                newline(depth);
            _out += '}';
            break;
        }
        }
    }

    void string(const QString& s)
    {
        _out += '"';
        const auto* u = reinterpret_cast<const char16_t*>(s.utf16());
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = u[i];
            if (c == '"' || c == '\\') {
                _out += '\\';
                _out += char(c);
            } else if (c < 0x20 || (QChar::isSurrogate(c) && !(QChar::isHighSurrogate(c) && i + 1 < s.size()
                                                                 && QChar::isLowSurrogate(u[i + 1])))) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                _out += buf;
            } else {
                // Both halves of a surrogate pair must be converted together; the index then skips
                // the low half.
                const qsizetype n = QChar::isHighSurrogate(c) ? 2 : 1;
                _out += QStringView(u + i, n).toUtf8();
                i += n - 1;
            }
        }
        _out += '"';
    }

    QByteArray _out;
};

}  // namespace

QByteArray dump(const PlistValue& value) { return Dumper().run(value); }

}  // namespace Platform::Plist
