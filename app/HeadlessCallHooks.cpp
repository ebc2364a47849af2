#include "HeadlessCallHooks.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"

#include "Platform/NotificationCenter.h"

#include "CoreLogic/Calls/CallLayer.h"

#include "voip/transport/JTransportCore.h"

#include <QDir>
#include <QTimer>

HeadlessCallHooks::HeadlessCallHooks(VOIPSession& session, std::function<AccountConnection*()> account,
                                     Settings settings)
    : _session(session), _account(std::move(account)), _settings(std::move(settings))
{
    // The checks that drive these hooks run both clients on this machine and
    // read the call's "VoIP: " lines (stream states) in the log file. On all
    // networks they still take candidates naming this machine: both ends are on it.
    JTransportCore::SetNetworkScope(_settings.allNetworks ? JTransportCore::NetworkScope{nullptr, true}
                                                          : JTransportCore::LoopbackOnlyScope());
    if (_settings.relayOnly)
        CallLayer::gatherRelayCandidatesOnly();
    Logger::sharedInstance().setEnabled(true);
    qInfo("zorq: call state %d, the call log in %s", int(_session.state()),
          qUtf8Printable(Logger::sharedInstance().logsPath()));
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPSessionStateChangedNotification),
        [this](const Platform::Notification& note) { onStateChanged(callStateOf(note.userInfo.value(QStringLiteral("newState")))); });
    if (!_settings.callContact.isEmpty()) {
        _callPoll = std::make_unique<QTimer>();
        _callPoll->setInterval(200);
        QObject::connect(_callPoll.get(), &QTimer::timeout, [this] { tryToCall(); });
        _callPoll->start();
    }
}

HeadlessCallHooks::~HeadlessCallHooks()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void HeadlessCallHooks::onStateChanged(CallState newState)
{
    // Whatever a call held is gone once it is over: the checks compare these counts.
    if (newState == CallState::Idle && _session.buddyUID().size())
        qInfo("zorq: call over, %lld descriptors open",
              static_cast<long long>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()));
    if (newState == CallState::Idle && _callsPlaced > 0 && _callsPlaced < _settings.callCount) {
        _hangUp.reset();
        _callPoll->start();
    }
    if (newState == CallState::Ringing && _settings.answer) {
        const auto answer = [this] {
            qInfo("zorq: answering the call from %s", qUtf8Printable(PeerText(_session.buddyUID())));
            _session.acceptCallWithLocalVideo(_settings.sendVideo, {},
                                              [] { qWarning("zorq: the call could not be answered"); });
        };
        if (_settings.answerAfterMs <= 0) {
            answer();
        } else {
            // A call that ended meanwhile refuses the answer.
            _answer = std::make_unique<QTimer>();
            _answer->setSingleShot(true);
            _answer->setTimerType(Qt::PreciseTimer);
            QObject::connect(_answer.get(), &QTimer::timeout, answer);
            _answer->start(_settings.answerAfterMs);
        }
    }
    // Without a call window nothing puts the picture on screen, so the camera is switched on here.
    if (newState == CallState::Connecting && _settings.sendVideo && !_session.isOutgoingVideoEnabled())
        _session.turnLocalVideo();
    if (newState == CallState::MediaFlowing && !_settings.callContact.isEmpty() && !_hangUp) {
        _hangUp = std::make_unique<QTimer>();
        _hangUp->setSingleShot(true);
        // A coarse timer may fire up to 5 % early, which the call's whole seconds would show.
        _hangUp->setTimerType(Qt::PreciseTimer);
        QObject::connect(_hangUp.get(), &QTimer::timeout, [this] {
            qInfo("zorq: hanging up");
            _session.stopCall();
        });
        _hangUp->start(_settings.holdSeconds * 1000);
    }
}

void HeadlessCallHooks::tryToCall()
{
    AccountConnection* account = _account();
    if (!account || !account->isConnected() || !account->contactList()
        || !account->contactList()->findContact(_settings.callContact))
        return;
    _callPoll->stop();
    ++_callsPlaced;
    qInfo("zorq: calling %s (call %d)", qUtf8Printable(_settings.callContact), _callsPlaced);
    _session.startCall(_settings.callContact, account, _settings.sendVideo);
}
