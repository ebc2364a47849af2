// An account's files on a failing disk and when damaged: nothing already
// stored is lost, and what could not be written is written later.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/StorageFailures.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace {

using namespace accounttest;
using Zorq::AgentContact;

// Gives an empty array both for a file that can't be opened and for an empty one, so a caller
// comparing against old bytes must first check that those aren't empty.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes through QFile, so the fault injector plays no part, and makes the parent folders first,
// as the login folder may not exist yet. A failed ASSERT leaves only this helper; the calling test
// runs on.
void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class AccountStorageFailureTest : public AccountFixture {
protected:
    // The injector is global, and a failed ASSERT can leave a test while it's still set. Clearing
    // it here keeps the failure out of the next test.
    void TearDown() override { Platform::setWriteFaultInjectorForTesting({}); }

    QString loginFile(const QString& name) const { return app.dataRootPath() + "/user@mail.example/" + name; }
    // The path is ignored, so every write that asks the injector fails with this text until an
    // empty function is installed.
    static void failWrites() { Platform::setWriteFaultInjectorForTesting([](const QString&) { return QStringLiteral("No space left on device"); }); }

    // The "<name>.<time>.damaged" files beside `path`.
    static QStringList damagedCopies(const QString& path)
    {
        // For clist.plist the filter is "clist.plist.*.damaged", so copies of other files in the
        // same folder aren't counted.
        const QFileInfo info(path);
        return info.dir().entryList({info.fileName() + QStringLiteral(".*.damaged")}, QDir::Files);
    }

    const AgentContact bob = makeContact("bob@mail.example", true);
    const AgentContact carol = makeContact("carol@mail.example", true);
};

TEST_F(AccountStorageFailureTest, FailedSavesKeepTheOldFilesAndAreRetriedByTheNextFlush)
{
    std::unique_ptr<AccountConnection> account = makeOnlineAccountWith({bob});
    // Taken before the disk starts failing. It holds bob alone, which sets it apart from the
    // two-contact list given later.
    const QByteArray oldList = contents(loginFile("clist.plist"));
    const QString history = loginFile("bob@mail.example.plist");
    ASSERT_FALSE(oldList.isEmpty());
    // Drops failures recorded earlier in the process, so that anyUnresolved() below can only
    // answer for this test.
    StorageFailures::clear();

    failWrites();
    const Zorq::AgentContactList fresh = makeList({bob, carol});
    account->setContactList(&fresh);
    account->history().getUserChatHistory("bob@mail.example");  // open, as a chat window holds it
    account->addUserChatMessageToHistory("bob@mail.example", incomingMessage(*account, bob, "kept in memory"));
    account->counters().write("bob@mail.example", &ContactCounters::unreadChat, 3);
    account->saveWatchedMessageIds({{"m1", "bob@mail.example"}});

    // Nothing is changed between this flush and the second one, so whatever the second writes must
    // have stayed pending after this failure.
    EXPECT_FALSE(account->flushData());
    EXPECT_TRUE(StorageFailures::anyUnresolved());
    EXPECT_EQ(contents(loginFile("clist.plist")), oldList);
    // These files didn't exist before the failure; a failed save mustn't leave an empty or partial
    // one behind.
    for (const char* name : {"bob@mail.example.plist", "unread.bin", "recent.plist"})
        EXPECT_FALSE(QFile::exists(loginFile(name))) << name;

    Platform::setWriteFaultInjectorForTesting({});
    EXPECT_TRUE(account->flushData());
    // Two entries prove that the list with carol arrived, since the old file held one.
    EXPECT_TRUE(Platform::Plist::readFile(loginFile("clist.plist")).value.toDictionary().value("contacts").toArray().size() == 2);
    EXPECT_TRUE(contents(history).contains("kept in memory"));
    EXPECT_TRUE(Platform::Plist::readFile(loginFile("unread.bin")).value.toDictionary().contains("bob@mail.example"));
    EXPECT_TRUE(Platform::Plist::readFile(loginFile("recent.plist")).value.toDictionary().contains("m1"));
    // Pairs with the getUserChatHistory() above; the history stays open over both flushes, so its
    // message is written while still in use.
    account->history().releaseUserChatHistory("bob@mail.example");
}

TEST_F(AccountStorageFailureTest, ADamagedFileIsMovedAsideBeforeAnythingReplacesIt)
{
    struct Case {
        const char* file;
        std::function<void(AccountConnection&)> load;
    };
    // Each entry names a file and the call that makes the account read it. The results are dropped
    // because only the reading matters.
    const Case cases[] = {
        {"clist.plist", [](AccountConnection& a) { a.contactList(); }},
        {"unread.bin", [](AccountConnection& a) { a.counters().read("bob@mail.example").unreadChat; }},
        {"recent.plist", [](AccountConnection& a) { a.getWatchedMessageIdsAndContacts(); }},
        {"bob@mail.example.plist",
         [](AccountConnection& a) {
             a.history().getUserChatHistory("bob@mail.example");
             a.history().releaseUserChatHistory("bob@mail.example");
         }},
    };
    // Starts like a binary property list, but that format ends in a 32-byte trailer, which 21
    // bytes can't hold, so no reader can accept it.
    const QByteArray damaged("bplist00\xD1\x01\x02\x51 cut short", 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = loginFile(c.file);
        put(path, damaged);
        // makeOnlineAccountWith() wouldn't do here: it sets a contact list, which could replace
        // the damaged clist.plist before the load under test reads it.
        std::unique_ptr<AccountConnection> account = makeOnlineAccount();
        c.load(*account);
        const QStringList copies = damagedCopies(path);
        // An ASSERT, because front() on an empty list below would be undefined. Exactly one copy
        // also shows that the file wasn't moved aside twice.
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(contents(QFileInfo(path).dir().filePath(copies.front())), damaged);
        account->flushData();
        // Holds whether the flush wrote a new file or left none, as contents() then gives an empty
        // array. The point is that the damaged bytes no longer sit under the real name.
        EXPECT_NE(contents(path), damaged);
    }

    // The account's own property list, read before any login folder exists.
    const QString user = connectionFolder() + "/user.plist";
    put(user, "<?xml version=\"1.0\"?><plist><dict><key>name</key>");
    // Plain makeAccount(), since makeOnlineAccount() would first overwrite user.plist with a good
    // one. Constructing the account is enough to read the file and move it aside.
    std::unique_ptr<AccountConnection> account = makeAccount();
    ASSERT_EQ(damagedCopies(user).size(), 1);
    EXPECT_EQ(contents(connectionFolder() + u'/' + damagedCopies(user).front()),
              "<?xml version=\"1.0\"?><plist><dict><key>name</key>");
}

}  // namespace

// A login change flushes into the old login's folder and lets the counters,
// the view settings, the delivery watch and the contact list go: what a failed write left is
// kept, written into that folder once the disk takes it, and read back if
// that login returns first; the new login never sees it.
TEST_F(AccountStorageFailureTest, WhatALoginChangeCouldNotWriteIsKeptUntilWritten)
{
    // Only the id matters: the collapsed state is stored under the group's id, which is why the
    // check below looks up "7".
    Zorq::AgentContactGroup friends;
    friends.setId("7");
    const Zorq::AgentContactList both = makeList({bob, carol});
    // One stored file with three steps: `change` alters its data through the account, `changed`
    // asks the account whether it sees the alteration, and `written` looks for it in the file on
    // disk.
    struct File {
        const char* name;
        std::function<void(AccountConnection&)> change;
        std::function<bool(AccountConnection&)> changed;
        std::function<bool(const Platform::PlistDictionary&)> written;
    };
    const File files[] = {
        {"unread.bin",
         [](AccountConnection& a) { a.counters().write("bob@mail.example", &ContactCounters::unreadChat, 3); },
         [](AccountConnection& a) { return a.counters().read("bob@mail.example").unreadChat == 3; },
         [](const Platform::PlistDictionary& d) { return d.contains("bob@mail.example"); }},
        {"viewItems.bin",
         [&](AccountConnection& a) { a.viewSettings().setContactGroupViewItemCollapsedState(friends, true); },
         [&](AccountConnection& a) { return a.viewSettings().isContactGroupViewItemCollapsed(friends); },
         [](const Platform::PlistDictionary& d) { return d.value("7").toBool(); }},
        {"recent.plist",
         [](AccountConnection& a) {
             // The watch is written as it changes: its own write is the one that fails.
             failWrites();
             a.saveWatchedMessageIds({{"m1", "bob@mail.example"}});
         },
         [](AccountConnection& a) { return a.getWatchedMessageIdsAndContacts().contains("m1"); },
         [](const Platform::PlistDictionary& d) { return d.contains("m1"); }},
        {"clist.plist",
         [&](AccountConnection& a) {
             // Written as it changes, as the watch is.
             failWrites();
             a.setContactList(&both);
         },
         [&](AccountConnection& a) { return a.contactList()->findContact(carol.getId()) != nullptr; },
         [](const Platform::PlistDictionary& d) { return d.value("contacts").toArray().size() == 2; }},
    };
    for (const File& file : files) {
        // Both orders are run: the disk recovers while the other login is active, or the old login
        // returns while writes still fail.
        for (const bool loginBackFirst : {false, true}) {
            SCOPED_TRACE(std::string(file.name) + (loginBackFirst ? ", the login back first" : ""));
            std::unique_ptr<AccountConnection> account = makeOnlineAccountWith({bob});
            // Gets the setup onto the disk, so a later failed flush can only come from `change`.
            ASSERT_TRUE(account->flushData());
            // With the file gone, a later read can't be satisfied by data from the setup or from
            // an earlier round.
            QFile::remove(loginFile(file.name));
            file.change(*account);
            failWrites();
            account->setUserName("other");
            // Still false although the account now belongs to "other": the old login's unwritten
            // data counts as pending.
            EXPECT_FALSE(account->flushData());
            EXPECT_FALSE(file.changed(*account)) << "the new login sees the old one's";
            if (loginBackFirst) {
                // Writes still fail and the file was removed, so the value can only come from what
                // was kept in memory.
                account->setUserName("user");
                EXPECT_TRUE(file.changed(*account)) << "the old login's, kept, give way to its file";
            }
            Platform::setWriteFaultInjectorForTesting({});
            EXPECT_TRUE(account->flushData());
            const Platform::Plist::ReadResult stored = Platform::Plist::readFile(loginFile(file.name));
            ASSERT_TRUE(stored.ok()) << "written into the old login's folder";
            EXPECT_TRUE(file.written(stored.value.toDictionary()));
            account->setUserName("user");
            EXPECT_TRUE(file.changed(*account));
        }
    }
}
