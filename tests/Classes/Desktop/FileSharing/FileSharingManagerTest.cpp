// Uploads and downloads against the file host peer: the pieces on the wire,
// the link message, the transfer line through each end, cancel, resend,
// connection loss, the size limits, the lanes, and the downloaded file's name.
#include "FileSharingTestSupport.h"

#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "Classes/Desktop/FileSharing/PicturePreviewItem.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using filetest::FileSharingFixture;

// An unreadable file gives an empty array, which differs from a real digest of 64 hex digits.
QByteArray sha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// Joins the range and the length logged for a piece into one string, such as "bytes
// 51200-51200/51201 1", so that one list comparison checks order, borders and body size together.
QStringList ranges(const std::vector<QJsonObject>& pieces)
{
    QStringList out;
    for (const QJsonObject& piece : pieces)
        out << QStringLiteral("%1 %2").arg(piece.value(QStringLiteral("range")).toString()).arg(
                   piece.value(QStringLiteral("length")).toInt());
    return out;
}

// Adds to the fixture a blocking upload, for tests that care about the outcome and not about what
// happens on the way.
class FileUploadTest : public FileSharingFixture {
protected:
    // Uploads and waits for the line to reach its last text.
    QString upload(const QString& path)
    {
        // The count from before the upload tells a new line from those of earlier uploads, since a
        // test may call this several times on one chat.
        const qsizetype before = lines().size();
        manager->uploadFile(path, account.get(), contact, false);
        // Both halves are needed: a count of zero would also hold if nothing had been queued, and
        // the new line is already there while the upload still runs.
        if (!waitFor([&] { return manager->uploadCount() == 0 && lines().size() > before; }))
            return QStringLiteral("<timeout>");
        waitFor([] { return false; }, 50);  // the record goes on the next turn
        // The last line belongs to this upload as long as nothing else writes to the chat
        // meanwhile, so tests with parallel uploads call the manager directly.
        return lines().isEmpty() ? QString() : lines().last();
    }
    // The texts of the contact's full archive, follow-ups included.
    QStringList archiveTexts() { return accounttest::archiveTexts(*account, contact.getId()); }
};

// 120,000 bytes make two full pieces of 51,200 and a rest of 17,600. Range ends are inclusive, so
// the first piece ends at 51199 and the second starts at 51200.
TEST_F(FileUploadTest, GoesUpInPiecesAndSendsTheLinkAsAFileMessage)
{
    const QString path = makeFile(QStringLiteral("a b.txt"), 120'000);
    const QString line = upload(path);

    EXPECT_EQ(ranges(pieces()), (QStringList{"bytes 0-51199/120000 51200", "bytes 51200-102399/120000 51200",
                                             "bytes 102400-119999/120000 17600"}));
    // The name travels percent-encoded in the header, "a%20b.txt", while the line further down
    // shows it with its plain space.
    const QJsonObject headers = pieces().front().value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(headers.value(QStringLiteral("content-disposition")).toString(), "attachment; filename=\"a%20b.txt\"");
    EXPECT_TRUE(headers.value(QStringLiteral("user-zurur")).toString().startsWith(QLatin1String("Zerar_Oro/")));
    EXPECT_FALSE(headers.contains(QStringLiteral("cookie")));
    // Pieces of one upload carry the same session value; the first and the last of the three are
    // compared.
    EXPECT_EQ(pieces().front().value(QStringLiteral("session")), pieces().back().value(QStringLiteral("session")));
    // The storage choice is the first request in the log, ahead of the pieces. Its data decodes to
    // ["120000"], a JSON array holding the file size as a string.
    const QString choice = peer.loggedEvents().front().value(QStringLiteral("path")).toString();
    EXPECT_TRUE(choice.endsWith(QLatin1String("func_name=cbChooseStorage&data=%5B%22120000%22%5D"))) << choice.toStdString();
    // Equal digests show that the host put the pieces back together in the right order and without
    // gaps.
    EXPECT_EQ(sha256(peer.filePath(QStringLiteral("store/f0001"))), sha256(path));

    // An assertion and not an expectation, because the next lines index into the list.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text(), link(QStringLiteral("f0001")));
    EXPECT_TRUE(sent()[0].isFileTransfer());
    EXPECT_EQ(line, Zorq::loc(QStringLiteral("UploadedCaption")) + QStringLiteral(" <a href=\"") +
                        link(QStringLiteral("f0001")) + QStringLiteral("\">a b.txt</a>"));
    EXPECT_TRUE(archiveTexts().contains(line));
    // The final text replaces the progress text in the archive too; a leftover progress entry
    // would show a finished upload as still running when the history is read again.
    EXPECT_TRUE(archiveTexts().filter(Zorq::loc(QStringLiteral("UploadingCaption"))).isEmpty());
    EXPECT_GT(reloads, 0);
}

// Every way an upload can fail ends in the failure text with a resend link,
// and no link goes out.
TEST_F(FileUploadTest, FailuresShowOnTheLineAndSendNoLink)
{
    // One way to fail: the host's modes for the run and the size of the file sent under them.
    struct Case {
        const char* name;
        QJsonObject modes;
        qint64 size;
    };
    // The sizes fit the modes: 120,000 bytes are needed for a second piece to exist, while the
    // refused choices fail before a piece matters, so a few bytes do. The last case sets no mode,
    // so there the empty file itself is the cause.
    const Case cases[] = {
        {"500 on piece 2", {{"fail_piece", 2}}, 120'000},
        {"dropped connection", {{"drop_piece", 1}}, 60'000},
        {"refused choice", {{"choose", "ERR"}}, 10},
        {"choice not an array", {{"choose", "notarray"}}, 10},
        {"limit below the size", {{"choose", "small"}}, 11},
        {"choice 500", {{"choose", "500"}}, 10},
        {"empty file", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This replaces the whole modes file, so a mode of the case before does not leak into this
        // one, and the empty object puts the host back to normal.
        setModes(c.modes);
        const QString path = makeFile(QStringLiteral("f.bin"), c.size);
        const QString line = upload(path);
        EXPECT_TRUE(line.startsWith(Platform::StringWithFormat(Zorq::loc(QStringLiteral("UploadingFailuredCaption")),
                                                               QStringLiteral("f.bin"))))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("resendFile(this);"))) << line.toStdString();
        // The line keeps the full local path, not just the name shown in the caption.
        EXPECT_TRUE(line.contains(path));
        // Nothing in the loop resets the sent messages, so this also covers the cases before.
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(FileUploadTest, CancelWithAPieceInFlightThenResendTheSameLine)
{
    // The slow answer keeps the first piece open long enough for the cancel to arrive in the
    // middle of it.
    setModes({{"slow_ms", 400}});
    const QString path = makeFile(QStringLiteral("c.txt"), 120'000);
    manager->uploadFile(path, account.get(), contact, false);
    // Waiting for a logged piece makes sure the cancel hits a running transfer and not one that is
    // still choosing its storage.
    ASSERT_TRUE(waitFor([&] { return !pieces().empty(); }));
    ASSERT_EQ(lines().size(), 1);
    // The 0 is the index of the line in the chat, and true selects the upload side; the download
    // test passes false.
    manager->cancelLoad(account.get(), contact.getId(), 0, true);
    ASSERT_TRUE(waitFor([&] { return manager->uploadCount() == 0; }));
    EXPECT_TRUE(lines().at(0).startsWith(Zorq::loc(QStringLiteral("UploadingCanceledCaption"))));
    EXPECT_TRUE(lines().at(0).contains(QStringLiteral("resendFile(this);")));
    // The file needs three pieces, so one in the log means that the cancel kept the other two from
    // going out.
    EXPECT_EQ(pieces().size(), 1u);
    EXPECT_TRUE(sent().empty());

    // An unrelated message comes after the line; the resend still rewrites the line.
    account->addUserChatMessageToHistory(contact.getId(),
                                         accounttest::incomingMessage(*account, contact, QStringLiteral("hi")));
    // Back to normal answers, so that the resend is not slowed down as well.
    setModes({});
    waitFor([] { return false; }, 50);
    // Index 0 still names the upload's line although a newer message now stands at index 1.
    manager->resendFile(account.get(), contact, 0);
    ASSERT_TRUE(waitFor([&] { return sent().size() == 1; }));
    waitFor([&] { return manager->uploadCount() == 0; });
    // Still two lines: the resend rewrote its line and did not add a third.
    ASSERT_EQ(lines().size(), 2);
    EXPECT_TRUE(lines().at(0).startsWith(Zorq::loc(QStringLiteral("UploadedCaption"))));
    EXPECT_EQ(lines().at(1), "hi");
    // Nothing is left to resend for that line.
    manager->resendFile(account.get(), contact, 0);
    // A finished upload leaves no record behind, so a second resend of the same line starts
    // nothing.
    EXPECT_EQ(manager->uploadCount(), 0);
}

TEST_F(FileUploadTest, ConnectionLossFailsTheUpload)
{
    setModes({{"slow_ms", 300}});
    manager->uploadFile(makeFile(QStringLiteral("l.txt"), 120'000), account.get(), contact, false);
    ASSERT_TRUE(waitFor([&] { return !pieces().empty(); }));
    client(*account).goOffline();
    // Read directly after going offline, with no wait in between: the failure text must be written
    // within that call.
    const QString failed = lines().at(0);
    EXPECT_TRUE(failed.startsWith(
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("UploadingFailuredCaption")), QStringLiteral("l.txt"))));
    ASSERT_TRUE(waitFor([&] { return manager->uploadCount() == 0; }));
    // The piece that was under way may still be answered after the loss; that must not rewrite the
    // line or lead to another piece.
    EXPECT_EQ(lines().at(0), failed);
    EXPECT_EQ(pieces().size(), 1u);
    EXPECT_TRUE(sent().empty());
    // The archive says so too, not that it is still sending.
    EXPECT_EQ(archiveTexts(), QStringList{failed});
}

TEST_F(FileUploadTest, SizeLimitsAndPieceBoundaries)
{
    // Sparse files: only the size matters before the upload runs.
    const auto sparse = [&](const QString& name, qint64 size) {
        // Resizing sets the length without writing the content, so a file of the maximum size
        // costs next to no time.
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return file.fileName();
    };
    // The long delay keeps the largest file's upload running through the checks below, where the
    // count must be exactly 1.
    setModes({{"slow_ms", 2000}});
    const QString largest = sparse(QStringLiteral("max.bin"), Desktop::FileSharingManager::kMaxFileSize);
    manager->uploadFile(largest, account.get(), contact, false);
    EXPECT_EQ(manager->laneOfUpload(largest), 0);
    EXPECT_TRUE(alerts.isEmpty());
    // One byte over the limit is turned down within the call: an alert appears and the count stays
    // at 1.
    manager->uploadFile(sparse(QStringLiteral("big.bin"), Desktop::FileSharingManager::kMaxFileSize + 1),
                        account.get(), contact, false);
    EXPECT_EQ(alerts, QStringList{Zorq::loc(QStringLiteral("ErrorCaption"))});
    EXPECT_EQ(manager->uploadCount(), 1);
    manager.reset();  // ends the slow one
    manager = std::make_unique<Desktop::FileSharingManager>();
    ::FileSharingManager::setSharedManager(manager.get());
    // The old dialog was built on the manager that is now gone, so it is replaced as well. The
    // fixture's alert, line writer and reloader hooks are not set on the new pair, so alerts,
    // written and reloads record nothing from here on.
    dialog = std::make_unique<Desktop::ChatDialogCallsAndFiles>(account.get(), contact, session,
                                                                callWindows.context, manager.get());
    setModes({});
    // The log still holds requests of the upload that was cut short; without clearing, they could
    // show up among the ranges below.
    peer.clearLog();

    // A size of exactly one piece gives one piece, with no empty one after it.
    upload(makeFile(QStringLiteral("p1.bin"), 51'200));
    EXPECT_EQ(ranges(pieces()), QStringList{"bytes 0-51199/51200 51200"});
    peer.clearLog();
    // One byte more gives a second piece of a single byte, whose range starts and ends at 51200.
    upload(makeFile(QStringLiteral("p2.bin"), 51'201));
    EXPECT_EQ(ranges(pieces()), (QStringList{"bytes 0-51199/51201 51200", "bytes 51200-51200/51201 1"}));
}

TEST_F(FileUploadTest, FiveUploadsUseTheFourLanesInTurn)
{
    // The delay keeps the first four uploads busy while the fifth is queued behind one of them.
    setModes({{"slow_ms", 300}});
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        // 100 bytes fit into one piece, so five uploads log five pieces and a piece's place in the
        // log is its upload's place in the order.
        paths << makeFile(QStringLiteral("n%1.txt").arg(i), 100);
        manager->uploadFile(paths.last(), account.get(), contact, false);
    }
    // Lanes are handed out in turn at the call: n0 to n3 get 0 to 3, and n4 gets 4 % 4 = 0, behind
    // n0.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(manager->laneOfUpload(paths[i]), i % 4);
    ASSERT_TRUE(waitFor([&] { return sent().size() == 5; }));
    // Two lines per lane at most were running at once, each with its own index.
    waitFor([&] { return manager->uploadCount() == 0; });
    ASSERT_EQ(lines().size(), 5);
    for (const QString& line : lines())
        EXPECT_TRUE(line.startsWith(Zorq::loc(QStringLiteral("UploadedCaption"))));
    // The fifth waited for the first one: its piece came after that one's.
    const auto pieceOf = [&](const QString& name) {
        // Gives the position of the upload's piece in the order of the log, found by the file name
        // in its header, or -1 when there is none.
        const auto all = pieces();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].value(QStringLiteral("headers")).toObject().value(QStringLiteral("content-disposition")).toString().contains(name))
                return int(i);
        return -1;
    };
    EXPECT_GT(pieceOf(QStringLiteral("n4.txt")), pieceOf(QStringLiteral("n0.txt")));
    // Stricter than the line before: n4 comes after the pieces of the other three lanes too, at
    // the last of the five places.
    EXPECT_EQ(pieceOf(QStringLiteral("n4.txt")), 4);
}

// The bytes done choose the unit, and the total is shown in the same unit.
TEST(FileSharingTextTest, ProgressTextUnitsFollowTheBytesDone)
{
    const QString up = Zorq::loc(QStringLiteral("UploadingCaption"));
    struct Case {
        quint32 done, total;
        QString text;
    };
    // Both numbers are cut, not rounded: 3,000,000 / 1,048,576 is 2.86 and shows as 2. One byte
    // below 1,073,741,824 is still 1023 Mb; from that value on the text is empty.
    const Case cases[] = {
        {1023, 5000, up + " f, (1023/5000 bytes)"},
        {1024, 1'048'576, up + " f, (1/1024 Kb)"},
        {1'048'576, 3'000'000, up + " f, (1/2 Mb)"},
        {1'073'741'823, 1'073'741'823, up + " f, (1023/1023 Mb)"},
        {1'073'741'824, 1'073'741'824, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Desktop::FileSharingManager::prepareLoadingStatusTextWithFilename("f", c.done, c.total, true), c.text);
    // Three rules in one string: the later of two equal keys wins, plus signs and %20 both become
    // spaces, and a key without an equals sign is dropped.
    const QVariantMap reply = Desktop::FileSharingManager::dictionaryFromURLString("linkcode=ab1&x=a+b%20c&y&linkcode=z");
    EXPECT_EQ(reply.value("linkcode"), "z");
    EXPECT_EQ(reply.value("x"), "a b c");
    EXPECT_FALSE(reply.contains("y"));
}

TEST(FileSharingTextTest, SafeNamesAndFreeNumberedPaths)
{
    // Folders are cut off at either kind of slash and control characters are removed. Where no
    // usable name is left, as with ".." or an empty name, "file" stands in.
    const std::pair<const char*, const char*> names[] = {
        {"a.txt", "a.txt"}, {"../x", "x"}, {"..\\..\\y.exe", "y.exe"}, {"..", "file"}, {"", "file"},
        {"a\nb\x01.txt", "ab.txt"}, {"/etc/passwd", "passwd"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(Desktop::FileSharingManager::safeFileName(QString::fromUtf8(in)), out) << in;

    QTemporaryDir dir;
    // The file is closed when the lambda returns; an empty one is enough to take a name.
    const auto touch = [&](const QString& name) { QFile f(dir.filePath(name)); return f.open(QIODevice::WriteOnly); };
    EXPECT_EQ(Desktop::FileSharingManager::freeDownloadPath(dir.path(), "a.txt"), dir.filePath("a.txt"));
    touch("a.txt");
    touch("a-1.txt");
    // With a.txt and a-1.txt taken, the next number is 2. It goes before the extension, or at the
    // end when there is none, as with noext below.
    EXPECT_EQ(Desktop::FileSharingManager::freeDownloadPath(dir.path(), "a.txt"), dir.filePath("a-2.txt"));
    touch("noext");
    EXPECT_EQ(Desktop::FileSharingManager::freeDownloadPath(dir.path(), "noext"), dir.filePath("noext-1"));
    // Together with a.txt and a-1.txt from above this takes the numbers up to 999. The search then
    // gives up with an empty path, which callers must treat as a failure.
    for (int i = 2; i <= 999; ++i)
        touch(QStringLiteral("a-%1.txt").arg(i));
    EXPECT_EQ(Desktop::FileSharingManager::freeDownloadPath(dir.path(), "a.txt"), QString());
}

TEST(FileSharingTextTest, FileLinksNameTheConfiguredHostLiterally)
{
    FileSharingSettings settings;
    settings.host = QStringLiteral("127.0.0.1:8080");
    FileSharingSettings::setCurrent(settings);
    // The dots of the host stand for themselves: 127x0x0x1 would pass if the host went unescaped
    // into a pattern. The link must also be the whole text, with plain http and a non-empty path
    // free of dots.
    const std::pair<const char*, bool> links[] = {
        {"http://127.0.0.1:8080/f0001", true},      {"http://127.0.0.1:8080/get/f_1", true},
        {"http://127x0x0x1:8080/f0001", false},     {"http://127.0.0.1:8080/f1/../x", false},
        {"http://127.0.0.1:8080/", false},          {"https://127.0.0.1:8080/f1", false},
        {"x http://127.0.0.1:8080/f1", false},
    };
    for (const auto& [text, expected] : links)
        EXPECT_EQ(isFileHostingLink(QString::fromUtf8(text)), expected) << text;
    // The settings are shared by the whole process, so the defaults go back in for later tests.
    FileSharingSettings::setCurrent(FileSharingSettings());
}

// Adds a blocking download of a received line and a look into the download folder.
class FileDownloadTest : public FileSharingFixture {
protected:
    // Starts the download of a received line and waits until it ends.
    // Starts the download of a received line and waits until it ends; a line
    // that is to stay as it is gets a moment after the host described the file.
    QString download(const QString& id, bool changes = true)
    {
        // Appends a new line with the link; chatSize is that line's index, and the waits below
        // watch it.
        const QVariantMap info = receivedLine(id);
        const qsizetype index = info.value("chatSize").toLongLong();
        // Counts the description requests in the host's log. The log also holds those of earlier
        // downloads, so the wait looks for a rise and not for a fixed number.
        const auto described = [&] {
            int n = 0;
            for (const QJsonObject& e : peer.loggedEvents())
                n += e.value("path").toString().endsWith("?json=1&meta=1");
            return n;
        };
        const int before = described();
        manager->downloadFileWithDict(info);
        waitFor([&] { return described() > before; }, 10000);
        // For a line that must stay as it is, the condition stays false and the full 300 ms pass,
        // giving a wrong change time to show.
        waitFor([&] { return lines().at(index) != link(id) && manager->downloadCount() == 0; }, changes ? 10000 : 300);
        return lines().at(index);
    }
    // Sorted by name, so it can be compared with a fixed list. A partly written file in the folder
    // is listed too.
    QStringList downloaded() const { return QDir(downloads).entryList(QDir::Files, QDir::Name); }
};

TEST_F(FileDownloadTest, StoresBesideTakenNamesAndOffersRevealAndPreview)
{
    // Makes sure the fixture's redirect took effect; otherwise the test would write to the user's
    // own download folder.
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);
    const QByteArray bytes = QByteArray("hello, file\n").repeated(5000);
    hostFile("f1", "a.txt", bytes);
    // Both names are taken, so the download has to land in a-2.txt.
    for (const char* taken : {"a.txt", "a-1.txt"}) {
        QFile f(downloads + "/" + taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString line = download("f1");
    // The link's text is the name the file was stored under, not the name on the host.
    EXPECT_EQ(line, Zorq::loc("DownloadedCaption") + " <a href=\"" + link("f1") + "\">a-2.txt</a> " +
                        "<span onclick=\"goToFile(this);\" style=\"color: blue;text-decoration: underline;\" "
                        "class=\"pointer\">" + Zorq::loc("GoToFileCaption") + "</span>");
    QFile stored(downloads + "/a-2.txt");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), bytes);

    // The content is no real picture, yet the preview is offered: the offer does not depend on the
    // bytes being readable as an image.
    hostFile("f2", "p.png", QByteArray(100, 'x'));
    EXPECT_TRUE(download("f2").endsWith(Zorq::loc("PreviewCaption") + "</span>"));
}

// What one side sends the other receives: the sent link, received as a
// message's whole text, downloads to the same bytes beside taken names.
TEST_F(FileDownloadTest, ASentFileComesDownWhole)
{
    const QString path = files.filePath("a.txt");
    {
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        // 12,000 runs of ten bytes make 120,000 bytes, so the file goes up in three pieces.
        for (int i = 0; i < 12'000; ++i)
            source.write(QByteArray::number(i % 10).repeated(10));
    }
    manager->uploadFile(path, account.get(), contact, false);
    ASSERT_TRUE(waitFor([&] { return sent().size() == 1; }));
    const QString sentLink = sent()[0].text();
    ASSERT_TRUE(isFileHostingLink(sentLink));
    for (const char* taken : {"a.txt", "a-1.txt"}) {
        QFile f(downloads + "/" + taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The helper takes the host's id, the part after the last slash, and builds the link from it
    // again.
    const QString line = download(sentLink.mid(sentLink.lastIndexOf('/') + 1));
    EXPECT_TRUE(line.contains(">a-2.txt</a>")) << line.toStdString();
    EXPECT_EQ(sha256(downloads + "/a-2.txt"), sha256(path));
}

TEST_F(FileDownloadTest, HostileAndBrokenAnswers)
{
    // The host's modes for the download, the expected start of the line and the exact content of
    // the folder afterwards.
    struct Case {
        const char* name;
        QJsonObject modes;
        QString lineStart;  // empty: the line keeps the link
        QStringList files;
    };
    const QString failed = Platform::StringWithFormat(Zorq::loc("DownloadingFailuredCaption"), "d.txt");
    // The hosted file has 30,000 bytes. A cut after 10,000 must fail even when the host gives no
    // length, while a whole file without a length must succeed. Where the description itself
    // fails, the line keeps the bare link.
    const Case cases[] = {
        {"hostile name", {{"name", "<img src=x onerror=alert(1)>.txt"}}, Zorq::loc("DownloadedCaption"),
         {"<img src=x onerror=alert(1)>.txt"}},
        {"parent folder", {{"name", "../x"}}, Zorq::loc("DownloadedCaption"), {"x"}},
        {"not ready", {{"meta", "notready"}}, {}, {}},
        {"empty list", {{"meta", "empty"}}, {}, {}},
        {"description 500", {{"meta", "500"}}, {}, {}},
        {"cut off", {{"cut", 10000}}, failed, {}},
        {"cut off without length", {{"cut", 10000}, {"nolength", true}}, failed, {}},
        {"without length", {{"nolength", true}}, Zorq::loc("DownloadedCaption"), {"d.txt"}},
    };
    hostFile("f1", "d.txt", QByteArray(30000, 'd'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the case before would spoil the exact list and push a repeated d.txt to a
        // numbered name.
        for (const QString& f : downloaded())
            QFile::remove(downloads + "/" + f);
        setModes(c.modes);
        const QString line = download("f1", !c.lineStart.isEmpty());
        if (c.lineStart.isEmpty())
            EXPECT_EQ(line, link("f1"));
        else
            EXPECT_TRUE(line.startsWith(c.lineStart)) << line.toStdString();
        // The name may hold markup on disk, but it must reach the line escaped, or the chat view
        // would run it as HTML.
        EXPECT_FALSE(line.contains("<img")) << line.toStdString();
        EXPECT_EQ(downloaded(), c.files);
    }
}

TEST_F(FileDownloadTest, AllNumberedNamesTakenFailsWithoutOverwriting)
{
    hostFile("f1", "a.txt", "new");
    // Index 0 stands for a.txt and the others for a-1.txt to a-999.txt, which uses up the names a
    // download may try.
    for (int i = 0; i <= 999; ++i) {
        QFile f(downloads + (i ? QStringLiteral("/a-%1.txt").arg(i) : QStringLiteral("/a.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    const QString line = download("f1");
    EXPECT_TRUE(line.startsWith(Platform::StringWithFormat(Zorq::loc("DownloadingFailuredCaption"), "a.txt")));
    // The failed line offers the download again.
    EXPECT_TRUE(line.contains("performDownload(this);"));
    QFile first(downloads + "/a.txt");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // The old content proves that the download did not fall back to overwriting the first name.
    EXPECT_EQ(first.readAll(), "old");
}

TEST_F(FileDownloadTest, CancelAndConnectionLossLeaveNoPartialFile)
{
    hostFile("f1", "slow.bin", QByteArray(400'000, 's'));
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "connection loss");
        // The throttle stretches the 400,000 bytes so that the transfer is still running when it
        // is ended.
        setModes({{"throttle_ms", 20}});
        const QVariantMap info = receivedLine("f1");
        const quint64 index = info.value("chatSize").toULongLong();
        manager->downloadFileWithDict(info);
        // Waits until the partial file is in the folder; ended earlier, the check for an empty
        // folder would prove nothing.
        ASSERT_TRUE(waitFor([&] { return !downloaded().isEmpty(); }));
        if (cancel) {
            manager->cancelLoad(account.get(), contact.getId(), index, false);
        } else {
            client(*account).goOffline();
        }
        ASSERT_TRUE(waitFor([&] { return manager->downloadCount() == 0; }));
        // The second round adds a line of its own, so the index comes from that round's data and
        // is not fixed at 0.
        const QString line = lines().at(qsizetype(index));
        EXPECT_TRUE(line.startsWith(cancel ? Zorq::loc("DownloadingCanceledCaption")
                                           : Platform::StringWithFormat(Zorq::loc("DownloadingFailuredCaption"),
                                                                        "slow.bin")))
            << line.toStdString();
        EXPECT_TRUE(line.contains("<span style=\"display:none\">" + link("f1").mid(7) + "</span>"));
        EXPECT_TRUE(downloaded().isEmpty());
        // The next round, and the fixture's teardown after the last one, find the account online
        // again.
        client(*account).goOnline();
    }
}

TEST_F(FileDownloadTest, OfferNamesTheFileAndTheLink)
{
    hostFile("f1", "<b>report</b>.pdf", "x");
    const QVariantMap info = receivedLine("f1");
    // Asks for the description alone: the line turns into an offer and, as the last check shows,
    // no file is stored yet.
    manager->requstPreviewInfo(info);
    ASSERT_TRUE(waitFor([&] { return lines().at(0) != link("f1"); }));
    EXPECT_EQ(lines().at(0), Zorq::loc("SendCaption") + " <span>&lt;b&gt;report&lt;/b&gt;.pdf</span> "
                                                        "<span style=\"display:none\" id=\"link\">" +
                                 link("f1").mid(7) + " </span><span onclick=\"performDownload(this);\" style=\"color: "
                                                     "blue;text-decoration: underline;\" class=\"pointer\">" +
                                 Zorq::loc("DownloadCaption") + "</span>");
    EXPECT_TRUE(downloaded().isEmpty());
}

TEST_F(FileDownloadTest, PreviewTogglesItsDialog)
{
    // One flat colour, saved without loss as PNG, lets the middle pixel of the shot be compared
    // exactly.
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    picture.save(downloads + "/p.png");
    manager->previewImageForFilename(downloads + "/p.png");
    ASSERT_NE(manager->previewDialog(), nullptr);
    EXPECT_TRUE(manager->previewDialog()->isVisible());
    EXPECT_TRUE(manager->previewDialog()->hasPicture());
    // What the user sees, kept for a look: build/filesharing_preview.png.
    const QImage shot = manager->previewDialog()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(40, 120, 200));
    shot.save(zztest::binaryDir() + "/filesharing_preview.png");
    EXPECT_EQ(manager->picturePreviewItem()->previewItemTitle(), "Picture");
    EXPECT_EQ(manager->picturePreviewItem()->previewItemURL(), QUrl::fromLocalFile(downloads + "/p.png"));
    // A second call for the same file hides the dialog again.
    manager->previewImageForFilename(downloads + "/p.png");
    EXPECT_FALSE(manager->previewDialog()->isVisible());
}

}  // namespace
