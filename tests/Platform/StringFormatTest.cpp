/*
 * Checks printf-style formatting, extended with %@ for objects, against tables of expected text
 * and against the C library's snprintf. The table rows go through StringWithFormatArgs with a list
 * of FormatArg values; the tests at the end use the variadic StringWithFormat. The conversion in
 * the format decides how an argument is read, not the argument's own type: the text "123" under %d
 * gives 123, and the integer 7 under %.2f gives 7.00.
 */
#include "Platform/StringFormat.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

using Platform::FormatArg;
using Platform::StringWithFormat;
using Platform::StringWithFormatArgs;

namespace {

// The format and the expected text are UTF-8. The list may hold fewer or more arguments than the
// format uses.
struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

// Makes GoogleTest show a case by its format instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class StringFormatCases : public ::testing::TestWithParam<Case> {};

TEST_P(StringFormatCases, Formats)
{
    const Case& c = GetParam();
    EXPECT_EQ(StringWithFormatArgs(QString::fromUtf8(c.format), c.args).toStdString(), c.expected);
}

// A 64-bit -1, so the rows can show the width being chosen by the conversion: %u keeps the low 32
// bits and %lu all 64.
const qint64 kMinus1 = -1;
const quint64 kMaxU64 = std::numeric_limits<quint64>::max();

// Width pads and precision cuts, as for %s in C. The emoji takes two UTF-16 units, so a precision
// of 1 would split it and the result is empty instead. Null pointers and invalid variants both
// print "(null)".
INSTANTIATE_TEST_SUITE_P(Objects, StringFormatCases, ::testing::Values(
    Case{"%@:stat:%@", {QStringLiteral("user@host"), QStringLiteral("logins")}, "user@host:stat:logins"},
    Case{"log-%@.txt", {"2024-01-02T03-04-05-006"}, "log-2024-01-02T03-04-05-006.txt"},
    Case{"%@", {QVariant(42)}, "42"},
    Case{"%@", {QVariant(QByteArray("bytes"))}, "bytes"},
    Case{"%@", {QVariant()}, "(null)"},
    Case{"%@", {nullptr}, "(null)"},
    Case{"%@|%@", {0.1, 2.0}, "0.1|2"},
    Case{"[%10@]", {"abc"}, "[       abc]"},
    Case{"[%-6@]", {"abc"}, "[abc   ]"},
    Case{"%.2@", {"abcdef"}, "ab"},
    Case{"%.1@", {QString::fromUtf8("\xF0\x9F\x98\x80z")}, ""},  // never half a surrogate pair
    Case{"%s and %S", {"utf-8 \xC3\xA9", QStringLiteral("wide")}, "utf-8 \xC3\xA9 and wide"},
    Case{"\xD0\xBF\xD1\x80\xD0\xB8 %@", {QString::fromUtf8("\xD0\xB2\xD0\xB0\xD1\x81")}, "\xD0\xBF\xD1\x80\xD0\xB8 \xD0\xB2\xD0\xB0\xD1\x81"}
));

// Values are cut to the size the conversion names: 65535 under %hd is sixteen set bits, so -1, and
// 4294967296 + 5 under %d leaves 5. A precision switches off zero padding, so %08.3d of 5 is
// padded with spaces. The 0x prefix counts towards the width, hence 0x0000ff for %#08x, and zero
// gets no prefix.
INSTANTIATE_TEST_SUITE_P(Integers, StringFormatCases, ::testing::Values(
    Case{"%d %i", {-5, 7}, "-5 7"},
    Case{"%u", {kMinus1}, "4294967295"},            // read as 32 bits, as C does
    Case{"%lu", {kMinus1}, "18446744073709551615"},
    Case{"%llu", {kMaxU64}, "18446744073709551615"},
    Case{"%lld", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
    Case{"%d", {4294967296LL + 5}, "5"},
    Case{"%hd %hhd", {65535, 255}, "-1 -1"},
    Case{"HTTP %li: %@", {404L, "Not Found"}, "HTTP 404: Not Found"},
    Case{"%x", {255}, "ff"},
    Case{"%x", {-1}, "ffffffff"},
    Case{"%X", {0xBEEFu}, "BEEF"},
    Case{"%qx", {Q_UINT64_C(0x123456789abcdef0)}, "123456789abcdef0"},
    Case{"%llx", {kMinus1}, "ffffffffffffffff"},
    Case{"%02X%02X", {7, 0xAB}, "07AB"},
    Case{"%010u", {42u}, "0000000042"},
    Case{"%05d|%-5d|%+d|% d", {-42, 42, 42, 42}, "-0042|42   |+42| 42"},
    Case{"%.3d|%8.3d|%08.3d", {5, 5, 5}, "005|     005|     005"},
    Case{"%.0d|%.0x", {0, 0}, "|"},
    Case{"%#x %#X %#o %#x", {255, 255, 8, 0}, "0xff 0XFF 010 0"},
    Case{"%#08x", {255}, "0x0000ff"},
    Case{"%o", {8}, "10"},
    Case{"%c%c", {'O', 75}, "OK"},
    Case{"%C", {0x0416}, "\xD0\x96"},
    Case{"%d", {true}, "1"},
    Case{"%u", {QVariant(7u)}, "7"},
    Case{"%p", {0x1000}, "0x1000"}
));

// 2.5 is an exact tie and rounds to the even 2, while 0.05 is stored slightly above its decimal
// value and rounds up to 0.1. %g switches to an exponent below 1e-4 or once the exponent reaches
// the precision of 6. Infinity is padded with spaces even when zeros are asked for.
INSTANTIATE_TEST_SUITE_P(Reals, StringFormatCases, ::testing::Values(
    Case{"%.6f,%.6f", {37.6173, -55.755826}, "37.617300,-55.755826"},
    Case{"%f", {1.5}, "1.500000"},
    Case{"%.0f|%.1f", {2.5, 0.05}, "2|0.1"},
    Case{"%8.2f|%-8.2f|%08.2f|%+.1f", {3.14159, 3.14159, -3.14159, 2.0}, "    3.14|3.14    |-0003.14|+2.0"},
    Case{"%e|%E", {12345.678, 0.00012}, "1.234568e+04|1.200000E-04"},
    Case{"%g|%g|%g|%G", {0.0001, 1e-5, 123456789.0, 1e20}, "0.0001|1e-05|1.23457e+08|1E+20"},
    Case{"%a", {1.0}, "0x1p+0"},
    Case{"%f|%F|%5f|%05f", {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()},
         "inf|-INF|  nan|  inf"},
    Case{"%.2f", {7}, "7.00"},                        // an integer given for a real
    Case{"%#.0f", {3.0}, "3."}
));

// A star takes its width or precision from the list before the value, so {5, 42} prints 42 in five
// columns; a negative width aligns left. In %*2$d the width is argument 2 and the value is still
// the next in turn: 9 in three columns.
INSTANTIATE_TEST_SUITE_P(PositionsAndStars, StringFormatCases, ::testing::Values(
    Case{"%2$@ %1$@", {"world", "hello"}, "hello world"},
    Case{"%1$@, %1$@", {"again"}, "again, again"},
    Case{"%2$d/%1$05.1f", {2.25, 7}, "7/002.2"},
    Case{"[%*d]", {5, 42}, "[   42]"},
    Case{"[%-*d]", {4, 7}, "[7   ]"},
    Case{"[%*d]", {-4, 7}, "[7   ]"},
    Case{"%.*f", {2, 3.14159}, "3.14"},
    Case{"[%*2$d]", {9, 3}, "[  9]"}
));

// A missing argument reads as null or zero and surplus ones are ignored. Unknown or unfinished
// conversions are copied as they stand, while %n prints nothing.
INSTANTIATE_TEST_SUITE_P(Malformed, StringFormatCases, ::testing::Values(
    Case{"100%%", {}, "100%"},
    Case{"%@ and %@", {"one"}, "one and (null)"},    // missing argument
    Case{"%d|%x|%.1f", {}, "0|0|0.0"},
    Case{"%3$@", {"a"}, "(null)"},
    Case{"%d", {"123"}, "123"},                       // a text given for a number
    Case{"%d", {"abc"}, "0"},
    Case{"%@", {"unused", "extra"}, "unused"},
    Case{"trailing %", {}, "trailing %"},
    Case{"%5", {1}, "%5"},
    Case{"%k|%y", {1, 2}, "%k|%y"},
    Case{"%n!", {1}, "!"}
));

}  // namespace

TEST(StringFormat, HugeWidthIsCapped)
{
    const QString s = StringWithFormat(QStringLiteral("%999999999d"), 1);
    // The limit shortens the padding, not the number, so the last character is still the value's
    // digit.
    EXPECT_LE(s.size(), 4096);
    EXPECT_TRUE(s.endsWith(QLatin1Char('1')));
}

TEST(StringFormat, VariadicFormsAcceptMixedArguments)
{
    // A scoped enum does not convert to an integer implicitly, so this checks that the argument
    // type accepts one and uses its numeric value.
    enum class Code { Busy = 3 };
    EXPECT_EQ(StringWithFormat(QStringLiteral("%@, code %d, zorqcode %d"), QStringLiteral("Away"), Code::Busy, 1u),
              QStringLiteral("Away, code 3, zorqcode 1"));
    EXPECT_EQ(StringWithFormat(QStringLiteral("no args %%")), QStringLiteral("no args %"));
    EXPECT_EQ(StringWithFormat(QStringLiteral("%02ld:%02ld"), 61L, 5L), QStringLiteral("61:05"));
}

// The C library is the reference for the numeric conversions wherever the
// process locale writes "." (the formatter itself never reads the locale).
TEST(StringFormat, RealsAgreeWithTheCLibrary)
{
    // snprintf follows the process locale, so with a decimal comma the comparison would fail for
    // correct output.
    if (std::strcmp(std::localeconv()->decimal_point, ".") != 0)
        GTEST_SKIP() << "locale writes another decimal point";
    const char* formats[] = {"%f", "%.0f", "%.3f", "%.17f", "%e", "%.0e", "%.12E", "%g", "%.0g", "%.10g",
                             "%G", "%a", "%.3a", "%+12.4f", "%-12.4e|", "%012.3f", "% .2f", "%#.0e"};
    // Covers both zeros, exact ties, the smallest subnormal and normal numbers and the largest
    // magnitude. 999999.5 rounds up to seven digits under %g and so turns into 1e+06.
    const double values[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e-7, 123456.789, 1e21, 1e300, -1.7976931348623157e308,
                             4.9e-324, 2.2250738585072014e-308, 0.5, 1.5, 2.5, 999999.5};
    // The longest result is %.17f of the largest magnitude: a sign, 309 digits, the point and 17
    // decimals, 328 characters in all.
    char buf[512];
    for (const char* f : formats) {
        for (double v : values) {
            std::snprintf(buf, sizeof buf, f, v);
            EXPECT_EQ(StringWithFormat(QString::fromLatin1(f), v).toStdString(), std::string(buf)) << f << " of " << v;
        }
    }
}

TEST(StringFormat, IntegersAgreeWithTheCLibrary)
{
    const char* formats[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.4d", "%x", "%#x", "%08X", "%o", "%#o", "%u"};
    // The smallest int has no positive counterpart in 32 bits, which tests how the sign is split
    // off.
    const int values[] = {0, 1, -1, 42, -42, 65535, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    char buf[128];
    for (const char* f : formats) {
        for (int v : values) {
            std::snprintf(buf, sizeof buf, f, v);
            EXPECT_EQ(StringWithFormat(QString::fromLatin1(f), v).toStdString(), std::string(buf)) << f << " of " << v;
        }
    }
}
