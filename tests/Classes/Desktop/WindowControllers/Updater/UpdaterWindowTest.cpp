// The updater window from an offered update to the relaunch, against the
// update service of the HTTP test peer (offscreen, with its web engine).
#include "Classes/Desktop/WindowControllers/Updater/ChangeLogView.h"
#include "Classes/Desktop/WindowControllers/UpdaterWindowController.h"
#include "UpdateServiceFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Before the application exists: the web engine runs without its sandbox
// (tests may run as root) and shares its GL contexts.
const bool kWebEngineReady = [] {
    // Qt reads the context-sharing attribute when the application object is created, so setting it
    // in a test body would come too late.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// Drives a real controller and window while the hooks only record. A link, a relaunch or an opened
// file therefore ends up in a list the test can read, and nothing outside the test is started.
class UpdaterWindowTest : public zztest::UpdateServiceFixture {
protected:
    using View = UpdaterWindowController::View;

    void SetUp() override
    {
        ASSERT_TRUE(kWebEngineReady);
        UpdateServiceFixture::SetUp();
        const QString key = makeKey(QStringLiteral("key.pem"));
        // A 200 KiB update zip (stored, so the transfer is long enough to cancel), signed.
        makeZip(QStringLiteral("update.zip"), QStringLiteral("z.writestr('zorq', b'new program')\n"
                                                             "z.writestr('Resources/big.bin', os.urandom(200 * 1024))"));
        // Signing comes last because the signature covers the finished bytes of the zip. It is
        // served beside the zip as update.zip.sig.
        sign(QStringLiteral("update.zip"), key);

        hooks.openInBrowser = [this](const QUrl& url) { browsed << url; };
        hooks.relaunch = [this](const QString& program, const QStringList& args) {
            // The program goes in before its arguments, so `relaunched.first()` is the program
            // path.
            relaunched << program;
            relaunched += args;
        };
        hooks.openFile = [this](const QString& path) { opened << path; };
        hooks.checkForUpdates = [this] { ++checkCommands; };
    }
    // The body has the version on its first line and the download address on its second.
    void serveVersion(const QByteArray& body) { serve(QStringLiteral("version.txt"), body); }
    // A controller whose window waits for `checker`.
    UpdaterWindowController* open(UpdatesChecker* checker)
    {
        // Nothing here deletes the controller. The tests end by closing it and hold it in a
        // QPointer, which turns null if the object is destroyed meanwhile.
        auto* controller = new UpdaterWindowController(settings, hooks);
        controller->setUpdatesChecker(checker);
        controller->window()->show();
        return controller;
    }
    static QPushButton* buttonOf(UpdaterWindowController* c, const char* name)
    {
        // Finds a button by its object name, and findChild gives null when none matches. The names
        // used in the tests must therefore follow those set in the window.
        return c->window()->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    UpdaterWindowHooks hooks;
    QList<QUrl> browsed;
    QStringList relaunched, opened;
    int checkCommands = 0;
};

TEST_F(UpdaterWindowTest, OfferDownloadCancelResumeInstallRelaunch)
{
    // The throttle keeps the transfer running long enough to be cancelled. The query also stays in
    // the request's address, which the count of downloads below relies on.
    serveVersion(("9.9.9\n" + base() + "/files/update.zip?throttle=40\n").toUtf8());
    UpdatesChecker checker(settings);
    QPointer<UpdaterWindowController> c = open(&checker);
    EXPECT_EQ(c->currentView(), View::Checking);
    checker.startCheck();
    EXPECT_FALSE(c->canRestartCheck());
    // Waits for the check to end in whatever view, so a failed check shows its error text at once
    // and does not use up the whole timeout.
    ASSERT_TRUE(zztest::waitFor([&] { return c->currentView() != View::Checking; }, 15000));
    ASSERT_EQ(c->currentView(), View::Confirm) << c->errorText().toStdString();
    EXPECT_FALSE(c->canRestartCheck()) << "an offered update is not checked again";

    // The default change log loads; its outside link goes to the browser, the page stays.
    ChangeLogView* log = c->changeLogView();
    EXPECT_EQ(log->logUrl(), QUrl(base() + QStringLiteral("/update_mac/mac_update_log.html")));
    // No events are processed between the wait above and this spy, so a load that finishes from
    // here on is counted.
    QSignalSpy loaded(log, &ChangeLogView::logLoaded);
    ASSERT_TRUE(loaded.wait(30000) || loaded.count() > 0);
    EXPECT_TRUE(loaded.first().at(0).toBool());
    log->webView()->page()->runJavaScript(QStringLiteral("document.getElementById('external').click()"));
    // runJavaScript only queues the click, so its effect is polled for through the list the
    // browser hook fills.
    ASSERT_TRUE(zztest::waitFor([&] { return !browsed.isEmpty(); }, 10000));
    EXPECT_EQ(browsed, QList<QUrl>{QUrl(QStringLiteral("http://example.invalid/news"))});
    // A changed anchor alone would not mean that the view left the page, so the fragment is left
    // out of the comparison.
    EXPECT_EQ(log->webView()->url().adjusted(QUrl::RemoveFragment), log->logUrl());

    // Install, cancel halfway: the error view says so.
    buttonOf(c, "installButton")->click();
    // No wait here: the click itself must switch the view, as must the cancel click below.
    EXPECT_EQ(c->currentView(), View::Updating);
    auto* bar = c->window()->findChild<QProgressBar*>(QStringLiteral("progressView"));
    // At 16 of a little over 200 kilobytes part of the file has arrived, which gives the retry
    // something to resume, and the end is still far off.
    ASSERT_TRUE(zztest::waitFor([&] { return bar->value() >= 16; }, 15000));  // kilobytes
    EXPECT_TRUE(c->progressText().contains(QStringLiteral(" of "))) << c->progressText().toStdString();
    buttonOf(c, "progressCancelButton")->click();
    EXPECT_EQ(c->currentView(), View::Error);
    EXPECT_TRUE(c->errorText().contains(QStringLiteral("cancelled"))) << c->errorText().toStdString();

    // Retry resumes the download, verifies, unpacks; the relaunch gets an argument list.
    buttonOf(c, "retryButton")->click();
    // This one wait spans the rest of the throttled download, the signature check and the
    // unpacking, hence the longer limit.
    ASSERT_TRUE(zztest::waitFor([&] { return c->currentView() != View::Updating; }, 60000));
    ASSERT_EQ(c->currentView(), View::Relaunch) << c->errorText().toStdString();
    // The question mark limits the match to the zip itself, since the address of update.zip.sig
    // goes on differently at that point.
    const std::vector<QJsonObject> downloads = requestsTo(QStringLiteral("/files/update.zip?"));
    ASSERT_EQ(downloads.size(), 2u);
    // Entry 0 is the cancelled download and entry 1 the retry. Range asks for the remaining bytes,
    // and If-Range makes a server send the whole file if it has changed since.
    const QJsonObject retry = downloads[1].value(QStringLiteral("headers")).toObject();
    EXPECT_TRUE(retry.contains(QStringLiteral("range")));
    EXPECT_TRUE(retry.contains(QStringLiteral("if-range")));
    QFile program(install.filePath(QStringLiteral("zorq")));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), QByteArray("new program"));
    // The content is random, so only its size of 204800 bytes is compared. A resume that lost or
    // doubled a piece would already break the signature.
    EXPECT_EQ(QFileInfo(install.filePath(QStringLiteral("Resources/big.bin"))).size(), 200 * 1024);

    buttonOf(c, "relaunchButton")->click();
    ASSERT_FALSE(relaunched.isEmpty());
    EXPECT_EQ(relaunched.first(), QCoreApplication::applicationFilePath());
    c->close();
}

TEST_F(UpdaterWindowTest, NoUpdatesFailuresAndOpenedFiles)
{
    // Not new: the no-updates view; its button closes the window.
    serveVersion("1.0\n" + base().toUtf8() + "/files/update.zip\n");
    UpdatesChecker checker(settings);
    QPointer<UpdaterWindowController> c = open(&checker);
    checker.startCheck();
    ASSERT_TRUE(zztest::waitFor([&] { return c->currentView() != View::Checking; }, 15000));
    EXPECT_EQ(c->currentView(), View::NoUpdates);
    EXPECT_TRUE(c->canRestartCheck());
    buttonOf(c, "noUpdatesCloseButton")->click();
    EXPECT_TRUE(c->isClosing());

    // A failed check: the error view; retry runs the application's check command.
    QFile::remove(served.filePath(QStringLiteral("version.txt")));
    // The same checker serves a second window; its first check has ended by now.
    QPointer<UpdaterWindowController> failed = open(&checker);
    checker.startCheck();
    ASSERT_TRUE(zztest::waitFor([&] { return failed->currentView() == View::Error; }, 15000));
    EXPECT_TRUE(failed->errorText().contains(QStringLiteral("404")));
    // After a failed check retry calls the hook once, while after a cancelled download it takes up
    // the download again.
    buttonOf(failed, "retryButton")->click();
    EXPECT_EQ(checkCommands, 1);
    failed->close();

    // A signed file of another kind is opened and the window closes; a bad
    // signature ends in the error view with nothing installed.
    QFile::copy(served.filePath(QStringLiteral("update.zip")), served.filePath(QStringLiteral("setup.run")));
    // setup.run has the same bytes as update.zip, so the copied signature holds for it too.
    QFile::copy(served.filePath(QStringLiteral("update.zip.sig")), served.filePath(QStringLiteral("setup.run.sig")));
    QFile::copy(served.filePath(QStringLiteral("update.zip")), served.filePath(QStringLiteral("bad.zip")));
    // The signature file of bad.zip is a copy of the zip, not a signature. The archive itself is
    // intact, so only the signature check can refuse it.
    QFile::copy(served.filePath(QStringLiteral("setup.run")), served.filePath(QStringLiteral("bad.zip.sig")));
    struct Case {
        const char* file;
        View view;
        int opened;
    };
    const Case cases[] = {{"setup.run", View::Relaunch, 1}, {"bad.zip", View::Error, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        opened.clear();
        // Without a checker the offer is handed over directly, so each case starts at the install
        // button.
        QPointer<UpdaterWindowController> offer = open(nullptr);
        offer->updateWithLatestVersion(QStringLiteral("9.9.9"), QStringLiteral("5.8.0"),
                                       QUrl(base() + QStringLiteral("/files/") + QString::fromLatin1(k.file)),
                                       QUrl(base() + QStringLiteral("/update_mac/mac_update_log.html")));
        buttonOf(offer, "installButton")->click();
        // The null test has to come first, as closing may destroy the controller while the loop
        // waits. setup.run ends the wait by closing, bad.zip by leaving the updating view.
        ASSERT_TRUE(zztest::waitFor([&] { return !offer || offer->isClosing() || offer->currentView() != View::Updating; },
                                    30000));
        if (k.opened) {
            EXPECT_TRUE(!offer || offer->isClosing()) << "an opened file closes the window";
        } else {
            EXPECT_EQ(offer->currentView(), k.view);
            EXPECT_TRUE(offer->errorText().contains(QStringLiteral("signature"))) << offer->errorText().toStdString();
            offer->close();
        }
        EXPECT_EQ(opened.size(), k.opened);
        // bad.zip contains an entry `zorq`, so this file would appear if unpacking began before
        // the signature was checked.
        EXPECT_FALSE(QFile::exists(install.filePath(QStringLiteral("zorq"))));
    }
}

}  // namespace
