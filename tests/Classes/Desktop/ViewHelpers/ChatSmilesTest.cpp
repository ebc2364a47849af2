/*
 * Checks how smiles pass between tagged message text, the text form or image shown to the user,
 * and a one-line template. Ranges tie the forms together: each is keyed by the smile's start in
 * the converted text and holds its length there. Static parsers return ranges through a pointer,
 * while a processor object keeps its own ranges and selection, so a selection is set before a
 * smile is inserted. The settings holder is never passed to the processor, yet its show-smiles
 * switch decides which form a document gets.
 */
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "Platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The shipped smile catalogue on a settings file of its own.
class ChatSmilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file lies in a temporary directory made anew for each test, so no test sees
        // another's settings. It must exist before the holder, which is built on it.
        _defaults = std::make_unique<Platform::UserDefaults>(_dir.filePath("defaults.plist"));
        _holder = std::make_unique<AgentDataHolder>(*_defaults);
        _holder->setShowSmiles(true);
    }
    // The lookup result is dereferenced unchecked, so the id must be in the catalogue.
    const Zorq::SmileItem& smile(const char* id) { return *_holder->getSmileItem(QString::fromLatin1(id)); }
    QString form(const char* id) { return ChatDialogSmilesProcessor::textForm(smile(id)); }

    // Members are destroyed in reverse order: the holder goes before the settings it was built on,
    // and the directory goes last.
    QTemporaryDir _dir;
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<AgentDataHolder> _holder;
};

TEST_F(ChatSmilesTest, TagsParseIntoTextFormsAndRanges)
{
    // An unknown id falls back to its alt text; with no alt, no id or no closing tag, the source
    // stays as written.
    const struct {
        const char* tagged;
        QString expected;  // "@" stands for the smile's text form
        int smiles;
    } cases[] = {
        {"a<smile>id=smile</smile>b", "a@b", 1},
        {"<SMILE>id=\"smile\" alt='x'</SMILE>", "@", 1},
        {"x<SMILE>alt='hi'</SMILE>", "x<SMILE>alt='hi'</SMILE>", 0},
        {"<SMILE>id=zzz alt='hi there'</SMILE>!", "hi there!", 0},
        {"<SMILE>id=zzz</SMILE>", "<SMILE>id=zzz</SMILE>", 0},
        {"<###20###imgnone>-<SMILE>id=smile</SMILE>", "<###20###imgnone>-@", 1},
        {"<###20###IMGnone>", "<###20###IMGnone>", 0},
        {"<SMILE>id=smile", "<SMILE>id=smile", 0},
    };
    for (const auto& c : cases) {
        SmileRangesPtr ranges;
        const QString parsed = ChatDialogSmilesProcessor::parseSmileTaggedText(QString::fromUtf8(c.tagged), &ranges, false);
        QString expected = c.expected;
        expected.replace(QLatin1Char('@'), form("smile"));
        EXPECT_EQ(parsed, expected) << c.tagged;
        EXPECT_EQ(ranges ? int(ranges->size()) : 0, c.smiles) << c.tagged;
    }
    SmileRangesPtr ranges;
    ChatDialogSmilesProcessor::parseSmileTaggedText(QStringLiteral("ab<SMILE>id=smile</SMILE>"), &ranges, false);
    ASSERT_TRUE(ranges);
    // The key is 2, the length of "ab", and the range covers the text form, not the longer tag.
    EXPECT_EQ(ranges->begin()->first, 2);
    EXPECT_EQ(ranges->begin()->second.length, int(form("smile").size()));
}

TEST_F(ChatSmilesTest, SmileDataReadsIdAndAlt)
{
    // Double quotes are stripped from an id but kept in an alt, where only single quotes delimit.
    // Without an id the alt is dropped too.
    const struct {
        const char* inner;
        const char* id;
        const char* alt;
    } cases[] = {
        {"id=abc alt='hello world'", "abc", "hello world"},
        {"id=\"abc\"", "abc", nullptr},
        {"ID=abc ALT=\"q\"", "abc", "\"q\""},
        {"alt='x'", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto data = ChatDialogSmilesProcessor::parseSmileData(QString::fromUtf8(c.inner));
        EXPECT_EQ(data.id, c.id ? QString::fromUtf8(c.id) : QString()) << c.inner;
        EXPECT_EQ(data.alt, c.alt ? QString::fromUtf8(c.alt) : QString()) << c.inner;
    }
}

TEST_F(ChatSmilesTest, ImagesInTheDocumentAndTextFormsWhenSmilesAreOff)
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("a<SMILE>id=smile</SMILE>b"));
    SmileRangesPtr ranges;
    ChatDialogSmilesProcessor::parseSmileTaggedText(document, &ranges, true);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("a\uFFFCb"));
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->at(1).length, 1);

    _holder->setShowSmiles(false);
    ChatDialogSmilesProcessor::changeSmilesRepresentation(document, ranges.get(), true);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("a") + form("smile") + QStringLiteral("b"));
    // The same range entry is updated in place: its start stays 1 while its length grows from the
    // single image character to the whole text form.
    EXPECT_EQ(ranges->at(1).length, int(form("smile").size()));
}

TEST_F(ChatSmilesTest, EditingKeepsSmilesWhole)
{
    ChatDialogSmilesProcessor processor;
    const QString smileForm = form("smile");
    const int n = int(smileForm.size());
    processor.setTextSelectionRange({2, 0});
    QString text = processor.insertSmileAsTextPresentation(QStringLiteral("smile"), QStringLiteral("abcd"));
    EXPECT_EQ(text, QStringLiteral("ab") + smileForm + QStringLiteral("cd"));
    EXPECT_EQ(processor.textSelectionRange(), (TextRange{2 + n, 0}));

    // Typing inside the text form is refused.
    bool deleteSelection = true;
    const QString x = QStringLiteral("x");
    EXPECT_FALSE(processor.shouldChangeText(text, {3, 0}, &x, &deleteSelection));
    EXPECT_FALSE(deleteSelection);

    // Typing just before the smile moves it right.
    EXPECT_TRUE(processor.shouldChangeText(text, {2, 0}, &x, &deleteSelection));
    // An accepted change is applied by the caller, between shouldChangeText and textDidChange;
    // only then does the range move from 2 to 3.
    text.insert(2, x);
    processor.textDidChange(text);
    EXPECT_EQ(processor.smileRanges()->begin()->first, 3);

    // Backspace at its end deletes it whole.
    const QString empty;
    // The smile now covers 3 to 3 + n - 1, so this deletes its last character. The edit is
    // refused, but the whole smile is selected for the caller to delete and its range is already
    // gone.
    EXPECT_FALSE(processor.shouldChangeText(text, {3 + n - 1, 1}, &empty, &deleteSelection));
    EXPECT_TRUE(deleteSelection);
    EXPECT_EQ(processor.textSelectionRange(), (TextRange{3, n}));
    EXPECT_EQ(processor.smileRanges(), nullptr);
}

TEST_F(ChatSmilesTest, TagsForSendingAndCopying)
{
    ChatDialogSmilesProcessor processor;
    processor.setTextSelectionRange({1, 0});
    const QString text = processor.insertSmileAsTextPresentation(QStringLiteral("smile"), QStringLiteral("ab"));
    const QString tag = ChatDialogSmilesProcessor::smileTag(smile("smile"));
    EXPECT_TRUE(tag.startsWith(QStringLiteral("<SMILE>id=smile")));
    // Without a second argument the text is taken whole. A piece needs its place in the full text,
    // because the ranges are counted from there.
    EXPECT_EQ(processor.encodedTextWithSmileTags(text), QStringLiteral("a") + tag + QStringLiteral("b"));
    // A selection ending inside the smile writes the tag for the part inside.
    EXPECT_EQ(processor.encodedTextWithSmileTags(text.mid(0, 3), {0, 3}), QStringLiteral("a") + tag);
    // A selection starting inside the smile keeps its characters.
    EXPECT_EQ(processor.encodedTextWithSmileTags(text.mid(2), {2, int(text.size()) - 2}), text.mid(2));
}

// A quote carries smiles in the forms the page writes them in (the alt, else
// the tip): they become tags again, the longest form first.
TEST_F(ChatSmilesTest, TextFormsOfAQuoteBecomeTagsAgain)
{
    const Zorq::SmileItem& s = smile("smile");
    const QString form = s.localizedAlt().isEmpty() ? s.localizedTip() : s.localizedAlt();
    ASSERT_FALSE(form.isEmpty());
    const QString tag = ChatDialogSmilesProcessor::smileTag(s);
    const struct {
        QString text, expected;
    } cases[] = {
        {QStringLiteral("a ") + form + QStringLiteral("b"), QStringLiteral("a ") + tag + QStringLiteral("b")},
        {form + form, tag + tag},
        {QStringLiteral("no smiles here"), QStringLiteral("no smiles here")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatDialogSmilesProcessor::smileTagsForTextForms(c.text), c.expected) << c.text.toStdString();
}

TEST_F(ChatSmilesTest, SmiledTemplatesRoundTrip)
{
    ChatDialogSmilesProcessor processor;
    processor.setTextSelectionRange({3, 0});
    const QString smileForm = form("smile");
    const QString text = processor.insertSmileAsTextPresentation(QStringLiteral("smile"), QStringLiteral("a\nb"));
    const QString line = processor.encodeTextAsSmiledTemplate(text);
    // The start, 3, counts the real newline as one character, although its escaped form takes two
    // in the line.
    EXPECT_EQ(line, QStringLiteral("a\\nb") + smileForm + QStringLiteral("\\t3;%1;smile").arg(smileForm.size()));

    SmileRangesPtr ranges;
    EXPECT_EQ(ChatDialogSmilesProcessor::parseSmiledTemplate(line, &ranges), text);
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->begin()->first, 3);

    // The second line has three bad entries: 99 characters overrun a text of two, x;y is not
    // numeric, and nosuch is an unknown id. No range is made, so the pointer stays null.
    const struct {
        const char* line;
        const char* text;
    } plain[] = {
        {"one\\ntwo", "one\ntwo"},
        {"ab\\t0;99;smile|x;y|1;1;nosuch", "ab"},  // entries out of the text or unknown are skipped
    };
    for (const auto& c : plain) {
        SmileRangesPtr none;
        EXPECT_EQ(ChatDialogSmilesProcessor::parseSmiledTemplate(QString::fromUtf8(c.line), &none), QString::fromUtf8(c.text));
        EXPECT_EQ(none, nullptr);
    }

    ChatDialogSmilesProcessor target;
    EXPECT_EQ(target.decodeAndPasteSmiledTemplate(line, QStringLiteral("XY"), {1, 0}),
              QStringLiteral("X") + text + QStringLiteral("Y"));
    // Pasting at 1 shifts the template's start of 3 to 1 + 3 = 4.
    EXPECT_EQ(target.smileRanges()->begin()->first, 4);
}

}  // namespace
