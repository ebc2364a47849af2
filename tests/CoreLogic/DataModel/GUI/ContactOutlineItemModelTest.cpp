/*
 * Drives the item model through Qt's interface while its holder rebuilds, filters and re-files
 * contacts, and checks that the signals sent describe what happened. Three observers watch: Qt's
 * model tester, whose warnings are caught by a message handler; a sort-filter proxy, which has to
 * end up with the same tree; and persistent indexes, which have to stay on their rows. Edits go to
 * the live contacts of the fixture's lists and reach the model only when the holder is told of
 * them. A second test reads rows, parents and titles directly.
 */
#include "ContactTreeFixture.h"

#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

namespace {

using namespace treetest;

// Collects what the model tester reports; it warns on every broken rule.
class TesterMessages final {
public:
    // Qt takes a plain function pointer as handler, so the state is static and just one of these
    // objects may live at a time.
    TesterMessages() { s_previous = qInstallMessageHandler(&TesterMessages::record); }
    ~TesterMessages() { qInstallMessageHandler(s_previous); }
    TesterMessages(const TesterMessages&) = delete;
    TesterMessages& operator=(const TesterMessages&) = delete;
    // Empties the list as it returns it, so each check sees only the messages since the one
    // before.
    static QStringList take() { return std::exchange(s_messages, {}); }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Warnings and worse are kept and not printed; debug and info texts go on to the handler
        // that was there before.
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_messages << text;
        else if (s_previous)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

// The model written out through its own interface, one packed id a line.
void renderModel(const QAbstractItemModel& model, const QModelIndex& parent, QStringList& out)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        // Groups and the contacts below them get the same indent; the type number that starts each
        // packed id still tells them apart.
        out << QString(parent.isValid() ? 2 : 0, QLatin1Char(' ')) +
                   model.data(index, ContactOutlineItemModel::PackedObjectIdRole).toString();
        renderModel(model, index, out);
    }
}

QStringList renderModel(const QAbstractItemModel& model)
{
    QStringList out;
    renderModel(model, {}, out);
    return out;
}

using RowIds = std::vector<std::pair<QPersistentModelIndex, QString>>;

// Pairs a persistent index for each row with the id it shows now, so that a later look can tell
// whether the index still points at the same row.
void collectRows(const QAbstractItemModel& model, const QModelIndex& parent, RowIds& rows)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        rows.emplace_back(index, model.data(index, ContactOutlineItemModel::PackedObjectIdRole).toString());
        collectRows(model, index, rows);
    }
}

// Every shape of the tree over the two accounts, with the tester watching
// rebuilds, filters and each kind of re-filing. A proxy that knows the rows
// only from the model's signals must keep seeing the same tree, and every
// persistent index (a view's selection) must stay on its row.
TEST_F(TreeFixture, ItemModelPassesTheModelTester)
{
    for (const bool groups : {false, true}) {
        for (const bool divided : {false, true}) {
            const std::string shape = std::to_string(groups) + std::to_string(divided);
            Zorq::AgentContactList a;
            Zorq::AgentContactList b;
            // The edits below change `first` and `second` themselves, so copies are kept for
            // putting them back. They are restored by assignment because the services hold
            // pointers to these two objects.
            a = first;
            b = second;
            // Declared before the model and the tester, so it is already catching when they start
            // and is removed only after they are gone.
            TesterMessages messages;
            ContactOutlineItemModel model;
            model.holder().setUseContactGroups(groups);
            model.holder().setDivideByAccounts(divided);
            // With this switch on, a contact going offline has to leave the tree, which is what
            // the removal and insertion steps rely on.
            model.holder().setOnlyOnlineContacts(true);
            // In Warning mode a broken rule becomes a Qt warning instead of a failed assertion,
            // and so ends up in `messages`.
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
            QSortFilterProxyModel proxy;
            proxy.setSourceModel(&model);
            model.holder().updateData();
            EXPECT_EQ(messages.take(), QStringList()) << shape << " updateData";
            EXPECT_EQ(renderModel(proxy), renderModel(model)) << shape;

            // Sets a filter and lifts it again with a null text, so the steps that follow start
            // from the unfiltered tree.
            model.holder().filterContacts(QStringLiteral("b"));
            model.holder().filterContacts(QString());
            EXPECT_EQ(messages.take(), QStringList()) << shape << " filterContacts";

            // A move within its list, a change in place, a removal, an
            // insertion and a move to another group.
            const auto change = [&](const char* what, const QString& account, const char* id, auto edit) {
                Zorq::AgentContact& c = live(account, id);
                edit(c);
                // The text is thrown away: the walk makes the proxy map every row now. It maps
                // lazily, and otherwise it could read the tree after the change and agree without
                // having followed any signal.
                renderModel(proxy);
                RowIds rows;
                collectRows(model, {}, rows);
                model.holder().checkChangedContact(c);
                EXPECT_EQ(messages.take(), QStringList()) << shape << ' ' << what;
                EXPECT_EQ(renderModel(proxy), renderModel(model)) << shape << ' ' << what;
                for (const auto& [index, id] : rows) {
                    // An index whose row was removed turns invalid and is passed over; the
                    // surviving ones must still show the id they had.
                    if (index.isValid()) {
                        EXPECT_EQ(model.data(index, ContactOutlineItemModel::PackedObjectIdRole).toString(), id)
                            << shape << ' ' << what;
                    }
                }
            };
            // The steps build on one another, and the labels fit only some shapes. In the flat
            // list "Aaron" takes Dan ahead of Bob and "Aaro" keeps him there, but with groups he
            // is alone in group 2 and has nowhere to move.
            change("move", kFirst, "dan@z", [](Zorq::AgentContact& c) { c.setNickname(QStringLiteral("Aaron")); });
            change("in place", kFirst, "dan@z", [](Zorq::AgentContact& c) { c.setNickname(QStringLiteral("Aaro")); });
            change("removal", kFirst, "bob@z", [](Zorq::AgentContact& c) { c.setStatus(statusWithZorqCode(0)); });
            change("insertion", kFirst, "bob@z", [](Zorq::AgentContact& c) { c.setStatus(statusWithZorqCode(1)); });
            change("other group", kSecond, "bob@z", [](Zorq::AgentContact& c) { c.setGroupId(QStringLiteral("2")); });
            change("move down", kFirst, "dan@z", [](Zorq::AgentContact& c) { c.setNickname(QStringLiteral("Zed")); });

            const QModelIndex top = model.index(0, 0);
            ASSERT_TRUE(top.isValid());
            EXPECT_EQ(model.data(top, ContactOutlineItemModel::PackedObjectIdRole).toString(),
                      model.itemForIndex(top)->packedObjectId());
            first = a;  // the next shape starts from the same lists
            second = b;
        }
    }
}

TEST_F(TreeFixture, ItemModelRowsAndTexts)
{
    ContactOutlineItemModel model;
    model.holder().setUseContactGroups(true);
    model.holder().setDivideByAccounts(true);
    model.holder().updateData();
    ASSERT_EQ(model.rowCount(), 2);
    // Row 1 is account 2_0, since accounts come in the order in which the fixture appended them.
    const QModelIndex account = model.index(1, 0);
    EXPECT_EQ(model.data(account).toString(), QStringLiteral("eve@z"));
    EXPECT_EQ(model.data(account, ContactOutlineItemModel::ObjectTypeRole).toUInt(), 0u);
    const QModelIndex group = model.index(0, 0, account);
    EXPECT_EQ(model.parent(group), account);
    EXPECT_EQ(model.data(group).toString(), QStringLiteral("Friends"));
    const QModelIndex bob = model.index(0, 0, group);
    EXPECT_EQ(model.data(bob).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(model.parent(bob), group);
    // Fay is in the same account but is filed under another group, so Bob is the only row here.
    EXPECT_FALSE(model.index(1, 0, group).isValid());  // past the end
    EXPECT_FALSE(model.index(0, 0, bob).isValid());    // below a contact
    EXPECT_EQ(model.indexForObject(model.itemForIndex(group)->object()), group);

    // An account that is gone shows no title.
    services.merged.takeItem(&second);
    // The tree was not rebuilt, so `account` is still a row; the title is asked of the services at
    // each reading, and they no longer know the list.
    EXPECT_FALSE(model.data(account).isValid());
}

}  // namespace
