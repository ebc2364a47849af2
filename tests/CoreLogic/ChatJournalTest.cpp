// The journal stored messages go to before their files: what a run that
// ended early (at any point of the fold) left in it reaches the files at the
// next start once, with the received keys; a batch a crash cut short is not read.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/ChatJournal.h"

#include "Platform/Plist.h"

#include <QDir>
#include <QFile>

namespace {

using namespace accounttest;

QStringList historyTexts(const QString& path)
{
    QStringList texts;
    const Platform::PlistValue stored = Platform::Plist::readFile(path).value;
    for (const Platform::PlistValue& entry : stored.toDictionary().value("history").toArray())
        texts << entry.toDictionary().value("t").toString();
    return texts;
}

QStringList archiveTexts(const QString& path)
{
    QStringList texts;
    ChatArchive::forEachRecordInFile(path, [&](qint64, QByteArrayView payload) {
        texts << Platform::Plist::read(payload.toByteArray()).value.toDictionary().value("t").toString();
    });
    return texts;
}

// Replaces the folder's files by those of `from` (all of them, or the journal's).
void copyFiles(const QString& from, const QString& to, const QStringList& filter = {})
{
    QDir target(to);
    if (filter.isEmpty()) {
        for (const QString& name : target.entryList(QDir::Files))
            target.remove(name);
    }
    for (const QString& name : QDir(from).entryList(filter, QDir::Files)) {
        target.remove(name);
        QFile::copy(from + u'/' + name, to + u'/' + name);
    }
}

class ChatJournalTest : public AccountFixture {
protected:
    QString loginFolder() const { return app.dataRootPath() + "/user@mail.example"; }

    const Zorq::AgentContact bob = makeContact("bob@mail.example", true);
    const Zorq::AgentContact carol = makeContact("carol@mail.example", true);
};

TEST_F(ChatJournalTest, WhatARunLeftInTheJournalReachesTheFilesOnce)
{
    QTemporaryDir crashed;
    {
        std::unique_ptr<AccountConnection> account = makeOnlineAccountWith({bob, carol});
        account->journal().beginMessageGroup();
        for (const char* text : {"one", "two"})
            account->addUserChatMessageToHistory("bob@mail.example", incomingMessage(*account, bob, text));
        account->addUserChatMessageToHistory("carol@mail.example", incomingMessage(*account, carol, "three"));
        account->journal().noteMessageReceived(0xC0FFEE);
        bool stored = false;
        account->journal().endMessageGroup([&](bool ok) { stored = ok; });
        ASSERT_TRUE(account->journal().waitForStoredMessages(10));
        ASSERT_TRUE(stored);
        // Killed before any fold: the journal alone holds the messages.
        copyFiles(loginFolder(), crashed.path());
        ASSERT_FALSE(QFile::exists(crashed.path() + "/bob@mail.example.plist"));
        ASSERT_TRUE(account->flushData());
    }
    // Killed after the fold wrote the files, before its segments went.
    copyFiles(crashed.path(), loginFolder(), {"chat-*.journal"});
    const struct {
        const char* name;
        bool filesWritten;
    } cases[] = {{"after the fold", true}, {"before the fold", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.filesWritten)
            copyFiles(crashed.path(), loginFolder());
        std::unique_ptr<AccountConnection> account = makeOnlineAccountWith({bob, carol});
        EXPECT_TRUE(QDir(loginFolder()).entryList({"chat-*.journal"}, QDir::Files).size() <= 1);
        EXPECT_EQ(historyTexts(loginFolder() + "/bob@mail.example.plist"), (QStringList{"one", "two"}));
        EXPECT_EQ(archiveTexts(loginFolder() + "/bob@mail.example.zorq"), (QStringList{"one", "two"}));
        EXPECT_EQ(archiveTexts(loginFolder() + "/carol@mail.example.zorq"), QStringList{"three"});
        EXPECT_TRUE(account->journal().wasMessageReceived(0xC0FFEE));
        EXPECT_FALSE(account->journal().wasMessageReceived(0xBEEF));
    }
}

// The received keys outlive the fold that deletes the segments they were
// written to, with no batch after it: the next run still knows the messages.
TEST_F(ChatJournalTest, KeysOutliveTheFoldOfTheirSegments)
{
    {
        std::unique_ptr<AccountConnection> account = makeOnlineAccountWith({bob});
        account->journal().beginMessageGroup();
        account->addUserChatMessageToHistory("bob@mail.example", incomingMessage(*account, bob, "one"));
        account->journal().noteMessageReceived(0xC0FFEE);
        account->journal().endMessageGroup();
        ASSERT_TRUE(account->flushData());
    }
    std::unique_ptr<AccountConnection> account = makeOnlineAccountWith({bob});
    EXPECT_TRUE(account->journal().wasMessageReceived(0xC0FFEE));
    EXPECT_EQ(archiveTexts(loginFolder() + "/bob@mail.example.zorq"), QStringList{"one"});
}

// A batch a crash cut short was never reported durable (nor acknowledged):
// none of it is read, so that the messages the server delivers again are
// stored once and their keys do not hide them.
TEST_F(ChatJournalTest, OnlyWholeBatchesAreRead)
{
    const QString folder = tmp.path() + "/journal";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        ChatJournal journal(folder, ChatJournal::read(folder), true);
        journal.add({"bob@mail.example", uint8_t(ChatJournal::InHistory | ChatJournal::InArchive), "a"});
        journal.addReceivedKey(7);
        journal.commit();
        for (const char* text : {"b", "c"})
            journal.add({"bob@mail.example", uint8_t(ChatJournal::InHistory | ChatJournal::InArchive), text});
        journal.addReceivedKey(8);
        journal.commit();
        ASSERT_TRUE(journal.waitForCommits(10000));
    }
    const QStringList segments = QDir(folder).entryList({"chat-*.journal"}, QDir::Files);
    ASSERT_EQ(segments.size(), 1);
    QFile segment(folder + u'/' + segments.first());
    ASSERT_TRUE(segment.open(QIODevice::ReadWrite));
    const QByteArray whole = segment.readAll();
    // Records: the batch-end one is 9 bytes, a one-key one 21, a one-letter message 35.
    const struct {
        qint64 cut;
        QList<QByteArray> messages;
        std::vector<uint64_t> keys;
    } cases[] = {
        {0, {"a", "b", "c"}, {7, 8}},
        {3, {"a"}, {7}},            // the second batch's end torn
        {9 + 21 + 10, {"a"}, {7}},  // its last message torn
        {9 + 21 + 35 + 35 + 3, {}, {7}},  // the first batch's end torn: the leading keys stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        ASSERT_TRUE(segment.resize(whole.size() - c.cut));
        const ChatJournal::Contents contents = ChatJournal::read(folder);
        QList<QByteArray> payloads;
        for (const ChatJournal::Message& message : contents.messages)
            payloads << message.payload;
        EXPECT_EQ(payloads, c.messages);
        EXPECT_EQ(contents.keys, c.keys);
    }
}

// A key seen again becomes the newest, and stays so on disk with the next
// batch written anyway: one the server keeps offering outlives newer keys.
// Seeing it writes nothing of its own.
TEST_F(ChatJournalTest, AKeySeenAgainIsTheNewestAndWritesNothingAlone)
{
    const QString folder = tmp.path() + "/journal";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto written = [&] {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(folder).entryInfoList({"chat-*.journal"}, QDir::Files))
            bytes += file.size();
        return bytes;
    };
    const uint64_t limit = ChatJournal::kRememberedKeys;
    {
        ChatJournal journal(folder, ChatJournal::read(folder), true);
        for (uint64_t key = 1; key <= limit; ++key)
            journal.addReceivedKey(key);
        journal.commit();
        ASSERT_TRUE(journal.waitForCommits(10000));
        const qint64 before = written();
        EXPECT_FALSE(journal.addReceivedKey(1));
        journal.commit();
        ASSERT_TRUE(journal.waitForCommits(10000));
        EXPECT_EQ(written(), before);
        EXPECT_TRUE(journal.addReceivedKey(limit + 1));
        EXPECT_TRUE(journal.hasReceivedKey(1));
        EXPECT_FALSE(journal.hasReceivedKey(2));
        journal.commit();
        ASSERT_TRUE(journal.waitForCommits(10000));
    }
    const std::vector<uint64_t> keys = ChatJournal::read(folder).keys;
    ASSERT_EQ(keys.size(), limit);
    EXPECT_EQ(keys.front(), 3u);
    EXPECT_EQ(keys[limit - 2], 1u);
    EXPECT_EQ(keys.back(), limit + 1);
}

// Keys of messages left on the server are remembered apart, each kind
// bounded on its own: however many are left, the received keys stay; both
// kinds outlive the fold of their segments.
TEST_F(ChatJournalTest, LeftOnServerKeysAreRememberedApart)
{
    const QString folder = tmp.path() + "/journal";
    ASSERT_TRUE(QDir().mkpath(folder));
    const uint64_t limit = ChatJournal::kRememberedLeftKeys;
    {
        ChatJournal journal(folder, ChatJournal::read(folder), true);
        journal.addReceivedKey(1);
        for (uint64_t key = 1; key <= limit + 1; ++key)
            journal.addLeftOnServerKey(key);
        journal.commit();
        EXPECT_TRUE(journal.hasReceivedKey(1));
        EXPECT_FALSE(journal.hasReceivedKey(2));
        EXPECT_FALSE(journal.hasLeftOnServerKey(1));
        EXPECT_TRUE(journal.hasLeftOnServerKey(2));
        journal.fold({}, {}, {});
        ASSERT_TRUE(journal.waitForFolds(10000));
    }
    const ChatJournal::Contents contents = ChatJournal::read(folder);
    EXPECT_EQ(contents.keys, std::vector<uint64_t>{1});
    ASSERT_EQ(contents.leftKeys.size(), limit);
    EXPECT_EQ(contents.leftKeys.front(), 2u);
    EXPECT_EQ(contents.leftKeys.back(), limit + 1);
}

}  // namespace
