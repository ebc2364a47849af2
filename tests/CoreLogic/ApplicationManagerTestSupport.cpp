/*
 * Implements test doubles that write down what the application manager asks of them as short lines
 * of text, and lets a test push connection states and network reports back in. ManagerFixture
 * registers factories that give both communication types a RecordingClient, and hands the manager
 * a reachability target sharing its state with FakeNetwork. A report made by the test therefore
 * travels through the scheduled callback into the manager, whose reaction shows up in the logs of
 * the client, the manager and the shell. The manager is built on first use, and its destruction
 * comes before the shell and the factories are withdrawn.
 */
#include "ApplicationManagerTestSupport.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "ImClient/AgentRecords.h"

#include "Platform/Plist.h"

#include <QDir>
#include <QUrl>

namespace apptest {

// ---- client ----

void RecordingClient::startCommunication()
{
    // The log line is added before the state moves, so a delegate told of kStateRedirect already
    // finds "start" in calls. The client is then neither idle nor online; a test takes it further
    // by calling reach itself.
    CommunicationManager::startCommunication();
    calls << QStringLiteral("start");
    reach(ConnectionState::kStateRedirect);
}

void RecordingClient::stopCommunicationTimerHandler()
{
    // The push flag is read before the base class runs, so the line shows the value at the moment
    // of the stop, as 0 or 1.
    calls << QStringLiteral("stop:push=%1").arg(pushNsEnabled());
    CommunicationManager::stopCommunicationTimerHandler();
    reach(ConnectionState::kStateIdle);
}

void RecordingClient::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& newStatus, const QString& uri,
                                         int32_t index, const QString&, bool isPersistent)
{
    // A null status is logged as -1. The description parameter is unnamed and leaves no trace in
    // the line.
    calls << QStringLiteral("status:%1:%2:%3:persistent=%4")
                 .arg(newStatus ? newStatus->zorqcode() : -1)
                 .arg(uri)
                 .arg(index)
                 .arg(isPersistent);
    // Kept so that currentStatus() answers with the status last set. The connection state stays as
    // it was; changing it is left to reach.
    status = newStatus;
}

void RecordingClient::sendUdpMediaAck(const Qeb::UdpMediaAck* ack)
{
    if (ack)
        calls << QStringLiteral("answer:%1").arg(ack->status);
}

void RecordingClient::requestAuthKey()
{
    calls << QStringLiteral("authKey");
}

void RecordingClient::reach(ConnectionState newState)
{
    // The state is stored before the delegates hear of it, so one that asks connectionState()
    // while being notified gets the new value.
    state = newState;
    notifyDelegatesOnConnectionState(newState);
}

void RecordingClient::performMessageSending(Zorq::AgentChatMessage& message)
{
    // Messages and operations draw on the same counter: with a fresh client the first message gets
    // id 0x101, and an operation sent next returns "2".
    message.setIdFromNumber(0x100 + nextSequence++);
    calls << QStringLiteral("send:") + message.text();
}

QString RecordingClient::performContactAdditionOrModification(const Zorq::AgentContact& contact, int32_t operationId,
                                                              const QVariant&)
{
    // Flags are written in hexadecimal without a prefix, so a flag of 0x10 reads "flags=10".
    calls << QStringLiteral("op:%1:%2:flags=%3:group=%4")
                 .arg(operationId)
                 .arg(contact.getId())
                 .arg(contact.flags(), 0, 16)
                 .arg(contact.groupId());
    // Runs after the line is logged but before the caller has the operation's id, so a test can
    // look at the state in between.
    if (onOperation)
        onOperation(contact);
    return QString::number(nextSequence++, 16);
}

// ---- network ----

namespace {

// Holds the network's state by shared pointer, so the target and its timer may outlive the
// FakeNetwork. That state has room for one callback: scheduling replaces it and unscheduling
// clears it, so one target is meant to be scheduled at a time.
class FakeTarget final : public NetworkReachabilityTarget {
public:
    explicit FakeTarget(std::shared_ptr<FakeNetwork::State> state) : _state(std::move(state)) {}
    ~FakeTarget() override { unschedule(); }

    bool getFlags(uint32_t& flags) const override
    {
        // The flags are written even when nothing has been reported yet; the return value tells
        // whether they mean anything.
        flags = _state->flags;
        return _state->known;
    }
    // Like the platform's: a newly scheduled target reports the known flags
    // soon after, one re-armed inside its own report only on a change.
    bool schedule(Callback callback) override
    {
        _state->callback = std::move(callback);
        ++_state->schedules;
        // Without the reporting check, a watcher that re-arms itself inside its callback would be
        // sent another report each time, without end. The zero delay leaves the report to the
        // clock, so the callback never runs inside schedule().
        if (_state->known && !_state->reporting) {
            _firstReport = CoreClock::current().schedule(0, false, [state = _state] {
                // The callback is copied before the call because it may unschedule the target,
                // which clears the stored one while it is still running.
                if (NetworkReachabilityTarget::Callback c = state->callback)
                    c(state->flags);
            });
        }
        return true;
    }
    void unschedule() override
    {
        _state->callback = nullptr;
        _firstReport.reset();
    }

private:
    std::shared_ptr<FakeNetwork::State> _state;
    std::unique_ptr<CoreTimer> _firstReport;
};

}  // namespace

std::unique_ptr<NetworkReachabilityTarget> FakeNetwork::makeTarget() const
{
    return std::make_unique<FakeTarget>(state);
}

void FakeNetwork::report(bool reachable)
{
    // Flags are stored before the callback, so getFlags() called from inside it agrees with the
    // report. With no watcher scheduled they are simply kept, and the next one to schedule is told
    // of them.
    state->flags = reachable ? NetworkReachabilityTarget::kReachable : 0;
    state->known = true;
    if (NetworkReachabilityTarget::Callback callback = state->callback) {
        state->reporting = true;
        callback(state->flags);
        state->reporting = false;
    }
}

// ---- manager and shell ----

void RecordingManager::showErrorAlertMessage(const QString& text, bool stop)
{
    ApplicationManager::showErrorAlertMessage(text, stop);
    hooks << QStringLiteral("alert:") + text;
}

void RecordingManager::showPendingError(const QString& connectionId)
{
    // The pending error is read before the base class handles it, so the line shows it as it stood
    // on entry. Passing both values in one arg() call keeps a percent sign in the first from being
    // taken for a placeholder.
    hooks << QStringLiteral("pendingError:%1:%2").arg(connectionId, connecting().pendingError(connectionId));
    ApplicationManager::showPendingError(connectionId);
}

void RecordingManager::showNoInetNotification(bool notify)
{
    hooks << QStringLiteral("noInet:%1").arg(notify);
    ApplicationManager::showNoInetNotification(notify);
}

void RecordingManager::confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod,
                                         const QString& connectionId)
{
    ApplicationManager::confirmAndOpenUrl(url, method, oldMethod, connectionId);
    // Links passed with another method still go through the base class but are not listed here.
    if (method == kOpenUrlDirectly)
        openedUrls << url.toString(QUrl::FullyEncoded);
}

void RecordingManager::openSelfBlogTextEditorWithParam(const QString& param, const Zorq::AgentContact& originator,
                                                       AccountConnection*)
{
    hooks << QStringLiteral("blogEditor:%1:%2").arg(param, originator.getId());
}

void RecordingShell::setIgnoreStatusChangeNotifications(bool ignore)
{
    calls << QStringLiteral("ignoreStatus:%1").arg(ignore);
}

void RecordingShell::setWaitForAllOfflineMessages(bool wait)
{
    calls << QStringLiteral("waitOffline:%1").arg(wait);
}

// ---- fixture ----

ManagerFixture::ManagerFixture()
    : _defaults(std::make_unique<Platform::UserDefaults>(tmp.path() + QStringLiteral("/defaults.plist")))
{
    // The registry is static and so outlives the fixture, which is why the destructor replaces
    // these entries.
    for (int32_t type : {CommunicationManager::kQebCommunicationType, CommunicationManager::kOscarCommunicationType}) {
        CommunicationManager::registerFactory(type, [](AccountConnection* a) {
            return std::make_unique<RecordingClient>(a);
        });
    }
    ApplicationShell::setShared(&shell);
}

ManagerFixture::~ManagerFixture()
{
    // The manager goes first, while the shell and the network it may still call exist.
    _manager.reset();
    ApplicationShell::setShared(nullptr);
    CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
    CommunicationManager::registerFactory(CommunicationManager::kOscarCommunicationType, {});
}

void ManagerFixture::makeConnectionFolder(const QString& accountId, const QString& connectionId, const QString& login)
{
    const QString folder = accountsRoot() + u'/' + accountId + u'/' + connectionId;
    QDir().mkpath(folder);
    if (login.isEmpty())
        return;
    const qsizetype at = login.indexOf(u'@');
    Platform::PlistDictionary user;
    user.insert(QStringLiteral("name"), Platform::PlistValue(login.left(at)));
    user.insert(QStringLiteral("domain"), Platform::PlistValue(login.mid(at + 1)));
    user.insert(QStringLiteral("pwd"), Platform::PlistValue(AccountConnection::encryptPassword(QStringLiteral("pw"))));
    user.insert(QStringLiteral("rmPwd"), Platform::PlistValue(true));
    ASSERT_TRUE(Platform::Plist::writeFile(folder + QStringLiteral("/user.plist"), Platform::PlistValue(user)));
}

RecordingManager& ManagerFixture::manager()
{
    if (!_manager) {
        ApplicationManagerSettings settings;
        settings.dataRoot = dataRoot();
        settings.avatars.cacheFolder = tmp.path() + QStringLiteral("/cache");
        settings.reachabilityTarget = [this](const QString&) { return network.makeTarget(); };
        _manager = std::make_unique<RecordingManager>(std::move(settings));
        // The defaults belong to the fixture, not the manager, so a manager made after restart()
        // reads the same ones.
        _manager->setDataHolder(std::make_unique<AgentDataHolder>(*_defaults));
    }
    return *_manager;
}

RecordingManager& ManagerFixture::startedManager(const QStringList& connectionIds)
{
    for (const QString& id : connectionIds)
        makeConnectionFolder(QStringLiteral("acc"), id, QStringLiteral("user%1@zorq.test").arg(id));
    RecordingManager& m = manager();
    m.initializeMembers();
    return m;
}

RecordingClient& ManagerFixture::client(AccountConnection* account)
{
    // The cast is unchecked. It holds because the constructor registers RecordingClient for both
    // types; the account must not be null and must have its client.
    return static_cast<RecordingClient&>(*account->communicationManager());
}

void ManagerFixture::restart()
{
    // References taken earlier from manager() or client() dangle after this, and the manager's
    // hooks are gone. The shell's calls and the network's last report remain for the next manager.
    _manager.reset();
}

}  // namespace apptest
