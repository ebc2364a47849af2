// The archive record file: layout, damage it survives (checked against an
// independent reader written in Python), appends killed mid-write, and the
// account's reading and deleting of archived messages.
#include "AccountTestSupport.h"

#include "CoreLogic/ChatArchiveFile.h"
#include "support/TestSupport.h"

#include "Platform/Plist.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <functional>

namespace {

using namespace accounttest;
using Zorq::AgentChatMessage;

// The record format read by an independent reader (chat_archive_reader.py).
QString pythonReader()
{
    QFile file(zztest::sourceDir() + QStringLiteral("/tests/CoreLogic/chat_archive_reader.py"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray payloadOf(const QString& text)
{
    return Platform::Plist::writeBinary(Platform::PlistDictionary{{"t", text}});
}

QByteArray recordOf(const QString& text)
{
    const QByteArray payload = payloadOf(text);
    QByteArray record(4, '\0');
    qToLittleEndian<quint32>(quint32(payload.size()), record.data());
    return record + payload + QByteArray(ChatArchive::kSeparator, 6);
}

// "offset:text" per record, "offset:-" for one that does not parse.
QStringList readWithOurs(const QString& path)
{
    QStringList records;
    ChatArchive::forEachRecordInFile(path, [&](qint64 offset, QByteArrayView payload) {
        const Platform::Plist::ReadResult r = Platform::Plist::read(payload.toByteArray());
        const bool ok = r.ok() && r.value.toDictionary().value("t").isString();
        records << QStringLiteral("%1:%2").arg(offset).arg(ok ? r.value.toDictionary().value("t").toString() : "-");
    });
    return records;
}

// File -> "offset:text" records, as the Python reader sees them (one run for all files).
QMap<QString, QStringList> readWithPython(const QStringList& paths)
{
    const zztest::ProcessResult r = zztest::runPython(pythonReader(), paths);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QMap<QString, QStringList> files;
    const QJsonObject all = QJsonDocument::fromJson(r.out).object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        QStringList& records = files[it.key()];
        for (const QJsonValue& entry : it.value().toArray()) {
            const QJsonArray pair = entry.toArray();
            records << QStringLiteral("%1:%2").arg(pair.at(0).toInteger()).arg(pair.at(1).isString() ? pair.at(1).toString() : "-");
        }
    }
    return files;
}

QStringList readWithPython(const QString& path)
{
    return readWithPython(QStringList{path}).value(path);
}

QStringList textsOf(const QStringList& records)
{
    QStringList texts;
    for (const QString& r : records) {
        const QString text = r.section(u':', 1);
        if (text != "-")
            texts << text;
    }
    return texts;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(ChatArchiveFile, AppendingToAnEmptyFileWritesOneWholeRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zorq");
    const QByteArray payload = payloadOf("hello");
    ASSERT_TRUE(ChatArchive::appendRecord(path, payload));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 4 + payload.size() + 6);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData()), quint32(payload.size()));
    EXPECT_TRUE(bytes.mid(4).startsWith("bplist00"));
    EXPECT_EQ(bytes.right(6), QByteArray(ChatArchive::kSeparator, 6));
    EXPECT_FALSE(ChatArchive::appendRecord(path, QByteArray()));
}

struct FaultCase {
    const char* name;
    std::function<QByteArray(const QByteArray& r1, const QByteArray& r2, const QByteArray& r3)> build;
    QStringList survivors;         // texts read back
    QStringList afterAppend;       // texts once "new" is appended
};

TEST(ChatArchiveFile, DamageCostsOnlyTheDamagedRecordAndBothReadersAgree)
{
    const auto withLength = [](QByteArray record, quint32 length) {
        qToLittleEndian<quint32>(length, record.data());
        return record;
    };
    const FaultCase cases[] = {
        {"clean", [](auto& a, auto& b, auto& c) { return a + b + c; }, {"one", "two", "three"},
         {"one", "two", "three", "new"}},
        {"stray bytes after the last record", [](auto& a, auto& b, auto& c) { return a + b + c + "xyz"; },
         {"one", "two", "three"}, {"one", "two", "three", "new"}},
        {"zero length in the middle", [&](auto& a, auto& b, auto& c) { return a + withLength(b, 0) + c; },
         {"one", "three"}, {"one", "three", "new"}},
        {"oversized length in the middle",
         [&](auto& a, auto& b, auto& c) { return a + withLength(b, 0xFFFFFF00u) + c; }, {"one", "three"},
         {"one", "three", "new"}},
        {"length too small", [&](auto& a, auto& b, auto& c) { return a + withLength(b, 5) + c; },
         {"one", "three"}, {"one", "three", "new"}},
        {"deleted record",
         [](auto& a, auto& b, auto& c) {
             QByteArray d = b;
             d.replace(4, 6, QByteArray(ChatArchive::kDeletedMark, 6));
             return a + d + c;
         },
         {"one", "three"}, {"one", "three", "new"}},
        {"last record cut short", [](auto& a, auto& b, auto& c) { return a + b + c.left(c.size() / 2); },
         {"one", "two"}, {"one", "two", "new"}},
        {"1 byte", [](auto&, auto&, auto&) { return QByteArray("\x01", 1); }, {}, {"new"}},
        {"6 bytes", [](auto&, auto&, auto&) { return QByteArray(ChatArchive::kSeparator, 6); }, {}, {"new"}},
        {"no separator at all", [](auto&, auto&, auto&) { return QByteArray(40, 'q'); }, {}, {"new"}},
    };
    QTemporaryDir dir;
    const QByteArray r1 = recordOf("one"), r2 = recordOf("two"), r3 = recordOf("three");
    QStringList paths;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const FaultCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString before = dir.filePath(QStringLiteral("case%1.zorq").arg(i));
        const QString after = dir.filePath(QStringLiteral("case%1-appended.zorq").arg(i));
        writeBytes(before, c.build(r1, r2, r3));
        ASSERT_TRUE(QFile::copy(before, after));
        EXPECT_EQ(textsOf(readWithOurs(before)), c.survivors);

        ASSERT_TRUE(ChatArchive::appendRecord(after, payloadOf("new")));
        EXPECT_EQ(textsOf(readWithOurs(after)), c.afterAppend);
        // What followed the last separator was a torn record: it is gone.
        QFile file(after);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().endsWith(QByteArray(ChatArchive::kSeparator, 6)));
        paths << before << after;
    }
    const QMap<QString, QStringList> python = readWithPython(paths);
    for (const QString& path : paths)
        EXPECT_EQ(readWithOurs(path), python.value(path)) << path.toStdString();
}

TEST(ChatArchiveFile, MarkingChecksTheRecordAndMayBeRepeated)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("m.zorq");
    const QByteArray r1 = recordOf("one");
    writeBytes(path, r1 + recordOf("two"));
    EXPECT_FALSE(ChatArchive::markDeleted(path, 3));  // not at a record
    EXPECT_FALSE(ChatArchive::markDeleted(path, -1));
    EXPECT_FALSE(ChatArchive::markDeleted(dir.filePath("missing.zorq"), 0));
    EXPECT_TRUE(ChatArchive::markDeleted(path, r1.size()));
    EXPECT_TRUE(ChatArchive::markDeleted(path, r1.size()));
    EXPECT_EQ(textsOf(readWithOurs(path)), QStringList{"one"});
    EXPECT_EQ(readWithOurs(path).size(), 2);
}

TEST(ChatArchiveFile, AKilledWriterLosesAtMostTheRecordBeingWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("burst.zorq");
    // Records of megabytes make a kill inside a write likely (about every
    // other round tears one); each round kills at a slightly later moment.
    const QString payloadLength = QStringLiteral("2000000");
    qint64 expected = 0;  // records known to be complete
    for (int round = 0; round < 3; ++round) {
        QProcess writer;
        zztest::endWithTest(writer);
        writer.start(QStringLiteral(ZZ_ARCHIVE_WRITER),
                     {path, QString::number(expected), QStringLiteral("100000"), payloadLength});
        ASSERT_TRUE(writer.waitForStarted());
        qint64 reported = -1;
        QByteArray output;
        while (reported < expected + 3 && writer.waitForReadyRead(10000)) {
            output += writer.readAllStandardOutput();
            const QList<QByteArray> lines = output.split('\n');
            if (lines.size() > 1)
                reported = lines.at(lines.size() - 2).toLongLong();
        }
        QThread::msleep(unsigned(2 + 3 * round));
        writer.kill();  // SIGKILL
        writer.waitForFinished();
        output += writer.readAllStandardOutput();
        const QList<QByteArray> lines = output.trimmed().split('\n');
        reported = lines.last().toLongLong();
        ASSERT_GE(reported, expected + 3);

        // Every record up to the last one reported is there, in order; the
        // one being written is there whole or not at all.
        QList<qint64> numbers;
        ChatArchive::forEachRecordInFile(path, [&](qint64, QByteArrayView payload) {
            numbers << Platform::Plist::read(payload.toByteArray()).value.toDictionary().value("i").toInt64(-1);
        });
        ASSERT_GE(numbers.size(), reported + 1);
        ASSERT_LE(numbers.size(), reported + 2);
        for (qsizetype i = 0; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], i);
        expected = numbers.size();
    }
    // The torn tail is replaced by the next append.
    ASSERT_TRUE(ChatArchive::appendRecord(path, Platform::Plist::writeBinary(Platform::PlistDictionary{{"i", expected}})));
    qint64 count = 0;
    ChatArchive::forEachRecordInFile(path, [&](qint64, QByteArrayView) { ++count; });
    EXPECT_EQ(count, expected + 1);
}

// ---- the account's archive ----

class AccountArchiveTest : public AccountFixture {
protected:
    void SetUp() override
    {
        account = makeOnlineAccountWith({bob});
        account->addDelegate(&listener);
    }
    QString archivePath() const { return app.dataRootPath() + "/user@mail.example/bob@mail.example.zorq"; }
    // "a1" with its follow-up "a2", then "b1" ten minutes later.
    void addGroupThenSingle()
    {
        for (const char* text : {"a1", "a2"}) {
            account->addUserChatMessageToHistory("bob@mail.example", incomingMessage(*account, bob, text));
            clock.advance(5);
        }
        clock.advance(600);
        account->addUserChatMessageToHistory("bob@mail.example", incomingMessage(*account, bob, "b1"));
    }

    const Zorq::AgentContact bob = makeContact("bob@mail.example", true);
    std::unique_ptr<AccountConnection> account;
    RecordingDelegate listener;
};

TEST_F(AccountArchiveTest, EveryMessageIsArchivedAndReadBackGroupedWithItsOffset)
{
    addGroupThenSingle();
    // Service lines are archived but not shown from the archive.
    account->addUserChatMessageToHistory("bob@mail.example",
                                         incomingMessage(*account, bob, "line", Zorq::kMessageFlagSystem));
    ASSERT_TRUE(account->flushData());
    EXPECT_EQ(readWithPython(archivePath()).size(), 4);

    const std::unique_ptr<Zorq::AgentChatMessagesList> archive = account->history().getUserChatFullArchive("bob@mail.example");
    ASSERT_EQ(archive->count(), 2);
    const AgentChatMessage* group = archive->first();
    ASSERT_EQ(group->childMessages().count(), 1);
    EXPECT_EQ(group->archiveOffset(), 0u);
    EXPECT_GT(group->childMessages().first()->archiveOffset(), 0u);
    EXPECT_EQ(archive->last()->text(), "b1");
    EXPECT_TRUE(account->history().getUserChatFullArchive("nobody@mail.example")->isEmpty());
}

TEST_F(AccountArchiveTest, RemovingAGroupMarksEachRecordAndDropsItsHistoryEntry)
{
    addGroupThenSingle();
    listener.events.clear();

    const std::unique_ptr<Zorq::AgentChatMessagesList> archive = account->history().getUserChatFullArchive("bob@mail.example");
    account->history().removeMessageFromUserChatFullArchive("bob@mail.example", *archive->first());
    EXPECT_EQ(textsOf(readWithPython(archivePath())), QStringList{"b1"});
    EXPECT_EQ(account->history().getUserChatFullArchive("bob@mail.example")->count(), 1);
    Zorq::AgentChatMessagesList* history = account->history().getUserChatHistory("bob@mail.example");
    ASSERT_EQ(history->count(), 1);
    EXPECT_EQ(history->first()->text(), "b1");
    account->history().releaseUserChatHistory("bob@mail.example");
    EXPECT_EQ(listener.events, QStringList{"removed:bob@mail.example:a1"});

    // A message that never came from the archive marks nothing.
    AgentChatMessage loose;
    EXPECT_FALSE(account->history().removeMessageFromUserChatFullArchiveFile("bob@mail.example", loose));
}

}  // namespace
