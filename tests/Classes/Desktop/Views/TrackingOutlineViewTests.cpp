// The tracking outline: the pointed row through reloads, Return, typed letters.
#include "Classes/Desktop/Views/TrackingOutlineView.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class RecordingOutlineDelegate final : public TrackingOutlineViewDelegate {
public:
    void mouseEnteredToItem(TrackingOutlineView*, const QModelIndex& item) override
    {
        events << QStringLiteral("enter:") + item.data().toString();
    }
    void mouseExitedFromItem(TrackingOutlineView*, const QModelIndex& item) override
    {
        events << QStringLiteral("exit:") + item.data().toString();
    }
    bool didAlphaNumericKeyPressed(TrackingOutlineView*, const QString& characters) override
    {
        events << QStringLiteral("typed:") + characters;
        return true;
    }
    QStringList events;
};

class Outline : public ::testing::Test {
protected:
    Outline()
    {
        model.setStringList({QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("cat")});
        view.setModel(&model);
        view.setTrackingDelegate(&delegate);
        view.setDoubleAction([this] { delegate.events << QStringLiteral("double"); });
        view.setPointerLocationProvider([this] { return view.viewport()->mapToGlobal(pointer); });
        view.resize(200, 200);
        view.show();
    }

    QStringListModel model;
    TrackingOutlineView view;
    RecordingOutlineDelegate delegate;
    QPoint pointer{-1, -1};
};

TEST_F(Outline, ReloadUnderARestingPointerGivesOneExitAndOneEnter)
{
    pointer = view.visualRect(model.index(1, 0)).center();
    view.checkPointedItem(pointer);
    ASSERT_EQ(delegate.events, QStringList{QStringLiteral("enter:bob")});
    delegate.events.clear();
    model.setStringList({QStringLiteral("dan"), QStringLiteral("eve"), QStringLiteral("fay")});  // a reset
    EXPECT_EQ(delegate.events, QStringList({QStringLiteral("exit:bob"), QStringLiteral("enter:eve")}));
    EXPECT_EQ(view.pointedItem(), model.index(1, 0));
}

TEST_F(Outline, ReturnRunsTheDoubleActionOnlyWithASelection)
{
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(delegate.events.isEmpty());
    view.setSelectedItem(model.index(2, 0));
    EXPECT_EQ(view.selectedItem(), model.index(2, 0));
    QTest::keyClick(&view, Qt::Key_Enter);
    EXPECT_EQ(delegate.events, QStringList{QStringLiteral("double")});
}

TEST_F(Outline, LettersReachTheDelegateWithoutShortcutModifiers)
{
    struct Case {
        char key;
        Qt::KeyboardModifiers modifiers;
        const char* event;
    };
    const Case cases[] = {{'b', Qt::NoModifier, "typed:b"},
                          {'B', Qt::ShiftModifier, "typed:B"},
                          {'7', Qt::KeypadModifier, "typed:7"},
                          {'b', Qt::ControlModifier, nullptr},
                          {'b', Qt::AltModifier, nullptr},
                          {'b', Qt::MetaModifier, nullptr},
                          {'-', Qt::NoModifier, nullptr}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.key);
        delegate.events.clear();
        QTest::keyClick(&view, t.key, t.modifiers);
        EXPECT_EQ(delegate.events, t.event ? QStringList{QString::fromLatin1(t.event)} : QStringList());
    }
}

TEST_F(Outline, ScrollPositionAndVisibleItems)
{
    QStringList rows;
    for (int i = 0; i < 100; ++i)
        rows << QStringLiteral("row %1").arg(i);
    model.setStringList(rows);
    view.setScrollPosition(300);
    EXPECT_EQ(view.scrollPosition(), 300);
    const QList<QModelIndex> visible = view.visibleItems();
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_EQ(visible.first(), view.indexAt(QPoint(0, 0)));
    EXPECT_LE(view.visualRect(visible.last()).top(), view.viewport()->height());
    view.setScrollPosition(1 << 20);  // kept inside the content
    EXPECT_EQ(view.scrollPosition(), view.verticalScrollBar()->maximum());
}

}  // namespace
