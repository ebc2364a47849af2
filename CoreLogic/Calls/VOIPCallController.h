#pragma once
// The owner of one call's voip library objects: the voip object, the call
// object and the two observers through which the library talks back. It turns
// a stored invitation into the library's configuration (peer, STUN server,
// relays, session guid), starts the call, passes signalling in and offers the
// speaker, microphone and volume controls. Deleting it tears everything down.
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Qeb {
struct UdpMedia;
}
namespace voip {
class IVoIP_Call_Observer;
class IVoIP_Observer;
class VoIP;
class VoIP_Call;
}  // namespace voip

// What the library reports of a call; called on the voip object's worker thread.
class CallEvents {
public:
    virtual ~CallEvents() = default;
    virtual void trafficStarted() = 0;
    virtual void trafficStopped() = 0;
    virtual void remoteVideoStarted() = 0;
    virtual void remoteVideoStopped() = 0;
    // True when the signalling text was taken for delivery; false has the library offer it again.
    virtual bool sendJsonToVesk(const QString& json) = 0;
};

class VOIPCallController {
public:
    // Makes the voip object; null when it cannot be made.
    using VoipFactory = std::function<voip::VoIP*()>;

    // `peer` names the call's one peer to the library; it must outlive the controller.
    VOIPCallController(const char* peer, CallEvents& events, VoipFactory factory = {});
    ~VOIPCallController();
    VOIPCallController(const VOIPCallController&) = delete;
    VOIPCallController& operator=(const VOIPCallController&) = delete;

    // Makes the voip object unless there is one; false when it cannot be made.
    bool createVOIP();
    // Takes a voip object made with factory() elsewhere (null: it could not
    // be made); one made meanwhile stays and `made` goes. False without one.
    bool adoptVOIP(voip::VoIP* made);
    const VoipFactory& factory() const { return _factory; }
    bool hasVOIP() const { return _voip != nullptr; }
    // A voip object was asked for and none could be made.
    bool failedVOIP() const { return _failedVOIP; }
    // Creates, configures and starts the library's call object; nothing
    // without a voip object. `held`: the call rings here, and the call object
    // gathers but tells the peer nothing and carries no media until released.
    void startCallObject(const QString& sessionName, bool initiator, const Qeb::UdpMedia& invitation,
                         bool held = false);
    // The user answered: a held call object speaks to the peer. False without one.
    bool releaseHeld();
    bool held() const { return _held; }
    voip::VoIP_Call* call() const { return _call; }
    const char* peer() const { return _peer; }
    void onJsonReceived(const QByteArray& json);
    // Seconds since the peer's last media packet; none before the first or without a call.
    std::optional<double> incomingMediaAge() const;

    void setLoudSpeaker(bool on);
    void speak();
    bool isSpeak() const;
    void mute();
    bool isMute() const;
    // Makes the voip object first when there is none; 0 when none can be made.
    unsigned getVolume();
    void setVolume(unsigned volume);
    // Silences the speaker, keeping the level, or brings the kept level back.
    void volume();

    // The first server of a ";"-separated STUN list.
    static QString stunServer(const QString& list);
    // "UDP:a;UDP:b;TCP:c" from the ";"-separated UDP and TCP relay lists.
    static QString relayText(const QString& udpRelays, const QString& tcpRelays);

private:
    void configureCall(const Qeb::UdpMedia& invitation, bool initiator);

    const char* _peer;
    CallEvents& _events;
    VoipFactory _factory;
    voip::VoIP* _voip = nullptr;
    bool _failedVOIP = false;
    std::unique_ptr<voip::IVoIP_Observer> _voipObserver;
    voip::VoIP_Call* _call = nullptr;
    bool _held = false;
    unsigned _volume = 0;
    std::unique_ptr<voip::IVoIP_Call_Observer> _callObserver;
};
