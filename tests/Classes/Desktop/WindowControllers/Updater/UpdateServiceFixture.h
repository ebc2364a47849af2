/*
 * Gives each test a running HTTP service and three empty folders: one served, one for downloaded
 * data, one as the install target. SetUp() starts the service, learns its port and fills the
 * settings, so a test only has to put files into the served folder and hand the settings to the
 * class it tries. What a test serves, signs or zips is addressed by bare file name, and fileUrl()
 * turns that name into its address. A file must have its final content before sign() is called,
 * and its key must exist by then.
 */
#pragma once
// The update service of the HTTP test peer over a folder of served files,
// updater settings pointing at it and at scratch folders, and the outside
// tools that make keys (openssl), signatures (openssl) and zips (Python).
#include "Classes/Desktop/WindowControllers/Updater/UpdaterSettings.h"
#include "support/TestSupport.h"
#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <vector>

namespace zztest {

// True only for a tool that ended by itself within 30 seconds with code 0. One that cannot start
// fails the wait, and a crash is caught by the exit status, since the exit code means nothing
// then.
inline bool runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    zztest::endWithTest(process);
    process.start(program, args);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file that cannot be opened and an empty one both come back empty.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Old content is cut off first, and a short write counts as failure.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

class UpdateServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running.
        ASSERT_TRUE(served.isValid() && data.isValid() && install.isValid());
        const QJsonObject ports = peer.start(QStringLiteral("avatar_server.py"),
                                             {QStringLiteral("--service"), QStringLiteral("update"),
                                              QStringLiteral("--files"), served.path()});
        port = ports.value(QStringLiteral("port")).toInt();
        ASSERT_GT(port, 0);
        settings.updateServer = QUrl(base());
        settings.currentVersion = QStringLiteral("5.8.0");
        settings.dataFolder = data.path();
        settings.installFolder = install.path();
        settings.timeoutMs = 10000;
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // The query carries the service's switches: "update.zip" with "throttle=30" becomes
    // /files/update.zip?throttle=30. The default null query leaves no question mark.
    QUrl fileUrl(const QString& name, const QString& query = {}) const
    {
        QUrl url(base() + QStringLiteral("/files/") + name);
        url.setQuery(query);
        return url;
    }
    void serve(const QString& name, const QByteArray& body) { ASSERT_TRUE(writeFile(served.filePath(name), body)); }
    // Keeps the log's order, so a test can tell the first request from a retry by index.
    std::vector<QJsonObject> requestsTo(const QString& prefix) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject& event : peer.loggedEvents())
            if (event.value(QStringLiteral("path")).toString().startsWith(prefix))
                out.push_back(event);
        return out;
    }
    // An Ed25519 key pair in the served folder; its public half becomes the trusted key.
    QString makeKey(const QString& name, bool trusted = true)
    {
        const QString key = served.filePath(name);
        const QString pub = key + QStringLiteral(".pub");
        // EXPECT, not ASSERT: an ASSERT returns without a value, which this function may not do.
        EXPECT_TRUE(runTool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                        QStringLiteral("ed25519"), QStringLiteral("-out"), key}));
        EXPECT_TRUE(runTool(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), key,
                                                        QStringLiteral("-pubout"), QStringLiteral("-out"), pub}));
        // With trusted false the earlier key stays in force, so signatures of the new one count as
        // foreign.
        if (trusted)
            settings.publicKeyPem = readFile(pub);
        return key;
    }
    // "<name>.sig" beside the served file.
    void sign(const QString& name, const QString& key)
    {
        // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
        ASSERT_TRUE(runTool(QStringLiteral("openssl"),
                            {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                             QStringLiteral("-inkey"), key, QStringLiteral("-in"), served.filePath(name),
                             QStringLiteral("-out"), served.filePath(name + QStringLiteral(".sig"))}));
    }
    // A served zip written by Python's zipfile: `entries` is Python code
    // calling z.writestr(...).
    void makeZip(const QString& name, const QString& entries)
    {
        // The entries are pasted in at top level, so they must be unindented Python.
        ASSERT_TRUE(runTool(QStringLiteral("python3"),
                            {QStringLiteral("-c"),
                             QStringLiteral("import os, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n") +
                                 entries + QStringLiteral("\nz.close()\n"),
                             served.filePath(name)}));
    }

    // Declared before the peer, so the folders are removed only after it is destroyed.
    QTemporaryDir served, data, install;
    zztest::TestPeer peer;
    int port = 0;
    UpdaterSettings settings;
};

}  // namespace zztest
