// The journal stored messages go to before their files: what a run that
// ended early (at any point of the fold) left in it reaches the files at the
// next start once, with the received keys; a torn last record costs only itself.
#include "AccountTestSupport.h"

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
        account->beginMessageGroup();
        for (const char* text : {"one", "two"})
            account->addUserChatMessageToHistory("bob@mail.example", incomingMessage(*account, bob, text));
        account->addUserChatMessageToHistory("carol@mail.example", incomingMessage(*account, carol, "three"));
        account->noteMessageReceived(0xC0FFEE);
        bool stored = false;
        account->endMessageGroup([&](bool ok) { stored = ok; });
        ASSERT_TRUE(account->waitForStoredMessages(10));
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
        EXPECT_TRUE(account->wasMessageReceived(0xC0FFEE));
        EXPECT_FALSE(account->wasMessageReceived(0xBEEF));
    }
}

TEST_F(ChatJournalTest, ATornLastRecordEndsTheReadingOfItsSegment)
{
    const QString folder = tmp.path() + "/journal";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        ChatJournal journal(folder, ChatJournal::read(folder), true);
        for (const char* text : {"a", "b"})
            journal.add({"bob@mail.example", uint8_t(ChatJournal::InHistory | ChatJournal::InArchive), text});
        journal.addReceivedKey(7);
        journal.commit();
        ASSERT_TRUE(journal.waitForCommits(10000));
    }
    const QStringList segments = QDir(folder).entryList({"chat-*.journal"}, QDir::Files);
    ASSERT_EQ(segments.size(), 1);
    QFile segment(folder + u'/' + segments.first());
    ASSERT_TRUE(segment.open(QIODevice::ReadWrite));
    const QByteArray whole = segment.readAll();
    // The key record cut short, then the message before it too.
    for (const qint64 size : {whole.size() - 3, whole.size() - 22}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(segment.resize(size));
        const ChatJournal::Contents contents = ChatJournal::read(folder);
        ASSERT_EQ(contents.messages.size(), size == whole.size() - 3 ? 2u : 1u);
        EXPECT_EQ(contents.messages.front().payload, "a");
        // The segment began with the keys known then, the batch's among them.
        EXPECT_EQ(contents.keys, std::vector<uint64_t>{7});
    }
}

}  // namespace
