// The micro-post editor: its length rule, geometry, keeping on screen, and
// posts that reach the test server (or are never answered).
#include "ContactWindowsFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/BlogEditorWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/BlogTextView.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/TransparentWindow.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "ImClient/VeskMessageTypes.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace contactwindowstest {
namespace {

TEST(BlogEditorGeometry, TheHolderMakesRoomForThePointer)
{
    const QSize frame(340, 170);
    const QSize chrome(24, 24);
    struct Case {
        int side;
        QRect holder;
    };
    // A pointer 7 high moves the content by 4 away from it and widens (top,
    // bottom) or heightens (left, right) the holder by twice that.
    const Case cases[] = {
        {BaloonView::kPointerTop, QRect(8, 16, 324, 146)},
        {BaloonView::kPointerLeft, QRect(16, 8, 316, 154)},
        {BaloonView::kPointerBottom, QRect(8, 8, 324, 146)},
        {BaloonView::kPointerRight, QRect(8, 8, 316, 154)},
        {7, QRect(12, 12, 316, 146)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(BlogEditorWindowController::controlsHolderFrame(frame, chrome, c.side, 7), c.holder);
    }
}

TEST(BlogEditorGeometry, EditorAndParentMoveTogetherOntoTheScreen)
{
    const QRect visible(0, 0, 1000, 800);
    const QRect parent(700, 100, 300, 400);
    const auto [inside, same] = BlogEditorWindowController::keptOnScreen(QRect(720, 150, 200, 100), parent, visible);
    EXPECT_EQ(inside, QRect(720, 150, 200, 100));
    EXPECT_EQ(same, parent);
    const auto [editor, moved] = BlogEditorWindowController::keptOnScreen(QRect(900, 750, 250, 200), parent, visible);
    EXPECT_EQ(editor, QRect(750, 600, 250, 200));  // left by 150, up by 150
    EXPECT_EQ(moved, parent.translated(-150, -150));
}

class BlogEditorTest : public ContactWindowsFixture {
protected:
    BlogEditorTest()
    {
        BlogEditorSettings fast;
        fast.animationMs = 10;
        BlogEditorSettings::setCurrent(fast);
        parent.resize(300, 400);
        auto* layout = new QVBoxLayout(&parent);
        balloon = new BaloonView(&parent);
        balloon->setFixedSize(200, 50);
        balloon->setPointerPos(BaloonView::kPointerTop);
        layout->addWidget(balloon);
        layout->addStretch();
        parent.move(100, 100);
        parent.show();
        account->ownContact().setSelfContactBlogId(QStringLiteral("1"), std::nullopt, QStringLiteral("Old post"));
    }
    ~BlogEditorTest() override { BlogEditorSettings::setCurrent({}); }

    void open(BlogEditorWindowController& editor, const Zorq::AgentContact* originator = nullptr)
    {
        editor.setAccount(account);
        editor.setContact(originator);
        editor.showForWindow(&parent, balloon);
        ASSERT_TRUE(zztest::waitFor([&] { return !editor.isAnimating(); }, 3000));
    }
    size_t posts() const { return decoded(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS).size(); }

    QWidget parent;
    BaloonView* balloon = nullptr;
};

TEST_F(BlogEditorTest, LengthRuleCountsAndCuts)
{
    BlogEditorWindowController editor(&manager(), AgentDataHolder::shared());
    open(editor);
    BlogTextView& text = *editor.blogTextView();
    // An own post opens selected, with Send off until it differs.
    EXPECT_EQ(text.toPlainText(), QStringLiteral("Old post"));
    EXPECT_EQ(text.textCursor().selectedText(), QStringLiteral("Old post"));
    EXPECT_FALSE(editor.sendButton()->isEnabled());
    EXPECT_EQ(editor.remainsCountCharsLabel()->text(), QStringLiteral("492"));

    text.setPlainText(QString(499, u'a'));
    text.moveCursor(QTextCursor::End);
    QTest::keyClicks(&text, QStringLiteral("bc"));  // the 501st is refused
    EXPECT_EQ(text.toPlainText(), QString(499, u'a') + u'b');
    EXPECT_EQ(editor.remainsCountCharsLabel()->text(), QStringLiteral("0"));

    struct Case {
        const char* name;
        int before;
        int pasted;
        int inserted;  // selected afterwards
    };
    const Case cases[] = {{"5 of 20 fit", 495, 20, 5}, {"nothing fits", 500, 3, 0}, {"overflow equal to the paste", 497, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text.setPlainText(QString(c.before, u'a'));
        text.moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(QStringLiteral("0123456789ABCDEFGHIJ").left(c.pasted));
        QTest::keyClick(&text, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(text.toPlainText().size(), c.before + c.inserted);
        if (c.inserted && c.inserted < c.pasted) {
            EXPECT_EQ(text.textCursor().selectedText(), QStringLiteral("01234"));
        }
    }
    // Text set from outside the rule never shows a negative count.
    text.setPlainText(QString(600, u'a'));
    EXPECT_EQ(editor.remainsCountCharsLabel()->text(), QStringLiteral("0"));
}

TEST(BlogText, ASecondServiceAccountAcceptsNothing)
{
    BlogTextView text;
    text.setMaxLength(0);
    QTest::keyClicks(&text, QStringLiteral("abc"));
    EXPECT_TRUE(text.toPlainText().isEmpty());
}

TEST_F(BlogEditorTest, PostsReachTheServerAndCloseTheEditor)
{
    // The same text, trimmed, closes without a request.
    {
        BlogEditorWindowController editor(&manager(), AgentDataHolder::shared());
        open(editor);
        editor.blogTextView()->setPlainText(QStringLiteral("  Old post \n"));
        editor.sendAction();
        ASSERT_TRUE(zztest::waitFor([&] { return !editor.window()->isVisible(); }, 3000));
        QTest::qWait(100);
        EXPECT_EQ(posts(), 0u);
    }
    // A reply carries the answered post's id; the server's echo closes the editor.
    const Zorq::AgentContact ivan(*contact(QStringLiteral("ivan@zorq.test")));
    BlogEditorWindowController editor(&manager(), AgentDataHolder::shared());
    open(editor, &ivan);
    EXPECT_TRUE(editor.contactBlogHolderView()->isVisibleTo(editor.window()));
    EXPECT_EQ(editor.contactBlogLabel()->text(), QStringLiteral("Hello"));
    EXPECT_TRUE(editor.blogTextView()->toPlainText().isEmpty());
    editor.blogTextView()->insertPlainText(QStringLiteral("Привет"));
    // Enter sends, as the button's hint says, once the editor has been laid out again for the reply.
    ASSERT_TRUE(editor.sendButton()->text().contains(QChar(0x21A9)));
    QTest::keyClick(editor.blogTextView(), Qt::Key_Return);
    EXPECT_TRUE(editor.isActivityShown());
    const QJsonObject post = nth(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS, 1);
    EXPECT_EQ(post["text"].toString(), QStringLiteral("Привет"));
    EXPECT_EQ(post["flags"].toInt(), 1);
    EXPECT_EQ(post["originator"].toString(), QStringLiteral("abc"));
    ASSERT_TRUE(zztest::waitFor([&] { return !editor.window()->isVisible(); }, 5000));
    EXPECT_EQ(account->selfContact()->blogText(), QStringLiteral("Привет"));

    // Without a status change the flags say so.
    BlogEditorWindowController plain(&manager(), AgentDataHolder::shared());
    open(plain);
    plain.setChangeStatus(false);
    plain.blogTextView()->setPlainText(QStringLiteral("Second"));
    plain.sendAction();
    EXPECT_EQ(nth(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS, 2)["flags"].toInt(), 16);
}

TEST_F(BlogEditorTest, AnUnansweredPostGivesSendBackAndOfflineKeepsTheText)
{
    BlogEditorWindowController editor(&manager(), AgentDataHolder::shared());
    open(editor);
    editor.blogTextView()->setPlainText(QStringLiteral("silent post"));
    editor.sendAction();
    nth(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS, 1);
    EXPECT_TRUE(editor.isActivityShown());
    EXPECT_FALSE(editor.sendButton()->isEnabled());
    editor.sendAction();  // refused while the spinner runs
    clock.advance(BlogEditorSettings::current().sendTimeoutSeconds + 1);
    EXPECT_FALSE(editor.isActivityShown());
    EXPECT_TRUE(editor.sendButton()->isEnabled());
    QTest::qWait(100);
    EXPECT_EQ(posts(), 1u);

    // The account going offline (a lost connection, at any moment) ends a
    // post in flight and keeps the editor with what the user wrote; Send waits
    // for the account to be online again.
    editor.sendAction();
    ASSERT_TRUE(editor.isActivityShown());
    account->communicationManager()->stopCommunication(false);
    EXPECT_TRUE(zztest::waitFor([&] { return !editor.isActivityShown(); }, 5000));
    QTest::qWait(100);
    EXPECT_TRUE(editor.window()->isVisible());
    EXPECT_EQ(editor.blogTextView()->toPlainText(), QStringLiteral("silent post"));
    EXPECT_FALSE(editor.sendButton()->isEnabled());
}

TEST_F(BlogEditorTest, EditorAndParentComeInFromTheScreensEdgeAndGoBack)
{
    BlogEditorWindowController editor(&manager(), AgentDataHolder::shared());
    // The balloon sits at the right edge of a small screen.
    const QRect screen(0, 0, parent.geometry().right() + 20, 900);
    editor.setVisibleFrameProvider([screen] { return screen; });
    const QRect parentBefore = parent.geometry();
    open(editor);
    ASSERT_TRUE(zztest::waitFor([&] { return !editor.isAnimating(); }, 3000));
    const QRect shown = editor.window()->geometry();
    EXPECT_LE(shown.right(), screen.right());
    EXPECT_LT(parent.geometry().x(), parentBefore.x());
    EXPECT_EQ(parent.geometry().y(), parentBefore.y());  // only as far as needed, only sideways
    // Losing the keyboard shrinks the editor back and returns the parent.
    QSignalSpy hidden(&editor, &BlogEditorWindowController::windowDidOrderOut);
    editor.orderOutWindow();
    ASSERT_TRUE(zztest::waitFor([&] { return !hidden.isEmpty(); }, 3000));
    EXPECT_EQ(parent.geometry(), parentBefore);
    EXPECT_FALSE(editor.window()->isVisible());
}

// Closing (Escape, the close button) while the editor still grows goes back
// from there; only losing the keyboard waits for the animation to end.
TEST_F(BlogEditorTest, AClosingAskedForWhileTheEditorGrowsClosesIt)
{
    BlogEditorSettings slow;
    slow.animationMs = 60000;
    BlogEditorSettings::setCurrent(slow);
    BlogEditorWindowController editor(&manager(), AgentDataHolder::shared());
    editor.setAccount(account);
    editor.showForWindow(&parent, balloon);
    ASSERT_TRUE(editor.isAnimating());
    editor.orderOutWindow();
    EXPECT_TRUE(editor.window()->isVisible());
    BlogEditorSettings fast;
    fast.animationMs = 10;
    BlogEditorSettings::setCurrent(fast);
    editor.closeWindow();
    EXPECT_TRUE(zztest::waitFor([&] { return !editor.window() || !editor.window()->isVisible(); }, 3000));
}

}  // namespace
}  // namespace contactwindowstest
