/*
 * Drives the voip library for a call: it owns the library's voip object, at most one call object
 * made from it, and the observers both report to. The voip object has to be there first, made by
 * createVOIP or handed to adoptVOIP; startCallObject then makes, configures and starts the call
 * object, at once or held until releaseHeld. The peer's texts go in through onJsonReceived, while
 * the library's own texts and stream changes come back through the call observer to CallEvents.
 * Without a voip object the call and device operations mostly do nothing, so the session can go on
 * calling them after a failed creation.
 */
#include "VOIPCallController.h"

#include "CoreLogic/Calls/CallLogText.h"
#include "CoreLogic/DataModel/Logger.h"

#include "ImClient/AgentRecords.h"

#include "voip/core/VoIP.h"
#include "voip/signalling/VoIPCall.h"

#include <QStringList>

namespace {

// The library's device kinds in the volume and mute operations.
constexpr int kMicrophone = 0;
constexpr int kSpeaker = 1;

QString utf8(const TolvaneByteStream& bytes)
{
    // The length is passed along, so the bytes need no terminating zero.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.length()));
}

// Turns the library's callbacks for the call into CallEvents and ignores those the session has no
// use for. It keeps only a reference, so the events object must outlive it.
class CallObserver final : public voip::IVoIP_Call_Observer {
public:
    explicit CallObserver(CallEvents& events) : _events(events) {}
    void OnCallStateChanged(voip::VoIP_Call*, const char*, voip::CallState) override {}
    void OnIncomingStreamStateChanged(voip::VoIP_Call*, const char*, voip::StreamState audio,
                                      voip::StreamState video) override
    {
        WriteToLog(QStringLiteral("VoIP: stream states audio %1 video %2").arg(int(audio)).arg(int(video)));
        // Both streams are passed on at each report, without comparing them to the last one: a
        // change of video alone repeats the audio event too, so the receiver must bear repeated
        // starts and stops.
        if (flowing(audio))
            _events.trafficStarted();
        else
            _events.trafficStopped();
        if (flowing(video))
            _events.remoteVideoStarted();
        else
            _events.remoteVideoStopped();
    }
    void OnPeerInfo(voip::VoIP_Call*, const char*, const voip::PeerInfo&) override {}
    bool OnSendTransportMsgToPeer(voip::VoIP_Call*, const char*, const char* text) override
    {
        // A null text goes on as an empty one, and the receiver's result is handed back to the
        // library.
        return _events.sendJsonToVesk(QString::fromUtf8(text ? text : ""));
    }
    void OnAppDataRTCP(voip::VoIP_Call*, uint8_t, uint32_t, const void*, unsigned int) override {}

private:
    // States 2 to 4 carry media.
    static bool flowing(voip::StreamState state)
    {
        const int value = int(state);
        return value >= 2 && value <= 4;
    }
    CallEvents& _events;
};

// Registered only so the library forwards its device events; nothing acts on them.
class VoIPObserver final : public voip::IVoIP_Observer {
public:
    void OnEngineEvent(int, int) override {}
    void OnVolumeChanged(int, float) override {}
    void OnMuteChanged(int, bool) override {}
    void OnDeviceError(int, int) override {}
    void OnAudioDeviceEvent(int, bool) override {}
    void OnCaptureEvent(int, int) override {}
    void OnCaptureStateChanged(bool, bool) override {}
};

}  // namespace

VOIPCallController::VOIPCallController(const char* peer, CallEvents& events, VoipFactory factory)
    : _peer(peer), _events(events), _factory(std::move(factory))
{
    // An empty factory falls back to the library's own, so createVOIP can call it unchecked.
    if (!_factory)
        _factory = [] { return voip::VoIP::Create(nullptr); };
}

VOIPCallController::~VOIPCallController()
{
    if (_voip) {
        // Every call starts with the microphone open and the loudspeaker off.
        _voip->SetMute(kMicrophone, false);
        _voip->SetLoudspeaker(false);
        if (_call) {
            _call->PeerRemove(_peer);
            _voip->DestroySession(_call);
            _call = nullptr;
        }
        delete _voip;
        _voip = nullptr;
    }
    // The library was given plain pointers to the observers, so they go only after the call object
    // and the voip object that could still report to them.
    _callObserver.reset();
    _voipObserver.reset();
}

// True when a voip object is there afterwards. A failure leaves none, so the next call asks the
// factory again.
bool VOIPCallController::createVOIP()
{
    if (_voip)
        return true;
    WriteToLog(QStringLiteral("VoIP: Allocating VoIP object..."));
    return adoptVOIP(_factory());
}

// Takes ownership of `made`. If a voip object is there already, that one stays and the newcomer is
// deleted, so `made` must not be the one already held; null counts as a failed creation.
bool VOIPCallController::adoptVOIP(voip::VoIP* made)
{
    if (_voip) {
        delete made;
        return true;
    }
    _voip = made;
    if (!_voip) {
        _failedVOIP = true;
        WriteToLog(QStringLiteral("VoIP: VoIP object allocation failed!"));
        return false;
    }
    // Without a camera the call goes on without the device observer.
    if (_voip->SetVideoDevice("") != 0)
        return true;
    _voipObserver = std::make_unique<VoIPObserver>();
    _voip->RegisterObserver(_voipObserver.get());
    return true;
}

void VOIPCallController::startCallObject(const QString& sessionName, bool initiator, const Qeb::UdpMedia& invitation,
                                         bool held)
{
    if (!_voip)
        return;
    // One call object per controller: a second one would take the observer
    // over and leave the first call's worker reporting into a deleted one.
    if (_call) {
        WriteToLog(QStringLiteral("VoIP: the call runs already, a second start dropped"));
        return;
    }
    _call = _voip->CreateSession(sessionName.toUtf8().constData());
    if (!_call) {
        WriteToLog(QStringLiteral("VoIP: no call session for %1").arg(EscapedForLog(sessionName)));
        return;
    }
    // Configured before either start, so that the peer, its relays and the observer are in place
    // once the call object runs.
    configureCall(invitation, initiator);
    if (!held) {
        _call->Start(_peer, initiator);
        return;
    }
    // If the held start fails, the call object stays but does not count as held: releaseHeld then
    // returns false, and another start is dropped above.
    _held = _call->StartHeld(_peer) == 0;
    if (!_held)
        WriteToLog(QStringLiteral("VoIP: the call object could not start while the call rings"));
}

bool VOIPCallController::releaseHeld()
{
    if (!_call || !_held)
        return false;
    // Cleared before the library is asked, so a second release returns false whatever the first
    // one gave.
    _held = false;
    return _call->ReleaseHeld(_peer) == 0;
}

// Only the first entry of the list is used: "a;b" gives "a", and a list without a semicolon is
// taken whole.
QString VOIPCallController::stunServer(const QString& list)
{
    const qsizetype end = list.indexOf(u';');
    return end < 0 ? list : list.left(end);
}

// Joins both lists into one, each entry marked with its kind: UDP "a;b" and TCP "c" give
// "UDP:a;UDP:b;TCP:c".
QString VOIPCallController::relayText(const QString& udpRelays, const QString& tcpRelays)
{
    QStringList items;
    for (const auto& [list, kind] : {std::pair{udpRelays, QStringLiteral("UDP:")}, std::pair{tcpRelays, QStringLiteral("TCP:")}}) {
        // Splitting an empty list would still yield one empty item, and so a bare prefix with no
        // relay behind it.
        if (list.isEmpty())
            continue;
        for (const QString& item : list.split(u';'))
            items << kind + item;
    }
    return items.join(u';');
}

// Needs a call object. The peer is added first, as the later steps name it; a refused STUN or
// relay setting is only logged, and the call goes on.
void VOIPCallController::configureCall(const Qeb::UdpMedia& invitation, bool initiator)
{
    WriteToLog(QStringLiteral("VoIP: Configuring call..."));
    const QString stun = stunServer(utf8(invitation.stun_servers));
    // The library copies 16 bytes as the relay token: shorter guids are padded with zeros.
    QByteArray guid(reinterpret_cast<const char*>(invitation.session_guid.data()),
                    qsizetype(invitation.session_guid.length()));
    // Taken before the padding, so the log shows the guid as it came: 12 bytes log as 24 digits
    // and then get 4 zeros.
    const QString guidHex = QString::fromLatin1(guid.toHex());
    if (guid.size() < 16)
        guid.append(QByteArray(16 - guid.size(), '\0'));
    const QString relays = relayText(utf8(invitation.udp_relays), utf8(invitation.tcp_relays));

    _call->PeerAdd(_peer, voip::kCallOrdinary);
    WriteToLog(QStringLiteral("VoIP: Setting stun to %1").arg(EscapedForLog(stun)));
    if (const int rc = _call->ConfigureSTUN(_peer, stun.toUtf8().constData()); rc != 0)
        WriteToLog(QStringLiteral("VoIP: ConfigureSTUN failed for peer: %1, result code is %2")
                       .arg(EscapedForLog(QString::fromUtf8(_peer))).arg(rc));
    WriteToLog(QStringLiteral("VoIP: Setting relay to %1 with guid %2").arg(EscapedForLog(relays), guidHex));
    if (const int rc = _call->ConfigureRelay(_peer, relays.toUtf8().constData(), initiator,
                                             reinterpret_cast<const unsigned char*>(guid.constData()));
        rc != 0)
        WriteToLog(QStringLiteral("VoIP: ConfigureRelay failed for peer: %1, result code is %2")
                       .arg(EscapedForLog(QString::fromUtf8(_peer))).arg(rc));
    _callObserver = std::make_unique<CallObserver>(_events);
    _call->RegisterObserver(_callObserver.get());
    _call->EnableOutgoingVoice(_peer, true);
}

// Texts that come before there is a call object are dropped here, so the caller must hold back
// those it wants delivered.
void VOIPCallController::onJsonReceived(const QByteArray& json)
{
    if (_call)
        _call->OnTransportMsgReceived(_peer, json.constData());
}

// The age in seconds, 1500 ms giving 1.5. Empty without a call object, when the library refuses,
// or when it reports a negative age.
std::optional<double> VOIPCallController::incomingMediaAge() const
{
    int64_t milliseconds = -1;
    if (!_call || _call->GetIncomingMediaAge(_peer, milliseconds) != 0 || milliseconds < 0)
        return std::nullopt;
    return double(milliseconds) / 1000;
}

void VOIPCallController::setLoudSpeaker(bool on)
{
    if (_voip)
        _voip->SetLoudspeaker(on);
}

// Toggles from the state the library reports, not from a copy kept here.
void VOIPCallController::speak()
{
    if (!_voip)
        return;
    bool on = false;
    _voip->GetLoudspeaker(on);
    _voip->SetLoudspeaker(!on);
}

bool VOIPCallController::isSpeak() const
{
    bool on = false;
    if (_voip)
        _voip->GetLoudspeaker(on);
    return on;
}

void VOIPCallController::mute()
{
    if (!_voip)
        return;
    bool muted = false;
    _voip->GetMute(kMicrophone, muted);
    _voip->SetMute(kMicrophone, !muted);
}

// Without a voip object the microphone reads as muted, whereas isSpeak reads as off.
bool VOIPCallController::isMute() const
{
    if (!_voip)
        return true;
    bool muted = true;
    _voip->GetMute(kMicrophone, muted);
    return muted;
}

// Unlike the other device operations this one makes the voip object when there is none, so merely
// asking for the volume can allocate it; 0 also stands for a failed creation.
unsigned VOIPCallController::getVolume()
{
    if (!createVOIP())
        return 0;
    unsigned volume = 0;
    _voip->GetVolume(kSpeaker, volume);
    return volume;
}

void VOIPCallController::setVolume(unsigned volume)
{
    if (_voip)
        _voip->SetVolume(kSpeaker, volume);
}

// Toggles the speaker between silence and its last volume: at 80 it stores 80 and sets 0, and the
// next call sets 80 again.
void VOIPCallController::volume()
{
    if (!_voip)
        return;
    unsigned current = 0;
    _voip->GetVolume(kSpeaker, current);
    if (current != 0) {
        _volume = current;
        _voip->SetVolume(kSpeaker, 0);
    } else {
        _voip->SetVolume(kSpeaker, _volume);
    }
}
