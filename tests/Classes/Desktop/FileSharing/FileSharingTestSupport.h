#pragma once
// An online account with one contact, the file host peer, a manager of its
// own, the chat dialog's part for that contact (its line writes recorded), and
// a temporary downloads folder.
#include "AccountTestSupport.h"

#include "Classes/Desktop/FakeVOIPSession.h"
#include "Classes/Desktop/TestCallWindows.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "support/TestPeer.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace filetest {

class FileSharingFixture : public accounttest::AccountFixture {
protected:
    FileSharingFixture();
    ~FileSharingFixture() override;

    // The host's fault modes for the next requests.
    void setModes(const QJsonObject& modes);
    // A file of `size` bytes of a fixed pattern in the fixture's folder.
    QString makeFile(const QString& name, qint64 size);
    // A file the host serves as /<id> and /dl/<id>, named `name`.
    void hostFile(const QString& id, const QString& name, const QByteArray& bytes);
    QString link(const QString& id) const { return QStringLiteral("http://%1/%2").arg(host, id); }

    // The texts of the contact's recent history, in order.
    QStringList lines();
    // Adds a received line (as the incoming link would) and answers its download dictionary.
    QVariantMap receivedLine(const QString& fileId);
    std::vector<QJsonObject> pieces() const;  // the POST requests the host got
    std::vector<Zorq::AgentChatMessage>& sent() { return client(*account).sent; }
    // Waits until `done` holds (20 s at most).
    static bool waitFor(const std::function<bool()>& done, int ms = 20000);

    QTemporaryDir files;
    QTemporaryDir config;
    QString downloads;
    zztest::TestPeer peer;
    QString host;
    Zorq::AgentContact contact;
    std::unique_ptr<AccountConnection> account;
    std::unique_ptr<Desktop::FileSharingManager> manager;
    FakeVOIPSession session;  // the dialog's call session
    calltest::TestCallWindows callWindows;  // what its call window is given
    std::unique_ptr<Desktop::ChatDialogCallsAndFiles> dialog;
    QStringList alerts;
    std::vector<std::pair<QString, quint64>> written;  // progress line writes
    int reloads = 0;

private:
    QByteArray _oldConfigHome;
};

}  // namespace filetest
