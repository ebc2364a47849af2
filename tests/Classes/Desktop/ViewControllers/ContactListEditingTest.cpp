// Editing the contact list: drops between rows through the model, renaming in
// place, new and pending groups, deleting groups and the Delete key. What
// reaches the accounts is read from the recording clients.
#include "ContactListFixture.h"
#include "ContactMenuTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace listtest;
using dmtest::Kind;

// Shared ground for the editing tests: both accounts start online, rows and drags are found by
// label, and each request an account would send is read back from its recording client. A test
// changes the connection state or clears the recordings itself before a step that depends on them.
class ListEditing : public ListFixture {
protected:
    ListEditing()
    {
        // The second account without special groups, so that its last group is an ordinary one.
        setList(kSecond, {{"bill@z", Kind::Online, "1", {}, "Bill"}, {"ben@z", Kind::Online, "2", {}, "Ben"}});
        // Editing is refused offline, so without this the rename and drop tests would find rows
        // that cannot be edited and no requests. The state is assigned directly; only a later test
        // needs the change itself to be noticed.
        for (const QString& id : {kFirst, kSecond})
            client(&account(id)).state = ConnectionState::kStateOnline;
        list();
    }

    // Returns the recording itself, not a copy, so that a test can clear it between steps. Entries
    // pile up until then.
    QStringList& calls(const QString& accountId) { return client(&account(accountId)).calls; }
    // The row of an account ("[1_0]") or a group ("<1_0:Work>"); the root for "".
    QModelIndex row(const QString& label) const
    {
        // An invalid index is how Qt models name the root, so "" gives a parent for drops at the
        // top level.
        if (label.isEmpty())
            return {};
        // Contact rows leave the text empty, and an empty label has already returned above, so
        // only account and group rows can match.
        return findRow(*_model(), [&](const ContactListViewDataItem& item) {
            QString text;
            if (item.objectType() == kContactListViewDataItemContactList)
                text = u'[' + item.objectId() + u']';
            else if (item.objectType() == kContactListViewDataItemGroup)
                text = u'<' + item.objectAsContactGroup()->accountId() + u':' + item.objectAsContactGroup()->name() + u'>';
            return text == label;
        });
    }
    // Builds the data just as a drag of one row would. Labels with a bracket go through row(),
    // plain contact addresses through rowOf(). The model hands over a new object, which the
    // returned pointer owns.
    std::unique_ptr<QMimeData> drag(const QString& label)
    {
        const QModelIndex index = label.contains(u'[') || label.contains(u'<') ? row(label) : rowOf(label);
        return std::unique_ptr<QMimeData>(_model()->mimeData({index}));
    }
    // The cast lets the const row() reach the model, since list() is not const.
    ContactListItemModel* _model() const { return const_cast<ListEditing*>(this)->list().model(); }

    menutest::RecordingServices services;
};

TEST_F(ListEditing, DropsBetweenRows)
{
    // One drop position: what is dragged, the parent row it lands under, and whether a move there
    // is taken.
    struct Case {
        const char* name;
        const char* dragged;
        const char* parent;
        // Follows Qt's drop convention: the child row to insert before, the child count for past
        // the end, and -1 for a drop onto the parent row itself.
        int row;
        bool divideByAccounts;
        bool accepted;
    };
    // Rows count the children of the parent. Under 1_0 Friends is 0, Work 1 and Conferences 2, so
    // Friends dropped at 0 or at 1 would stay where it is and is refused, while 3 lies behind the
    // special group. Account 2_1 has only two groups, so there 2 is a valid place past the last.
    const Case cases[] = {
        {"contact into its own group", "bob@z", "<1_0:Friends>", 0, true, false},
        {"contact between two contacts of another group", "bob@z", "<1_0:Work>", 0, true, true},
        {"contact past the end of another group", "bob@z", "<1_0:Work>", 1, true, true},
        {"contact onto a group row", "bob@z", "<1_0:Work>", -1, true, false},
        {"contact into a special group", "bob@z", "<1_0:Conferences>", 0, true, false},
        {"contact into another account's group", "bob@z", "<2_1:Work>", 0, true, false},
        {"contact under an account row", "bob@z", "[1_0]", 0, true, false},
        {"a conference into a group", "conf@z", "<1_0:Work>", 0, true, false},
        {"group right before itself", "<1_0:Friends>", "[1_0]", 0, true, false},
        {"group right after itself", "<1_0:Friends>", "[1_0]", 1, true, false},
        {"group before another", "<1_0:Work>", "[1_0]", 0, true, true},
        {"group after a special group", "<1_0:Friends>", "[1_0]", 3, true, false},
        {"group past the last row", "<2_1:Friends>", "[2_1]", 2, true, true},
        {"group onto a row", "<2_1:Friends>", "[2_1]", -1, true, false},
        {"group under another account", "<1_0:Work>", "[2_1]", 0, true, false},
        {"group under the root while divided", "<1_0:Work>", "", 0, true, false},
        {"group under the root, not divided", "<1_0:Work>", "", 0, false, true},
        {"group after another account's group", "<1_0:Work>", "", 1, false, false},
    };
    for (const Case& c : cases) {
        // Set before the drag and the parent are looked up, because the preference decides whether
        // groups sit under account rows or under the root, and the indexes depend on that.
        dataHolder().setDivideByAccounts(c.divideByAccounts);
        const std::unique_ptr<QMimeData> data = drag(QString::fromLatin1(c.dragged));
        ASSERT_TRUE(data) << c.name;
        const QModelIndex parent = row(QString::fromLatin1(c.parent));
        // Only the root may be an invalid index. Without this check a label that matches no row
        // would quietly test a drop on the root instead.
        ASSERT_TRUE(parent.isValid() || !*c.parent) << c.name;
        EXPECT_EQ(_model()->canDropMimeData(data.get(), Qt::MoveAction, c.row, 0, parent), c.accepted) << c.name;
        // The same drop as a copy is refused even where the move is accepted.
        EXPECT_FALSE(_model()->canDropMimeData(data.get(), Qt::CopyAction, c.row, 0, parent)) << c.name;
    }

    // A drag from elsewhere, or of another kind, is refused.
    QMimeData foreign;
    // The format name is the list's own, but the data was not made by mimeData(), so a matching
    // format alone must not be enough.
    foreign.setData(QString::fromLatin1(ContactListItemModel::kPasteboardType), "2|1_0|bob@z");
    EXPECT_FALSE(_model()->canDropMimeData(&foreign, Qt::MoveAction, 0, 0, row(QStringLiteral("<1_0:Work>"))));
}

TEST_F(ListEditing, DroppedRowsReachTheServer)
{
    // Bob goes to Work; the collapsed group opens without the expansion being recorded.
    ContactListViewController& c = list();
    // Work has to be closed first, or the expansion check after the drop would pass without the
    // drop having opened anything.
    c.listView()->collapse(row(QStringLiteral("<1_0:Work>")));
    std::unique_ptr<QMimeData> data = drag(QStringLiteral("bob@z"));
    EXPECT_EQ(data->text(), "Bob <bob@z>");  // what another application gets
    // The answer is false although the request goes out. In Qt a true answer to a move lets the
    // source view try to remove the dragged rows, while here the drop only sends a request.
    EXPECT_FALSE(_model()->dropMimeData(data.get(), Qt::MoveAction, 0, 0, row(QStringLiteral("<1_0:Work>"))));
    // Group 2 is Work, so the contact's request names the group it was dropped into.
    EXPECT_EQ(calls(kFirst), QStringList({"op:1:bob@z:flags=0:group=2"}));
    EXPECT_TRUE(c.listView()->isExpanded(row(QStringLiteral("<1_0:Work>"))));

    // Work before Friends: both groups change place.
    calls(kFirst).clear();
    data = drag(QStringLiteral("<1_0:Work>"));
    EXPECT_EQ(data->text(), "Work");
    _model()->dropMimeData(data.get(), Qt::MoveAction, 0, 0, row(QStringLiteral("[1_0]")));
    // Swapping two groups takes one request for each of them. Their order and contents are left
    // open; only the common prefix is checked below.
    EXPECT_EQ(calls(kFirst).size(), 2) << calls(kFirst).join(u'\n').toStdString();
    for (const QString& call : calls(kFirst))
        EXPECT_TRUE(call.startsWith(QStringLiteral("op:1:"))) << call.toStdString();

    // Nothing moves while the account is offline.
    calls(kSecond).clear();
    // The same drop, Friends at row 2 of this account, is accepted in the table of drops while
    // online, so the state is what keeps the recording empty.
    client(&account(kSecond)).state = ConnectionState::kStateIdle;
    data = drag(QStringLiteral("<2_1:Friends>"));
    _model()->dropMimeData(data.get(), Qt::MoveAction, 2, 0, row(QStringLiteral("[2_1]")));
    EXPECT_TRUE(calls(kSecond).isEmpty());
}

TEST_F(ListEditing, RenamingInPlaceSendsOnlyChanges)
{
    struct Case {
        const char* row;
        const char* text;
        // Only the beginning of the expected request has to be given, as with "op:1:" for the
        // group.
        const char* call;  // empty: nothing sent
    };
    // A change of case alone counts as a change, an empty name is dropped, and blanks around the
    // name are trimmed before comparing, so " Bob\t" equals "Bob". The rows are still found under
    // their old names after a rename was sent: the request by itself does not alter the list.
    const Case cases[] = {
        {"<1_0:Friends>", "Friends", ""},
        {"<1_0:Friends>", "friends", "op:1:"},
        {"<1_0:Friends>", "", ""},
        {"bob@z", "Bob", ""},
        {"bob@z", " Bob\t", ""},
        {"bob@z", "Bobby", "op:1:bob@z:flags=0:group=1"},
    };
    for (const Case& c : cases) {
        calls(kFirst).clear();
        const QString label = QString::fromLatin1(c.row);
        const QModelIndex index = label.startsWith(u'<') ? row(label) : rowOf(label);
        ASSERT_TRUE(_model()->flags(index) & Qt::ItemIsEditable) << c.row;
        _model()->setData(index, QString::fromUtf8(c.text));
        // Compares just as many characters as the expectation has. For an empty expectation this
        // compares nothing with nothing, so the count below is what catches an unwanted request.
        EXPECT_EQ(calls(kFirst).join(u'\n').left(int(strlen(c.call))), QString::fromLatin1(c.call))
            << c.row << " <- " << c.text;
        EXPECT_EQ(calls(kFirst).size(), *c.call ? 1 : 0) << c.row << " <- " << c.text;
    }
    // Offline, and special groups, are not edited.
    EXPECT_FALSE(_model()->flags(row(QStringLiteral("<1_0:Conferences>"))) & Qt::ItemIsEditable);
    // The loop above has shown this contact to be editable while online, so only the state differs
    // here.
    client(&account(kFirst)).state = ConnectionState::kStateIdle;
    EXPECT_FALSE(_model()->flags(rowOf(QStringLiteral("bob@z"))) & Qt::ItemIsEditable);
}

// The rename's editor lies over the name line: the photo and the status icon
// stay in view beside it, and a row with photos keeps its subtitle below it.
TEST_F(ListEditing, TheRenameEditorLeavesTheRestOfTheRowInView)
{
    for (bool avatars : {true, false}) {
        SCOPED_TRACE(avatars ? "with photos" : "without photos");
        dataHolder().setShowAvatars(avatars);
        ContactListViewController& c = list();
        const QModelIndex index = rowOf(QStringLiteral("bob@z"));
        c.renameContactAction(_model()->itemForIndex(index));
        // Takes the first line edit found in the viewport, which is why each pass must end with
        // its editor really gone.
        auto* editor = c.listView()->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor);
        const QRect rowRect = c.listView()->visualRect(index);
        // The layout is computed for the row's rectangle in the viewport, and the editor is a
        // child of that viewport, so both can be compared without mapping coordinates.
        const ContactListCell::Layout drawn = c.dataCellForContactItem(*_model()->itemForIndex(index)).layout(rowRect);
        const QRect at = editor->geometry();
        EXPECT_TRUE(rowRect.contains(at)) << "within its row";
        EXPECT_GE(at.left(), int(drawn.icon.right())) << "right of the status icon";
        // Together with the check before it this pins the left edge between the status icon and
        // the start of the name.
        EXPECT_LE(at.left(), int(drawn.name.left())) << "over the whole name";
        EXPECT_TRUE(at.intersects(drawn.name.toRect()));
        if (avatars) {
            EXPECT_FALSE(at.intersects(drawn.avatar.toRect()));
            // The editor may reach into the upper half of the subtitle's rectangle, but not to its
            // middle.
            EXPECT_LT(at.bottom(), drawn.subtitleRect.center().y()) << "the status line stays readable";
        }
        QTest::keyClick(editor, Qt::Key_Escape);
        // Qt's views dispose of an editor with deleteLater(). Deferred deletes are delivered by
        // hand here, or the next pass could find the old editor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A rename in place lives through every rebuild of the list (another
// account's list replaced, as a stranger's message or a reconnect replaces
// lists) and through another window taking the keyboard: the same editor
// keeps its text, its row and the keyboard. Only Enter sends the name;
// Escape and a click elsewhere send nothing.
TEST_F(ListEditing, ARenameLivesThroughRebuildsAndOnlyEnterSendsIt)
{
    ContactListViewController& c = list();
    QWidget* window = c.listView()->window();
    window->resize(300, 500);
    window->show();
    QWidget other;
    other.resize(100, 100);
    other.show();
    // Activation is up to the window system and arrives later, so the helper waits for it and
    // reports whether it came.
    const auto activate = [](QWidget* w) {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w);
    };
    // Replaces the list of 2_1 while the rename is in 1_0: the edited contact's own account does
    // not change, yet its editor must survive.
    const auto rebuild = [&] {
        setList(kSecond, {{"bill@z", Kind::Online, "1", {}, "Bill"}, {"ben@z", Kind::Offline, "2", {}, "Ben"}});
    };
    // The ways to end an edit. The click is played by moving the focus to the search field with
    // the mouse as the reason.
    const struct {
        const char* end;
        std::function<void(QLineEdit&)> press;
        bool sent;
    } cases[] = {
        {"Enter", [](QLineEdit& e) { QTest::keyClick(&e, Qt::Key_Return); }, true},
        {"Escape", [](QLineEdit& e) { QTest::keyClick(&e, Qt::Key_Escape); }, false},
        {"a click elsewhere", [&](QLineEdit&) { c.searchField()->setFocus(Qt::MouseFocusReason); }, false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.end);
        ASSERT_TRUE(activate(window));
        calls(kFirst).clear();
        c.renameContactAction(_model()->itemForIndex(rowOf(QStringLiteral("bob@z"))));
        // The guarded pointer turns null when the editor is destroyed, so the later checks can
        // tell a lost editor from a living one without touching freed memory.
        QPointer<QLineEdit> editor = c.listView()->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor && editor->hasFocus());
        // The text is expected to be "Bobby" afterwards and not "BobBobby", so typing must replace
        // the old name.
        QTest::keyClicks(editor, QStringLiteral("Bobby"));
        rebuild();
        ASSERT_TRUE(activate(&other));
        ASSERT_TRUE(activate(window));
        rebuild();
        // Lets queued work from the rebuilds and the change of windows run, so that an edit ended
        // with a delay is noticed too.
        QCoreApplication::processEvents();
        ASSERT_TRUE(editor) << "the rebuild ended the edit";
        EXPECT_EQ(editor->text(), QStringLiteral("Bobby"));
        EXPECT_TRUE(editor->hasFocus());
        // The row is looked up again, since indexes from before a rebuild need not be valid.
        EXPECT_TRUE(c.listView()->visualRect(rowOf(QStringLiteral("bob@z"))).contains(editor->geometry().center()))
            << "the editor left its row";
        EXPECT_TRUE(calls(kFirst).isEmpty()) << calls(kFirst).join(u' ').toStdString();
        cs.press(*editor);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Hidden or already destroyed both count as ended.
        EXPECT_FALSE(editor && editor->isVisible()) << "the edit did not end";
        EXPECT_EQ(calls(kFirst).size(), cs.sent ? 1 : 0) << calls(kFirst).join(u' ').toStdString();
        if (cs.sent) {
            EXPECT_TRUE(calls(kFirst).value(0).startsWith(QStringLiteral("op:1:bob@z")));
        }
    }
}

TEST_F(ListEditing, NewGroupsAreNumberedAndOnePends)
{
    ContactListViewController& c = list();
    struct Case {
        std::initializer_list<const char*> groups;
        const char* name;
    };
    // The number is one above the highest in use, whatever the case of the letters: a bare "New
    // group" counts as 1 and leads to 2, "NEW GROUP 5" leads to 6. "my new group" does not count,
    // as it merely ends in the name.
    const Case cases[] = {
        {{"Friends"}, "New group"},
        {{"New group"}, "New group 2"},
        {{"NEW GROUP 5", "my new group"}, "New group 6"},
    };
    for (const Case& cs : cases) {
        Zorq::AgentContactList groups;
        groups.setAccountId(kSecond);
        // Serves as id and index of the groups, and after the loop stands one past the last: with
        // two groups it is 3, the index expected of the pending one.
        uint8_t index = 1;
        for (const char* name : cs.groups) {
            Zorq::AgentContactGroup g = dmtest::makeGroup(QString::number(index), QString::fromLatin1(name), index);
            groups.addGroup(&g);
            ++index;
        }
        account(kSecond).setContactList(&groups);
        calls(kSecond).clear();
        c.addNewGroup(kSecond);
        ASSERT_TRUE(c.pendingContactGroup());
        EXPECT_EQ(c.pendingContactGroup()->name(), QString::fromLatin1(cs.name));
        EXPECT_EQ(c.pendingContactGroup()->index(), index);
        // The request goes out at once; the group stays pending until the account's list contains
        // it. The last pass leaves "New group 6" pending for the steps below.
        EXPECT_EQ(calls(kSecond).size(), 1);
    }

    // While one is pending the menu offers no other; a second command replaces it.
    ASSERT_EQ(c.contextMenuForItem(row(QStringLiteral("<2_1:NEW GROUP 5>"))), c.groupMenu());
    QAction* newGroup = nullptr;
    for (QAction* item : c.groupMenu()->actions()) {
        if (item->data().toInt() == ContactListViewController::kGroupNew)
            newGroup = item;
    }
    ASSERT_TRUE(newGroup);
    EXPECT_FALSE(newGroup->isEnabled());

    // Another account's list changes nothing; this account's list with the group starts its editing.
    Zorq::AgentContactList withIt(*account(kSecond).contactList());
    // Has the name and the index 3 of the pending group, but an id of its own.
    Zorq::AgentContactGroup made = dmtest::makeGroup(QStringLiteral("9"), QStringLiteral("New group 6"), 3);
    withIt.addGroup(&made);
    c.checkForPendingContactGroup(&account(kFirst));
    EXPECT_TRUE(c.isPendingContactGroup());
    // Setting the list is enough: the controller is not called directly this time, so it has to
    // notice the new list by itself.
    account(kSecond).setContactList(&withIt);
    EXPECT_FALSE(c.isPendingContactGroup());
    EXPECT_EQ(c.listView()->currentIndex(), row(QStringLiteral("<2_1:New group 6>")));
    EXPECT_TRUE(c.listView()->viewport()->findChild<QLineEdit*>());

    // A failed operation, or leaving the online state, drops the pending group.
    c.addNewGroup(kSecond);
    ASSERT_TRUE(c.isPendingContactGroup());
    c.onContactOperationResult(&client(&account(kFirst)), QString(), false, QString());
    EXPECT_TRUE(c.isPendingContactGroup()) << "another account's failure";
    c.onContactOperationResult(&client(&account(kSecond)), QString(), false, QString());
    EXPECT_FALSE(c.isPendingContactGroup());
    c.addNewGroup(kSecond);
    // Goes through reach() instead of assigning the state, because the pending group has to fall
    // with the change itself; nothing else is called before the check.
    client(&account(kSecond)).reach(ConnectionState::kStateConnecting);
    EXPECT_FALSE(c.isPendingContactGroup());
    c.addNewGroup(kSecond);
    EXPECT_FALSE(c.isPendingContactGroup()) << "offline: nothing asked";
}

TEST_F(ListEditing, DeletingGroupsAndContacts)
{
    ContactListViewController& c = list();
    // A group with contacts stays, with the sheet.
    const Zorq::AgentContactGroup work(*account(kFirst).contactList()->findGroup(QStringLiteral("2")));
    // Work of the first account still holds dan@z, so the deletion is refused with a sheet and no
    // request is sent.
    EXPECT_FALSE(c.deleteContactGroup(work));
    EXPECT_EQ(services.calls, QStringList({"sheet:The group cannot be deleted:Move or delete its contacts first.:1"}));
    EXPECT_TRUE(calls(kFirst).isEmpty());

    // The Delete key takes the Trash path: a group goes when empty.
    setList(kSecond, {{"bill@z", Kind::Online, "1", {}, "Bill"}});
    // The list just set leaves out Ben, the only contact of group 2, so Work is empty and the key
    // sends the deletion instead of raising the sheet.
    c.listView()->setSelectedItem(row(QStringLiteral("<2_1:Work>")));
    QTest::keyClick(c.listView(), Qt::Key_Delete);
    ASSERT_EQ(calls(kSecond).size(), 1);
    EXPECT_TRUE(calls(kSecond).first().contains(QStringLiteral("0003:group=2"))) << calls(kSecond).first().toStdString();

    // A contact is asked about first.
    c.listView()->setSelectedItem(rowOf(QStringLiteral("dan@z")));
    QTest::keyClick(c.listView(), Qt::Key_Delete);
    ASSERT_TRUE(c.menuProcessor().pendingAlert());
    EXPECT_EQ(c.menuProcessor().pendingAlert()->text(), "Delete the contact?");
    // The first button is the one that confirms, as the request recorded next shows.
    c.menuProcessor().pendingAlert()->buttons().first()->click();
    // Nothing was recorded for this account before, so the list holds this deletion alone. It
    // carries flags=1, where moves and renames carry flags=0.
    EXPECT_EQ(calls(kFirst), QStringList({"op:1:dan@z:flags=1:group=2"}));

    // The main account cannot be dropped on the Trash; another one answers with a sheet.
    services.calls.clear();
    EXPECT_FALSE(c.acceptDeleteDrop(drag(QStringLiteral("[1_0]")).get()));
    EXPECT_TRUE(c.acceptDeleteDrop(drag(QStringLiteral("[2_1]")).get()));
    // The count covers both drops: the refused main account raises no sheet, the second account
    // raises one.
    EXPECT_EQ(services.calls.size(), 1);
    EXPECT_TRUE(services.calls.first().endsWith(QStringLiteral(":Disabling of additional account still not implemented.:1")));
}

TEST_F(ListEditing, GroupMenuFollowsTheRowAndThePreferences)
{
    ContactListViewController& c = list();
    QMenu* menu = c.contextMenuForItem(row(QStringLiteral("<1_0:Conferences>")));
    ASSERT_EQ(menu, c.groupMenu());
    // Each action is written as its command number, with "!" when disabled and "*" when checked;
    // "22!" is a disabled command, "32*" a checked one. The menu is opened on a special group,
    // which is why some commands are off.
    QStringList shown;
    for (const QAction* item : menu->actions())
        shown << (item->isSeparator() ? QStringLiteral("-")
                                      : item->data().toString() + (item->isEnabled() ? "" : "!") +
                                            (item->isChecked() ? "*" : ""));
    EXPECT_EQ(shown.join(u' '), "10 11 - 21 22! 23! - 31* 32*");

    // The check marks toggle the preferences; expand and collapse go to every sibling group.
    for (QAction* item : menu->actions()) {
        if (item->data().toInt() == ContactListViewController::kGroupCollapseAll)
            item->trigger();
    }
    // The menu was opened on Conferences, yet its siblings Friends and Work close as well.
    EXPECT_FALSE(c.listView()->isExpanded(row(QStringLiteral("<1_0:Friends>"))));
    EXPECT_FALSE(c.listView()->isExpanded(row(QStringLiteral("<1_0:Work>"))));
    for (QAction* item : menu->actions()) {
        if (item->data().toInt() == ContactListViewController::kGroupExpandAll)
            item->trigger();
    }
    EXPECT_TRUE(c.listView()->isExpanded(row(QStringLiteral("<1_0:Work>"))));
    for (QAction* item : menu->actions()) {
        if (item->data().toInt() == ContactListViewController::kGroupUseGroups)
            item->trigger();
    }
    // The mark was set when the menu opened, so triggering the action switches the preference off.
    // It is switched on again before the contact rows are tried.
    EXPECT_FALSE(dataHolder().useContactGroups());

    // A contact row opens the contact menu, a conference row the conference menu.
    dataHolder().setUseContactGroups(true);
    EXPECT_EQ(c.contextMenuForItem(rowOf(QStringLiteral("bob@z"))), c.menuProcessor().contactMenu());
    EXPECT_EQ(c.contextMenuForItem(rowOf(QStringLiteral("conf@z"))), c.menuProcessor().conferenceMenu());
}

}  // namespace
