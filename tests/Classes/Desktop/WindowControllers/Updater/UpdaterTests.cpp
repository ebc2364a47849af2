// The update check, download with resume and verified install against the
// update service of the HTTP test peer; zips made by Python, keys and
// signatures by openssl.
#include "Classes/Desktop/WindowControllers/Updater/UpdateInstaller.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdatesChecker.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdatesLoader.h"
#include "Platform/Date.h"
#include "UpdateServiceFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using zztest::readFile;
using zztest::runTool;

// Turns the helper's false into a test failure. The ASSERT leaves only this function, so the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    ASSERT_TRUE(zztest::writeFile(path, data));
}

// ---- version compare and the daily rule ----

TEST(UpdatesCheckerRules, VersionsCompareComponentByComponent)
{
    struct Case {
        const char* latest;
        const char* current;
        bool isNew;
    };
    // Components are compared as numbers, not as text: 5.8.2 is older than 5.8.10 because 2 is
    // below 10, and 05.010 beats 5.9 because 10 is above 9. The 21-digit component does not fit 64
    // bits, so a plain integer conversion would get that row wrong. Letters never make a version
    // newer: 5.9b does not beat 5.9, nor x 0.
    const Case cases[] = {
        {"5.9.1", "5.8.0", true},   {"5.10", "5.9", true},   {"5.8.0", "5.8", false},
        // A missing component counts as 0: an older build is never offered.
        {"5.8", "5.8.3", false},    {"5.8.3", "5.8", true},  {"5.8", "5.8", false},
        {"05.010", "5.9", true},    {"5.9b", "5.9", false},  {"x", "0", false},
        {"100000000000000000000.1", "99999999999999999999.9", true},
        {"5.8.2", "5.8.10", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdatesChecker::isLatestVersionNew(QString::fromLatin1(c.latest), QString::fromLatin1(c.current)),
                  c.isNew)
            << c.latest << " over " << c.current;
}

TEST(UpdatesCheckerRules, OneCheckPerCalendarDay)
{
    // Local time, because the day that counts is the user's and not the UTC day.
    const auto at = [](int day, int hour, int minute) {
        return *Platform::Date::fromDateTime(QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime));
    };
    // Two minutes apart but across midnight, so a check is due. The next line is nearly 24 hours
    // apart within one day and is not due: the date decides, not the time passed.
    EXPECT_TRUE(UpdatesChecker::shouldStartCheck(at(11, 23, 59), at(12, 0, 1)));
    EXPECT_FALSE(UpdatesChecker::shouldStartCheck(at(12, 0, 1), at(12, 23, 59)));
    // Time 0 lies on a long past day, so a check is due.
    EXPECT_TRUE(UpdatesChecker::shouldStartCheck(Platform::Date::fromTimeIntervalSince1970(0), at(12, 9, 0)));
}

// ---- against the update service ----

struct RecordingChecker final : UpdatesCheckerDelegate {
    // One answer as the delegate received it, in the order of the callback's arguments.
    struct Result {
        QString latest, current;
        bool isNew = false;
        QUrl download, log;
    };
    QList<Result> results;
    QStringList failures;
    void updatesCheckerLatestVersionGotten(UpdatesChecker*, const QString& latest, const QString& current, bool isNew,
                                           const QUrl& download, const QUrl& log) override
    {
        results.append({latest, current, isNew, download, log});
    }
    void updatesCheckerDidFail(UpdatesChecker*, const QString& message) override { failures << message; }
    // Counts answers of both kinds, so a wait ends on a failure too and the test can print its
    // message instead of running into the time limit.
    int calls() const { return int(results.size() + failures.size()); }
};

// Notes progress, finished files and failures apart, so a test can show that a stopped download
// reported progress but no end.
struct RecordingLoader final : UpdatesLoaderDelegate {
    QList<QPair<qint64, qint64>> progress;
    QStringList files, failures;
    void updatesLoaderBytesReceived(UpdatesLoader*, qint64 received, qint64 expected) override
    {
        progress.append({received, expected});
    }
    void updatesLoaderDidFinishWithFile(UpdatesLoader*, const QString& path) override { files << path; }
    void updatesLoaderDidFail(UpdatesLoader*, const QString& message) override { failures << message; }
    // Progress is left out: only a finished file or a failure ends a download.
    int ends() const { return int(files.size() + failures.size()); }
};

class UpdateServiceTest : public zztest::UpdateServiceFixture {};

TEST_F(UpdateServiceTest, VersionFileAnswersBecomeResults)
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The address expected whenever the version file has no third line; it lies on the update
    // server itself.
    const QUrl defaultLog(base + QStringLiteral("/update_mac/mac_update_log.html"));
    struct Case {
        const char* name;
        QByteArray body;  // null: no version file (404)
        QString latest;
        bool isNew;
        QUrl download, log;
    };
    // Line one is the version, line two the download, line three the change log, and further lines
    // are ignored. A version without a download address is no offer: "9.9.9" alone gives 5.8.0,
    // the current version, and not new. A log address is still used in that case. Windows line
    // ends are accepted, and the blank in "u p.zip" becomes %20. "5.8" is reported as served,
    // though it equals 5.8.0.
    const Case cases[] = {
        {"two lines", "5.9.1\r\nhttp://h/u p.zip", QStringLiteral("5.9.1"), true, QUrl(QStringLiteral("http://h/u%20p.zip")),
         defaultLog},
        {"three lines", "5.9.1\nhttp://h/u.zip\nhttp://h/log.html\nextra", QStringLiteral("5.9.1"), true,
         QUrl(QStringLiteral("http://h/u.zip")), QUrl(QStringLiteral("http://h/log.html"))},
        {"one line", "9.9.9", QStringLiteral("5.8.0"), false, {}, defaultLog},
        {"empty", "", QStringLiteral("5.8.0"), false, {}, defaultLog},
        {"no address", "9.9.9\n\nhttp://h/log.html", QStringLiteral("5.8.0"), false, {},
         QUrl(QStringLiteral("http://h/log.html"))},
        {"same version", "5.8\nhttp://h/u.zip", QStringLiteral("5.8"), false, QUrl(QStringLiteral("http://h/u.zip")),
         defaultLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the file of the previous row, so each checker sees its own answer.
        serve(QStringLiteral("version.txt"), c.body);
        UpdatesChecker checker(settings);
        RecordingChecker listener;
        checker.addDelegate(&listener);
        checker.addDelegate(&listener);  // held once
        checker.startCheck();
        // The check counts as running as soon as startCheck() returns, before any answer can have
        // come.
        EXPECT_TRUE(checker.isChecking());
        ASSERT_TRUE(zztest::waitFor([&] { return listener.calls() > 0; }, 15000));
        // Leaves time for a second call. If the listener were held twice, the size check below
        // would find two results.
        QTest::qWait(50);
        ASSERT_EQ(listener.results.size(), 1) << listener.failures.join(u'|').toStdString();
        const RecordingChecker::Result& r = listener.results[0];
        EXPECT_EQ(r.latest, c.latest);
        EXPECT_EQ(r.current, QStringLiteral("5.8.0"));
        EXPECT_EQ(r.isNew, c.isNew);
        EXPECT_EQ(r.download, c.download);
        EXPECT_EQ(r.log, c.log);
        EXPECT_FALSE(checker.isChecking());
    }
    // The service answers 400 unless both "no-cache" headers came; every
    // answer above was a 200.
    for (const QJsonObject& event : requestsTo(QStringLiteral("/update_mac/"))) {
        const QJsonObject headers = event.value(QStringLiteral("headers")).toObject();
        EXPECT_EQ(headers.value(QStringLiteral("cache-control")).toString(), QStringLiteral("no-cache"));
        EXPECT_EQ(headers.value(QStringLiteral("pragma")).toString(), QStringLiteral("no-cache"));
    }
}

TEST_F(UpdateServiceTest, FailuresAndStoppedChecks)
{
    // No version file: a failure with the localized prefix.
    UpdatesChecker checker(settings);
    RecordingChecker listener;
    checker.addDelegate(&listener);
    // The served folder is still empty here, so the request for the version file must fail.
    checker.startCheck();
    ASSERT_TRUE(zztest::waitFor([&] { return listener.calls() > 0; }, 15000));
    ASSERT_EQ(listener.failures.size(), 1);
    EXPECT_TRUE(listener.failures[0].contains(QStringLiteral("404"))) << listener.failures[0].toStdString();

    // Stopped while running, and a delayed start stopped before it fires: silence.
    serve(QStringLiteral("version.txt"), "9.9.9\nhttp://h/u.zip");
    RecordingChecker quiet;
    UpdatesChecker stopped(settings);
    stopped.addDelegate(&quiet);
    stopped.startCheck();
    stopped.stopCheck();
    EXPECT_FALSE(stopped.isChecking());
    // The answer would be a good one by now, and half a second is ample for a local server, so
    // silence shows that the stop worked.
    QTest::qWait(500);
    EXPECT_EQ(quiet.calls(), 0);

    // A delayed start runs once; a listener removed hears nothing.
    RecordingChecker removed;
    stopped.addDelegate(&removed);
    stopped.removeDelegate(&removed);
    // The same checker is used again, so a stop does not end its life.
    stopped.startCheckWithDelay(0.05);
    stopped.startCheckWithDelay(0.1);  // replaces the first
    ASSERT_TRUE(zztest::waitFor([&] { return quiet.calls() > 0; }, 15000));
    // Both delays are long over after this wait. Had the first start survived the second, there
    // would be two results.
    QTest::qWait(300);
    EXPECT_EQ(quiet.results.size(), 1);
    EXPECT_TRUE(quiet.results[0].isNew);
    EXPECT_EQ(removed.calls(), 0);
}

TEST_F(UpdateServiceTest, FileNamesStayInTheUpgradeFolder)
{
    // The Upgrade path taken by a file: it becomes a folder.
    writeFile(data.filePath(QStringLiteral("Upgrade")), "in the way");
    const QString upgrade = data.filePath(QStringLiteral("Upgrade"));
    struct Case {
        const char* version;
        const char* url;
        const char* name;
    };
    // The name is the version, an underscore and the last part of the address's path. Encoded
    // slashes are decoded before that part is taken, so "..%2F..%2Fpasswd" leaves only passwd.
    // Slashes and blanks of the version become underscores: "5.9 beta" with "a%20b.zip" gives
    // 5.9_beta_a_b.zip. Even ".." with an address that names no file gives a usable name, ___, and
    // not the folder or its parent.
    const Case cases[] = {
        {"5.9.1", "http://h/x/update.zip", "5.9.1_update.zip"},
        {"../../etc", "http://h/..%2F..%2Fpasswd", "_.._etc_passwd"},
        {"..", "http://h/", "___"},
        {"5.9 beta", "http://h/a%20b.zip", "5.9_beta_a_b.zip"},
    };
    for (const Case& c : cases) {
        const QString path = UpdatesLoader::buildFilePath(settings, QString::fromUtf8(c.version),
                                                          QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(path.toStdString(), (upgrade + u'/' + QString::fromLatin1(c.name)).toStdString()) << c.url;
    }
    // No download has run, so building the path is what put the folder in the file's place.
    EXPECT_TRUE(QFileInfo(upgrade).isDir());
}

TEST_F(UpdateServiceTest, DownloadResumesAfterCancelAndReportsProgress)
{
    QByteArray body;
    // The pattern repeats every 23 bytes, which fits no power of two. The block at 8192 starts
    // with 'e' and not 'a', since 8192 is 356 times 23 plus 4, so a part joined at the wrong
    // offset shows up in the comparison.
    for (int i = 0; i < 64 * 1024; ++i)
        body.append(char('a' + i % 23));
    serve(QStringLiteral("update.zip"), body);

    // The throttled answer leaves time to stop in the middle. The query does not get into the file
    // name, as the check of the finished path shows.
    UpdatesLoader loader(fileUrl(QStringLiteral("update.zip"), QStringLiteral("throttle=30")),
                         QStringLiteral("5.9.1"), settings);
    RecordingLoader listener;
    loader.addDelegate(&listener);
    loader.startDownload();
    // Stopping before any bytes arrived would leave nothing to resume.
    ASSERT_TRUE(zztest::waitFor([&] { return !listener.progress.isEmpty() && listener.progress.last().first >= 8192; },
                                15000));
    loader.stopDownload();
    // A stop by the caller is neither a success nor a failure.
    EXPECT_EQ(listener.ends(), 0);
    // The first report comes with 0 bytes and the full length, so a progress bar knows its range
    // from the start.
    EXPECT_EQ(listener.progress.first(), qMakePair(qint64(0), qint64(body.size())));

    loader.startDownload();
    ASSERT_TRUE(zztest::waitFor([&] { return listener.ends() > 0; }, 30000));
    ASSERT_EQ(listener.files.size(), 1) << listener.failures.join(u'|').toStdString();
    EXPECT_TRUE(listener.files[0].endsWith(QStringLiteral("/Upgrade/5.9.1_update.zip")));
    EXPECT_EQ(readFile(listener.files[0]), body);
    EXPECT_TRUE(runTool(QStringLiteral("cmp"), {listener.files[0], served.filePath(QStringLiteral("update.zip"))}));

    const std::vector<QJsonObject> requests = requestsTo(QStringLiteral("/files/"));
    // One request before the stop and one after it: the retry goes on where the first ended
    // instead of trying the whole file first.
    ASSERT_EQ(requests.size(), 2u);
    const QJsonObject retry = requests[1].value(QStringLiteral("headers")).toObject();
    EXPECT_TRUE(retry.value(QStringLiteral("range")).toString().startsWith(QStringLiteral("bytes=")));
    // If-Range makes the server send the rest only while the file is unchanged, and the whole file
    // otherwise. Without it, halves of two different files could be joined.
    EXPECT_FALSE(retry.value(QStringLiteral("if-range")).toString().isEmpty());
    // The resumed answer counts from its own start, against its own length.
    EXPECT_LT(listener.progress.last().second, body.size());

    // Asked again with the file in place: the same file, no request.
    loader.startDownload();
    // Checked without waiting, so the finished file is reported from within startDownload()
    // itself.
    EXPECT_EQ(listener.files.size(), 2);
    EXPECT_EQ(requestsTo(QStringLiteral("/files/")).size(), 2u);
}

TEST_F(UpdateServiceTest, DownloadWithoutLengthAndFailures)
{
    serve(QStringLiteral("plain.bin"), QByteArray(10000, 'z'));
    UpdatesLoader loader(fileUrl(QStringLiteral("plain.bin"), QStringLiteral("nolength=1")), QStringLiteral("1"),
                         settings);
    RecordingLoader listener;
    loader.addDelegate(&listener);
    loader.startDownload();
    ASSERT_TRUE(zztest::waitFor([&] { return listener.ends() > 0; }, 15000));
    ASSERT_EQ(listener.files.size(), 1) << listener.failures.join(u'|').toStdString();
    // An unknown length is reported as 0 in every step, so a receiver must not divide by it.
    for (const auto& [received, expected] : listener.progress)
        EXPECT_EQ(expected, 0);
    EXPECT_EQ(listener.progress.last().first, 10000);

    // This name was never served. The error page that comes back must not be kept as a download,
    // which the empty path at the end confirms.
    UpdatesLoader missing(fileUrl(QStringLiteral("gone.zip")), QStringLiteral("1"), settings);
    RecordingLoader failed;
    missing.addDelegate(&failed);
    missing.startDownload();
    ASSERT_TRUE(zztest::waitFor([&] { return failed.ends() > 0; }, 15000));
    ASSERT_EQ(failed.failures.size(), 1);
    EXPECT_TRUE(failed.failures[0].contains(QStringLiteral("404")));
    EXPECT_TRUE(missing.downloadedFilePath().isEmpty());
}

// ---- verified install ----

class InstallTest : public UpdateServiceTest {
protected:
    void SetUp() override
    {
        // The base comes first: makeKey() writes into the served folder and sets the key in the
        // settings.
        UpdateServiceTest::SetUp();
        key = makeKey(QStringLiteral("key.pem"));
    }
    // A zip of entries whose content names them.
    void makeZip(const QString& name, const QStringList& entries)
    {
        QString code;
        // The name goes between single quotes in Python code, so it must hold no quote or
        // backslash. One arg() call fills both places.
        for (const QString& entry : entries)
            code += QStringLiteral("z.writestr('%1', 'content of %1')\n").arg(entry);
        // This overload hides the base's, so the base has to be named here.
        UpdateServiceFixture::makeZip(name, code);
    }
    // Copies the served file where a download would have put it and installs it.
    std::pair<UpdateInstaller::Outcome, QString> installServed(const QString& name, QStringList* opened = nullptr)
    {
        const QString downloaded = data.filePath(name);
        // QFile::copy() does not overwrite; a file left by an earlier call would be installed
        // instead of the served one.
        QFile::remove(downloaded);
        QFile::copy(served.filePath(name), downloaded);
        // Made anew for each call, so a change to the settings, such as a cleared key, takes
        // effect at the next install.
        UpdateInstaller installer(settings);
        // The hook takes the place of opening the file on the desktop and notes the path when the
        // caller wants it.
        installer.setOpenHook([opened](const QString& path) {
            if (opened)
                *opened << path;
        });
        std::optional<std::pair<UpdateInstaller::Outcome, QString>> result;
        installer.install(downloaded, fileUrl(name + QStringLiteral(".sig")),
                          [&](UpdateInstaller::Outcome outcome, const QString& message) {
                              result = {outcome, message};
                          });
        EXPECT_TRUE(zztest::waitFor([&] { return result.has_value(); }, 20000));
        // After a timeout the wait above has already failed the test; the fallback only avoids
        // reading an empty result.
        return result.value_or(std::pair{UpdateInstaller::Outcome::Failed, QStringLiteral("timed out")});
    }
    QStringList installed() const
    {
        // Hidden entries are listed too, so leftovers of a refused install would show. Only the
        // top level is read, sorted by name.
        return QDir(install.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Path of the private key whose public half the settings trust.
    QString key;
};

TEST_F(InstallTest, OnlyVerifiedUpdatesInstall)
{
    using Outcome = UpdateInstaller::Outcome;
    makeZip(QStringLiteral("good.ZIP"), {QStringLiteral("zorq"), QStringLiteral("Resources/Strings.txt")});
    sign(QStringLiteral("good.ZIP"), key);

    // Must be false here: a trusted second key would replace the first, and good.ZIP would be
    // refused while foreign.zip passed.
    const QString otherKey = makeKey(QStringLiteral("other.pem"), false);
    makeZip(QStringLiteral("foreign.zip"), {QStringLiteral("zorq")});
    sign(QStringLiteral("foreign.zip"), otherKey);

    makeZip(QStringLiteral("tampered.zip"), {QStringLiteral("zorq")});
    sign(QStringLiteral("tampered.zip"), key);
    {
        // One byte is added after signing, so the signature no longer fits. The inner block closes
        // the file, which writes the byte out before it is copied.
        QFile f(served.filePath(QStringLiteral("tampered.zip")));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    makeZip(QStringLiteral("unsigned.zip"), {QStringLiteral("zorq")});
    // The signature is valid, so only the check of the entry names can refuse this one. The
    // harmless ok.txt comes first, and the empty folder expected below shows that it is not
    // unpacked either.
    makeZip(QStringLiteral("escape.zip"), {QStringLiteral("ok.txt"), QStringLiteral("../escaped.txt")});
    sign(QStringLiteral("escape.zip"), key);

    struct Case {
        const char* file;
        Outcome outcome;
        QStringList installed;
    };
    const Case refused[] = {
        {"foreign.zip", Outcome::Failed, {}},
        {"tampered.zip", Outcome::Failed, {}},
        {"unsigned.zip", Outcome::Failed, {}},
        {"escape.zip", Outcome::Failed, {}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.file);
        const auto [outcome, message] = installServed(QString::fromLatin1(c.file));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(installed(), c.installed);
        EXPECT_FALSE(QFile::exists(data.filePath(QString::fromLatin1(c.file)))) << "a refused file is deleted";
    }
    // The place where "../escaped.txt" would have landed: the parent of the install folder.
    EXPECT_FALSE(QFile::exists(QFileInfo(install.path()).dir().filePath(QStringLiteral("escaped.txt"))));

    // Signed, with the extension in capitals: unpacked in place, the zip spent.
    writeFile(install.filePath(QStringLiteral("zorq")), "old program");
    const auto [outcome, message] = installServed(QStringLiteral("good.ZIP"));
    EXPECT_EQ(outcome, Outcome::Installed) << message.toStdString();
    EXPECT_EQ(installed(), (QStringList{QStringLiteral("Resources"), QStringLiteral("zorq")}));
    // The entry's own content, so the old program was overwritten and not kept.
    EXPECT_EQ(readFile(install.filePath(QStringLiteral("zorq"))), QByteArray("content of zorq"));
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("good.ZIP"))));

    // No key configured: nothing is trusted.
    settings.publicKeyPem.clear();
    // The helper copies the same signed zip again, so the missing key is the only difference from
    // the install that worked.
    EXPECT_EQ(installServed(QStringLiteral("good.ZIP")).first, Outcome::Failed);
}

TEST_F(InstallTest, SignedOtherFilesOpenAndFoldersAreChecked)
{
    using Outcome = UpdateInstaller::Outcome;
    serve(QStringLiteral("update.pkg"), "a package");
    sign(QStringLiteral("update.pkg"), key);
    QStringList opened;
    // Anything but a zip is not unpacked: once its signature holds, its path goes to the open
    // hook.
    EXPECT_EQ(installServed(QStringLiteral("update.pkg"), &opened).first, Outcome::Opened);
    EXPECT_EQ(opened, QStringList{data.filePath(QStringLiteral("update.pkg"))});
    EXPECT_TRUE(QFile::exists(opened.value(0))) << "an opened file stays";

    makeZip(QStringLiteral("good.zip"), {QStringLiteral("zorq")});
    sign(QStringLiteral("good.zip"), key);
    // The folder can be read but not written, so the install must fail although the zip and its
    // signature are good.
    QFile::setPermissions(install.path(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(installServed(QStringLiteral("good.zip")).first, Outcome::Failed);
    // Write permission comes back before the test ends, as the temporary folder could not be
    // emptied without it.
    QFile::setPermissions(install.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(installed().isEmpty());

    // The function gives a text naming the problem, or an empty string when the folder will do.
    EXPECT_FALSE(UpdateInstaller::folderProblem(QStringLiteral("/usr/bin")).isEmpty());
    EXPECT_FALSE(UpdateInstaller::folderProblem(QStringLiteral("/no/such/folder")).isEmpty());
    EXPECT_TRUE(UpdateInstaller::folderProblem(install.path()).isEmpty());

    struct Name {
        const char* name;
        bool safe;
    };
    // A name is refused if it is empty, absolute or has ".." as a whole component, with a
    // backslash counting as a separator. "..x/y" passes because its first part only begins with
    // dots, and "a/" is an ordinary folder entry.
    const Name names[] = {{"a/b.txt", true}, {"a/", true}, {"..x/y", true}, {"../x", false},
                          {"a/../../x", false}, {"/etc/x", false}, {"a\\..\\x", false}, {"", false}};
    for (const Name& n : names)
        EXPECT_EQ(UpdateInstaller::isSafeEntryName(QString::fromLatin1(n.name)), n.safe) << n.name;
}

}  // namespace
