// XML property lists. Reading goes through QXmlStreamReader, which expands
// no external entities and bounds internal ones; writing is done by hand to
// keep the customary layout (tab indentation, one element per line).
#include "Platform/Plist.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>

namespace Platform::Plist {

namespace {

// Converts between XML property list text and PlistValue trees. Reading pulls tokens from one
// stream shared by recursive methods; each value is read from its start element to its matching
// end element, so the loop of the enclosing array or dict sees just its own children. A failure is
// kept in an error string and travels up as false, and a loop that ran out of children has to look
// at that string too. Writing walks the tree under the same depth limit and appends to one buffer,
// which is dropped when a value has no XML form. Dates pass through a day count.
constexpr double kSecondsPerDay = 86400.0;

// Days from 1970-01-01 to a proleptic Gregorian date, and back (the civil
// calendar algorithms of H. Hinnant); valid far beyond years 1..9999.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // January and February count as months 10 and 11 of the year before, so a leap day is the last
    // day of the counted year and the month formula needs no leap-year case.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: year -1
    // gives (-1 - 399) / 400 = -1, and the year within the era is 399, inside 0..399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // After February the -3 wraps as an unsigned number, and the sum still comes out as m - 3:
    // March is 0, January 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2001-01-01 the counted year is 2000, so era is 5, yoe 0 and doy 306: 5 * 146097 + 306 -
    // 719468 = 11323.
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days so that the division by 365 gives a year in 0..399.
    // The last term matters on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year
    // 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 10 and 11 are January and February, which belong to the next
    // calendar year; the line below adds it back.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// This is 11323. Date values are seconds from the start of 2001, and adding or subtracting this
// moves between that and the 1970 day count.
const qint64 kDays2001 = daysFromCivil(2001, 1, 1);

// ---- reading ----

class XmlReader final {
public:
    explicit XmlReader(const QByteArray& bytes) : _xml(bytes) {}

    ReadResult run()
    {
        ReadResult r;
        r.format = Format::Xml;
        // After a failure r.value may already be filled, as when a second value follows the first,
        // so it counts only while r.error is empty.
        if (!readDocument(r.value))
            r.error = QStringLiteral("XML property list: ") + _error;
        return r;
    }

private:
    // The first failure wins; the stream's own error, when it has one, says most.
    bool fail(const QString& what)
    {
        // Callers return this result directly while the failure travels up, and their own messages
        // then change nothing. An empty `what` is passed where the stream is known to have an
        // error.
        if (_error.isEmpty()) {
            _error = _xml.hasError() ? _xml.errorString() : what;
            _error += QStringLiteral(" (line %1)").arg(_xml.lineNumber());
        }
        return false;
    }

    // Moves to the next child element. False means the enclosing element ended, the input ended or
    // something failed, and only _error tells these apart. It relies on the previous child having
    // been read up to its end element; otherwise that child's end would be taken for the parent's.
    bool nextElement()
    {
        while (!_xml.atEnd()) {
            switch (_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::Characters:
                if (!_xml.isWhitespace())
                    return fail(QStringLiteral("unexpected text"));
                break;
            // Comments, processing instructions, the DTD and the document tokens carry no value
            // and are passed over.
            default:
                break;
            }
        }
        if (_xml.hasError())
            return fail(QString());
        return false;
    }

    // Takes one value, either inside a plist element or as the root itself.
    bool readDocument(PlistValue& out)
    {
        if (!nextElement())
            return fail(QStringLiteral("no root element"));
        if (_xml.name() == QLatin1String("plist")) {
            if (!nextElement())
                return fail(QStringLiteral("empty <plist>"));
            if (!readValue(out, 0))
                return false;
            // On the good path this consumes the end of the plist element. Stray text also gives
            // false here, which the check of _error below catches.
            if (nextElement())
                return fail(QStringLiteral("more than one value in <plist>"));
        } else if (!readValue(out, 0)) {
            return false;
        }
        if (!_error.isEmpty())
            return false;
        // Reading to the very end lets the parser check the tail, so a malformed ending is an
        // error even when the value itself was complete.
        while (!_xml.atEnd()) {
            const auto t = _xml.readNext();
            if (t == QXmlStreamReader::StartElement || (t == QXmlStreamReader::Characters && !_xml.isWhitespace()))
                return fail(QStringLiteral("content after the root element"));
        }
        if (_xml.hasError())
            return fail(QString());
        return true;
    }

    // At a start element: reads it whole, ending on its end element.
    bool readValue(PlistValue& out, int depth)
    {
        // The root is depth 0 and each array or dictionary adds one, which bounds the recursion on
        // hostile or damaged nesting.
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(kMaxDepth));
        const QStringView name = _xml.name();
        if (name == QLatin1String("dict"))
            return readDictionary(out, depth);
        if (name == QLatin1String("array")) {
            PlistArray a;
            while (nextElement()) {
                PlistValue item;
                if (!readValue(item, depth + 1))
                    return false;
                a.append(std::move(item));
            }
            out = std::move(a);
            // The loop also ends when nextElement() fails, so a plain true here would accept a
            // broken array.
            return _error.isEmpty();
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // The name is compared before text() moves the stream on, since it is a view into the
            // reader's data.
            out = name == QLatin1String("true");
            return text().isEmpty() && _error.isEmpty() ? true : fail(QStringLiteral("text inside <true/>/<false/>"));
        }
        // A key element standing where a value belongs is read as a string.
        if (name == QLatin1String("string") || name == QLatin1String("key")) {
            out = text();
            return _error.isEmpty();
        }
        if (name == QLatin1String("integer"))
            return parseInteger(text(), out);
        if (name == QLatin1String("real"))
            return parseReal(text(), out);
        if (name == QLatin1String("date"))
            return parseDate(text(), out);
        if (name == QLatin1String("data")) {
            const QString t = text();
            if (!_error.isEmpty())
                return false;
            QByteArray compact;
            compact.reserve(t.size());
            for (QChar c : t)
                if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                    compact += char(c.unicode() < 0x80 ? c.unicode() : '!');
            auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("bad base64 in <data>"));
            out = std::move(*decoded);
            return true;
        }
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    // Reads key and value elements in pairs; after each value the stream stands on that value's
    // end element, ready for the next key.
    bool readDictionary(PlistValue& out, int depth)
    {
        PlistDictionary d;
        while (nextElement()) {
            if (_xml.name() != QLatin1String("key"))
                return fail(QStringLiteral("<dict> entry without <key>"));
            const QString key = text();
            if (!_error.isEmpty())
                return false;
            if (!nextElement())
                return fail(QStringLiteral("key \"%1\" without a value").arg(key));
            PlistValue item;
            if (!readValue(item, depth + 1))
                return false;
            d.insert(key, std::move(item));
        }
        if (!_error.isEmpty())
            return false;
        // A dictionary holding only "CF$UID" is how XML spells a UID.
        if (d.size() == 1 && d.keyAt(0) == QLatin1String("CF$UID") && d.valueAt(0).isInteger()
            && (d.valueAt(0).type() == PlistValue::Type::UInt || d.valueAt(0).toInt64() >= 0)) {
            out = PlistUid{d.valueAt(0).toUInt64()};
            return true;
        }
        out = std::move(d);
        return true;
    }

    // Reads the current element's text and stops on its end element; a child element is an error.
    // The string is returned either way, so callers check _error before using it.
    QString text()
    {
        QString t = _xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (_xml.hasError())
            fail(QString());
        return t;
    }

    // Accepts an optional sign, then decimal digits or 0x and hexadecimal ones: "-0x10" gives -16.
    // Sign and magnitude are handled apart so that both the full signed and the full unsigned
    // 64-bit range fit.
    bool parseInteger(QString t, PlistValue& out)
    {
        if (!_error.isEmpty())
            return false;
        const QByteArray s = t.trimmed().toLatin1();
        const char* b = s.constData();
        const char* e = b + s.size();
        const bool negative = b != e && *b == '-';
        if (b != e && (*b == '-' || *b == '+'))
            ++b;
        int base = 10;
        // A bare "0x" is not taken as a prefix; it is parsed as decimal, stops at the x and is
        // refused.
        if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
            base = 16;
            b += 2;
        }
        quint64 magnitude = 0;
        const auto [end, ec] = std::from_chars(b, e, magnitude, base);
        if (b == e || ec != std::errc() || end != e)
            return fail(QStringLiteral("bad <integer> \"%1\"").arg(t));
        // Int is preferred whenever the number fits: 9223372036854775807 is Int,
        // 9223372036854775808 is UInt.
        if (!negative) {
            out = magnitude;
            if (magnitude <= quint64(std::numeric_limits<qint64>::max()))
                out = qint64(magnitude);
            return true;
        }
        // The negative side reaches one further, to -9223372036854775808.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return fail(QStringLiteral("<integer> \"%1\" out of range").arg(t));
        // The subtraction is unsigned and wraps, so the smallest qint64 comes out without ever
        // needing its positive counterpart, which qint64 cannot hold.
        out = qint64(0 - magnitude);
        return true;
    }

    bool parseReal(const QString& t, PlistValue& out)
    {
        if (!_error.isEmpty())
            return false;
        const QByteArray s = t.trimmed().toLatin1();
        const char* b = s.constData();
        const char* e = b + s.size();
        // std::from_chars takes a minus sign but no plus, so the plus is stepped over here.
        const bool plus = b != e && *b == '+';
        if (plus)
            ++b;
        double d = 0;
        const auto [end, ec] = std::from_chars(b, e, d);
        // Overflow to infinity is what the other readers do with huge values.
        if (b == e || end != e || (ec != std::errc() && ec != std::errc::result_out_of_range))
            return fail(QStringLiteral("bad <real> \"%1\"").arg(t));
        out = d;
        return true;
    }

    bool parseDate(const QString& t, PlistValue& out)
    {
        if (!_error.isEmpty())
            return false;
        // YYYY-MM-DDTHH:MM:SS[.fraction]Z
        const QByteArray s = t.trimmed().toLatin1();
        // Reads exactly `len` digits at a fixed position; signs and blanks are refused.
        const auto num = [&](int at, int len, int& v) {
            if (at + len > s.size())
                return false;
            v = 0;
            for (int i = at; i < at + len; ++i) {
                if (s[i] < '0' || s[i] > '9')
                    return false;
                v = v * 10 + (s[i] - '0');
            }
            return true;
        };
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        // The length test comes first because the single-character tests index up to position 16
        // unchecked. The shortest form, without a fraction, has exactly 20 characters.
        bool ok = s.size() >= 20 && num(0, 4, y) && s[4] == '-' && num(5, 2, mo) && s[7] == '-' && num(8, 2, d)
                  && s[10] == 'T' && num(11, 2, h) && s[13] == ':' && num(14, 2, mi) && s[16] == ':'
                  && num(17, 2, sec) && s.endsWith('Z');
        double fraction = 0;
        if (ok && s.size() > 20) {
            // A dot needs at least one digit before the Z. For ".25Z" the loop adds 2 * 0.1 and 5
            // * 0.01.
            ok = s[19] == '.' && s.size() > 21;
            double scale = 0.1;
            for (int i = 20; ok && i < s.size() - 1; ++i, scale /= 10) {
                ok = s[i] >= '0' && s[i] <= '9';
                fraction += (s[i] - '0') * scale;
            }
        }
        // Second 60 is let in for leap seconds; the sum below carries it into the next minute.
        if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
            return fail(QStringLiteral("bad <date> \"%1\"").arg(t));
        // Negative before 2001: 2000-12-31T00:00:00Z is day -1 and becomes -86400 seconds.
        const qint64 days = daysFromCivil(y, unsigned(mo), unsigned(d)) - kDays2001;
        out = PlistValue::date(double(days) * kSecondsPerDay + h * 3600.0 + mi * 60.0 + sec + fraction);
        return true;
    }

    QXmlStreamReader _xml;
    QString _error;
};

// ---- writing ----

class XmlWriter final {
public:
    // Meant for one call per object, since _out and _error are not reset. A failure returns an
    // empty array, not the part written so far.
    QByteArray run(const PlistValue& v, QString* error)
    {
        _out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        if (!write(v, 0)) {
            if (error)
                *error = QStringLiteral("XML property list: ") + _error;
            return {};
        }
        _out += "</plist>\n";
        return _out;
    }

private:
    bool fail(const QString& what)
    {
        _error = what;
        return false;
    }

    void indent(int depth) { _out.append(depth, '\t'); }

    // Writes the indentation first, and each case then finishes its own line, so the helpers for a
    // one-line element do not indent.
    bool write(const PlistValue& v, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(kMaxDepth));
        indent(depth);
        switch (v.type()) {
        case PlistValue::Type::Null: return fail(QStringLiteral("null has no XML form"));
        case PlistValue::Type::Bool: _out += v.toBool() ? "<true/>\n" : "<false/>\n"; return true;
        case PlistValue::Type::Int: element("integer", QByteArray::number(v.toInt64())); return true;
        case PlistValue::Type::UInt: element("integer", QByteArray::number(v.toUInt64())); return true;
        case PlistValue::Type::Real: element("real", realText(v.toDouble())); return true;
        case PlistValue::Type::Date: return writeDate(v.toDate());
        case PlistValue::Type::Data: writeData(v.toData(), depth); return true;
        case PlistValue::Type::String:
            _out += "<string>";
            if (!escape(v.toString()))
                return false;
            _out += "</string>\n";
            return true;
        // The same one-key dictionary that readDictionary() turns back into a UID.
        case PlistValue::Type::Uid:
            _out += "<dict>\n";
            indent(depth + 1);
            _out += "<key>CF$UID</key>\n";
            indent(depth + 1);
            element("integer", QByteArray::number(v.toUid().value));
            indent(depth);
            _out += "</dict>\n";
            return true;
        case PlistValue::Type::Array: {
            const PlistArray& a = v.toArray();
            if (a.isEmpty()) {
                _out += "<array/>\n";
                return true;
            }
            _out += "<array>\n";
            for (const auto& item : a)
                if (!write(item, depth + 1))
                    return false;
            indent(depth);
            _out += "</array>\n";
            return true;
        }
        case PlistValue::Type::Dictionary: {
            const PlistDictionary& d = v.toDictionary();
            if (d.isEmpty()) {
                _out += "<dict/>\n";
                return true;
            }
            _out += "<dict>\n";
            // Key and value go on separate lines at the same depth, as siblings inside the dict
            // element.
            for (const auto& [key, item] : d) {
                indent(depth + 1);
                _out += "<key>";
                if (!escape(key))
                    return false;
                _out += "</key>\n";
                if (!write(item, depth + 1))
                    return false;
            }
            indent(depth);
            _out += "</dict>\n";
            return true;
        }
        }
        return fail(QStringLiteral("unknown value type"));
    }

    // Writes `text` unescaped, which holds because the callers pass only numbers and formatted
    // dates.
    void element(const char* name, const QByteArray& text)
    {
        _out += '<';
        _out += name;
        _out += '>';
        _out += text;
        _out += "</";
        _out += name;
        _out += ">\n";
    }

    static QByteArray realText(double d)
    {
        if (std::isnan(d))
            return "nan";
        if (std::isinf(d))
            return d > 0 ? "inf" : "-inf";
        char buf[64];
        // Without a precision std::to_chars gives the shortest digits that read back to the same
        // double, whatever the locale: 0.1 stays "0.1".
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        return QByteArray(buf, ec == std::errc() ? int(end - buf) : 0);
    }

    // XML carries whole seconds only (what the other readers accept); the
    // binary form keeps the exact value.
    bool writeDate(double seconds)
    {
        if (!std::isfinite(seconds))
            return fail(QStringLiteral("date is not finite"));
        // Rounding down, not toward zero, keeps times before 2001 right: -0.5 becomes -1, which is
        // day -1 with 86399 seconds left, or 2000-12-31T23:59:59Z.
        const double whole = std::floor(seconds);
        const double dayCount = std::floor(whole / kSecondsPerDay);
        // A coarse bound that keeps the conversion to qint64 below in range; the exact limit is
        // checked on the year.
        if (std::fabs(dayCount) > 4.0e6)
            return fail(QStringLiteral("date outside years 1 to 9999"));
        qint64 y = 0;
        unsigned m = 0, d = 0;
        civilFromDays(qint64(dayCount) + kDays2001, y, m, d);
        if (y < 1 || y > 9999)
            return fail(QStringLiteral("date outside years 1 to 9999"));
        const int rest = int(whole - dayCount * kSecondsPerDay);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(y), m, d, rest / 3600, rest / 60 % 60,
                      rest % 60);
        element("date", buf);
        return true;
    }

    void writeData(const QByteArray& data, int depth)
    {
        _out += "<data>\n";
        const QByteArray b64 = data.toBase64();
        // 68 characters are 17 whole base64 groups, or 51 bytes a line: 100 bytes encode to 136
        // characters and fill two lines. Empty data writes just the two tags.
        for (qsizetype at = 0; at < b64.size(); at += 68) {
            indent(depth);
            _out.append(b64.constData() + at, std::min<qsizetype>(68, b64.size() - at));
            _out += '\n';
        }
        indent(depth);
        _out += "</data>\n";
    }

    // Checks the whole string before appending any of it, then writes it as UTF-8. Used for keys
    // and strings alike.
    bool escape(const QString& s)
    {
        const auto* u = reinterpret_cast<const char16_t*>(s.utf16());
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = u[i];
            const bool surrogate = QChar::isSurrogate(c);
            if (surrogate && !(QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(u[i + 1])))
                return fail(QStringLiteral("text holds an unpaired surrogate"));
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
                return fail(QStringLiteral("text holds U+%1, which XML cannot carry").arg(int(c), 4, 16, QLatin1Char('0')));
            // Steps over the low half of a pair, which would otherwise be reported as unpaired.
            if (surrogate)
                ++i;
        }
        const QByteArray utf8 = s.toUtf8();
        // Going byte by byte works because the bytes of a multi-byte UTF-8 character are all 0x80
        // or above and never match the markup characters.
        for (char c : utf8) {
            switch (c) {
            case '&': _out += "&amp;"; break;
            case '<': _out += "&lt;"; break;
            case '>': _out += "&gt;"; break;
            case '\r': _out += "&#13;"; break;  // a raw CR would read back as LF
            default: _out += c; break;
            }
        }
        return true;
    }

    QByteArray _out;
    QString _error;
};

}  // namespace

ReadResult readXml(const QByteArray& bytes) { return XmlReader(bytes).run(); }

QByteArray writeXml(const PlistValue& value, QString* error) { return XmlWriter().run(value, error); }

}  // namespace Platform::Plist
