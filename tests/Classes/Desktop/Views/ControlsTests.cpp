// Radio groups, the mouse-down button and the control helpers.
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/RadioButtonManager.h"
#include "Classes/Desktop/Views/SpeedPushButton.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

namespace {

// Exercises the small control classes with simulated mouse input and direct calls. The delegate
// here writes down the indexes the radio manager reports, so a test can tell a user's click, which
// is reported, from a selection in code, which is silent. The press button is watched through
// signal spies. The helper functions are checked on real widgets, with widths measured at run time
// because fonts differ between machines.
struct RecordingRadioDelegate final : RadioButtonManagerDelegate {
    QList<int> indexes;
    void radioButtonManager(RadioButtonManager*, QAbstractButton*, int index) override { indexes << index; }
};

class RadioButtonManagerTest : public ::testing::Test {
protected:
    // The window owns the buttons. It is declared before the manager, so the manager is destroyed
    // while its buttons still exist.
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            auto* button = new QPushButton(QString::number(i), &window);
            button->setGeometry(i * 40, 0, 40, 20);
            buttons << button;
        }
        manager.setButtons(buttons);
        manager.setDelegate(&delegate);
    }
    // A push button is not checkable by default, so a true in this list also shows that the
    // manager made the button checkable.
    QList<bool> states() const
    {
        QList<bool> on;
        for (QAbstractButton* b : buttons)
            on << b->isChecked();
        return on;
    }

    QWidget window;
    QList<QAbstractButton*> buttons;
    RadioButtonManager manager;
    RecordingRadioDelegate delegate;
};

TEST_F(RadioButtonManagerTest, UserClickSelectsOneAndTellsTheDelegate)
{
    // Nothing is selected at first, which is told as a null button and the index -1.
    EXPECT_EQ(manager.selectedButton(), nullptr);
    EXPECT_EQ(manager.indexButtonWithOnState(), -1);

    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(states(), (QList<bool>{false, true, false}));
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(states(), (QList<bool>{false, false, true}));
    // Clicking the selected one keeps it on, rather than toggling it off.
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(states(), (QList<bool>{false, false, true}));
    // The second click on button 2 is reported again although the selection did not change, so a
    // delegate must cope with repeats.
    EXPECT_EQ(delegate.indexes, (QList<int>{1, 2, 2}));
    EXPECT_EQ(manager.selectedButton(), buttons[2]);
    EXPECT_EQ(manager.indexButtonWithOnState(), 2);
}

TEST_F(RadioButtonManagerTest, SelectingInCodeIsSilent)
{
    QPushButton outsider(QStringLiteral("x"));
    manager.selectButton(buttons[0]);
    EXPECT_EQ(states(), (QList<bool>{true, false, false}));
    // A button outside the group clears the group's selection and is not switched on itself.
    manager.selectButton(&outsider);
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
    EXPECT_FALSE(outsider.isChecked());
    manager.selectButton(buttons[1]);
    manager.offButtons();
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
    EXPECT_TRUE(delegate.indexes.isEmpty());
}

TEST_F(RadioButtonManagerTest, ReplacedButtonsNoLongerReport)
{
    // Button 1 stays a child of the window and still takes clicks, but it has left the group. Its
    // click must leave no index, not even its old one.
    manager.setButtons({buttons[0]});
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(delegate.indexes, QList<int>{0});
}

TEST(SpeedPushButton, ActsOnPressAndNotOnRelease)
{
    SpeedPushButton button(QStringLiteral("go"));
    button.resize(60, 20);
    // The spies have to exist before the press, since they record only what is emitted after they
    // connect.
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QSignalSpy presses(&button, &QAbstractButton::pressed);

    QTest::mousePress(&button, Qt::LeftButton);
    // The whole click happens on the press, so the button is not left down and the release has
    // nothing to add. The pressed signal is not sent at all.
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_FALSE(button.isDown());
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_EQ(presses.size(), 0);
}

TEST(ControlUtils, OptimizeWidthFitsTitleWithinParent)
{
    struct Case {
        const char* name;
        int parentWidth;
        QString title;
    };
    const Case cases[] = {
        {"long title, narrow parent", 120, QStringLiteral("a rather long title that will not fit at all")},
        {"short title, wide parent", 600, QStringLiteral("ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.resize(c.parentWidth, 50);
        QPushButton control(c.title, &parent);
        control.move(30, 10);
        // The height is noted before the call because the helper may fit the width but has to keep
        // the natural height.
        const int height = control.sizeHint().height();
        ControlUtils::optimizeWidth(&control);
        const int measured = QFontMetrics(control.font()).horizontalAdvance(c.title);
        // The sum is the left position, the text, 5 of slack and the 5-point margin to the parent.
        // If it exceeds the parent, the control is cut to end at the margin: for a parent of 120
        // that is 115. right() is the last pixel inside, hence the + 1.
        if (30 + measured + 5 + 5 > c.parentWidth) {
            EXPECT_EQ(control.geometry().right() + 1, c.parentWidth - 5);
        } else {
            EXPECT_GE(control.width(), measured + 5);
            EXPECT_LE(control.geometry().right() + 1, c.parentWidth - 5);
        }
        EXPECT_EQ(control.height(), height);
    }
    QPushButton orphan(QStringLiteral("alone"));
    // Without a parent there is no limit to keep to, so the control takes its hint.
    ControlUtils::optimizeWidth(&orphan);
    EXPECT_EQ(orphan.size(), orphan.sizeHint());
}

TEST(ControlUtils, ColouredTitles)
{
    QPushButton button(QStringLiteral("old"));
    // No title is passed, so the button's own text has to survive the colouring.
    ControlUtils::createColorizedTitle(&button, Qt::blue);
    EXPECT_EQ(button.text(), QStringLiteral("old"));
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(Qt::blue));

    QComboBox popUp;
    popUp.addItems({QStringLiteral("a"), QStringLiteral("b")});
    popUp.setCurrentIndex(1);
    // The title and colour go to the current item, here index 1; the other item keeps its text.
    ControlUtils::setTitle(&popUp, QStringLiteral("chosen"), Qt::red);
    EXPECT_EQ(popUp.itemText(1), QStringLiteral("chosen"));
    EXPECT_EQ(popUp.itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(popUp.itemText(0), QStringLiteral("a"));
}

TEST(ControlUtils, TextAttachmentShowsTheImage)
{
    QTextDocument document;
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    // A document finds its images by name, so a shared name would let a second picture replace the
    // first one in text already written.
    const QTextImageFormat first = ControlUtils::textAttachmentWithImage(document, image);
    const QTextImageFormat second = ControlUtils::textAttachmentWithImage(document, image);
    EXPECT_NE(first.name(), second.name()) << "each image gets its own name";
    // An empty document already counts one closing paragraph character, and the image adds a
    // single object character, making 2.
    QTextCursor(&document).insertImage(first);
    EXPECT_EQ(document.resource(QTextDocument::ImageResource, QUrl(first.name())).value<QImage>(), image);
    EXPECT_EQ(QSizeF(first.width(), first.height()), QSizeF(12, 8));
    EXPECT_EQ(document.characterCount(), 2) << "one object character and the closing paragraph";
}

} // namespace
