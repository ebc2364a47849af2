#pragma once
// Connecting the application's accounts: the user's or the launch's request
// to connect, the watcher of the main client's host with its retry timer,
// the clients' states and errors with the errors that wait to be shown, the
// no-network notice, the status the user picks, away and back, and whether
// the application is in use. It is handed the accounts, the application's
// hooks (which the windowed and the headless application replace) and the
// shell's notice holds; the decisions are ApplicationRules.h's. Main thread only.
//
// autoStartCommunication (the core wants to be online) is set while the core
// waits for the network (before the first reachability report, after a loss,
// after an error while the application is not in use) and while the main
// client is connecting or online; it is cleared by a start request, a refused
// main login and the user going offline.
#include "CoreLogic/ConnectionState.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AccountConnection;
class AgentContactStatus;
class CommunicationManager;
class CoreTimer;
class NetworkReachability;
class NetworkReachabilityTarget;

class ApplicationConnecting final {
public:
    struct Settings {
        // The platform side of the watcher for a host; empty: the Linux one.
        std::function<std::unique_ptr<NetworkReachabilityTarget>(const QString& host)> reachabilityTarget;
        // Seconds.
        double reachabilityRetryDelay = 10.0;
        double pendingErrorDelay = 2.0;
        double offlineMessagesWait = 3.0;
        double ignoreStatusChangesPeriod = 7.0;
        double noInetNoticeShortDelay = 2.0;
        double noInetNoticeLongDelay = 60.0;
    };

    struct Uses {
        std::function<QList<AccountConnection*>()> accounts;
        // Null without accounts.
        std::function<AccountConnection*()> mainAccount;
        // ---- the application's hooks ----
        std::function<void(bool preferSpinner)> showActivity;
        std::function<void()> hideActivity;
        // The application's notice that the network is missing (its base is noInetNotice).
        std::function<void(bool notify)> showNoInetNotice;
        // Whether a connection's error is shown after the delay.
        std::function<bool(CommunicationManager* client)> showsConnectionError;
        // The error waiting for the connection is shown (its base is errorShown).
        std::function<void(const QString& connectionId)> showPendingError;
        std::function<void(const QString& text)> showAlert;
        std::function<QString()> noInetErrorMessage;
        // The account's call ends, as the user's hang-up (null: every account's).
        std::function<void(AccountConnection* account)> endCalls;
        // ---- the shell ----
        std::function<void(bool ignore)> ignoreStatusChanges;
        std::function<void(bool wait)> waitForOfflineMessages;
        std::function<void()> fireUnseenMessageNotices;
    };

    ApplicationConnecting(Settings settings, Uses uses);
    ~ApplicationConnecting();
    ApplicationConnecting(const ApplicationConnecting&) = delete;
    ApplicationConnecting& operator=(const ApplicationConnecting&) = delete;

    // The core is built: the application counts as in use.
    void launched() { _active = true; }
    // The accounts are made: the watcher of the main client's host starts,
    // and its reports come to networkReachabilityChanged.
    void watchNetwork();
    // Termination: nothing waits any more, the watcher stops.
    void quit();
    // The application goes: the watcher and the timers that would call its hooks go first.
    void forget();

    // ---- connecting ----
    void startCommunication();
    void startAllCommunications();
    void stopAllCommunications(bool delayed, bool disableDelayedOffline);
    // True when the main client was idle, or was stopped to start over.
    bool networkReachabilityChanged();
    void recreateNetworkReachability();
    void startReachabilityTimer();
    void stopReachabilityTimer();
    bool isReachabilityTimerPending() const { return _reachabilityTimer != nullptr; }
    bool isHostReachable() const;
    NetworkReachability* networkReachability() const { return _networkReachability.get(); }

    // ---- the clients' reports ----
    // Online: its error is over, and it goes away while the application is
    // not in use; redirected (signing on): the notice may come again.
    void connectionStateChanged(CommunicationManager& client, AccountConnection& account, ConnectionState state);
    void connectionError(CommunicationManager& client, AccountConnection& account, const QString& message);
    // The main login refused: every client stops and nothing restarts them;
    // another's: it stops alone.
    void loginRefused(CommunicationManager& client, AccountConnection& account);
    // The user picks a status (offline signs the connection off).
    void statusPicked(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri, int32_t statusIndex,
                      CommunicationManager& client, AccountConnection& account);

    // ---- use of the application, away and back ----
    bool isActive() const { return _active; }
    void activated();
    void inactivated();
    void goAway();
    void comeBack();

    // ---- the state the application shows ----
    bool autoStartCommunication() const { return _autoStartCommunication; }
    void setAutoStartCommunication(bool wants) { _autoStartCommunication = wants; }
    bool noticeShown() const { return _noticeShown; }
    void setNoticeShown(bool shown) { _noticeShown = shown; }
    // Each connection keeps its own error, so that one coming online never hides another's.
    QString pendingError(const QString& connectionId) const { return _pendingErrors.value(connectionId); }
    bool hasPendingError() const { return !_pendingErrors.isEmpty(); }
    void errorShown(const QString& connectionId) { _pendingErrors.remove(connectionId); }
    // The main connection's error says the network is missing.
    void keepNoInetErrorPending();
    // The base of the application's notice: the errors it says are dropped,
    // and a notice is armed after the rule's delay.
    void noInetNotice(bool notify);
    bool isNoInetNoticeArmed() const { return _noInetNotifyTimer != nullptr; }

private:
    void armIgnoreStatusChangeTimer();
    void makeTimerForAllOfflineMessages();
    void reachabilityTimerFired(const CoreTimer* timer);
    void fireNoInetNotice(const CoreTimer* timer);
    ConnectionState mainState() const;

    Settings _settings;
    Uses _uses;
    std::unique_ptr<NetworkReachability> _networkReachability;
    bool _watching = false;  // of the watcher's reports
    bool _active = false;
    bool _autoStartCommunication = false;
    bool _noticeShown = false;
    QMap<QString, QString> _pendingErrors;  // by connection id
    bool _reachableBefore = false;          // at the last report
    std::unique_ptr<CoreTimer> _noInetNotifyTimer;
    double _noInetNotifyDelay = 0;
    std::unique_ptr<CoreTimer> _reachabilityTimer;
    // Not cancelled when armed again: earlier ones fire as well.
    std::vector<std::unique_ptr<CoreTimer>> _ignoreStatusChangeTimers;
    std::vector<std::unique_ptr<CoreTimer>> _offlineMessagesTimers;
    std::vector<std::unique_ptr<CoreTimer>> _pendingErrorTimers;
};
