/*
 * Expands printf-style formats against a list of typed arguments. Each argument is first reduced
 * to nil, a signed, unsigned or real number, or text, so a conversion that does not match its
 * argument converts the value instead of misreading memory. A Formatter then walks the format
 * once, copying literal text and parsing each directive into a Spec, which picks the argument
 * conversion and the output routine. The read position and the index of the next unnumbered
 * argument are shared by all the parsing steps, so the order in which they run decides which
 * argument goes where. Padding, signs and prefixes of numbers all meet in numeric().
 */
#include "Platform/StringFormat.h"

#include <QLocale>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace Platform {

// A null pointer leaves the default kind, Null, so it prints as "(null)" while "" prints as
// nothing.
FormatArg::FormatArg(const char* utf8)
{
    if (utf8) {
        _kind = Kind::Text;
        _text = QString::fromUtf8(utf8);
    }
}

FormatArg::FormatArg(const QByteArray& utf8) : _kind(Kind::Text), _text(QString::fromUtf8(utf8)) {}

FormatArg::FormatArg(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        // The kind stays Null. A variant that holds a null QString does not come here: it is text
        // and prints as nothing.
        return;
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        _kind = Kind::Signed;
        _signed = v.toLongLong();
        return;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        _kind = Kind::Unsigned;
        _unsigned = v.toULongLong();
        return;
    case QMetaType::Float:
    case QMetaType::Double:
        _kind = Kind::Real;
        _real = v.toDouble();
        return;
    case QMetaType::QByteArray:
        _kind = Kind::Text;
        _text = QString::fromUtf8(v.toByteArray());
        return;
    default:
        _kind = Kind::Text;
        // A type with no conversion to text shows its type name, so the output still tells what
        // was passed.
        _text = v.canConvert<QString>() ? v.toString() : QString::fromLatin1(v.typeName());
        return;
    }
}

namespace {

// Widths and precisions beyond this come from a broken format, not a real need.
constexpr int kMaxWidth = 4096;

// How many bits of an integer argument are used: 32, 16, 8 or 64 in this order.
enum class Length { Int, Short, Char, Wide };

// One parsed directive. The defaults describe a bare "%d": next argument in turn, no padding, 32
// bits.
struct Spec {
    int argIndex = -1;  // positional "%n$", 0-based
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Length length = Length::Int;
    bool longChar = false;  // "l" before c or s
};

// Good for one run: the position, the argument counter and the output are not reset. The format
// and the arguments are referenced, not copied, so both must outlive the object.
class Formatter final {
public:
    Formatter(const QString& format, std::span<const FormatArg> args) : _format(format), _args(args) {}

    QString run()
    {
        _out.reserve(_format.size() + 16 * int(_args.size()));
        const qsizetype n = _format.size();
        while (_pos < n) {
            const qsizetype percent = _format.indexOf(QLatin1Char('%'), _pos);
            if (percent < 0) {
                _out += QStringView(_format).mid(_pos);
                break;
            }
            _out += QStringView(_format).mid(_pos, percent - _pos);
            _pos = percent + 1;
            // Gets the index of the "%" so that a directive that cannot be converted can be copied
            // from its start; it moves _pos past what it parsed.
            directive(percent);
        }
        return _out;
    }

private:
    // Past the end this gives a null character, which matches no flag, digit or modifier, so the
    // parsing loops stop there without bounds checks of their own.
    QChar peek() const { return _pos < _format.size() ? _format.at(_pos) : QChar(); }
    static bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

    // Reads a run of digits (capped); -1 when there is none.
    int digits()
    {
        if (!isDigit(peek()))
            return -1;
        int v = 0;
        while (isDigit(peek())) {
            // Capping at every step keeps the product far from overflow, while the loop still
            // consumes the whole run of digits.
            v = std::min(v * 10 + (peek().unicode() - '0'), kMaxWidth);
            ++_pos;
        }
        return v;
    }

    // "n$" after a digit run: the run named an argument.
    int positional()
    {
        const qsizetype save = _pos;
        const int n = digits();
        if (n > 0 && peek() == QLatin1Char('$')) {
            ++_pos;
            return n - 1;
        }
        // Without a "$" the digits belong to someone else, so they are given back. In "%05d" the
        // run "05" is read here, then read again as the zero flag and the width 5.
        _pos = save;
        return -1;
    }

    // An unnumbered directive takes the next argument; a numbered one leaves the counter alone, so
    // in "%2$@ %@" the second directive reads the first argument. An index past the end gives nil.
    const FormatArg& take(int index)
    {
        static const FormatArg nil{};
        if (index < 0)
            index = _next++;
        return size_t(index) < _args.size() ? _args[size_t(index)] : nil;
    }

    // Reads the argument behind a "*". It has to run before the value is taken, since the order is
    // width, precision, value: "%*.*f" with 8, 2 and 3.14159 gives "3.14" after four spaces. The
    // clamp also keeps std::abs() in the caller within range.
    int starValue()
    {
        const int index = positional();
        const qint64 v = toSigned(take(index), Length::Int);
        return int(std::clamp<qint64>(v, -kMaxWidth, kMaxWidth));
    }

    void directive(qsizetype start)
    {
        if (peek() == QLatin1Char('%')) {
            ++_pos;
            _out += QLatin1Char('%');
            return;
        }
        Spec s;
        s.argIndex = positional();
        for (bool more = true; more;) {
            switch (peek().unicode()) {
            case '-': s.left = true; break;
            case '+': s.plus = true; break;
            case ' ': s.space = true; break;
            case '#': s.alt = true; break;
            case '0': s.zero = true; break;
            // The grouping flag is accepted but has no effect on the output.
            case '\'': break;
            // The continue belongs to the for loop: it skips the step below, so the character that
            // ended the flags stays unread.
            default: more = false; continue;
            }
            ++_pos;
        }
        if (peek() == QLatin1Char('*')) {
            ++_pos;
            const int w = starValue();
            // As in C, a negative "*" width means left-aligned with the absolute width: -6 acts
            // like "%-6".
            s.left = s.left || w < 0;
            s.width = std::abs(w);
        } else {
            s.width = std::max(digits(), 0);
        }
        if (peek() == QLatin1Char('.')) {
            ++_pos;
            if (peek() == QLatin1Char('*')) {
                ++_pos;
                const int p = starValue();
                // A negative "*" precision counts as none given, whereas a "." without digits
                // means precision 0.
                s.precision = p < 0 ? -1 : p;
            } else {
                s.precision = std::max(digits(), 0);
            }
        }
        lengthModifier(s);
        // The format ended before a conversion letter, so the unfinished directive is copied as
        // text.
        if (_pos >= _format.size()) {
            _out += QStringView(_format).mid(start);
            return;
        }
        const char16_t c = _format.at(_pos++).unicode();
        convert(c, s, start);
    }

    void lengthModifier(Spec& s)
    {
        for (;;) {
            switch (peek().unicode()) {
            // One "h" gives 16 bits and a second one 8; the other modifiers all select 64 bits, so
            // "l" and "ll" act alike.
            case 'h': s.length = s.length == Length::Short ? Length::Char : Length::Short; break;
            case 'l': s.longChar = true; [[fallthrough]];
            case 'q': case 'L': case 'z': case 't': case 'j': s.length = Length::Wide; break;
            default: return;
            }
            ++_pos;
        }
    }

    void convert(char16_t c, const Spec& s, qsizetype start)
    {
        switch (c) {
        case '@':
        case 's':
        case 'S':
            text(description(take(s.argIndex)), s);
            return;
        case 'd':
        case 'i':
            signedInteger(toSigned(take(s.argIndex), s.length), s);
            return;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'O':
            unsignedInteger(toUnsigned(take(s.argIndex), s.length), c, s);
            return;
        case 'D':
            signedInteger(toSigned(take(s.argIndex), Length::Wide), s);
            return;
        case 'U':
            unsignedInteger(toUnsigned(take(s.argIndex), Length::Wide), 'u', s);
            return;
        case 'p': {
            // The "0x" is passed as a prefix whatever the flags say. Clearing the precision keeps
            // zero padding available, because numeric() is told to refuse it when a precision is
            // set.
            Spec hex = s;
            hex.alt = false;
            hex.precision = -1;
            unsignedWithPrefix(toUnsigned(take(s.argIndex), Length::Wide), 16, false, QStringLiteral("0x"), hex);
            return;
        }
        case 'c':
        case 'C':
            text(character(take(s.argIndex), c == 'C' || s.longChar), s);
            return;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            real(toReal(take(s.argIndex)), c, s);
            return;
        case 'n':
            // The argument is still consumed so that the directives after it keep their own
            // arguments.
            take(s.argIndex);  // never writes through an argument
            return;
        default:
            _out += QStringView(_format).mid(start, _pos - start);
            return;
        }
    }

    // --- argument conversions --------------------------------------------

    static QString description(const FormatArg& a)
    {
        switch (a.kind()) {
        case FormatArg::Kind::Null: return QStringLiteral("(null)");
        case FormatArg::Kind::Signed: return QString::number(a.signedValue());
        case FormatArg::Kind::Unsigned: return QString::number(a.unsignedValue());
        // The shortest digits that read back as the same double, so 0.1 prints as "0.1".
        case FormatArg::Kind::Real: return QString::number(a.realValue(), 'g', QLocale::FloatingPointShortest);
        case FormatArg::Kind::Text: return a.text();
        }
        return {};
    }

    // The 64-bit pattern behind every integer conversion; toSigned() and toUnsigned() then cut it
    // to the requested width. Negative numbers are kept in two's complement, so -1 is all ones.
    static quint64 rawBits(const FormatArg& a)
    {
        switch (a.kind()) {
        case FormatArg::Kind::Null: return 0;
        case FormatArg::Kind::Signed: return quint64(a.signedValue());
        case FormatArg::Kind::Unsigned: return a.unsignedValue();
        case FormatArg::Kind::Real: {
            const double d = a.realValue();
            // Casting a double outside the target's range is undefined in C++, so NaN and
            // infinities become 0 and other values are limited to the 64-bit range first. Negative
            // ones pass through qint64 to keep their sign pattern.
            if (!std::isfinite(d))
                return 0;
            if (d < 0)
                return quint64(qint64(std::max(d, -9.2233720368547758e18)));
            return d >= 1.8446744073709552e19 ? std::numeric_limits<quint64>::max() : quint64(d);
        }
        case FormatArg::Kind::Text: {
            const QString t = a.text().trimmed();
            bool ok = false;
            // Signed is tried first so that "-1" works; the unsigned attempt then covers values
            // above the signed maximum, such as "18446744073709551615". Text that is not wholly an
            // integer, such as "12abc", gives 0.
            const qint64 v = t.toLongLong(&ok);
            if (ok)
                return quint64(v);
            const quint64 u = t.toULongLong(&ok);
            return ok ? u : 0;
        }
        }
        return 0;
    }

    // Keeps the low bits and reads the top one left as the sign: 200 under "%hhd" gives -56, and
    // 4294967295 under "%d" gives -1.
    static qint64 toSigned(const FormatArg& a, Length len)
    {
        const quint64 bits = rawBits(a);
        switch (len) {
        case Length::Char: return qint8(quint8(bits));
        case Length::Short: return qint16(quint16(bits));
        case Length::Int: return qint32(quint32(bits));
        case Length::Wide: return qint64(bits);
        }
        return 0;
    }

    // Keeps the low bits without a sign: -1 gives 255 under "%hhu" and 4294967295 under "%u".
    static quint64 toUnsigned(const FormatArg& a, Length len)
    {
        const quint64 bits = rawBits(a);
        switch (len) {
        case Length::Char: return quint8(bits);
        case Length::Short: return quint16(bits);
        case Length::Int: return quint32(bits);
        case Length::Wide: return bits;
        }
        return 0;
    }

    static double toReal(const FormatArg& a)
    {
        switch (a.kind()) {
        case FormatArg::Kind::Null: return 0;
        case FormatArg::Kind::Signed: return double(a.signedValue());
        case FormatArg::Kind::Unsigned: return double(a.unsignedValue());
        case FormatArg::Kind::Real: return a.realValue();
        case FormatArg::Kind::Text: {
            bool ok = false;
            const double d = a.text().trimmed().toDouble(&ok);  // QString::toDouble is C-locale
            return ok ? d : 0;
        }
        }
        return 0;
    }

    static QString character(const FormatArg& a, bool wide)
    {
        if (a.kind() == FormatArg::Kind::Text)
            return a.text().left(1);
        const quint64 v = rawBits(a);
        // Plain "%c" keeps the low 8 bits as a Latin-1 character: 321 is 0x141, which leaves 0x41,
        // "A".
        if (!wide)
            return QString(QChar(char16_t(v & 0xFF)));
        const char32_t cp = char32_t(v & 0xFFFFFFFF);
        // A code point above U+FFFF becomes two UTF-16 units here, which a single QChar could not
        // hold.
        return QString::fromUcs4(&cp, 1);
    }

    // --- output ------------------------------------------------------------

    void pad(qsizetype length, const Spec& s)
    {
        // A width is a minimum: longer output passes uncut. Spaces are appended at the current
        // end, so callers choose the side by calling this before or after their text.
        if (s.width > length)
            _out += QString(s.width - length, QLatin1Char(' '));
    }

    void text(QString t, const Spec& s)
    {
        if (s.precision >= 0 && t.size() > s.precision) {
            qsizetype keep = s.precision;
            // Precision counts UTF-16 units. A cut that would fall inside a surrogate pair drops
            // the whole pair, so "%.1@" of one emoji gives nothing rather than half a character.
            if (keep > 0 && t.at(keep - 1).isHighSurrogate())
                --keep;
            t.truncate(keep);
        }
        if (!s.left)
            pad(t.size(), s);
        _out += t;
        if (s.left)
            pad(t.size(), s);
    }

    // sign or base prefix, then zeros up to the width, then the digits
    void numeric(const QString& prefix, const QString& body, const Spec& s, bool zeroAllowed)
    {
        const qsizetype len = prefix.size() + body.size();
        // "-" is tested first and so overrides "0", as in C.
        if (s.left) {
            _out += prefix;
            _out += body;
            pad(len, s);
        } else if (s.zero && zeroAllowed) {
            // The zeros go between prefix and digits: "%06d" of -42 gives "-00042". Where zeros
            // are not allowed, as for an integer with a precision, the branch below pads with
            // spaces: "%08.3d" of 5 gives five spaces and "005".
            _out += prefix;
            if (s.width > len)
                _out += QString(s.width - len, QLatin1Char('0'));
            _out += body;
        } else {
            pad(len, s);
            _out += prefix;
            _out += body;
        }
    }

    static QString integerDigits(quint64 magnitude, int base, bool upper, int precision)
    {
        // As in C, zero with precision 0 has no digits at all. Otherwise precision is the minimum
        // digit count: 42 with precision 5 becomes "00042".
        QString d = (precision == 0 && magnitude == 0) ? QString() : QString::number(magnitude, base);
        if (upper)
            d = d.toUpper();
        if (precision > d.size())
            d.prepend(QString(precision - d.size(), QLatin1Char('0')));
        return d;
    }

    void signedInteger(qint64 v, const Spec& s)
    {
        // Negating in unsigned arithmetic also works for the smallest qint64, whose magnitude,
        // 9223372036854775808, does not fit in a qint64.
        const quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);
        const QString prefix = v < 0 ? QStringLiteral("-") : s.plus ? QStringLiteral("+") : s.space ? QStringLiteral(" ") : QString();
        numeric(prefix, integerDigits(magnitude, 10, false, s.precision), s, s.precision < 0);
    }

    void unsignedInteger(quint64 v, char16_t c, const Spec& s)
    {
        switch (c) {
        case 'x':
        case 'X':
            // Zero gets no prefix, so "%#x" of 0 is "0".
            unsignedWithPrefix(v, 16, c == 'X', s.alt && v != 0 ? QString(c == 'X' ? "0X" : "0x") : QString(), s);
            return;
        case 'o':
        case 'O': {
            QString d = integerDigits(v, 8, false, s.precision);
            // Testing the digits instead of the value avoids a second zero when the precision has
            // already added one: 8 becomes "010" and 0 stays "0".
            if (s.alt && !d.startsWith(QLatin1Char('0')))
                d.prepend(QLatin1Char('0'));  // "#" makes the first digit a 0
            numeric({}, d, s, s.precision < 0);
            return;
        }
        default:
            unsignedWithPrefix(v, 10, false, {}, s);
            return;
        }
    }

    void unsignedWithPrefix(quint64 v, int base, bool upper, const QString& prefix, const Spec& s)
    {
        numeric(prefix, integerDigits(v, base, upper, s.precision), s, s.precision < 0);
    }

    void real(double v, char16_t c, const Spec& s)
    {
        const bool upper = c == 'F' || c == 'E' || c == 'G' || c == 'A';
        const char16_t lower = upper ? char16_t(c + ('a' - 'A')) : c;
        // signbit() also catches negative zero, which a comparison with 0 would miss: -0.0 under
        // "%.1f" gives "-0.0". A NaN is shown without a minus.
        const bool negative = std::signbit(v) && !std::isnan(v);
        const QString sign = negative ? QStringLiteral("-") : s.plus ? QStringLiteral("+") : s.space ? QStringLiteral(" ") : QString();
        QString body;
        bool finite = std::isfinite(v);
        if (!finite) {
            body = std::isnan(v) ? QStringLiteral("nan") : QStringLiteral("inf");
        } else {
            body = QString::fromLatin1(realDigits(std::fabs(v), lower, s));
        }
        QString prefix = sign;
        // std::to_chars writes hex digits without "0x". As a prefix it stays ahead of the zero
        // padding: "%012a" of 1.0 gives "0x0000001p+0".
        if (lower == 'a' && finite)
            prefix += QStringLiteral("0x");
        if (upper) {
            prefix = prefix.toUpper();
            body = body.toUpper();
        }
        // Infinity and NaN are padded with spaces even under the "0" flag.
        numeric(prefix, body, s, finite);
    }

    // Formats a non-negative finite value; the sign is the caller's. std::to_chars ignores the
    // locale, which keeps "." as the decimal point.
    static std::string realDigits(double magnitude, char16_t c, const Spec& s)
    {
        std::chars_format fmt = std::chars_format::general;
        switch (c) {
        case 'f': fmt = std::chars_format::fixed; break;
        case 'e': fmt = std::chars_format::scientific; break;
        case 'a': fmt = std::chars_format::hex; break;
        default: break;
        }
        // fixed notation of the largest double has 309 integer digits
        std::string buf(size_t(std::max(s.precision, 6)) + 400, '\0');
        std::to_chars_result r;
        // "%a" without a precision uses the shortest exact hex form; the other conversions fall
        // back to 6, as in C.
        if (c == 'a' && s.precision < 0)
            r = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, fmt);
        else
            r = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, fmt, s.precision < 0 ? 6 : s.precision);
        buf.resize(r.ec == std::errc() ? size_t(r.ptr - buf.data()) : 0);
        // "#" asks for a point even when no digits follow it, and it belongs before the exponent:
        // 3 gives "3." under "%#.0f" and "3.e+00" under "%#.0e".
        if (s.alt && (c == 'f' || c == 'e') && buf.find('.') == std::string::npos) {
            const size_t e = buf.find('e');
            buf.insert(e == std::string::npos ? buf.size() : e, 1, '.');
        }
        return buf;
    }

    const QString& _format;
    std::span<const FormatArg> _args;
    QString _out;
    qsizetype _pos = 0;
    // Index of the next unnumbered argument; "*" widths and precisions advance it too.
    int _next = 0;
};

}  // namespace

// Uses a fresh Formatter for each call, so no parsing state carries over between calls.
QString StringWithFormatArgs(const QString& format, std::span<const FormatArg> args)
{
    return Formatter(format, args).run();
}

}  // namespace Platform
