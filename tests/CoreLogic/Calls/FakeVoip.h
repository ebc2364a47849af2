/*
 * Stands in for the voip library with two classes that share one VoipLog owned by the test.
 * FakeVoip makes and owns a FakeCall when a session is created, and both write their lines, in
 * order, into the same list. Setters also store their value in the log, and the matching getters
 * read it back from there, so a test can prepare an answer or check a result without touching the
 * fakes. Operations with nothing to record return fixed values.
 */
#pragma once
// A voip object and call for the call layer's tests: every operation the
// layer makes is logged as a short line, the settings it reads are fields, and
// the test plays the library's callbacks through the registered observer.
#include "voip/core/VoIP.h"
#include "voip/signalling/VoIPCall.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace calltest {

// The fakes hold references to this struct, so it must outlive them, including the FakeVoip
// destructor, which still writes to it.
struct VoipLog {
    QStringList lines;
    // What the library reports back.
    int setVideoDeviceResult = 0;
    // Returned by ConfigureSTUN after its line is logged, so a test can make that step fail and
    // still see that it was tried.
    int stunResult = 0;
    bool outgoingVideo = false;
    // One value serves every device kind, as do mute and loudspeaker.
    unsigned volume = 50;
    bool mute = false;
    bool loudspeaker = false;
    QByteArray relayToken;  // the 16 bytes handed to ConfigureRelay
    // Borrowed from whoever registered it. DestroySession clears it together with call, so a test
    // should check for null before it plays a callback after a hang-up.
    voip::IVoIP_Call_Observer* callObserver = nullptr;
    // Owned by the FakeVoip and good only while that object and its session live.
    voip::VoIP_Call* call = nullptr;
    int voipObjects = 0;  // made and not yet deleted
    // GetIncomingMediaAge hands this out unchanged with a result of 0, so the default of -1
    // reaches the caller as the age and not as an error.
    int64_t mediaAgeMs = -1;  // since the peer's last media packet
    // StartHeld runs it too. It runs before the line is logged, so lines caused by the hook come
    // ahead of the Start line.
    std::function<void()> onStart;  // runs on the caller's thread inside Start
    std::function<void()> onJson;   // runs on the caller's thread as a text of the peer's reaches the call
};

// Peer names are mostly ignored, because one FakeCall keeps a single set of state in the log
// whatever peer is named.
class FakeCall final : public voip::VoIP_Call {
public:
    explicit FakeCall(VoipLog& log) : _log(log) {}
    int RegisterObserver(voip::IVoIP_Call_Observer* observer) override
    {
        _log.callObserver = observer;
        return add(QStringLiteral("RegisterObserver"));
    }
    int PeerAdd(const char* peer, voip::CallType type) override
    {
        return add(QStringLiteral("PeerAdd %1 %2").arg(QString::fromUtf8(peer)).arg(int(type)));
    }
    void PeerRemove(const char*) override { add(QStringLiteral("PeerRemove")); }
    int ConfigureSTUN(const char*, const char* stun) override
    {
        add(QStringLiteral("ConfigureSTUN %1").arg(QString::fromUtf8(stun)));
        return _log.stunResult;
    }
    int ConfigureRelay(const char*, const char* relays, bool relayClient, const unsigned char* token16) override
    {
        // Copies exactly 16 bytes, zeros included, so the caller's buffer may go away afterwards.
        // The token is left out of the logged line, and a test compares relayToken instead.
        _log.relayToken = QByteArray(reinterpret_cast<const char*>(token16), 16);
        // The flag prints as 1 or 0, so relays "r" with relayClient true gives "ConfigureRelay r
        // 1".
        return add(QStringLiteral("ConfigureRelay %1 %2").arg(QString::fromUtf8(relays)).arg(relayClient));
    }
    int ConfigureProxy(const char*, voip::ProxyType, const char*, const char*, const char*) override { return 0; }
    void OnTransportMsgReceived(const char*, const char* text) override
    {
        // The hook comes first, so anything it causes is logged before the json line.
        if (_log.onJson)
            _log.onJson();
        add(QStringLiteral("json %1").arg(QString::fromUtf8(text)));
    }
    voip::CallState GetState(const char*) override { return voip::CallState(0); }
    int Start(const char*, bool initiator) override
    {
        if (_log.onStart)
            _log.onStart();
        return add(QStringLiteral("Start %1").arg(initiator));
    }
    int StartHeld(const char*) override
    {
        if (_log.onStart)
            _log.onStart();
        return add(QStringLiteral("StartHeld"));
    }
    int ReleaseHeld(const char*) override { return add(QStringLiteral("ReleaseHeld")); }
    int HangUp(const char*) override { return 0; }
    int GetIncomingStreamState(const char*, voip::StreamState&, voip::StreamState&) override { return 0; }
    int GetIncomingMediaAge(const char*, int64_t& milliseconds) override
    {
        milliseconds = _log.mediaAgeMs;
        return 0;
    }
    int EnableOutgoingVoice(const char*, bool enable) override
    {
        return add(QStringLiteral("EnableOutgoingVoice %1").arg(enable));
    }
    // Stays true even after EnableOutgoingVoice with false; the logged line is what shows the
    // switch.
    bool IsOutgoingVoiceEnabled(const char*) override { return true; }
    int EnableOutgoingVideo(const char*, bool enable) override
    {
        _log.outgoingVideo = enable;
        return add(QStringLiteral("EnableOutgoingVideo %1").arg(enable));
    }
    bool IsOutgoingVideoEnabled(const char*) override { return _log.outgoingVideo; }
    int RegisterLocalPreviewRender(const char*, voip::IVoIP_VideoRender*) override
    {
        return add(QStringLiteral("RegisterLocalPreviewRender"));
    }
    int RegisterRemoteRender(const char*, voip::IVoIP_VideoRender*) override
    {
        return add(QStringLiteral("RegisterRemoteRender"));
    }
    int SendAppDataRTCP(const char*, uint8_t, uint32_t, const void*, unsigned int) override { return 0; }
    int SendOobDTMF(const char*, int, uint8_t) override { return 0; }
    int PlayDTMFTone(const char*, int, int, int) override { return 0; }
    int StartRecordingToIntermediateFile(const char*, const char*, bool, bool) override { return -3; }
    void StopRecordingToIntermediateFile(const char*) override {}
    bool IsRecordingToIntermediateFile(const char*) override { return false; }
    int StartPlayoutPCM(const char*, const char*) override { return 0; }
    int StartPlayoutPCM(const char*, int, const void*, unsigned int) override { return 0; }
    int StopPlayoutPCM(const char*) override { return 0; }
    bool IsPlayingPCM(const char*) override { return false; }
    int StartRecordingPCM(const char*, const char*) override { return 0; }
    int StartRecordingPCM(const char*, int, void*, unsigned int) override { return 0; }
    int StopRecordingPCM(const char*) override { return 0; }
    bool IsRecordingPCM(const char*) override { return false; }

private:
    // Returns 0, the success result, so a logged operation can end in one return statement.
    int add(const QString& line)
    {
        _log.lines << line;
        return 0;
    }
    VoipLog& _log;
};

// Holds at most one call at a time. voipObjects goes up here and down in the destructor, so a test
// can tell that the layer deleted what it was given.
class FakeVoip final : public voip::VoIP {
public:
    explicit FakeVoip(VoipLog& log) : _log(log) { ++_log.voipObjects; }
    ~FakeVoip() override
    {
        --_log.voipObjects;
        // Written before the _call member is destroyed, and FakeCall logs nothing on its own end,
        // so "deleted" is the last line this object leaves.
        _log.lines << QStringLiteral("deleted");
    }
    unsigned GetDevicesState() override { return 0; }
    voip::VoIP_Call* CreateSession(const char* name) override
    {
        _log.lines << QStringLiteral("CreateSession %1").arg(QString::fromUtf8(name));
        // A second session replaces the first, which destroys the earlier FakeCall, and log.call
        // then points to the new one.
        _call = std::make_unique<FakeCall>(_log);
        _log.call = _call.get();
        return _call.get();
    }
    void DestroySession(voip::VoIP_Call* session) override
    {
        _log.lines << QStringLiteral("DestroySession");
        // The request is logged whatever pointer comes in, but only the current call is torn down.
        // Clearing both log pointers keeps a test from reaching the destroyed call or its old
        // observer.
        if (session == _call.get()) {
            _call.reset();
            _log.call = nullptr;
            _log.callObserver = nullptr;
        }
    }
    int RegisterObserver(voip::IVoIP_Observer*) override
    {
        // Logged under a different name from the call's own RegisterObserver, so the two can be
        // told apart in one list. The observer itself is not kept.
        _log.lines << QStringLiteral("RegisterDeviceObserver");
        return 0;
    }
    // The assignment sets the out parameter to 0 and gives the same 0 as the result: success, with
    // no devices. The name lookups return -1 to match.
    int GetAudioDeviceCount(int, int& count) override { return count = 0; }
    int GetAudioDeviceName(int, int, char*, unsigned, char*, unsigned) override { return -1; }
    int SetAudioDevice(int, const char*) override { return 0; }
    int SetVolume(int kind, unsigned volume) override
    {
        _log.volume = volume;
        // The kind appears in the line but not in the stored state. SetVolume(1, 30) logs
        // "SetVolume 1 30", and GetVolume then gives 30 for any kind.
        _log.lines << QStringLiteral("SetVolume %1 %2").arg(kind).arg(volume);
        return 0;
    }
    int GetVolume(int, unsigned& volume) override
    {
        volume = _log.volume;
        return 0;
    }
    int SetMute(int kind, bool mute) override
    {
        _log.mute = mute;
        _log.lines << QStringLiteral("SetMute %1 %2").arg(kind).arg(mute);
        return 0;
    }
    int GetMute(int, bool& mute) override
    {
        mute = _log.mute;
        return 0;
    }
    int GetSpeechLevel(int, unsigned& level) override { return level = 0; }
    int SetLoudspeaker(bool on) override
    {
        _log.loudspeaker = on;
        _log.lines << QStringLiteral("SetLoudspeaker %1").arg(on);
        return 0;
    }
    int GetLoudspeaker(bool& on) override
    {
        on = _log.loudspeaker;
        return 0;
    }
    int GetVideoDeviceCount(int& count) override { return count = 0; }
    int GetVideoDeviceName(int, char*, unsigned, char*, unsigned) override { return -1; }
    // Returns what the test put in the log and writes no line.
    int SetVideoDevice(const char*) override { return _log.setVideoDeviceResult; }
    int ShowVideoDeviceSettings(const char*, const char*, void*, int, int) override { return -1; }
    int ReservedOperation1() override { return 0; }
    void ReservedOperation2() override {}
    bool ReservedOperation3() override { return false; }

private:
    VoipLog& _log;
    std::unique_ptr<FakeCall> _call;
};

}  // namespace calltest
