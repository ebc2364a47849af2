/*
 * Takes a downloaded update from signature check to installation as a chain of asynchronous steps.
 * install() fetches the signature, and signatureArrived() verifies the file and either opens it or
 * goes on to unpack(); from there one unzip run lists the archive for listed(), and a second fills
 * a staging folder that extracted() moves into place. Each step starts the next or ends in
 * finish(), which cleans up and reports the outcome. The file path, staging folder, process and
 * callback are single members, so one installer handles one update at a time.
 */
#include "Classes/Desktop/WindowControllers/Updater/UpdateInstaller.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/UrlDataLoader.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdaterListeners.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

const QString kUnzip = QStringLiteral("unzip");

// Folders the package manager owns: an update never replaces what it installed.
bool isPackageManaged(const QString& canonicalPath)
{
    static const char* const kManaged[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                           "/libx32", "/etc", "/boot", "/var/lib"};
    // The added slash makes whole folder names match: /usr covers /usr/bin but not /usrdata.
    const auto under = [&](const QString& root) {
        return canonicalPath == root || canonicalPath.startsWith(root + u'/');
    };
    // Tested before the list, since /usr/local would otherwise match /usr.
    if (under(QStringLiteral("/usr/local")))
        return false;
    for (const char* root : kManaged)
        if (under(QString::fromLatin1(root)))
            return true;
    return false;
}

QString localized(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

}  // namespace

// The signature travels beside the update file; fetched into memory.
class UpdateInstaller::SignatureFetch final : private UrlDataLoaderDelegate {
public:
    SignatureFetch(UpdateInstaller* owner, const QUrl& url, int timeoutMs)
        : _owner(owner), _loader(UncachedUpdateRequest(url, timeoutMs), this)
    {
        _loader.startDataLoading();
    }

private:
    void urlDataLoader(UrlDataLoader*, const QByteArray& data) override { _owner->signatureArrived(data); }
    // A failed fetch is passed on as an empty signature, which signatureProblem() refuses, so both
    // cases end in the same failure.
    void urlDataLoader(UrlDataLoader*, const UrlError&) override { _owner->signatureArrived({}); }

    UpdateInstaller* _owner;
    UrlDataLoader _loader;
};

UpdateInstaller::UpdateInstaller(UpdaterSettings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings))
{
}

UpdateInstaller::~UpdateInstaller()
{
    // Signals are cut before the kill, so that finished() cannot run a next step on an object
    // being destroyed. The wait, at most one second, lets unzip end before its staging folder is
    // removed.
    if (_process) {
        _process->disconnect(this);
        _process->kill();
        _process->waitForFinished(1000);
    }
    if (!_staging.isEmpty())
        QDir(_staging).removeRecursively();
}

QString UpdateInstaller::installFolder() const
{
    return _settings.installFolder.isEmpty() ? QCoreApplication::applicationDirPath() : _settings.installFolder;
}

void UpdateInstaller::install(const QString& filePath, const QUrl& signatureUrl, Done done)
{
    _filePath = filePath;
    _done = std::move(done);
    // Without a key or a valid address nothing is fetched, and `done` is called before install()
    // returns; callers must be ready for that.
    if (_settings.publicKeyPem.isEmpty() || !signatureUrl.isValid()) {
        finish(Outcome::Failed, localized("ErrorUpdateSignature"));
        return;
    }
    _fetch = std::make_unique<SignatureFetch>(this, signatureUrl, _settings.timeoutMs);
}

void UpdateInstaller::signatureArrived(const QByteArray& signature)
{
    // The loader is calling: it goes once its call has returned.
    QMetaObject::invokeMethod(this, [this, signature] {
        // Resetting the fetch destroys the loader, which is why this runs from the event loop. The
        // lambda has its own copy of the signature, and the queued call is discarded if the
        // installer is destroyed first.
        _fetch.reset();
        if (!signatureProblem(_filePath, signature, _settings.publicKeyPem).isEmpty()) {
            finish(Outcome::Failed, localized("ErrorUpdateSignature"));
            return;
        }
        // Only the last suffix counts, in any case: update.ZIP is unpacked, while update.tar.gz
        // has the suffix gz and is opened.
        if (QFileInfo(_filePath).suffix().compare(QStringLiteral("zip"), Qt::CaseInsensitive) != 0) {
            if (_open)
                _open(_filePath);
            finish(Outcome::Opened);
            return;
        }
        unpack();
    }, Qt::QueuedConnection);
}

void UpdateInstaller::unpack()
{
    // The folder is checked before any tool runs, so an unsuitable one costs no unpacking.
    if (const QString problem = folderProblem(installFolder()); !problem.isEmpty()) {
        finish(Outcome::Failed, problem);
        return;
    }
    // -Z1 makes unzip print the entry names alone, one on each line, and extract nothing.
    runUnzip({QStringLiteral("-Z1"), _filePath},
             [this](int exitCode, const QByteArray& output) { listed(exitCode, output); });
}

void UpdateInstaller::listed(int exitCode, const QByteArray& output)
{
    if (exitCode != 0) {
        finish(Outcome::Failed, Platform::StringWithFormat(localized("ErrorInstallingUpdates"), exitCode));
        return;
    }
    // All names are checked before anything is written, and one bad name refuses the whole
    // archive. The empty piece after the last newline is skipped.
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty() && !isSafeEntryName(QString::fromUtf8(line))) {
            finish(Outcome::Failed, localized("ErrorUpdateArchiveUnsafe"));
            return;
        }
    }
    // Staging lies inside the installation folder so that the later renames stay on one file
    // system, where a whole folder can be moved in one step.
    QTemporaryDir staging(QDir(installFolder()).filePath(QStringLiteral(".update-XXXXXX")));
    if (!staging.isValid()) {
        finish(Outcome::Failed, Platform::StringWithFormat(localized("ErrorUpdateFolderNotWritable"), installFolder()));
        return;
    }
    // The QTemporaryDir object ends with this function while unzip is still to run. From here the
    // folder belongs to _staging, and finish() or the destructor removes it.
    staging.setAutoRemove(false);
    _staging = staging.path();
    // -o overwrites without asking, as nobody could answer a prompt here.
    runUnzip({QStringLiteral("-qq"), QStringLiteral("-o"), _filePath, QStringLiteral("-d"), _staging},
             [this](int exitCode, const QByteArray&) { extracted(exitCode); });
}

void UpdateInstaller::extracted(int exitCode)
{
    if (exitCode != 0) {
        finish(Outcome::Failed, Platform::StringWithFormat(localized("ErrorInstallingUpdates"), exitCode));
        return;
    }
    // A link in the archive could point anywhere: none is installed.
    QDirIterator it(_staging, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The System filter is needed to list links whose target does not exist. The whole tree is
    // searched before the first entry is moved.
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink()) {
            finish(Outcome::Failed, localized("ErrorUpdateArchiveUnsafe"));
            return;
        }
    }
    const QDir target(installFolder());
    const QDir staged(_staging);
    // Only top-level entries are moved. A folder in the update replaces the installed one of that
    // name as a whole, while installed entries with no counterpart in the update stay.
    for (const QFileInfo& entry : staged.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                       QDir::NoDotAndDotDot)) {
        const QString destination = target.filePath(entry.fileName());
        const QFileInfo existing(destination);
        // isDir() follows links, so a link to a folder is excluded here and removed below as a
        // link, leaving its target alone. exists() is false for a broken link, hence the second
        // test there.
        if (existing.isDir() && !existing.isSymLink())
            QDir(destination).removeRecursively();
        else if (existing.exists() || existing.isSymLink())
            QFile::remove(destination);
        // QFile::rename() does not overwrite, which is why the old entry had to go first.
        if (!QFile::rename(entry.filePath(), destination)) {
            finish(Outcome::Failed, Platform::StringWithFormat(localized("ErrorInstallingUpdates"), 1));
            return;
        }
    }
    finish(Outcome::Installed);
}

// Starts unzip and hands its exit code and output to `then`. Only one process may run at a time,
// since _process holds just the current one.
void UpdateInstaller::runUnzip(const QStringList& arguments, std::function<void(int, const QByteArray&)> then)
{
    _process = new QProcess(this);
    _process->setProcessChannelMode(QProcess::MergedChannels);
    QProcess* process = _process;
    connect(process, &QProcess::finished, this, [this, process, then](int exitCode, QProcess::ExitStatus status) {
        const QByteArray output = process->readAll();
        process->deleteLater();
        // Cleared before `then` is called: listed() starts the next run from there, and clearing
        // afterwards would lose the new pointer.
        _process = nullptr;
        // After a crash the exit code means nothing, so -1 is passed and the next step takes its
        // failure path.
        then(status == QProcess::NormalExit ? exitCode : -1, output);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A process that fails to start never emits finished(), so it is handled here. A crash
        // does emit it, and reporting that here too would end the run twice.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        _process = nullptr;
        finish(Outcome::Failed, Platform::StringWithFormat(localized("ErrorInstallingUpdates"), -1));
    });
    process->start(kUnzip, arguments);
}

// The common end of all paths. Cleaning up comes first, so the callback finds the staging folder
// and any spent or refused file already dealt with.
void UpdateInstaller::finish(Outcome outcome, const QString& detail)
{
    if (!_staging.isEmpty()) {
        QDir(_staging).removeRecursively();
        _staging.clear();
    }
    // A refused file is never left to be opened by hand; an unpacked zip is spent.
    if (outcome != Outcome::Opened)
        QFile::remove(_filePath);
    QString message;
    if (outcome == Outcome::Failed)
        message = Platform::StringWithFormat(localized("ErrorLoadingUpdatesDesc"), detail);
    // The callback is taken out of the member before the call, so it cannot run twice and may
    // itself call install() again.
    if (Done done = std::exchange(_done, nullptr))
        done(outcome, message);
}

QString UpdateInstaller::folderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return Platform::StringWithFormat(localized("ErrorUpdateFolderNotWritable"), folder);
    // The canonical path has its links resolved, so a folder elsewhere that links into /usr/lib is
    // still recognised.
    if (isPackageManaged(info.canonicalFilePath()))
        return Platform::StringWithFormat(localized("ErrorUpdateFolderPackaged"), folder);
    // The permission bits as well as access(): a superuser may write anywhere,
    // but a folder made read-only is meant to stay so.
    if (!info.isWritable() || !info.permission(QFile::WriteOwner))
        return Platform::StringWithFormat(localized("ErrorUpdateFolderNotWritable"), folder);
    return {};
}

// The texts returned are not localized; signatureArrived() only tests whether there is one and
// shows its own message.
QString UpdateInstaller::signatureProblem(const QString& filePath, const QByteArray& signature,
                                          const QByteArray& publicKeyPem)
{
    if (signature.isEmpty())
        return QStringLiteral("no signature");
    // The BIO reads straight from publicKeyPem without copying, so those bytes must stay in place
    // until the key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // A key that parses but is of another type, such as RSA, is refused as well.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return QStringLiteral("no usable key");
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // Ed25519 is verified in one call over the whole message, so the file is read into memory in
    // full.
    const QByteArray data = file.readAll();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing. Comparing with 1 treats a
    // mismatch and an internal error alike as a bad signature.
    const bool good =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    return good ? QString() : QStringLiteral("bad signature");
}

// Works on the name alone, without touching the disk. Whole path parts are compared, so a..b/c
// passes, while a/../b is refused even though it would stay inside the folder.
bool UpdateInstaller::isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return false;
    for (const QStringView part : QStringView(name).split(u'/'))
        if (part == u"..")
            return false;
    return true;
}

void RelaunchAfterQuit(const QString& program, const QStringList& arguments)
{
    // Connected before quitting begins. The new process is started from aboutToQuit, so no second
    // copy appears if the quit does not go through.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [program, arguments] {
        QProcess::startDetached(program, arguments);
    });
    QuitApplication();
}
