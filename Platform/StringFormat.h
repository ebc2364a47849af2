#pragma once
// printf-style formatting with the conversions of Foundation string formats,
// independent of the process locale (always "." as the decimal point).
//
//   StringWithFormat("%@:stat:%@", account, key)
//   StringWithFormat("HTTP %li: %@", code, text)
//   StringWithFormat("%2$@ %1$d", 7, name)          // positional arguments
//
// Conversions: %@ (any argument's description), %d %i %u %x %X %o %c %C %s %S,
// %f %F %e %E %g %G %a %A, %p, %%, with the flags "-+ #0'", a width and a
// precision (digits, "*" or "*n$"), and the length modifiers hh h l ll q L z t j.
// As in C, the length modifier decides how wide an integer argument is read:
// none means 32 bits, so "%x" of -1 gives "ffffffff" and "%lx" gives 16 "f".
// A missing argument reads as nil ("(null)" for text, 0 for numbers), a text
// given for a number is parsed as one, an unknown conversion is copied as it
// stands, and %n writes nothing.
#include <QString>

#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

class QVariant;

namespace Platform {

// One argument of a format: a number, a text or nil. Built implicitly from
// integers, enums, floating-point values, Qt texts, UTF-8 C strings and QVariant.
class FormatArg final {
public:
    enum class Kind : unsigned char { Null, Signed, Unsigned, Real, Text };

    FormatArg() = default;
    FormatArg(std::nullptr_t) {}
    template <std::integral T>
    FormatArg(T v)
    {
        if constexpr (std::is_signed_v<T>) {
            _kind = Kind::Signed;
            _signed = static_cast<qint64>(v);
        } else {
            _kind = Kind::Unsigned;
            _unsigned = static_cast<quint64>(v);
        }
    }
    template <class T>
        requires std::is_enum_v<T>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v))
    {
    }
    template <std::floating_point T>
    FormatArg(T v) : _kind(Kind::Real), _real(static_cast<double>(v))
    {
    }
    FormatArg(const QString& s) : _kind(Kind::Text), _text(s) {}
    FormatArg(QStringView s) : _kind(Kind::Text), _text(s.toString()) {}
    FormatArg(QLatin1String s) : _kind(Kind::Text), _text(s) {}
    FormatArg(QChar c) : _kind(Kind::Text), _text(c) {}
    FormatArg(const char* utf8);                // nullptr reads as nil
    FormatArg(const QByteArray& utf8);
    FormatArg(const QVariant& v);               // numbers stay numbers; invalid is nil

    Kind kind() const { return _kind; }
    qint64 signedValue() const { return _signed; }
    quint64 unsignedValue() const { return _unsigned; }
    double realValue() const { return _real; }
    const QString& text() const { return _text; }

private:
    Kind _kind = Kind::Null;
    union {
        qint64 _signed = 0;
        quint64 _unsigned;
        double _real;
    };
    QString _text;
};

QString StringWithFormatArgs(const QString& format, std::span<const FormatArg> args);

template <class... Args>
QString StringWithFormat(const QString& format, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return StringWithFormatArgs(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return StringWithFormatArgs(format, list);
    }
}

}  // namespace Platform
