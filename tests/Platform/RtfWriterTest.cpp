// The RTF writer through the reader (round trips) and on its own words, and
// the font-size step.
#include "Platform/Rtf.h"
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

using rtftest::build;
using rtftest::describe;

namespace {

// Writes the document as RTF, reads those bytes into a fresh document and returns describe() of
// it, so one comparison covers writer and reader together. If reading fails, the result is
// "unreadable: " plus the RTF, which matches no expected description and shows the bytes in the
// failure.
std::string roundTrip(const QTextDocument& document, QByteArray* written = nullptr)
{
    const QByteArray rtf = Platform::Rtf::write(document);
    // Filled before the read, so the caller has the bytes to print even when they cannot be read
    // back.
    if (written)
        *written = rtf;
    QTextDocument back;
    if (!Platform::Rtf::read(rtf, back))
        return "unreadable: " + rtf.toStdString();
    return describe(back);
}

bool isSevenBit(const QByteArray& bytes)
{
    // Where char is signed, a byte such as 0xD0 is negative and would pass the comparison without
    // the cast. Empty input passes.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The parameter is a document in describe() form and serves as both the input to build() and the
// expected result.
class RtfRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RtfRoundTrip, GivesTheSameTextAndAttributes)
{
    const std::string description = GetParam();
    QTextDocument document;
    build(description, document);
    // Stops early if the case is not in the form describe() gives, since the round trip would then
    // fail for a reason unrelated to RTF.
    ASSERT_EQ(describe(document), description) << "the case itself is not in describe() form";
    QByteArray rtf;
    EXPECT_EQ(roundTrip(document, &rtf), description) << rtf.constData();
    EXPECT_TRUE(isSevenBit(rtf));

    // What the reader made writes again to the same bytes.
    QTextDocument back;
    ASSERT_TRUE(Platform::Rtf::read(rtf, back));
    // Comparing bytes also catches a change in the order or spelling of the RTF words, not just in
    // the resulting text.
    EXPECT_EQ(Platform::Rtf::write(back), rtf);
}

// A brace group states the whole set of attributes, not a change to the last one: after {f=Times
// New Roman}, {b} means bold with no family. {} clears them, and [c], [r] or [j] at the start of a
// paragraph sets its alignment.
INSTANTIATE_TEST_SUITE_P(
    Documents, RtfRoundTrip,
    ::testing::Values(
        "plain text", "", "{b}bold{} and {i}italic{} and {u}under{} and {s}struck", "{b,i,u,s}all of them",
        "{14pt}big{9.5pt}small{1pt}tiny{72pt}huge",
        "{f=Tahoma}tahoma{f=Times New Roman}times{b}no family{b,f=Tahoma}tahoma again",
        "{fg=#ff0000}red{bg=#00ff00}green back{fg=#0000ff,bg=#ffff00}both{}automatic",
        "Кириллица, ελληνικά, 中文, emoji 😀, € — “quotes” ÿ\u00a0\uffff",
        "[c]centre\n[r]right\n[j]justified\nleft", "\n\nempty paragraphs\n",
        "line\u2028break\ttab\u2028\u2028twice",
        "{b,16pt,f=Arial,fg=#102030}state goes on\n{i,16pt,f=Arial}across paragraphs\n{f=Arial}and back"));

TEST(RtfWrite, EscapesAndUnicodeAreWords)
{
    QTextDocument document;
    QTextCursor(&document).insertText(QStringLiteral("\\{x}Пр😀\uffff"));
    const QByteArray rtf = Platform::Rtf::write(document);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi")) << rtf.constData();
    EXPECT_TRUE(rtf.contains(R"(\pard\fs24 \\\{x\}\u1055\'3f\u1088\'3f\u-10179\'3f\u-8704\'3f\u-1\'3f})"))
        << rtf.constData();
}

TEST(RtfWrite, UnsetAttributesComeFromTheDefaultFont)
{
    QTextDocument document;
    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(10);
    font.setBold(true);
    font.setItalic(true);
    document.setDefaultFont(font);
    QTextCharFormat upright;
    // An italic set to false differs from one left unset: the unset one would take italic from the
    // default font.
    upright.setFontItalic(false);
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("a"));
    cursor.insertText(QStringLiteral("b"), upright);
    QByteArray rtf;
    // The document read back does not share the default font, so its size, family and weight must
    // be in the RTF itself. Run "b" overrides italic alone and takes the rest from the default.
    EXPECT_EQ(roundTrip(document, &rtf), "{b,i,10pt,f=Verdana}a{b,10pt,f=Verdana}b");
    EXPECT_TRUE(rtf.contains("{\\fonttbl{\\f0\\fnil\\fcharset0 Verdana;}}")) << rtf.constData();
}

TEST(RtfWrite, FamilyNamesLoseWhatAFontTableCannotHold)
{
    QTextDocument document;
    QTextCharFormat format;
    // Braces and semicolons are syntax inside a font table, so they are dropped, and the outer
    // spaces are trimmed: " {Ta;homa} " becomes "Tahoma".
    format.setFontFamilies({QStringLiteral(" {Ta;homa} ")});
    QTextCursor(&document).insertText(QStringLiteral("x"), format);
    EXPECT_EQ(roundTrip(document), "{f=Tahoma}x");
}

TEST(RtfWrite, ImagesAndControlCharactersAreLeftOut)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("a"));
    QTextImageFormat image;
    image.setName(QStringLiteral("/tmp/picture.png"));
    cursor.insertImage(image);
    // The literal is split because a hex escape takes every hex digit after it: "\x01c" would be
    // the single character 0x1c.
    cursor.insertText(QStringLiteral("b\x01" "c"));
    const QByteArray rtf = Platform::Rtf::write(document);
    // "pict" is both the RTF picture word and part of the image's file name, so this rules out
    // either one being written.
    EXPECT_FALSE(rtf.contains("pict")) << rtf.constData();
    EXPECT_EQ(roundTrip(document), "abc");
}

// Both texts are in describe() form; the amount is in points and may be negative.
struct ResizeCase {
    const char* before;
    double amount;
    const char* after;
};

class RtfResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(RtfResize, AddsTheAmountToEveryRun)
{
    QTextDocument document;
    build(GetParam().before, document);
    Platform::Rtf::resizeFonts(document, GetParam().amount);
    EXPECT_EQ(describe(document), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, RtfResize,
    ::testing::Values(ResizeCase{"{14pt}a{10pt}b", -2.0, "a{8pt}b"},
                      ResizeCase{"{10pt}a{14pt}b", 2.0, "a{16pt}b"},
                      ResizeCase{"{2.5pt}a{1pt}b\n{0.5pt}c", -2.0, "{1pt}ab\n{1pt}c"},
                      ResizeCase{"unsized", 2.0, "{14pt}unsized"},
                      ResizeCase{"{b,14pt,fg=#ff0000}kept\n[c]{i}too", 1.5, "{b,15.5pt,fg=#ff0000}kept\n[c]{i,13.5pt}too"},
                      ResizeCase{"", -2.0, ""}));

TEST(RtfResize, StartsFromTheDefaultFontAndIsOneUndoStep)
{
    QTextDocument document;
    QFont font;
    font.setPointSize(20);
    document.setDefaultFont(font);
    build("a{b}b{9pt}c", document);
    // Drops the undo steps recorded while building, so the single undo() below can take back
    // nothing but the resize.
    document.clearUndoRedoStacks();
    Platform::Rtf::resizeFonts(document, -2.0);
    // Unsized runs start from the default font, 20 - 2 = 18, and become explicitly sized; the
    // sized one gives 9 - 2 = 7.
    EXPECT_EQ(describe(document), "{18pt}a{b,18pt}b{7pt}c");
    document.undo();
    EXPECT_EQ(describe(document), "a{b}b{9pt}c");
}

}  // namespace

namespace {

TEST(RtfWrite, ShadowIsWrittenAndReadBack)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat shadowed;
    shadowed.setProperty(Platform::Rtf::kShadowProperty, true);
    cursor.insertText(QStringLiteral("flat "));
    cursor.insertText(QStringLiteral("raised"), shadowed);
    // The empty format is passed explicitly because insertText() without one would carry on the
    // shadow of the text before the cursor.
    cursor.insertText(QStringLiteral(" flat"), QTextCharFormat());
    const QByteArray rtf = Platform::Rtf::write(document);
    // The first space after a control word only ends that word. After \shad0 there are therefore
    // two: the delimiter and the text's own leading space.
    EXPECT_TRUE(rtf.contains("\\shad raised\\shad0  flat")) << rtf.constData();

    QTextDocument back;
    ASSERT_TRUE(Platform::Rtf::read(rtf, back));
    QString marked;
    // Joins the text of every shadowed fragment, so the result does not depend on how the run is
    // split, while a shadow that leaked into its neighbours would add " flat" or "flat ".
    for (QTextBlock block = back.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().boolProperty(Platform::Rtf::kShadowProperty))
                marked += it.fragment().text();
    EXPECT_EQ(marked, QStringLiteral("raised"));
}

}  // namespace
