// The connecting part built alone from the accounts, hooks and shell it is
// handed: what it does, in order, after a sign-on that failed while the
// application was put away, a network lost under connecting clients, and a
// sign-off while connecting.
#include "CoreLogic/ApplicationConnecting.h"

#include "AccountTestSupport.h"
#include "ApplicationManagerTestSupport.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <functional>

namespace {

using accounttest::FakeClock;
using accounttest::TestApplicationManager;
using apptest::FakeNetwork;

// Writes what it is asked into the test's log as "<connection>:<what>".
class LoggingClient final : public CommunicationManager {
public:
    // The log is kept by reference, so it has to outlive the client; the fixture declares it
    // before the accounts for that reason.
    LoggingClient(AccountConnection* account, QStringList& log) : CommunicationManager(account), _log(log) {}

    ConnectionState connectionState() const override { return state; }
    QString defaultHostName() const override { return QStringLiteral("vesk.test"); }
    std::shared_ptr<AgentContactStatus> currentStatus() const override { return status; }
    // Goes no further than the redirect state. The later states a row needs, such as connecting,
    // are set by the row through reach().
    void startCommunication() override
    {
        CommunicationManager::startCommunication();
        note(QStringLiteral("start"));
        reach(ConnectionState::kStateRedirect);
    }
    // Records the status but leaves the connection state alone, so a start that follows a picked
    // status in the log comes from the part. A null status is written as -1.
    void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& newStatus, const QString&, int32_t,
                            const QString&, bool) override
    {
        note(QStringLiteral("status:%1").arg(newStatus ? newStatus->zorqcode() : -1));
        status = newStatus;
    }
    // The state is set before the delegates are told, so one that asks connectionState() from its
    // callback already sees the new value.
    void reach(ConnectionState newState)
    {
        state = newState;
        notifyDelegatesOnConnectionState(newState);
    }

    ConnectionState state = ConnectionState::kStateIdle;
    std::shared_ptr<AgentContactStatus> status;

protected:
    // Logs first and turns idle last, so whatever the part does in answer to the idle state stands
    // after "stop" in the log.
    void stopCommunicationTimerHandler() override
    {
        note(QStringLiteral("stop"));
        CommunicationManager::stopCommunicationTimerHandler();
        reach(ConnectionState::kStateIdle);
    }

private:
    // The account names its connection once it has made its client.
    void note(const QString& what) { _log << accountConnection()->accountConnectionId() + u':' + what; }

    QStringList& _log;
};

// Closes the loop around the part under test. The part calls the clients and its hooks, both write
// into one log, and a client's state change comes back through this class, as the clients'
// delegate, into connectionStateChanged(). The order of the log is therefore the order of the
// part's actions across both connections.
class ApplicationConnectingTest : public ::testing::Test, public CommunicationManagerDelegate {
protected:
    ApplicationConnectingTest()
    {
        for (int32_t type :
             {CommunicationManager::kQebCommunicationType, CommunicationManager::kOscarCommunicationType}) {
            // The factories must be in place before the accounts below are made and asked for
            // their clients, or these would not be LoggingClients.
            CommunicationManager::registerFactory(
                type, [this](AccountConnection* a) { return std::make_unique<LoggingClient>(a, log); });
        }
        const QString folder = tmp.path() + QStringLiteral("/Accounts/acc");
        main = std::make_unique<AccountConnection>(&app, 0, QStringLiteral("acc"), QStringLiteral("1_0"), folder, true);
        second =
            std::make_unique<AccountConnection>(&app, 1, QStringLiteral("acc"), QStringLiteral("2_1"), folder, false);
        for (AccountConnection* account : {main.get(), second.get()})
            account->communicationManager()->addDelegate(this);
    }

    ~ApplicationConnectingTest() override
    {
        // The part goes first: a state change reported after this finds no part and is dropped in
        // onConnectionStateChanged().
        part.reset();
        for (int32_t type :
             {CommunicationManager::kQebCommunicationType, CommunicationManager::kOscarCommunicationType})
            CommunicationManager::registerFactory(type, {});
    }

    // A new part over a network not yet known and idle clients.
    void makePart()
    {
        // The old part goes before the leftover clients are stopped, so their turning idle is not
        // taken for an event of the new row.
        part.reset();
        network = FakeNetwork();
        for (AccountConnection* account : {main.get(), second.get()}) {
            if (client(*account).state != ConnectionState::kStateIdle)
                account->communicationManager()->stopCommunication(false);
        }
        // Cleared after the stops above, which would otherwise count as the row's own.
        log.clear();
        ApplicationConnecting::Settings settings;
        // Reads the network member when called, so each watcher the part makes is driven by the
        // network current at that time.
        settings.reachabilityTarget = [this](const QString&) { return network.makeTarget(); };
        // Out of the way of what the rows look at.
        settings.offlineMessagesWait = 100;
        // All rows share one clock, yet together they advance it by well under a second, so
        // neither wait of 100 ends within the test.
        settings.ignoreStatusChangesPeriod = 100;
        ApplicationConnecting::Uses uses;
        // The main account comes first, and the expected lists rely on it: "1_0" is started and
        // stopped before "2_1".
        uses.accounts = [this] { return QList<AccountConnection*>{main.get(), second.get()}; };
        uses.mainAccount = [this] { return main.get(); };
        uses.showActivity = [this](bool) { log << QStringLiteral("activity"); };
        uses.hideActivity = [this] { log << QStringLiteral("hideActivity"); };
        // The application's hooks, each with the base's part.
        uses.showNoInetNotice = [this](bool notify) {
            log << QStringLiteral("noInet");
            // The part announces the outage through the hook, and the hook hands it back to the
            // part, as an application that overrides the notice and then calls the base would.
            part->noInetNotice(notify);
        };
        uses.showsConnectionError = [this](CommunicationManager*) { return !part->isNoInetNoticeArmed(); };
        uses.showPendingError = [this](const QString& id) {
            // The text is read before errorShown() is called, so the log holds what was pending
            // when the hook ran.
            log << QStringLiteral("pendingError:%1:%2").arg(id, part->pendingError(id));
            part->errorShown(id);
        };
        uses.showAlert = [this](const QString& text) { log << QStringLiteral("alert:") + text; };
        uses.noInetErrorMessage = [] { return QStringLiteral("no network"); };
        // A null account means the calls of all connections: signing off the main one logs
        // "endCalls:all", signing off the other "endCalls:2_1".
        uses.endCalls = [this](AccountConnection* account) {
            log << QStringLiteral("endCalls:") + (account ? account->accountConnectionId() : QStringLiteral("all"));
        };
        uses.ignoreStatusChanges = [this](bool ignore) { log << QStringLiteral("ignoreStatus:%1").arg(ignore); };
        uses.waitForOfflineMessages = [this](bool wait) { log << QStringLiteral("waitOffline:%1").arg(wait); };
        uses.fireUnseenMessageNotices = [this] { log << QStringLiteral("fireUnseen"); };
        part = std::make_unique<ApplicationConnecting>(std::move(settings), std::move(uses));
    }

    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override
    {
        // The clients have this delegate from the constructor on, but a part exists only between
        // makePart() and its reset.
        if (part)
            part->connectionStateChanged(*client, *client->accountConnection(), state);
    }

    LoggingClient& client(AccountConnection& account)
    {
        // Holds only because the constructor registered LoggingClient for both communication
        // types.
        return static_cast<LoggingClient&>(*account.communicationManager());
    }

    // Launched with the host reachable, the start asked for: both clients
    // are signing on and the core wants to be online.
    void signingOn()
    {
        makePart();
        part->launched();
        part->watchNetwork();
        // Reported before the start is asked for, so startCommunication() can start the clients at
        // once instead of waiting for a first report.
        network.report(true);
        part->startCommunication();
        // A fatal assertion in a helper leaves the helper only; the row would still run, on a log
        // that was not cleared.
        ASSERT_EQ(log, (QStringList{QStringLiteral("1_0:start"), QStringLiteral("2_1:start")}));
        ASSERT_TRUE(part->autoStartCommunication());
        log.clear();
    }

    void pick(int32_t zorqcode, AccountConnection& account)
    {
        // The code is looked up in the account's own protocol, so the same number gives each
        // connection a status of its kind. The rows use 0 to sign off and 1 for online.
        part->statusPicked(AgentContactStatus::standardStatusForZorqCode(zorqcode, account.selfCommunicationType()),
                           QString(), -1, client(account), account);
    }

    QTemporaryDir tmp;
    FakeClock clock;
    FakeNetwork network;
    TestApplicationManager app{tmp.path()};
    // Declared before the accounts and the part, hence destroyed after them, since the clients and
    // hooks write into it.
    QStringList log;
    std::unique_ptr<AccountConnection> main;
    std::unique_ptr<AccountConnection> second;
    std::unique_ptr<ApplicationConnecting> part;
};

TEST_F(ApplicationConnectingTest, WhatItDoesAfterAFailureANetworkLossAndASignOffWhileConnecting)
{
    struct Row {
        const char* name;
        std::function<void()> run;
        QStringList expected;
        bool autoStartCommunication;
    };
    // The rows share the fixture but not the part: signingOn() builds a new one before each, so no
    // row depends on the one before it.
    const Row rows[] = {
        {"a sign-on that failed while put away: the client stops, and the return starts it again",
         [&] {
             // Put away before the error arrives, because that is what makes the error stop the
             // client.
             part->inactivated();
             part->connectionError(client(*main), *main, QStringLiteral("refused"));
             // Lets the delayed stop happen; without it the client would not yet be idle when the
             // application returns. Only "1_0" failed, so "2_1" is neither stopped nor started
             // again.
             clock.advance(0.01);
             part->activated();
         },
         {"noInet", "1_0:stop", "hideActivity", "1_0:start"},
         true},
        {"the network lost under connecting clients: they stop; a status picked then tells at once",
         [&] {
             client(*main).reach(ConnectionState::kStateConnecting);
             network.report(false);
             // The stops come in this step, which is why they follow the notice in the expected
             // list. The want to be online survives a loss, so the flag stays true.
             clock.advance(0.01);
             pick(1, *main);
         },
         {"ignoreStatus:1", "waitOffline:1", "hideActivity", "noInet", "1_0:stop", "2_1:stop", "activity",
          "1_0:status:1", "noInet", "alert:no network"},
         true},
        {"the main connection signed off while connecting: everything stops and no report restarts it",
         [&] {
             client(*main).reach(ConnectionState::kStateConnecting);
             pick(0, *main);
             clock.advance(0.01);
             // Both reports come after the sign-off and must add nothing: the expected list ends
             // with the two stops.
             network.report(false);
             network.report(true);
         },
         {"endCalls:all", "ignoreStatus:1", "waitOffline:1", "1_0:stop", "2_1:stop"},
         false},
        {"then online again: the watcher is made anew, and its first report starts both",
         [&] {
             pick(0, *main);
             clock.advance(0.01);
             // Drops the entries of the sign-off, which the row above already checks.
             log.clear();
             pick(1, *main);
             // No report is sent by hand: the network still counts as reachable from signingOn(),
             // and that is what the new watcher finds.
             clock.advance(0.01);
         },
         {"activity", "1_0:status:1", "activity", "hideActivity", "1_0:start", "2_1:start"},
         true},
        {"another connection signed off while connecting stops alone",
         [&] {
             // Only the other connection leaves, so the log has no "ignoreStatus" or
             // "waitOffline", and the wish to be online stays.
             client(*second).reach(ConnectionState::kStateConnecting);
             pick(0, *second);
             clock.advance(0.01);
         },
         {"endCalls:2_1", "2_1:stop"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        signingOn();
        row.run();
        // Compares the whole list, so an extra action or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(log, row.expected) << log.join(u' ').toStdString();
        EXPECT_EQ(part->autoStartCommunication(), row.autoStartCommunication);
    }
}

}  // namespace
