/*
 * Checks how contacts are owned, keyed and filed into groups, from the plain list up to group
 * membership. A list deletes what it holds unless built as borrowing, while taking an item out
 * hands it back to the caller. The contact list adds lookups by id and by contact number, both
 * paired with the account id, and these must keep matching list positions as items are inserted
 * and taken. Groups are then tested for their stored dictionary form and for which contacts they
 * accept.
 */
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/ManagedList.h"

#include "DataModelTestSupport.h"

#include "Platform/PlistValue.h"

#include <gtest/gtest.h>

namespace {

using Zorq::AgentContact;
using Zorq::AgentContactGroup;
using Zorq::AgentContacts;

// Gives up ownership with release(), so the result must go straight to a list that owns it or be
// deleted. Contacts made with the default number share it, so tests that look up by number pass
// their own.
AgentContact* newContact(const char* email, const char* account = "1_0", const char* number = "0000000001")
{
    auto c = dmtest::contact(QString::fromUtf8(email), QStringLiteral("1"), QString::fromLatin1(number));
    c->setAccountId(QString::fromLatin1(account));
    return c.release();
}

// Counts live instances through a pointer to the test's variable, which shows whether a list
// deleted an item or left it alone.
struct Counted {
    explicit Counted(int* alive) : alive(alive) { ++*alive; }
    ~Counted() { --*alive; }
    int* alive;
};

TEST(ManagedListTest, OwningAndNonOwningClear)
{
    int alive = 0;
    {
        IMC::ManagedListT<Counted> owning;
        owning.append(new Counted(&alive));
        owning.append(new Counted(&alive));
        // Taking moves ownership to the test: of two live objects one stays in the list, so
        // clear() brings the count from 2 to 1 and the taken one needs its own delete.
        Counted* taken = owning.takeAt(0);
        EXPECT_EQ(owning.takeAt(5), nullptr);
        // An item no longer in the list yields null, so a caller can tell that nothing was handed
        // over.
        EXPECT_EQ(owning.takeItem(taken), nullptr);
        owning.clear();
        EXPECT_EQ(alive, 1);
        delete taken;
    }
    Counted kept(&alive);
    {
        // With false the list never deletes. That matters here because the same stack object is
        // entered twice, and deleting it even once would be undefined behaviour.
        IMC::ManagedListT<Counted> borrowing(false);
        borrowing.append(&kept);
        borrowing.insert(99, &kept);  // past the end: appended
        EXPECT_EQ(borrowing.count(), 2);
    }
    EXPECT_EQ(alive, 1);
}

TEST(AgentContactsTest, LookupIgnoresAsciiCaseOnly)
{
    AgentContacts contacts;
    contacts.add(newContact("Ann@Zorq.zu", "1_0", "0000000001"));
    contacts.add(newContact("\xc3\x84nna@zorq.zu", "1_0", "0000000002"));  // "Änna"
    contacts.add(newContact("ann@zorq.zu", "2_0", "0000000003"));

    const struct {
        const char* id;
        const char* account;
        qsizetype position;
    } cases[] = {
        {"ann@zorq.zu", "1_0", 0},
        {"ANN@ZORQ.ZU", "1_0", 0},
        {"ann@zorq.zu", "2_0", 2},
        {"\xc3\x84NNA@zorq.zu", "1_0", 1},
        {"\xc3\xa4nna@zorq.zu", "1_0", -1},  // "änna": beyond ASCII the case must match
        {"ann@zorq.zu", "3_0", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contacts.indexOfId(QString::fromUtf8(c.id), QString::fromLatin1(c.account)), c.position) << c.id;
    EXPECT_EQ(contacts.indexOfContactNumber(QStringLiteral("0000000002"), QStringLiteral("1_0")), 1);

    // The account id of the key follows the same rule.
    AgentContacts upper;
    upper.add(newContact("x@zorq.zu", "ACC"));
    EXPECT_EQ(upper.indexOfId(QStringLiteral("X@zorq.zu"), QStringLiteral("acc")), 0);
}

// Keys are the UTF-8 bytes (a stray surrogate becomes "?"), whatever account
// the contacts before came from.
TEST(AgentContactsTest, KeysCompareAsUtf8Bytes)
{
    // Two different lone surrogates both encode to "?", so stray1 gives "?x@z" and stray2 "?X@z".
    // After ASCII folding these are one key, and a literal "?X@Z" finds the same entry at 0.
    const QString stray1 = QString(QChar(0xD800)) + QStringLiteral("x@z");
    const QString stray2 = QString(QChar(0xDC01)) + QStringLiteral("X@z");
    // The last byte of the emoji, 0x80, is the one that differs in the failing lookup with 0x81,
    // while Q and q still match.
    const QString smiley = QString::fromUtf8("\xf0\x9f\x98\x80" "Q@z");
    AgentContacts contacts;
    const struct {
        QString id;
        QString account;
    } entered[] = {
        {stray1, QStringLiteral("1_0")},
        {smiley, QStringLiteral("ACC")},
        {QStringLiteral("n@z"), QString()},
        {QStringLiteral("a@z"), QStringLiteral("1_0")},
        {QStringLiteral("a@z"), QStringLiteral("acc")},
    };
    // The accounts alternate between 1_0, ACC, none, 1_0 and acc, so a key that carried over the
    // account of the contact before it would give wrong positions.
    for (const auto& e : entered) {
        auto c = dmtest::contact(e.id);
        c->setAccountId(e.account);
        contacts.add(c.release());
    }
    const struct {
        QString id;
        QString account;
        qsizetype position;
    } cases[] = {
        {stray2, QStringLiteral("1_0"), 0},
        {QStringLiteral("?X@Z"), QStringLiteral("1_0"), 0},
        {QString::fromUtf8("\xf0\x9f\x98\x80" "q@z"), QStringLiteral("acc"), 1},
        {QString::fromUtf8("\xf0\x9f\x98\x81" "q@z"), QStringLiteral("acc"), -1},
        {QStringLiteral("N@Z"), QStringLiteral(""), 2},  // no account and an empty one are the same key
        {QStringLiteral("A@Z"), QStringLiteral("1_0"), 3},
        {QStringLiteral("a@z"), QStringLiteral("Acc"), 4},
        {QStringLiteral("a@z"), QString(), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contacts.indexOfId(c.id, c.account), c.position) << c.id.toStdString() << " " << c.account.toStdString();
}

// With a duplicate key the first entry wins. Taking that entry drops the key from the id lookup
// although the second contact is still listed, so the id gives -1 until rebuildIndexes() enters it
// again at 0.
TEST(AgentContactsTest, FirstOfEqualIdsIsFound)
{
    AgentContacts contacts;
    AgentContact* first = newContact("same@zorq.zu", "1_0", "0000000001");
    AgentContact* second = newContact("same@zorq.zu", "1_0", "0000000002");
    contacts.add(first);
    contacts.add(second);
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("same@zorq.zu"), QStringLiteral("1_0")), 0);

    delete contacts.takeAt(0);
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("same@zorq.zu"), QStringLiteral("1_0")), -1);
    // The two numbers differ, so this lookup is not affected by the duplicate id and just shifts
    // from 1 to 0.
    EXPECT_EQ(contacts.indexOfContactNumber(QStringLiteral("0000000002"), QStringLiteral("1_0")), 0);
    contacts.rebuildIndexes();
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("same@zorq.zu"), QStringLiteral("1_0")), 0);
    EXPECT_EQ(contacts.at(0), second);
}

// Positions are traced through the whole run. After the three insertions the order is neg, new, a,
// b, c, far. Taking index 2 removes a, which moves b from 3 to 2, and removing neg then moves new
// from 1 to 0.
TEST(AgentContactsTest, InsertingAndTakingShiftPositions)
{
    AgentContacts contacts;
    for (const char* email : {"a@z", "b@z", "c@z"})
        contacts.add(newContact(email));
    contacts.insertAt(newContact("new@z"), 0);
    const QString account = QStringLiteral("1_0");
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("new@z"), account), 0);
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("a@z"), account), 1);
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("b@z"), account), 2);
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("c@z"), account), 3);

    contacts.insertAt(newContact("far@z"), 99);  // past the end: appended
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("far@z"), account), 4);
    contacts.insertAt(newContact("neg@z"), -3);  // before the start: first
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("neg@z"), account), 0);

    // An index equal to the count is already out of range: it returns null and leaves the six
    // entries as they are.
    EXPECT_EQ(contacts.takeAt(contacts.count()), nullptr);
    EXPECT_EQ(contacts.count(), 6);
    delete contacts.takeAt(2);  // a@z
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("a@z"), account), -1);
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("b@z"), account), 2);

    AgentContact* c = contacts.at(0);
    // removeItem() returns the pointer without deleting it, so the caller has to.
    EXPECT_EQ(contacts.removeItem(c), c);
    delete c;
    EXPECT_EQ(contacts.indexOfId(QStringLiteral("new@z"), account), 0);
    EXPECT_EQ(contacts.indexOf(*contacts.at(1)), 1);
}

TEST(AgentContactGroupTest, StoredForm)
{
    AgentContactGroup g;
    g.setId(QStringLiteral("3"));
    g.setFlags(0x02000000);
    g.setType(Zorq::kGroupTypeOrdinary);
    // The name was never set and is left out, rather than stored as an empty string. The
    // comparison also fixes the order of the keys.
    EXPECT_EQ(g.toDictionary().keys(), (QList<QString>{"status", "type", "id"}));

    AgentContactGroup loaded;
    loaded.setAccountId(QStringLiteral("1_0"));
    // Without a name the load reports failure, yet it has already replaced the fields it found. It
    // also clears the account id set just before, so a caller must set that after loading.
    EXPECT_FALSE(loaded.fromDictionary({{"id", "7"}, {"status", 0x03000001u}, {"type", 2u}}));
    EXPECT_EQ(loaded.id(), QStringLiteral("7"));  // what was read stays
    EXPECT_EQ(loaded.flags(), 0x03000001u);
    EXPECT_EQ(loaded.type(), 2);
    EXPECT_TRUE(loaded.accountId().isNull());
    EXPECT_FALSE(loaded.fromDictionary({{"name", "n"}}));
    EXPECT_TRUE(loaded.fromDictionary({{"id", "7"}, {"name", ""}}));  // an empty name is a name

    loaded.setIndex(9);
    EXPECT_EQ(loaded.index(), 9);
    // The index occupies the top byte of the flags: 9 shifted left by 24 bits is 0x09000000. The
    // low bit from the first load, 0x03000001, is gone by now.
    EXPECT_EQ(loaded.flags(), 0x09000000u);
}

// A contact belongs to one group at most, chosen by its flags before its stored group id.
TEST(AgentContactGroupTest, Membership)
{
    const auto group = [](int32_t type, const char* id) {
        AgentContactGroup g;
        g.setAccountId(QStringLiteral("1_0"));
        g.setType(type);
        g.setId(QString::fromLatin1(id));
        return g;
    };
    const AgentContactGroup ordinary = group(Zorq::kGroupTypeOrdinary, "5");
    const AgentContactGroup waiting = group(Zorq::kGroupTypeWaitAuthorization, "65535");
    const AgentContactGroup phones = group(Zorq::kGroupTypePhoneContacts, "65537");
    const AgentContactGroup temporary = group(Zorq::kGroupTypeTemporary, "65536");
    const AgentContactGroup conferences = group(Zorq::kGroupTypeConferences, "65538");
    const AgentContactGroup* all[] = {&ordinary, &waiting, &phones, &temporary, &conferences};

    // The last row shows the precedence: a conference that is also not authorized goes to the
    // conferences, not to the waiting group.
    const struct {
        const char* what;
        uint32_t flags;
        uint32_t serverFlags;
        const AgentContactGroup* in;  // the one group holding it, or nullptr
    } cases[] = {
        {"plain", 0, 0, &ordinary},
        {"phone", Zorq::kContactFlagPhone, 0, &phones},
        {"not authorized", 0, Zorq::kServerFlagNotAuthorized, &waiting},
        {"temporary", 0, Zorq::kServerFlagTemporary, &temporary},
        {"conference not authorized", Zorq::kContactFlagConference, Zorq::kServerFlagNotAuthorized, &conferences},
    };
    for (const auto& c : cases) {
        // The stored group id is "5" in each case, so the ordinary group would claim the contact
        // if ids alone decided.
        auto contact = dmtest::contact(QStringLiteral("x@z"), QStringLiteral("5"), QStringLiteral("1"), c.flags,
                                       c.serverFlags);
        contact->setAccountId(QStringLiteral("1_0"));
        for (const AgentContactGroup* g : all)
            EXPECT_EQ(g->containsContact(*contact), g == c.in) << c.what << " in " << g->id().toStdString();
        // The same contact under another account must leave its group, since group ids such as "5"
        // may repeat across accounts.
        contact->setAccountId(QStringLiteral("2_0"));
        EXPECT_FALSE(c.in->containsContact(*contact)) << c.what;
    }
}

}  // namespace
