// The window table alone: kinds by name, one lookup per id and kind, the order
// in which everything is visited, and what it deletes.
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindowTable.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The inherited constructor takes the kind, which className() then reports, so a test can stand in
// for any kind with a string. The Q_OBJECT in a .cpp file is why the generated .moc is included at
// the end.
class PlainWindow final : public AccountWindowController {
    Q_OBJECT
public:
    using AccountWindowController::AccountWindowController;

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::make_unique<QWidget>(); }
};

// Controllers the test owns unless the table deletes them.
struct Owned {
    // QPointer turns null when something else deletes the controller, so the destructor frees just
    // the survivors; deleting a null pointer does nothing.
    QList<QPointer<AccountWindowController>> all;
    ~Owned()
    {
        for (const auto& c : all)
            delete c.data();
    }
    AccountWindowController* make(const char* kind)
    {
        all << new PlainWindow(QString::fromLatin1(kind));
        return all.last();
    }
    // A new controller of the kind, in the table under the id.
    AccountWindowController* put(AccountWindowTable& table, const char* id, const char* kind)
    {
        AccountWindowController* controller = make(kind);
        table.add(QString::fromLatin1(id), controller);
        return controller;
    }
};

TEST(AccountWindowTableTest, KindsAreMadeByNameAndAnUnknownOneGivesNull)
{
    AccountWindowTable table;
    // Locals are destroyed in reverse order, so Owned deletes the surviving controllers while the
    // table still exists, here and in the tests below.
    Owned owned;
    table.registerClass(QStringLiteral("Login"), [&] { return owned.make("Login"); });
    // A registered kind may still produce nothing: make() then returns null, just as it does for
    // Chat, which has no factory at all.
    table.registerClass(QStringLiteral("Pending"), [] { return nullptr; });
    EXPECT_TRUE(table.hasClass(QStringLiteral("Login")));
    EXPECT_FALSE(table.hasClass(QStringLiteral("Chat")));
    const struct {
        const char* kind;
        bool made;
    } cases[] = {{"Login", true}, {"Chat", false}, {"Pending", false}};
    for (const auto& c : cases) {
        AccountWindowController* controller = table.make(QString::fromLatin1(c.kind));
        EXPECT_EQ(controller != nullptr, c.made) << c.kind;
        if (controller) {
            EXPECT_EQ(controller->className(), QString::fromLatin1(c.kind));
        }
    }
}

TEST(AccountWindowTableTest, FindsByIdAndKindSkippingClosingOnesAndAddsEachOnce)
{
    AccountWindowTable table;
    Owned owned;
    AccountWindowController* login = owned.make("Login");
    AccountWindowController* chat = owned.make("Chat");
    AccountWindowController* closing = owned.make("Info");
    AccountWindowController* info = owned.make("Info");
    EXPECT_FALSE(table.add(QStringLiteral("a"), nullptr));
    // The closing Info goes in before the live one, so a lookup that took the first match of the
    // kind would return the wrong controller.
    for (AccountWindowController* c : {login, chat, closing, info})
        EXPECT_TRUE(table.add(QStringLiteral("a"), c));
    EXPECT_FALSE(table.add(QStringLiteral("a"), login));
    // Closing hides the controller from find() but does not take it out: controllersFor() below
    // still lists all four, in the order they were added.
    closing->close();

    const struct {
        const char* id;
        const char* kind;
        AccountWindowController* found;
    } cases[] = {{"a", "Login", login}, {"a", "Chat", chat}, {"a", "Info", info}, {"b", "Login", nullptr},
                 {"a", "Archive", nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(table.find(QString::fromLatin1(c.id), QString::fromLatin1(c.kind)), c.found) << c.id << c.kind;
    EXPECT_EQ(table.controllersFor(QStringLiteral("a")),
              (QList<AccountWindowController*>{login, chat, closing, info}));
}

TEST(AccountWindowTableTest, RemovingTheLastWindowOfAnIdDropsTheIdAndLoadedWindowsAreListed)
{
    AccountWindowTable table;
    Owned owned;
    AccountWindowController* first = owned.put(table, "a", "Login");
    AccountWindowController* second = owned.put(table, "a", "Chat");
    owned.put(table, "b", "Login");
    // Adding a controller does not load its window, and neither does asking for the loaded ones.
    // The first window() call below creates the widget, which then appears in the list.
    EXPECT_TRUE(table.loadedWindows().isEmpty());
    QWidget* window = second->window();
    EXPECT_EQ(table.loadedWindows(), QList<QWidget*>{window});

    // Removing a controller that was not added must leave the ids alone. Removing first also keeps
    // "a", because second is still filed under it.
    table.remove(owned.make("Stray"));
    table.remove(first);
    EXPECT_EQ(table.ids(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    table.remove(second);
    EXPECT_EQ(table.ids(), QStringList{QStringLiteral("b")});
    EXPECT_TRUE(table.loadedWindows().isEmpty());
}

TEST(AccountWindowTableTest, VisitsNewestFirstSkipsWhatAVisitDeletesAndDeletesWhatItHolds)
{
    AccountWindowTable table;
    Owned owned;
    // The ids are interleaved on purpose: B1, A1, B2, A2. The order is newest first within an id,
    // one id after the other, giving B2, A2, A1, whereas a single order over all four would begin
    // with A2.
    AccountWindowController* b1 = owned.put(table, "b", "B1");
    owned.put(table, "a", "A1");
    AccountWindowController* b2 = owned.put(table, "b", "B2");
    owned.put(table, "a", "A2");

    QStringList visited;
    table.forEachNewestFirst([&](AccountWindowController& c) {
        visited << c.className();
        // Deleting b1 during the visit to b2 removes an entry that is still to come; the walk has
        // to notice this instead of calling back with a dead controller.
        if (&c == b2)
            delete b1;
    });
    EXPECT_EQ(visited, (QStringList{QStringLiteral("B2"), QStringLiteral("A2"), QStringLiteral("A1")}));

    table.deleteAll();
    EXPECT_TRUE(table.ids().isEmpty());
    for (const auto& c : owned.all)
        EXPECT_TRUE(c.isNull());
}

TEST(AccountWindowTableTest, ClosingControllersTakenOutAreStillDeletedWithTheTable)
{
    AccountWindowTable table;
    Owned owned;
    QPointer<AccountWindowController> closed = owned.put(table, "a", "Login");
    QPointer<AccountWindowController> apart = owned.make("Settings");
    QPointer<AccountWindowController> stray = owned.make("Stray");
    // A closed controller lives on until its deferred deletion is delivered, and no event loop
    // runs here. The table must therefore keep hold of it after remove(), so that deleteAll() can
    // free it at once.
    closed->close();  // its deferred deletion pending
    table.remove(closed);
    table.remove(stray);  // never in the table: not held
    table.holdClosing(apart);
    EXPECT_TRUE(table.ids().isEmpty());

    table.deleteAll();
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(apart.isNull());
    // The stray is left to its owner: remove() on an unknown controller must not make the table
    // responsible for deleting it.
    EXPECT_FALSE(stray.isNull());
}

}  // namespace

#include "AccountWindowTableTest.moc"
