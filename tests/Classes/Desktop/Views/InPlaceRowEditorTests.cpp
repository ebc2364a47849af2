// The name edited in place over a row, held when what it names is gone.
#include "Classes/Desktop/Views/InPlaceRowEditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Counts the keys that reach the view behind the editor.
class KeyedListView final : public QListView {
public:
    int keys = 0;

protected:
    // Counted before the list sees it, so a key the list would ignore counts too.
    void keyPressEvent(QKeyEvent* event) override
    {
        ++keys;
        QListView::keyPressEvent(event);
    }
};

TEST(InPlaceRowEditorTest, AHeldEditTakesEveryKeyCommitsNothingAndEndsWhenTheUserLeavesIt)
{
    QStandardItemModel model;
    for (const char* name : {"anna", "ivan"}) {
        auto* row = new QStandardItem(QString::fromLatin1(name));
        // The name doubles as the key under UserRole, the role given to the editor, and comes back
        // as the key argument of the commit callback.
        row->setData(QString::fromLatin1(name), Qt::UserRole);
        model.appendRow(row);
    }
    KeyedListView view;
    view.setModel(&model);
    view.resize(200, 200);
    view.show();
    // hasFocus holds only in the active window, so the focus checks below need this.
    QApplication::setActiveWindow(&view);
    InPlaceRowEditor editor(view, Qt::UserRole);
    QStringList committed;
    QList<bool> ended;
    int heldKeys = 0;
    editor.setCommit([&](const QModelIndex&, const QVariant& key, const QString& text) {
        committed << key.toString() + u'=' + text;
    });
    editor.setEnded([&](bool wasHeld) { ended << wasHeld; });
    editor.setHeldKey([&] { ++heldKeys; });

    editor.edit(model.index(0, 0));
    QLineEdit* field = editor.editor();
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("Anya"));
    // The typed letters replace the old name instead of extending it.
    ASSERT_EQ(field->text(), QStringLiteral("Anya"));

    // Anna goes: the edit stays as typed, with the keyboard.
    model.removeRow(0);
    // Called after the row is gone, so the editor has to survive the removal itself; field is used
    // on and must stay the same widget.
    editor.hold();
    EXPECT_TRUE(editor.isHeld());
    EXPECT_TRUE(field->isReadOnly());
    const struct {
        const char* what;
        Qt::Key key;
        QString text;
    } keys[] = {{"a letter", Qt::Key_W, QStringLiteral("w")}, {"a space", Qt::Key_Space, QStringLiteral(" ")},
                {"a digit", Qt::Key_4, QStringLiteral("4")},  {"Enter", Qt::Key_Return, QStringLiteral("\r")},
                {"Backspace", Qt::Key_Backspace, QString()},  {"a move", Qt::Key_Down, QString()}};
    int taken = 0;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.what);
        QTest::keyClick(field, k.key);
        // Each key is reported exactly once, even Return, which would commit an ordinary edit.
        EXPECT_EQ(heldKeys, ++taken);
        EXPECT_EQ(field->text(), QStringLiteral("Anya"));
        EXPECT_EQ(view.keys, 0) << "the key reached the list behind";
        EXPECT_TRUE(editor.isEditing());
        EXPECT_TRUE(field->hasFocus());
    }
    EXPECT_TRUE(committed.isEmpty());
    EXPECT_TRUE(ended.isEmpty());

    // Escape is the user's leaving it: it ends, uncommitted.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(editor.isEditing());
    EXPECT_FALSE(editor.isHeld());
    EXPECT_EQ(ended, QList<bool>{true});
    EXPECT_TRUE(committed.isEmpty());

    // A new edit is an ordinary one again: Enter commits it.
    editor.edit(model.index(0, 0));
    ASSERT_TRUE(editor.editor());
    EXPECT_FALSE(editor.editor()->isReadOnly());
    // End drops the selection and puts the cursor after the name, so the 2 is appended and ivan
    // becomes ivan2; typing straight away would replace the name.
    QTest::keyClick(editor.editor(), Qt::Key_End);
    QTest::keyClicks(editor.editor(), QStringLiteral("2"));
    QTest::keyClick(editor.editor(), Qt::Key_Return);
    EXPECT_EQ(committed, QStringList{QStringLiteral("ivan=ivan2")});
    // The flag tells the two endings apart: true for the held edit left with Escape, false for the
    // committed one.
    EXPECT_EQ(ended, (QList<bool>{true, false}));
}

}  // namespace
