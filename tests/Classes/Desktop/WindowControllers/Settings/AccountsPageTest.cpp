// The accounts page over a temporary data folder: profile numbers, the
// "user.plist" an add writes (read by plistutil, plistlib and openssl), the
// refused duplicate, removal, a failed write, the password editor, the list's
// model, and a profile added here signing in to the own-protocol test server.
#include "SettingsFixture.h"
#include "QebTestSupport.h"

#include "Classes/Desktop/WindowControllers/Settings/AccountsSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/AccountsTableView.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/CryptoHelper.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskServer.h"
#include "Platform/UserDefaults.h"
#include "Platform/WholeFile.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using settingstest::click;
using settingstest::SettingsFixture;

// Upper limit, in milliseconds, for the sign-in to the real test server at the end of the file.
constexpr int kWaitMs = 10000;

// Reads the file with Python rather than with Platform::Plist, so a mistake shared by the
// project's writer and reader cannot hide. JSON keeps booleans apart from numbers, which lets the
// tests compare with QJsonValue(true).
QJsonObject plistlibRead(const QString& path)
{
    return QJsonDocument::fromJson(settingstest::runPlistlib(QStringLiteral("import json, plistlib, sys\n"
                                                                            "with open(sys.argv[1], 'rb') as f:\n"
                                                                            "    print(json.dumps(plistlib.load(f)))\n"),
                                                             {path}))
        .object();
}

// Finds an alert by its object name among the top-level windows. This works because add() returns
// while the alert is still open. The result is null when no such window is visible or when it is
// not a message box.
QMessageBox* visibleAlert(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    }
    return nullptr;
}

class AccountsPageTest : public SettingsFixture {
protected:
    // The injector is global to the process, so it is cleared here too, in case a test ended
    // before its own reset.
    ~AccountsPageTest() override { Platform::setWriteFaultInjectorForTesting({}); }

    AccountsSettingsViewController& openPage(const QStringList& folders)
    {
        // Creates the host, which the page takes by reference in the next line.
        startedHost(folders);
        page = std::make_unique<AccountsSettingsViewController>(*host);
        page->setDataHolder(&host->dataHolder());
        // Follows the model through each add and removal of the test. In Fatal mode an
        // inconsistent row signal ends the program at once instead of only being logged.
        tester = std::make_unique<QAbstractItemModelTester>(page->profilesModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        page->show();
        return *page;
    }

    // "+", the type's row, the sheet typed and confirmed.
    void add(int type, const QString& login, const QString& password)
    {
        click(page->addProfileButton());
        ASSERT_TRUE(page->profilesTypesTableView()->isVisible());
        AccountsTableView* types = page->profilesTypesTableView();
        // The row index equals the type: 0 makes folders ending in _0 and 1 those ending in _1.
        // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
        // view.
        QTest::mouseClick(types->viewport(), Qt::LeftButton, {},
                          types->visualRect(types->model()->index(type, 0)).center());
        ASSERT_TRUE(page->profileWindow()->isVisible());
        page->profileLoginTextField()->setText(login);
        // Typed as key events, which emit textEdited as a user's typing does; setText on the login
        // field emits only textChanged.
        QTest::keyClicks(page->profilePasswordTextField(), password);
        click(page->okOnProfileWindowButton());
    }

    // Sorted by name, so the tests can compare the result with a literal list.
    QStringList folders() const
    {
        return QDir(accountFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::unique_ptr<AccountsSettingsViewController> page;
    // Declared after the page so that it is destroyed first, while the model it watches still
    // exists.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(AccountsPageTest, AddsFollowTheLargestProfileNumberInUse)
{
    AccountsSettingsViewController& accounts = openPage({QStringLiteral("1_0"), QStringLiteral("2_1")});
    // Two profiles and the row for adding one.
    EXPECT_EQ(accounts.profilesModel()->rowCount(), 3);

    // The largest number in use is 2, so the new folder gets 3, followed by its type 0.
    add(0, QStringLiteral("first@zorq.test"), QStringLiteral("pw1"));
    EXPECT_TRUE(folders().contains(QStringLiteral("3_0")));
    // The new profile is listed and selected.
    EXPECT_EQ(accounts.profilesIdentifiers().last(), QStringLiteral("3_0"));
    // Row 2 is the place the add row had before; the new profile goes in ahead of it.
    EXPECT_EQ(accounts.profilesTableView()->selectedRow(), 2);

    // Removed again, an OSCAR profile takes the number back.
    click(accounts.removeProfileButton());
    EXPECT_FALSE(folders().contains(QStringLiteral("3_0")));
    add(1, QStringLiteral("123456789"), QStringLiteral("pw2"));
    EXPECT_TRUE(folders().contains(QStringLiteral("3_1")));

    // Text order lists 10_0 before 9_0; entries without a number are skipped.
    for (const char* name : {"9_0", "10_0", "notes", "_7", "x_1"})
        QDir().mkpath(accountFolder() + u'/' + QLatin1String(name));
    // The numeric maximum is 10, so the next is 11. Taking 9_0, the later of the two in text
    // order, would give 10, a number already in use.
    EXPECT_EQ(accounts.nextAvaliableProfileNumber(), 11);
}

TEST_F(AccountsPageTest, UserFileHoldsTheLoginTheFlagTheProtocolAndTheCipheredPassword)
{
    // The cipher's key is a setting of the user defaults.
    defaults().setObject(Platform::PlistValue(QStringLiteral("configured-key16")),
                         QString::fromLatin1(AgentDataHolder::kPasswordCipherKeyPrefKey));
    openPage({QStringLiteral("1_0")});
    const struct {
        int type;
        const char* login;
        const char* folder;
        const char* name;
        const char* domain;
        const char* protocol;
    } cases[] = {
        {0, "second@mail.test", "2_0", "second", "mail.test", "vesk"},
        {1, "424242", "3_1", "424242", "", "oscar"},
    };
    // The order of the cases matters: each add raises the largest number, so the first gets 2_0
    // beside the fixture's 1_0 and the second gets 3_1.
    for (const auto& c : cases) {
        add(c.type, QString::fromLatin1(c.login), QStringLiteral("s3cret-pass"));
        const QString file = accountFolder() + u'/' + QLatin1String(c.folder) + QStringLiteral("/user.plist");
        ASSERT_TRUE(QFileInfo::exists(file)) << c.folder;
        EXPECT_EQ(QFileInfo(file).dir().absolutePath(), QFileInfo(file).absolutePath());
        // Neither the group nor others may read the profile's folder, since the file in it holds
        // the password.
        EXPECT_EQ(QFile::permissions(QFileInfo(file).absolutePath()) & (QFile::ReadOther | QFile::ReadGroup), 0);

        const QJsonObject user = plistlibRead(file);
        EXPECT_EQ(user.value("name").toString(), QLatin1String(c.name));
        // The default "absent" tells a missing key from an empty one: the numeric login has no
        // domain, yet the key has to be there.
        EXPECT_EQ(user.value("domain").toString(QStringLiteral("absent")), QLatin1String(c.domain));
        EXPECT_EQ(user.value("rmPwd"), QJsonValue(true));
        EXPECT_EQ(user.value("protocol").toString(), QLatin1String(c.protocol));

        // A second reader of the format, used only where the program is installed.
        if (zztest::haveProgram(QStringLiteral("plistutil"))) {
            const zztest::ProcessResult xml =
                zztest::runProcess(QStringLiteral("plistutil"), {QStringLiteral("-i"), file, QStringLiteral("-f"),
                                                                 QStringLiteral("xml")});
            EXPECT_EQ(xml.exitCode, 0);
            EXPECT_TRUE(xml.out.contains("<key>protocol</key>")) << xml.out.toStdString();
            EXPECT_TRUE(xml.out.contains(QByteArray("<string>") + c.protocol + "</string>"));
        }

        // AES-128-CBC under the configured key (zero-filled to 16 bytes), zero IV, the text ends at its first zero.
        const QByteArray key = QByteArray("configured-key16").leftJustified(16, '\0', true).toHex();
        const zztest::ProcessResult plain = zztest::runProcess(
            QStringLiteral("openssl"),
            {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-nopad"),
             QStringLiteral("-K"), QString::fromLatin1(key), QStringLiteral("-iv"), QString(32, u'0')},
            QByteArray::fromBase64(user.value("pwd").toString().toLatin1()));
        EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
        // With -nopad openssl leaves the rest of the last block in its output. The password has 11
        // characters and the block 16, so only the beginning is compared.
        EXPECT_TRUE(plain.out.startsWith("s3cret-pass")) << plain.out.toHex().toStdString();
    }
    // The default key is shared by the whole process; it is reset so that the next tests do not
    // inherit this one.
    CryptoHelper::setDefaultKey(QString());
}

// Accounts count as duplicates by the name before the "@" alone, so user1_0 is refused on another
// domain as well.
TEST_F(AccountsPageTest, DuplicateNameOnAnotherDomainAndEmptyFieldsWriteNothing)
{
    AccountsSettingsViewController& accounts = openPage({QStringLiteral("1_0")});
    const QStringList before = folders();
    // The fixture's main login is "user1_0@zorq.test".
    add(0, QStringLiteral("user1_0@other.test"), QStringLiteral("pw"));
    QMessageBox* alert = visibleAlert(QStringLiteral("AccountExistsAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("user1_0")));
    // Closed by the test, since nothing else here answers the alert.
    alert->close();
    EXPECT_EQ(folders(), before);
    EXPECT_FALSE(accounts.profileWindow()->isVisible());

    // OK with an empty password keeps the sheet open.
    click(accounts.addProfileButton());
    // Called directly in place of a click on the type's row; add() is no use here, because it
    // would type a password.
    accounts.addProfileWithCommunicationType(0);
    accounts.profileLoginTextField()->setText(QStringLiteral("fresh@zorq.test"));
    click(accounts.okOnProfileWindowButton());
    EXPECT_TRUE(accounts.profileWindow()->isVisible());
    accounts.sheetDidCancel();
    EXPECT_FALSE(accounts.profileWindow()->isVisible());
    EXPECT_EQ(folders(), before);
    // Neither refusal goes through the host: no error sheet is shown and the application's work is
    // not stopped.
    EXPECT_TRUE(host->calls.isEmpty());
}

TEST_F(AccountsPageTest, RemovalDeletesTheFolderButNeverTheFirstProfileOrTheAddRow)
{
    AccountsSettingsViewController& accounts = openPage({QStringLiteral("1_0"), QStringLiteral("2_0")});
    AccountsTableView* list = accounts.profilesTableView();
    // Row 0 and the add row (which shows the type list) cannot be removed.
    const struct {
        // With two profiles the rows are 0 and 1, and row 2 is the add row.
        int row;
        bool typeList;
    } cases[] = {{0, false}, {2, true}};
    for (const auto& c : cases) {
        list->selectRow(c.row);
        // selectRow only moves the selection, so the handler of a click is called by hand to bring
        // the buttons and the right-hand view up to date.
        accounts.tableViewDidClickTableColumn(list);
        EXPECT_FALSE(accounts.removeProfileButton()->isEnabled()) << c.row;
        EXPECT_EQ(accounts.profilesTypesTableView()->isVisible(), c.typeList) << c.row;
        EXPECT_EQ(accounts.profileEditorView()->isVisible(), !c.typeList) << c.row;
        // Called past the disabled button to show that the method itself refuses these rows.
        accounts.removeProfile();
        EXPECT_EQ(folders(), QStringList({QStringLiteral("1_0"), QStringLiteral("2_0")})) << c.row;
    }

    // Row 1 gets a real mouse click, which has to lead to the same handling without the direct
    // call used above.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_TRUE(accounts.profileEditorView()->isVisible());
    EXPECT_EQ(accounts.profileEmailTextField()->text(), QStringLiteral("user2_0@zorq.test"));
    ASSERT_TRUE(accounts.removeProfileButton()->isEnabled());
    click(accounts.removeProfileButton());
    EXPECT_EQ(folders(), QStringList{QStringLiteral("1_0")});
    // Removal takes the account out of the running manager too, not just its folder off the disk.
    EXPECT_EQ(manager().findAccountConnectionById(QStringLiteral("2_0")), nullptr);
    // The selected row is gone, so the selection falls back to the first profile; one profile and
    // the add row remain.
    EXPECT_EQ(list->selectedRow(), 0);
    EXPECT_EQ(accounts.profilesModel()->rowCount(), 2);
}

TEST_F(AccountsPageTest, AFailedWriteShowsTheErrorAndLeavesNoFolder)
{
    AccountsSettingsViewController& accounts = openPage({QStringLiteral("1_0")});
    // A non-empty answer makes the write fail with that text. Only user.plist is hit, so the
    // failure comes while the new profile is being stored, and the folder must not stay behind
    // without its file.
    Platform::setWriteFaultInjectorForTesting([](const QString& path) {
        return path.endsWith(QLatin1String("/user.plist")) ? QStringLiteral("No space left on device") : QString();
    });
    add(0, QStringLiteral("another@zorq.test"), QStringLiteral("pw"));
    Platform::setWriteFaultInjectorForTesting({});
    EXPECT_EQ(folders(), QStringList{QStringLiteral("1_0")});
    // The whole list is compared, so the error has to be shown exactly once and with no stop of
    // the work.
    EXPECT_EQ(host->calls, QStringList{QStringLiteral("error:The profile cannot be added")});
    EXPECT_EQ(accounts.profilesIdentifiers(), QStringList{QStringLiteral("1_0")});

}

// A folder the user may not write to: a read-only mount over the account's
// folder (root writes through permissions), else the permissions alone.
TEST_F(AccountsPageTest, AReadOnlyFolderGivesTheErrorAndLeavesNoFolder)
{
    openPage({QStringLiteral("1_0")});
    const QByteArray at = QFile::encodeName(accountFolder());
    // Undoes the change on every way out of the test, the skip included. The mount has to go
    // first: until then the path names the mounted file system and not the folder whose
    // permissions are to be restored.
    struct Restore {
        QByteArray at;
        bool mounted = false;
        ~Restore()
        {
            // MNT_DETACH takes the mount away from the path even if something still has a file
            // open on it.
            if (mounted)
                ::umount2(at.constData(), MNT_DETACH);
            QFile::setPermissions(QString::fromLocal8Bit(at), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restore{at};
    // Mounting needs privileges, so for an ordinary user this fails and the permissions are used
    // instead. The empty tmpfs hides the folder's contents for as long as it is mounted.
    restore.mounted = ::mount("zz-readonly", at.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
    if (!restore.mounted) {
        if (geteuid() == 0)
            GTEST_SKIP() << "cannot mount here (" << std::strerror(errno) << ") and root ignores permissions";
        // Read and search rights stay, so the folder can still be listed while nothing can be
        // created in it.
        QFile::setPermissions(accountFolder(), QFile::ReadOwner | QFile::ExeOwner);
    }
    // Taken after the mount and not written as a literal: under the tmpfs the list is empty, with
    // the permissions alone it is 1_0.
    const QStringList before = folders();
    add(1, QStringLiteral("5555"), QStringLiteral("pw"));
    EXPECT_EQ(folders(), before);
    EXPECT_EQ(host->calls, QStringList{QStringLiteral("error:The profile cannot be added")});
    EXPECT_EQ(page->profilesIdentifiers(), QStringList{QStringLiteral("1_0")});
}

TEST_F(AccountsPageTest, RenewingWithRememberOffForgetsTheStoredPasswordAndReconnects)
{
    AccountsSettingsViewController& accounts = openPage({QStringLiteral("1_0"), QStringLiteral("2_0")});
    AccountsTableView* list = accounts.profilesTableView();
    list->selectRow(1);
    accounts.tableViewDidClickTableColumn(list);
    AccountConnection* second = manager().findAccountConnectionById(QStringLiteral("2_0"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(accounts.renewedProfilePasswordTextField()->text(), QStringLiteral("pw"));
    EXPECT_TRUE(accounts.savePasswordButton()->isChecked());

    click(accounts.savePasswordButton());
    EXPECT_FALSE(accounts.renewedProfilePasswordTextField()->isEnabled());
    // The local variable hides the fixture's method of the same name from its own initializer on,
    // hence this->.
    apptest::RecordingClient& client = this->client(second);
    client.calls.clear();
    click(accounts.applyPasswordButton());
    EXPECT_TRUE(accounts.renewedProfilePasswordTextField()->text().isEmpty());
    EXPECT_FALSE(second->rememberUserPassword());
    // The password is forgotten only on disk. The account keeps it in memory, so the reconnect
    // below can still use it.
    EXPECT_EQ(second->userPassword(), QStringLiteral("pw"));
    const QJsonObject user = plistlibRead(second->storageFileName(QStringLiteral("user.plist")));
    EXPECT_EQ(user.value("rmPwd"), QJsonValue(false));
    // The key is left out altogether, not stored with an empty value.
    EXPECT_FALSE(user.contains("pwd"));
    // Not the main connection: its own client stops and starts again.
    EXPECT_TRUE(client.calls.contains(QStringLiteral("start"))) << client.calls.join(u',').toStdString();
    EXPECT_FALSE(host->calls.contains(QStringLiteral("stopWork")));

    // The main connection restarts with the work around it.
    list->selectRow(0);
    accounts.tableViewDidClickTableColumn(list);
    click(accounts.applyPasswordButton());
    // The list was not cleared since the page opened, so the comparison also shows that renewing
    // the password of 2_0 recorded nothing at the host. beginWork has to come last.
    EXPECT_EQ(host->calls, QStringList({QStringLiteral("stopWork"), QStringLiteral("stopWork"),
                                        QStringLiteral("beginWork")}));
}

// A profile of the second service added while the main account is signed in
// signs in alone: the main connection is neither stopped nor started again.
TEST_F(AccountsPageTest, AnAddedProfileSignsInWithoutDroppingTheSignedInOnes)
{
    openPage({QStringLiteral("1_0")});
    network.report(true);
    apptest::RecordingClient& main = client(manager().mainAccountConnection());
    // The main client is put online by hand and its record cleared, so any call found later was
    // caused by the add.
    main.state = ConnectionState::kStateOnline;
    main.calls.clear();
    click(page->addProfileButton());
    page->addProfileWithCommunicationType(1);
    // The sheet names the service, and its field is the login's, not a command.
    EXPECT_EQ(page->profileTypeLabel()->text(), QStringLiteral("Pexa"));
    EXPECT_EQ(page->profileLoginLabel()->text(), Zorq::loc(QStringLiteral("LoginLabelTitle")));
    // This first sheet was opened only to read its labels; it is cancelled before add() goes
    // through the dialog from the start.
    page->sheetDidCancel();
    add(1, QStringLiteral("123456789"), QStringLiteral("pw"));
    AccountConnection* added = manager().findAccountConnectionById(QStringLiteral("2_1"));
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(client(added).calls.contains(QStringLiteral("start"))) << client(added).calls.join(u',').toStdString();
    // Stricter than looking for a stop: the signed-in client must get no call at all.
    EXPECT_TRUE(main.calls.isEmpty()) << main.calls.join(u',').toStdString();
    EXPECT_FALSE(host->calls.contains(QStringLiteral("stopWork")));
}

TEST_F(AccountsPageTest, AnAddedProfileSignsInToTheOwnProtocolServer)
{
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({"--login", "added@zorq.zu", "--password", "secret", "--session", "ack"}));
    openPage({QStringLiteral("1_0")});
    // Registered after openPage, which starts the manager with recording clients, and before the
    // add, whose account needs the real client.
    QebCommunicationManager::registerClientType();
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    network.report(true);

    // The login and the password are those the server was started with; any others would not sign
    // in.
    add(0, QStringLiteral("added@zorq.zu"), QStringLiteral("secret"));
    AccountConnection* added = manager().findAccountConnectionById(QStringLiteral("2_0"));
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(zztest::waitFor([&] { return added->communicationManager()->isConnected(); }, kWaitMs));
    // The settings hold ports of a server that ends with this test, so they must not reach the
    // next one.
    QebCommunicationManager::setDefaultSettings({});
}

}  // namespace
