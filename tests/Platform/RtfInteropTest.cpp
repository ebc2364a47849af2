// Outside checks: unrtf and pandoc read what we write to the same text and
// emphasis, and RTF of other writers (pandoc's, and samples in the manner of
// peers' clients on other systems) reads to the same text and attributes.
#include "Platform/Rtf.h"
#include "RtfTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>

using rtftest::Detail;
using rtftest::describe;

namespace {

// What we write for the tools. Neither joins a \u surrogate pair, so
// characters beyond U+FFFF are left to the round-trip tests.
const char* const kOutgoing =
    "Привет, мир € “q” {b}bold{} {i}italic{} {u}under{} {s}struck{} {b,i}both{} {fg=#ff0000}red{} "
    "a\\b {fg=#00ff00}green\n[c]{14pt,f=Arial}centre\u2028next line";

QByteArray outgoingRtf()
{
    QTextDocument document;
    rtftest::build(kOutgoing, document);
    return Platform::Rtf::write(document);
}

std::string expectedEmphasis()
{
    QTextDocument document;
    rtftest::build(kOutgoing, document);
    return describe(document, Detail::Emphasis);
}

std::string htmlEmphasis(QByteArray html)
{
    // Qt's HTML reader knows <s> but not pandoc's <del>.
    html.replace("<del>", "<s>").replace("</del>", "</s>");
    QTextDocument document;
    document.setHtml(QString::fromUtf8(html));
    return describe(document, Detail::Emphasis);
}

QString writeRtfTemp(const QTemporaryDir& dir, const QByteArray& bytes)
{
    QFile f(dir.filePath(QStringLiteral("message.rtf")));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return f.fileName();
}

TEST(RtfInterop, UnrtfReadsWhatWeWrite)
{
    if (!zztest::haveProgram(QStringLiteral("unrtf")))
        GTEST_SKIP() << "unrtf not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    const QByteArray rtf = outgoingRtf();
    const auto r = zztest::runProcess(QStringLiteral("unrtf"), {QStringLiteral("--html"), writeRtfTemp(dir, rtf)});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(htmlEmphasis(r.out), expectedEmphasis()) << r.out.constData();
    EXPECT_TRUE(r.out.contains("<font color=\"#ff0000\">red</font>")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("<center>")) << r.out.constData();
}

TEST(RtfInterop, PandocReadsWhatWeWrite)
{
    if (!zztest::haveProgram(QStringLiteral("pandoc")))
        GTEST_SKIP() << "pandoc not installed (scripts/install-deps.sh installs it)";
    const auto r = zztest::runProcess(QStringLiteral("pandoc"),
                                      {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"),
                                       QStringLiteral("html")},
                                      outgoingRtf());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(htmlEmphasis(r.out), expectedEmphasis()) << r.out.constData();
}

TEST(RtfInterop, PandocsRtfReadsBack)
{
    if (!zztest::haveProgram(QStringLiteral("pandoc")))
        GTEST_SKIP() << "pandoc not installed (scripts/install-deps.sh installs it)";
    const QByteArray markdown = "Plain **bold** *italic* ~~struck~~ [under]{.underline} ***both*** Привет 😀 “q”\n\n"
                                "Second\\\nline {with} \\\\ braces\n";
    const auto r = zztest::runProcess(QStringLiteral("pandoc"),
                                      {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("markdown"),
                                       QStringLiteral("-t"), QStringLiteral("rtf")},
                                      markdown);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QTextDocument document;
    ASSERT_TRUE(Platform::Rtf::read(r.out, document)) << r.out.constData();
    EXPECT_EQ(describe(document, Detail::Emphasis),
              "Plain {b}bold{} {i}italic{} {s}struck{} {u}under{} {b,i}both{} Привет 😀 “q” Second line {with} \\ braces")
        << r.out.constData();
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Plain bold italic struck under both Привет 😀 “q”\n"
                                                     "Second\nline {with} \\ braces\n"));
}

struct PeerSample {
    const char* name;
    QByteArray rtf;
    const char* expected;  // describe()
};

void PrintTo(const PeerSample& s, std::ostream* os) { *os << s.name; }

class RtfPeerSample : public ::testing::TestWithParam<PeerSample> {};

TEST_P(RtfPeerSample, ReadsToTheSameTextAndAttributes)
{
    QTextDocument document;
    ASSERT_TRUE(Platform::Rtf::read(GetParam().rtf, document));
    EXPECT_EQ(describe(document), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RtfPeerSample,
    ::testing::Values(
        // A Windows rich-edit control under a Cyrillic code page: Cyrillic as
        // \'hh in a charset-204 font, other text as \u with one fallback byte.
        PeerSample{"windowsCyrillic",
                   R"({\rtf1\ansi\ansicpg1251\deff0\deflang1049{\fonttbl{\f0\fnil\fcharset204 Tahoma;}{\f1\fnil\fcharset0 Tahoma;}}
{\colortbl ;\red0\green0\blue0;\red255\green0\blue0;}
\viewkind4\uc1\pard\cf1\f0\fs20\'cf\'f0\'e8\'e2\'e5\'f2, \b\'ec\'e8\'f0\b0 ! \'bf\'b3\par
\cf2\i\f1 Hello \u8364?\u945\'3f\u946\'3f\i0\par
}
)",
                   "{10pt,f=Tahoma,fg=#000000}Привет, {b,10pt,f=Tahoma,fg=#000000}мир"
                   "{10pt,f=Tahoma,fg=#000000}! їі\n{i,10pt,f=Tahoma,fg=#ff0000}Hello €αβ\n"},
        // The same control when the text fits no single code page.
        PeerSample{"windowsUnicodeOnly",
                   R"({\rtf1\ansi\ansicpg1251\deff0{\fonttbl{\f0\fswiss\fprq2\fcharset204 Arial;}}
\uc1\pard\qr\lang1049\f0\fs18\u1044?\u1072? \ul\u26085?\u26412?\ulnone\par
})",
                   "[r]{9pt,f=Arial}Да {u,9pt,f=Arial}日本\n[r]"},
        // A Mac client: flat font table, Cyrillic under \ansicpg1251 in a
        // charset-0 font, paragraphs as backslash-newline, U+2028 as \uc0\u8232.
        PeerSample{"macClient",
                   "{\\rtf1\\ansi\\ansicpg1251\\cocoartf1038\\cocoasubrtf360\n"
                   "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fnil\\fcharset0 LucidaGrande;}\n"
                   "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue255;}\n"
                   "\\pard\\tx560\\tx1120\\tx1680\\ql\\qnatural\\pardirnatural\n\n"
                   "\\f0\\fs24 \\cf2 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\\n"
                   "\\f1\\b Bold \\uc0\\u8232 line}",
                   "{f=Helvetica,fg=#0000ff}Привет \n{b,f=LucidaGrande,fg=#0000ff}Bold \u2028line"},
        // A word processor: style sheet, revision ids, document info, bidi
        // words and formats in groups.
        PeerSample{"wordProcessor",
                   R"({\rtf1\adeflang1025\ansi\ansicpg1252\uc1\adeff0\deff0{\fonttbl{\f0\fbidi \froman\fcharset0\fprq2{\*\panose 02020603050405020304}Times New Roman;}{\f1\fbidi \fswiss\fcharset204\fprq2 Arial;}}{\colortbl;\red0\green0\blue0;\red192\green0\blue0;}{\stylesheet{\ql \li0\ri0\widctlpar\rtlch\fcs1 \af0\afs24 \ltrch\fcs0 \fs24\lang1033 \snext0 Normal;}}{\*\rsidtbl \rsid1}{\*\generator Sample writer;}{\info{\title Sample}{\author Someone}}\paperw11906\paperh16838\margl1701\viewkind1\pard\plain \ltrpar\qc \li0\ri0\widctlpar\rtlch\fcs1 \af0\afs24 \ltrch\fcs0 \fs24\insrsid1 {\rtlch\fcs1 \ab\af0 \ltrch\fcs0 \b\f1\cf2\insrsid1 \'cf\'f0\'e8\'e2\'e5\'f2}{\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid1 , world\par }\pard \ltrpar\ql {\ul underlined \ldblquote quoted\rdblquote}\par })",
                   "[c]{b,f=Arial,fg=#c00000}Привет{f=Times New Roman}, world\n{u,f=Times New Roman}underlined “quoted”\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
