#pragma once
// Fixtures for the application manager's suites: a protocol client that
// records starts, stops, statuses and operations; a reachability target the
// test reports through; a manager and a shell that record their hooks; and a
// fixture holding them over a temporary data root and the fake clock.
#include "AccountTestSupport.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/NetworkReachabilityTarget.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace apptest {

// Records what the manager asks of it as short lines ("start", "stop:push=0",
// "status:2:persistent=0", "op:1:id", "authKey", "send:text", "members:id",
// "answer:0", "allocate").
class RecordingClient final : public CommunicationManager {
public:
    using CommunicationManager::CommunicationManager;

    ConnectionState connectionState() const override { return state; }
    QString defaultHostName() const override { return QStringLiteral("vesk.test"); }
    std::shared_ptr<AgentContactStatus> currentStatus() const override { return status; }
    void startCommunication() override;
    void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                            int32_t statusIndex, const QString& statusDesc, bool isPersistent) override;
    void requestAuthKey() override;
    void clearGeoLocation() override { calls << QStringLiteral("clearGeo"); }
    // A call's answers, as "answer:<status>".
    void sendUdpMediaAck(const Qeb::UdpMediaAck* ack) override;
    void allocateVoipSession() override { calls << QStringLiteral("allocate"); }
    void requestConferenceMembers(const Zorq::AgentContact& conference) override
    {
        calls << QStringLiteral("members:") + conference.getId();
    }
    // Moves to the state and tells the listeners.
    void reach(ConnectionState newState);

    ConnectionState state = ConnectionState::kStateIdle;
    std::shared_ptr<AgentContactStatus> status;
    QStringList calls;
    // Sees each record an operation sends, as it is sent.
    std::function<void(const Zorq::AgentContact&)> onOperation;
    uint32_t nextSequence = 1;

protected:
    void performMessageSending(Zorq::AgentChatMessage& message) override;
    QString performContactAdditionOrModification(const Zorq::AgentContact& contact, int32_t operationId,
                                                 const QVariant& userData) override;
    void stopCommunicationTimerHandler() override;
};

// The watcher's platform side: nothing is reported until the test reports.
struct FakeNetwork {
    struct State {
        uint32_t flags = 0;
        bool known = false;
        NetworkReachabilityTarget::Callback callback;
        int schedules = 0;
        bool reporting = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    std::unique_ptr<NetworkReachabilityTarget> makeTarget() const;
    // Sets the flags and reports them to a scheduled watcher.
    void report(bool reachable);
};

// The hooks as short lines ("activity", "hideActivity", "alert:<text>",
// "noInet:1", "pendingError:<id>", "firstLaunch", "blogEditor:<param>:<id>").
class RecordingManager final : public ApplicationManager {
public:
    using ApplicationManager::ApplicationManager;

    void showActivityIndicator(bool) override { hooks << QStringLiteral("activity"); }
    void hideActivityIndicator() override { hooks << QStringLiteral("hideActivity"); }
    void showErrorAlertMessage(const QString& text, bool stop) override;
    void showPendingError(const QString& connectionId) override;
    void showNoInetNotification(bool notify) override;
    void setupFirstLaunchOptions() override { hooks << QStringLiteral("firstLaunch"); }
    using ApplicationManager::confirmAndOpenUrl;
    void confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId) override;
    void openSelfBlogTextEditorWithParam(const QString& param, const Zorq::AgentContact& originator,
                                         AccountConnection*) override;

    QStringList hooks;
    QStringList openedUrls;  // method-101 links
};

class RecordingShell final : public ApplicationShell {
public:
    void setIgnoreStatusChangeNotifications(bool ignore) override;
    void setWaitForAllOfflineMessages(bool wait) override;
    void fireUnseenNoticesAboutMessages() override { calls << QStringLiteral("fireUnseen"); }
    void openLoginDialogForAccount(AccountConnection*, bool) override { calls << QStringLiteral("login"); }

    QStringList calls;
};

// A data root and user defaults in a temporary folder, the fake clock, the
// recording client for both types, the fake network and a recording shell.
class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture();
    ~ManagerFixture() override;

    QString dataRoot() const { return tmp.path() + QStringLiteral("/data"); }
    QString accountsRoot() const { return dataRoot() + QStringLiteral("/Accounts"); }
    // Makes <accounts root>/<account>/<connection> folders, with a login when given.
    void makeConnectionFolder(const QString& accountId, const QString& connectionId, const QString& login = {});
    // A manager over the fixture's defaults (made on first call) and network.
    RecordingManager& manager();
    // A started manager whose main account has a login; the network not yet known.
    RecordingManager& startedManager(const QStringList& connectionIds = {QStringLiteral("1_0")});
    static RecordingClient& client(AccountConnection* account);
    RecordingClient& mainClient() { return client(manager().mainAccountConnection()); }
    Platform::UserDefaults& defaults() { return *_defaults; }
    AgentDataHolder& dataHolder() { return manager().dataHolder(); }
    // Drops the manager (and a new one reads the same folders and defaults).
    void restart();

    QTemporaryDir tmp;
    accounttest::FakeClock clock;
    FakeNetwork network;
    RecordingShell shell;

private:
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<RecordingManager> _manager;
};

}  // namespace apptest
