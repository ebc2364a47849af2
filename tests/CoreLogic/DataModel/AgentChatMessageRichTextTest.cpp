// A message's rich text as a document: written through the platform RTF
// writer into the packed blob, read back through the platform RTF reader.
#include "CoreLogic/DataModel/AgentChatMessage.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Zorq::AgentChatMessage;

// QTextCursor::charFormat() reports the character before the cursor, so the cursor goes one past
// the wanted index: position 0 needs cursor position 1. The const_cast is there because
// QTextCursor takes a non-const document; the helper just reads through it.
QTextCharFormat formatAt(const QTextDocument& document, int position)
{
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

TEST(AttributedTextTest, DocumentRoundTripsThroughTheBlob)
{
    QTextDocument written;
    QTextCursor cursor(&written);
    QTextCharFormat bold;
    bold.setFontPointSize(14);
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(u"Привет, "_s, bold);
    QTextCharFormat italic;
    italic.setFontPointSize(10);
    italic.setFontItalic(true);
    italic.setForeground(QColor(0, 0, 255));
    cursor.insertText(QStringLiteral("world"), italic);

    AgentChatMessage message;
    message.setAttributedText(written, Color::calibratedRgb(1.0, 0.5, 0.0));
    ASSERT_FALSE(message.textAttributesData().isEmpty());
    // The colour is packed as bytes and the fraction is cut off: 0.5 * 255 = 127.5 becomes 127, so
    // the value read back is 127/255 and not 0.5.
    EXPECT_EQ(message.textColor(), Color::calibratedRgb(1.0, 127 / 255.0, 0.0));

    const std::unique_ptr<QTextDocument> read = message.attributedText();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->toPlainText(), u"Привет, world"_s);
    // The first run has 8 characters (0 to 7) and "world" starts at 8, so index 0 probes the bold
    // run and index 9 the italic one.
    EXPECT_EQ(formatAt(*read, 0).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatAt(*read, 0).fontPointSize(), 14);
    EXPECT_TRUE(formatAt(*read, 9).fontItalic());
    EXPECT_EQ(formatAt(*read, 9).fontPointSize(), 10);
    EXPECT_EQ(formatAt(*read, 9).foreground().color(), QColor(0, 0, 255));
    EXPECT_TRUE(message.isCocoaRtf());  // written by the platform writer

    // A second document replaces the first; the colour is the new one's.
    QTextDocument plain(QStringLiteral("again"));
    message.setAttributedText(plain, std::nullopt);
    EXPECT_EQ(message.attributedText()->toPlainText(), QStringLiteral("again"));
    EXPECT_EQ(message.textColor(), Color::calibratedRgb(0, 0, 0));
}

TEST(AttributedTextTest, NoDocumentWithoutReadableRtf)
{
    AgentChatMessage message;
    EXPECT_EQ(message.attributedText(), nullptr);
    // Text that is no RTF can still be set; the failure shows when the document is read, as a null
    // pointer.
    message.setRtfData("plain words, not RTF", std::nullopt);
    EXPECT_EQ(message.attributedText(), nullptr);
    message.setRtfData("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl\\f0 Arial;}\\f0\\'cf\\'f0\\'e8\\uc1\\u1074?\\par}",
                       std::nullopt);
    const std::unique_ptr<QTextDocument> read = message.attributedText();
    ASSERT_NE(read, nullptr);
    // The closing \par may leave a paragraph break at the end, hence trimmed().
    EXPECT_EQ(read->toPlainText().trimmed(), u"Прив"_s);
}

}  // namespace
