// The input editor's clipboard, chat-page paste and file drops, and the
// smile picker's tabs, grid and wheel.
#include "ChatDialogTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "Platform/Localized.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using namespace dialogtest;

// The dialog's answers where a test records none.
Desktop::ChatDialogServices& plainServices()
{
    // Function statics last until the program ends, so every Editor made with the default argument
    // can share these services without owning them.
    static DesktopShell shell;
    static ContactMenuServices menus;
    static Desktop::ChatDialogServices services(shell, menus);
    return services;
}

// An editor with its own processor.
struct Editor {
    // With images true a smile is an image in the text; with false it is written as its text form,
    // the mode the tests below call sms.
    explicit Editor(bool images = true, Desktop::ChatDialogServices& services = plainServices())
        : editor(AgentDataHolder::shared(), services)
    {
        editor.setSmilesProcessor(&processor);
        editor.setUseSmileImages(images);
    }
    // Inserts a smile at the cursor. The processor is told the place first, as a range of length 0
    // so that nothing is replaced, and then returns the fragment to insert, an image or a text
    // form depending on the editor's mode. Setting the range after asking for the fragment would
    // record the smile at an old position.
    void insertSmile(const QString& id)
    {
        const QTextCursor cursor = editor.textCursor();
        processor.setTextSelectionRange({cursor.position(), 0});
        const QTextDocumentFragment smile = editor.useSmileImages()
                                                ? processor.insertSmileAndCreateImageAttachment(id)
                                                : processor.insertSmileAsTextPresentation(id);
        editor.textCursor().insertFragment(smile);
    }
    // Writes each recorded smile as id@position, counted from 0: "ab" followed by a smile gives
    // smile@2. When the processor has no ranges the list is empty.
    QStringList smileIds() const
    {
        QStringList ids;
        if (const SmileRanges* ranges = processor.smileRanges())
            for (const auto& [location, entry] : *ranges)
                ids << QStringLiteral("%1@%2").arg(entry.smile->id()).arg(location);
        return ids;
    }
    QString text() const { return editor.toPlainText(); }

    // Declared before the editor so that it is destroyed after it; the editor is given a pointer
    // to it in the constructor.
    ChatDialogSmilesProcessor processor;
    ChatTextEditor editor;
};

// The text form expected in the checks comes from the processor itself, so the tests do not depend
// on how a form is spelled. The item is dereferenced without a check, so the id must be a known
// one.
QString form(const char* id)
{
    return ChatDialogSmilesProcessor::textForm(*AgentDataHolder::shared().getSmileItem(QString::fromLatin1(id)));
}

class ChatEditorTest : public ChatDialogFixture {};

// One copied selection is pasted into both kinds of editor. The checks compare the text and also
// the recorded positions, because a paste that got the characters right could still leave the
// processor with wrong ranges.
TEST_F(ChatEditorTest, CopiedSmilesPasteAsImagesOrTextForms)
{
    Editor source;
    source.editor.insertPlainText(QStringLiteral("a"));
    source.insertSmile(QStringLiteral("smile"));
    source.editor.insertPlainText(QStringLiteral("b"));
    source.insertSmile(QStringLiteral("heart"));
    source.editor.selectAll();
    std::unique_ptr<QMimeData> copied(source.editor.createMimeDataFromSelection());
    ASSERT_TRUE(copied->hasFormat(QString::fromLatin1(ChatTextEditor::kPasteboardType)));
    // Inside the source each smile is a single object character, while the plain text of the copy
    // carries its text form, so the words stay readable where the editor's own format is not
    // understood.
    EXPECT_EQ(copied->text(), QStringLiteral("a") + form("smile") + QStringLiteral("b") + form("heart"));

    Editor images(true);
    images.editor.insertPlainText(QStringLiteral("xy"));
    // Pasting at the front puts a, smile, b and heart at positions 0 to 3 and pushes xy to 4 and
    // 5, hence smile@1 and heart@3 below.
    images.editor.moveCursor(QTextCursor::Start);
    images.editor.insertFromMimeData(copied.get());
    EXPECT_EQ(images.text(), QStringLiteral("a\uFFFCb\uFFFCxy"));
    EXPECT_EQ(images.smileIds(), (QStringList{"smile@1", "heart@3"}));

    Editor sms(false);
    sms.editor.insertFromMimeData(copied.get());
    EXPECT_EQ(sms.text(), QStringLiteral("a") + form("smile") + QStringLiteral("b") + form("heart"));
    // A text form takes as many positions as it has characters. With n for the length of the first
    // form, a is at 0, the form starts at 1, b is at 1 + n and heart starts at 2 + n.
    EXPECT_EQ(sms.smileIds(),
              (QStringList{"smile@1", QStringLiteral("heart@%1").arg(2 + form("smile").size())}));

    // Pasting inside a text form replaces it whole; the smile after it moves.
    sms.editor.moveCursor(QTextCursor::Start);
    QTextCursor inside = sms.editor.textCursor();
    // The first form starts at 1, so position 2 lies one character into it.
    inside.setPosition(2);
    sms.editor.setTextCursor(inside);
    QMimeData plain;
    plain.setText(QStringLiteral("Z"));
    Editor tagged(false);
    tagged.editor.insertPlainText(QStringLiteral("Q"));
    tagged.insertSmile(QStringLiteral("sun"));
    tagged.editor.selectAll();
    std::unique_ptr<QMimeData> withSun(tagged.editor.createMimeDataFromSelection());
    sms.editor.insertFromMimeData(withSun.get());
    // The whole first form gives way to the paste: Q lands at 1 where the form began, sun starts
    // at 2, b follows at 2 + n and heart at 3 + n, n being the length of sun's form.
    EXPECT_EQ(sms.text(), QStringLiteral("aQ") + form("sun") + QStringLiteral("b") + form("heart"));
    EXPECT_EQ(sms.smileIds(), (QStringList{"sun@2", QStringLiteral("heart@%1").arg(3 + form("sun").size())}));
}

// The copied text is red and 30 points, the target types in black at 11. Which size a pasted
// letter ends up with tells whether the source's format or the typing format won.
TEST_F(ChatEditorTest, UnformattedPasteTakesTheTypingStyleAndKeepsImages)
{
    Editor source;
    QTextCharFormat red;
    red.setForeground(Qt::red);
    red.setFontPointSize(30);
    source.editor.setCurrentCharFormat(red);
    source.editor.insertPlainText(QStringLiteral("big"));
    source.insertSmile(QStringLiteral("smile"));
    source.editor.selectAll();
    std::unique_ptr<QMimeData> copied(source.editor.createMimeDataFromSelection());

    // Both settings paste the same copied data. The switch may change the letters' format, but the
    // smile has to arrive as an image and be recorded in either case.
    for (const bool formatted : {false, true}) {
        Editor target;
        QTextCharFormat typing;
        typing.setFontPointSize(11);
        typing.setForeground(Qt::black);
        target.editor.setCurrentCharFormat(typing);
        target.editor.setAllowFormattedTextPasting(formatted);
        target.editor.insertFromMimeData(copied.get());
        EXPECT_EQ(target.text(), QStringLiteral("big\uFFFC")) << formatted;
        QTextCursor probe(target.editor.document());
        // A cursor's charFormat() describes the character before it, so position 1 reads the b of
        // "big" and position 4 reads the image at index 3.
        probe.setPosition(1);
        EXPECT_EQ(probe.charFormat().fontPointSize(), formatted ? 30.0 : 11.0) << formatted;
        probe.setPosition(4);
        EXPECT_TRUE(probe.charFormat().isImageFormat()) << formatted;
        EXPECT_EQ(target.smileIds(), QStringList{"smile@3"}) << formatted;
    }
}

// Covers HTML copied from the chat page, where smiles are img elements instead of the editor's own
// format. The cases are smiles among words and a foreign picture, sized text, and markup holding
// no smile at all.
TEST_F(ChatEditorTest, ChatPageSelectionPastesItsSmiles)
{
    AgentDataHolder& holder = AgentDataHolder::shared();
    // Builds a smile's element with the class, file address and id it carries on the page. The
    // image path comes from the data holder, so it belongs to the same smile as the id.
    const auto img = [&](const char* id) {
        const QString path = holder.imagePathForSmile(holder.getSmileItem(QString::fromLatin1(id)));
        return QStringLiteral("<img class=\"zorqChatSmileImage\" src=\"%1\" title=\"t\" alt=\"t\" id=\"%2\">")
            .arg(QUrl::fromLocalFile(path).toString(), QString::fromLatin1(id));
    };
    QMimeData page;
    // The picture in the middle has neither the smile class nor an id. It is dropped while the
    // spaces on both sides of it stay, which is why two spaces follow "two" in the expected text.
    page.setHtml(QStringLiteral("<p>one ") + img("smile") + QStringLiteral(" two <img src=\"file:///tmp/other.png\"> ") +
                 img("heart") + QStringLiteral("</p>"));
    // The plain text leaves the smiles out, so a paste that took it instead of the HTML would fail
    // the checks below.
    page.setText(QStringLiteral("one two"));
    Editor images;
    images.editor.insertFromMimeData(&page);
    EXPECT_EQ(images.text(), QStringLiteral("one \uFFFC two  \uFFFC"));
    // "one " fills 0 to 3 and the first smile sits at 4. " two " with the second space fills 5 to
    // 10, which puts heart at 11.
    EXPECT_EQ(images.smileIds(), (QStringList{"smile@4", "heart@11"}));

    Editor sms(false);
    sms.editor.insertFromMimeData(&page);
    EXPECT_EQ(sms.text(), QStringLiteral("one ") + form("smile") + QStringLiteral(" two  ") + form("heart"));

    // A quote from the page comes in the size typed here, not the page's.
    QMimeData sized;
    // One size is given in pixels and the other in points, so both ways of writing a size have to
    // be overridden by the typing size.
    sized.setHtml(QStringLiteral("<p><span style=\"font-size:20px\">big</span> ") + img("smile") +
                  QStringLiteral(" <span style=\"font-size:30pt\">bigger</span></p>"));
    for (const bool formatted : {false, true}) {
        Editor quoted;
        QTextCharFormat typing;
        typing.setFontPointSize(11);
        quoted.editor.setCurrentCharFormat(typing);
        quoted.editor.setAllowFormattedTextPasting(formatted);
        quoted.editor.insertFromMimeData(&sized);
        ASSERT_EQ(quoted.text(), QStringLiteral("big \uFFFC bigger")) << formatted;
        // Position 1 reads the b of "big" and position 8 reads the i at index 7, inside "bigger",
        // so one letter of each sized span is checked.
        for (const int at : {1, 8}) {
            QTextCursor probe(quoted.editor.document());
            probe.setPosition(at);
            // QFontInfo gives the size of the font really used, which makes the two comparable
            // even when a format states its size in another unit or not at all.
            EXPECT_EQ(QFontInfo(probe.charFormat().font()).pointSizeF(), QFontInfo(quoted.editor.currentFont()).pointSizeF())
                << formatted << " at " << at;
        }
    }

    // Page HTML without smile images is pasted as plain text.
    QMimeData noSmiles;
    noSmiles.setHtml(QStringLiteral("<b>plain</b>"));
    noSmiles.setText(QStringLiteral("plain"));
    Editor plain;
    plain.editor.insertFromMimeData(&noSmiles);
    EXPECT_EQ(plain.text(), QStringLiteral("plain"));
}

// The processor's positions have to follow edits made in the document, including a deletion and
// its undo, and a smile has to go or come back as one piece.
TEST_F(ChatEditorTest, EditingAroundSmilesKeepsThemWhole)
{
    Editor e;
    e.editor.insertPlainText(QStringLiteral("ab"));
    e.insertSmile(QStringLiteral("smile"));
    e.editor.insertPlainText(QStringLiteral("cd"));
    // Typing at the front moves the smile; Backspace after it deletes it whole.
    e.editor.moveCursor(QTextCursor::Start);
    // The keys are sent as events so that the editor's own key handling runs, which a direct
    // insertion through a cursor would pass by.
    QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(&e.editor, &x);
    EXPECT_EQ(e.smileIds(), QStringList{"smile@3"});
    QTextCursor after = e.editor.textCursor();
    // With x in front the text is x, a, b and the smile at index 3, so position 4 is directly
    // behind the smile.
    after.setPosition(4);
    e.editor.setTextCursor(after);
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(&e.editor, &backspace);
    EXPECT_EQ(e.text(), QStringLiteral("xabcd"));
    EXPECT_TRUE(e.smileIds().isEmpty());
    // Undo brings the image back and the smile with it.
    e.editor.undoEdit();
    EXPECT_EQ(e.text(), QStringLiteral("xab\uFFFCcd"));
    EXPECT_EQ(e.smileIds(), QStringList{"smile@3"});
}

// The files are uploaded one by one in the order of the dropped addresses, to the contact the
// editor was given. Nothing is written into the text.
TEST_F(ChatEditorTest, DroppedFilesAreUploadedOncePerFile)
{
    // Takes the fixture's recording services in place of the shared plain ones, so the uploads can
    // be read from services.calls.
    Editor e(true, services);
    e.editor.setAccountConnection(account.get());
    e.editor.setContact(&peer);
    QMimeData files;
    // The last name has a space in it: the upload must receive the local path as it is on disk,
    // not the address with the space encoded.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.png")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c d.zip"))});
    EXPECT_TRUE(e.editor.performFileDrop(files));
    EXPECT_EQ(services.calls, (QStringList{"upload /tmp/a.txt to peer@zorq.test 0", "upload /tmp/b.png to peer@zorq.test 0",
                                           "upload /tmp/c d.zip to peer@zorq.test 0"}));
    QMimeData text;
    text.setText(QStringLiteral("dragged words"));
    // Dragged words hold no file address, so the drop is refused. The count stays at the three
    // uploads from before and the editor stays empty.
    EXPECT_FALSE(e.editor.performFileDrop(text));
    EXPECT_EQ(services.calls.size(), 3);
    EXPECT_TRUE(e.text().isEmpty());
}

// Goes from the parts to the whole: the size of tab icons, the arithmetic and mouse handling of a
// single grid, then the picker that switches between its sets.
TEST_F(ChatEditorTest, PickerTabsGridAndWheel)
{
    // Each drawn size is 20 high with the width in proportion: 20x10 doubles to 40x20 and 10x40
    // halves to 5x20. The extra value is not simply the growth in width, as 16x16 grows by 4 and
    // still gets 0.
    const struct {
        QSize image;
        QSize drawn;
        int extra;
    } icons[] = {
        {{40, 20}, {40, 20}, 0},
        {{20, 10}, {40, 20}, 20},
        {{16, 16}, {20, 20}, 0},
        {{10, 40}, {5, 20}, 0},
    };
    for (const auto& c : icons) {
        const auto [drawn, extra] = SmileSelectorsManagerViewController::tabIconSize(c.image);
        EXPECT_EQ(drawn, c.drawn) << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(extra, c.extra) << c.image.width() << "x" << c.image.height();
    }

    // Rows are rounded up: 10 items in 4 columns need 3 rows, while 8 fill exactly 2. With no
    // columns the answer is 0, so a grid without a column count does not divide by zero.
    EXPECT_EQ(SmileItemSelectorView::rowsFor(10, 4), 3);
    EXPECT_EQ(SmileItemSelectorView::rowsFor(8, 4), 2);
    EXPECT_EQ(SmileItemSelectorView::rowsFor(3, 0), 0);
    // The ids of both sets are joined to have at least ten, enough for a third row that is only
    // partly filled.
    const QStringList ids = AgentDataHolder::shared().smileItemIdsWithSmileSetId(QStringLiteral("basic")) +
                            AgentDataHolder::shared().smileItemIdsWithSmileSetId(QStringLiteral("things"));
    ASSERT_GE(ids.size(), 10);
    SmileItemSelectorView page(AgentDataHolder::shared());
    page.resize(300, 220);
    page.setPageBottomOffset(28);
    page.setColumnsCount(4);
    // The unknown id stands last, so the index of a cell still equals the index of its id.
    page.setItemIds(ids.mid(0, 10) + QStringList{QStringLiteral("no-such-smile")});
    const QList<QLabel*> cells = page.cells();
    ASSERT_EQ(cells.size(), 10);  // the unknown id takes no cell
    const QSize cell = page.smileCellSize();
    // With four columns, index 8 is row 2, column 0 and index 9 is row 2, column 1. The inset
    // applies to x alone: y is simply two cell heights.
    EXPECT_EQ(cells.at(8)->geometry().topLeft(), QPoint(SmileItemSelectorView::kInset, 2 * cell.height()));
    EXPECT_EQ(cells.at(9)->geometry().topLeft(), QPoint(SmileItemSelectorView::kInset + cell.width(), 2 * cell.height()));
    QString picked;
    page.setAction([&](const QString& id) { picked = id; });
    // The events go straight to the page with positions inside it, so no window has to be shown.
    // The move marks the cell under the pointer, and the release hands that cell's id to the
    // action.
    QMouseEvent move(QEvent::MouseMove, QPointF(cells.at(9)->geometry().center()), QPointF(), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &move);
    EXPECT_EQ(page.pointedView(), cells.at(9));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(cells.at(9)->geometry().center()), QPointF(),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &release);
    EXPECT_EQ(picked, ids.at(9));

    SmileSelectorsManagerViewController picker(AgentDataHolder::shared());
    ASSERT_EQ(picker.setsCount(), 2);
    // Sized to its largest set: the grid's cells are a smile's size, the panel no larger.
    EXPECT_EQ(picker.page(0)->smileCellSize().height(), SmileSelectorsManagerViewController::kCellSide);
    EXPECT_GE(picker.page(0)->smileCellSize().width(), SmileSelectorsManagerViewController::kCellSide);
    EXPECT_LE(picker.page(0)->smileCellSize().width(), 2 * SmileSelectorsManagerViewController::kCellSide);
    EXPECT_EQ(picker.tab(1)->toolTip(), Platform::LocalizedString(QStringLiteral("SmileSetTitle_things")));
    EXPECT_TRUE(picker.page(1)->itemIds().isEmpty());  // filled on first selection
    // Sends a wheel event to the selected page, with only an angle delta and no pixel delta. A
    // delta of 120 is one notch of an ordinary wheel, positive when turned up.
    const auto wheel = [&](int dy) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(picker.page(picker.selectedIndex()), &event);
    };
    wheel(120);  // up on the first set: the last
    EXPECT_EQ(picker.selectedIndex(), 1);
    // Reaching the set by wheel counts as its first selection, so the page that was empty above
    // now has its ids.
    EXPECT_FALSE(picker.page(1)->itemIds().isEmpty());
    wheel(-120);  // down on the last set: the first
    EXPECT_EQ(picker.selectedIndex(), 0);
    picker.tabButtonClickAction(0);  // the selected tab again: nothing
    EXPECT_EQ(picker.selectedIndex(), 0);
    // The picker itself is not shown here, so isVisible() would be false for both pages.
    // isVisibleTo() tells which of them would appear if it were.
    EXPECT_TRUE(picker.page(0)->isVisibleTo(&picker));
    EXPECT_FALSE(picker.page(1)->isVisibleTo(&picker));
}

}  // namespace
