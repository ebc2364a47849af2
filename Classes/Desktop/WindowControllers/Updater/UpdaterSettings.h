#pragma once
// Where updates come from and where they go. Every host, folder and time-out
// is a setting so that tests point them at a local server and a scratch folder.
#include <QByteArray>
#include <QString>
#include <QUrl>

struct UpdaterSettings {
    // The update server: the version file and the default change log live on it.
    QUrl updateServer = QUrl(QStringLiteral("http://update.zorq.zu"));
    QString versionFilePath = QStringLiteral("/update_mac/macos_agent_version.txt");
    QString defaultLogPath = QStringLiteral("/update_mac/mac_update_log.html");
    // The running version; empty: the client's own ("short.bundle").
    QString currentVersion;
    int timeoutMs = 30000;

    // The Ed25519 public key (PEM) update files are signed with. Without one
    // nothing downloaded is installed or opened.
    QByteArray publicKeyPem;
    // The signature sits beside the update file: its address plus this suffix.
    QString signatureSuffix = QStringLiteral(".sig");
    // The folder an update zip unpacks into; empty: the folder of the program.
    QString installFolder;
    // The "Upgrade" folder's parent; empty: the user's data folder.
    QString dataFolder;

    QUrl versionFileUrl() const { return updateServer.resolved(QUrl(versionFilePath)); }
    QUrl defaultLogUrl() const { return updateServer.resolved(QUrl(defaultLogPath)); }
};
