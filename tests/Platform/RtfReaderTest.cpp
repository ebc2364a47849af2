// The RTF reader on hand-written cases of each feature and on damaged input.
#include "Platform/Rtf.h"
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

#include <QTextDocument>

using rtftest::describe;

namespace {

// One row of a table: RTF source and the description it must read to. The name ends up in the
// test's name, so it has to be unique within its table and made of letters, digits or underscores.
struct RtfCase {
    const char* name;
    QByteArray rtf;
    const char* expected;  // describe() of the document, UTF-8
};

// GoogleTest finds this by the argument's type and prints the row's name in place of the raw
// bytes.
void PrintTo(const RtfCase& c, std::ostream* os) { *os << c.name; }

// A failed read comes back as text, so the comparison in the caller shows the reader's error
// beside the expected description.
std::string readDescribed(const QByteArray& rtf)
{
    QTextDocument document;
    QString error;
    if (!Platform::Rtf::read(rtf, document, &error))
        return "failed: " + error.toStdString();
    return describe(document);
}

// One fixture serves all three tables below; the prefix given at each instantiation keeps their
// test names apart.
class RtfRead : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfRead, GivesTextAndAttributes)
{
    EXPECT_EQ(readDescribed(GetParam().rtf), GetParam().expected);
}

const RtfCase kFeatures[] = {
    {"plain", R"({\rtf1\ansi Hello, world})", "Hello, world"},
    {"leadingSpaceAndNoVersion", "\r\n {\\rtf Hi}", "Hi"},
    {"toggles", R"({\rtf1 a\b b\b0 c\i d\i0 e\ul f\ulnone g\ul h\ul0 i\strike j\strike0 k})",
     "a{b}b{}c{i}d{}e{u}f{}g{u}h{}i{s}j{}k"},
    {"groupsAndPlain", R"({\rtf1 \b\i x{\b0 y{\plain z}w}v\plain u})", "{b,i}x{i}y{}z{i}w{b,i}v{}u"},
    {"sizes", R"({\rtf1 \fs20 a\fs37 b\fs0 c\fs99999999999 d\fs-5 e})", "{10pt}a{18.5pt}b{}c{1638pt}d{}e"},
    {"fontTableInGroups",
     R"({\rtf1\deff1{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss\fcharset204{\*\panose 020b0604020202020204}Arial{\*\falt Helvetica};}}a\f0 b\f7 c\plain d})",
     "{f=Arial}a{f=Times New Roman}b{}c{f=Arial}d"},
    {"fontEntryWithoutSemicolon", R"({\rtf1{\fonttbl{\f0 Tahoma}{\f1 Verdana}}\f1 x})", "{f=Verdana}x"},
    {"fontNameWithoutControlCharacters", R"({\rtf1\uc0{\fonttbl{\f0 Ta\tab ho\u127 ma;}}\f0 x})", "{f=Tahoma}x"},
    {"fontNameInItsCharset", R"({\rtf1{\fonttbl{\f0\fcharset204 \'c0\'f0\'e8\'e0\'eb;}}\f0 x})", "{f=Ариал}x"},
    {"colours",
     R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green128\blue0;\red300;}\cf1 a\cb2 b\cf0 c\highlight0 d\cf9 e\cf-3 f\cf3 g})",
     "{fg=#ff0000}a{fg=#ff0000,bg=#008000}b{bg=#008000}c{}def{fg=#ff0000}g"},
    {"alignment", R"({\rtf1\qc a\par b\par\pard c\par\qr d\par\qj e\par\ql f})", "[c]a\n[c]b\nc\n[r]d\n[j]e\nf"},
    {"emptyParagraphs", R"({\rtf1 \par\par x\par})", "\n\nx\n"},
    {"specialCharacters",
     R"({\rtf1 a\line b\tab c\~d\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote e\-f\_g\\\{\}})",
     "a\u2028b\tc\u00a0d\u2014\u2013\u2022\u2018\u2019\u201c\u201de" "f\u2011g\\{}"},
    {"lineBreaksInSource", "{\\rtf1 a\r\nb\\\nc\\\r\nd}", "ab\nc\nd"},
    {"unicodeWithFallback",
     R"({\rtf1\uc1\u1055?\u1088?\u-10179?\u-8704?x\uc0\u1080\u1074{\uc2\u1077\'e5\'e5}\u1090?\uc1\u128512?})",
     "Пр😀xивет?😀"},
    {"unicodeFallbackIsHexOrEndsAtGroup", R"({\rtf1\ansicpg1251\u1055\'cf\u1088\'f0{\uc3\u1080{ab}c}})", "Приabc"},
    {"unicodeWithoutFallbackLosesNothing", R"({\rtf1\u1055\u1088\u1080?})", "При"},
    {"controlCharactersAreNotText", R"({\rtf1\uc0 a\u0 b\u7 c\u-560 d\u65532 e\u10 f\u8233 g\'01h})",
     "abcde\nf\ngh"},
    {"loneSurrogates", R"({\rtf1\uc0 a\u-10179 b\u-8704 c})", "a\ufffdb\ufffdc"},
    {"skippedDestinations",
     R"({\rtf1{\*\generator Riched20;}{\info{\title T}}{\stylesheet{\s0 Normal;}}a{\pict\pngblip 89504e47}b{\object{\*\objdata 0105}{\result c}}d{\*\unknown e}f{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}g{\pict\bin5 }{}\{}h})",
     "abdflinkgh"},
};
INSTANTIATE_TEST_SUITE_P(Features, RtfRead, ::testing::ValuesIn(kFeatures),
                         [](const auto& info) { return std::string(info.param.name); });

// A font's charset outranks the document's code page, but charset 0 defers to it: byte e0 is
// Cyrillic under charset 204 and "à" under 1252. Bytes of a double-byte page must be decoded
// together, as d6 d0 makes one character. A byte the page lacks becomes U+FFFD, and an unknown
// page still reads e9 as "é".
const RtfCase kCodePages[] = {
    {"ansicpg1251", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "Привет"},
    {"default1252", R"({\rtf1\ansi \'e9t\'e9})", "été"},
    {"charset204OverridesDocument",
     R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f1\'e0\f0\'e0})",
     "{f=Arial Cyr}а{f=Arial}à"},
    {"charset0MeansDocumentCodePage", R"({\rtf1\ansicpg1251{\fonttbl\f0\fcharset0 Helvetica;}\f0\'e0})",
     "{f=Helvetica}а"},
    {"doubleByte", R"({\rtf1\ansi\ansicpg936 \'d6\'d0\'ce\'c4})", "中文"},
    {"macRoman", R"({\rtf1\mac \'8e})", "é"},
    {"eightBitLiterals", "{\\rtf1\\ansicpg1251 \xcf\xf0}", "Пр"},
    {"unmappedByte", R"({\rtf1\ansicpg932 a\'a0b})", "a\ufffdb"},
    {"unknownCodePage", R"({\rtf1\ansicpg99999 \'e9})", "é"},
};
INSTANTIATE_TEST_SUITE_P(CodePages, RtfRead, ::testing::ValuesIn(kCodePages),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged input gives what can be read, never a crash or a hang.
const RtfCase kDamaged[] = {
    {"missingClosers", R"({\rtf1 {\b bold {\i more)", "{b}bold {b,i}more"},
    {"textAfterTheEnd", R"({\rtf1 in}out}})", "in"},
    {"cutHexAtEnd", R"({\rtf1 a\'4)", "a"},
    {"cutHexBeforeText", R"({\rtf1 a\'4z})", "az"},
    {"backslashAtEnd", "{\\rtf1 a\\", "a"},
    {"hugeBinaryLength", R"({\rtf1 a\bin99999999999 b})", "a"},
    {"hugeNumbers", R"({\rtf1\uc99999999999 a\cf99999999999999 b\f-2147483649 c\u-99999 d\u99999999999 e})", "abc"},
    {"groupsDeeperThanTheLimit",
     QByteArray("{\\rtf1 a") + QByteArray(100000, '{') + "\\b b" + QByteArray(100000, '}') + "c}", "ac"},
    {"groupsWithinTheLimit", QByteArray("{\\rtf1 a") + QByteArray(200, '{') + "\\b b" + QByteArray(200, '}') + "c}",
     "a{b}b{}c"},
};
// The depth limit lies between the 201 open groups of the last row and the 100001 of the one
// before it. Past the limit the content is dropped, but braces must still be counted, or the "c"
// after the closers would be lost or the document would end early. A binary length beyond the
// input swallows all that remains, so "b" is not read.
INSTANTIATE_TEST_SUITE_P(Damaged, RtfRead, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtfRead, RejectsWhatIsNotRtfAndLeavesTheDocumentEmpty)
{
    // Empty input, plain text, a wrong first word, a cut first word, and the right word without
    // its opening brace.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("hello"), QByteArray("{\\rtx1 a}"),
                                    QByteArray("{\\rt"), QByteArray("\\rtf1 a}")}) {
        // The old text is there so that the check for emptiness proves the failed read cleared the
        // document.
        QTextDocument document(QStringLiteral("old text"));
        QString error;
        EXPECT_FALSE(Platform::Rtf::read(bytes, document, &error)) << bytes.constData();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(document.isEmpty());
    }
}

TEST(RtfRead, ReplacesTheContentAndKeepsUndoSettings)
{
    QTextDocument document(QStringLiteral("old text"));
    ASSERT_TRUE(Platform::Rtf::read(R"({\rtf1 new})", document));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("new"));
    // The read must leave undo switched on yet with nothing to undo, or one undo step could bring
    // back the old text.
    EXPECT_TRUE(document.isUndoRedoEnabled());
    EXPECT_FALSE(document.isUndoAvailable());
}

}  // namespace
