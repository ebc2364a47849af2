#pragma once
// Installs a downloaded update once its detached signature verifies: a zip is
// unpacked into the installation folder, any other file is handed to the
// system to open. Nothing unverified is installed or opened; a refused file is
// deleted. Main thread only; the unpacking tool runs without blocking.
#include "Classes/Desktop/WindowControllers/Updater/UpdaterSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class UrlDataLoader;
class QProcess;

class UpdateInstaller final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Installed, Opened, Failed };
    using Done = std::function<void(Outcome outcome, const QString& message)>;
    // Opens a verified file that is not a zip (tests replace it).
    using OpenHook = std::function<void(const QString& filePath)>;

    explicit UpdateInstaller(UpdaterSettings settings, QObject* parent = nullptr);
    ~UpdateInstaller() override;

    void setOpenHook(OpenHook hook) { _open = std::move(hook); }
    // Fetches the signature from `signatureUrl`, verifies `filePath` with it
    // and installs; `done` is called once, `message` set on failure.
    void install(const QString& filePath, const QUrl& signatureUrl, Done done);

    // Why updates cannot go into `folder` (missing, not writable, or managed by
    // the system's package manager); empty when they can.
    static QString folderProblem(const QString& folder);
    // Why the signature does not vouch for the file; empty when it does.
    static QString signatureProblem(const QString& filePath, const QByteArray& signature,
                                    const QByteArray& publicKeyPem);
    // Archive entry names that would land outside the folder they unpack into.
    static bool isSafeEntryName(const QString& name);

    QString installFolder() const;

private:
    class SignatureFetch;
    void signatureArrived(const QByteArray& signature);
    void unpack();
    void listed(int exitCode, const QByteArray& output);
    void extracted(int exitCode);
    void finish(Outcome outcome, const QString& detail = {});
    void runUnzip(const QStringList& arguments, std::function<void(int, const QByteArray&)> then);

    UpdaterSettings _settings;
    OpenHook _open;
    Done _done;
    QString _filePath;
    QString _staging;
    std::unique_ptr<SignatureFetch> _fetch;
    QProcess* _process = nullptr;
};

// Starts the program again once this process has ended (tests replace it).
using RelaunchHook = std::function<void(const QString& program, const QStringList& arguments)>;
void RelaunchAfterQuit(const QString& program, const QStringList& arguments);
