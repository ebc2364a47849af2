#pragma once
// The avatar endpoint test peer (tests/servers/avatar_server.py), shared by
// the tests of a suite, and a listener that records what the avatar manager
// reports.
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"
#include "support/TestPeer.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace avatartest {

class AvatarServer final {
public:
    AvatarServer();

    bool isRunning() const { return _port != 0; }
    QString baseUrl() const;
    // Settings pointed at this server and at a cache folder.
    AvatarSettings settings(const QString& cacheFolder) const;

    // Replaces the routes (path -> route, see the script).
    void setRoutes(const QJsonObject& routes);
    // A file beside the routes, served by a route's "file".
    QString writeFile(const QString& name, const QByteArray& bytes);

    struct Request {
        QString method;
        QString path;
        QString agent;
    };
    // Requests since the last clearLog().
    QList<Request> requests() const;
    void clearLog();
    int count(const QString& method, const QString& path = {}) const;

private:
    zztest::TestPeer _peer;
    quint16 _port = 0;
};

struct Recorder : AvatarManagerEventDelegate {
    struct Finish {
        bool success;
        QString email;
        int type;
        friend bool operator==(const Finish&, const Finish&) = default;
    };
    QList<QPair<QString, int>> updated;
    QList<Finish> finished;
    int checksFinished = 0;

    void amDidAvatarUpdated(const QString& email, int type) override { updated.append({email, type}); }
    void amDidFinishRequest(bool success, const QString& email, int type) override
    {
        finished.append({success, email, type});
    }
    void amDidFinishUpdatesCheck() override { ++checksFinished; }
};

bool waitFor(const std::function<bool()>& done, int ms = 8000);

// A suite whose tests share one test peer; each test starts with an empty
// request log, its own cache folder and a recorder for its manager.
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new AvatarServer; }
    static void TearDownTestSuite() { delete std::exchange(server, nullptr); }

    // The suite shares one server: each test starts with no routes (every
    // path answers 404), whatever the one before it served.
    void SetUp() override
    {
        ASSERT_TRUE(server->isRunning());
        server->setRoutes({});
        server->clearLog();
    }

    // The server's path of an avatar URL.
    static QString serverPath(const QString& url) { return url.mid(server->baseUrl().size()); }

    static inline AvatarServer* server = nullptr;
    QTemporaryDir cacheDir;
    Recorder rec;
    std::unique_ptr<AvatarManager> manager;
};

}  // namespace avatartest
