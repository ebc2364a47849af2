#pragma once
// What the engine wrappers report to the voip object; it forwards each event
// unchanged to the application's observer.
namespace voip {

class IVoEDeviceObserver {
public:
    virtual void OnEngineEvent(int code, int argument) = 0;
    virtual void OnVolumeChanged(int kind, float value) = 0;
    virtual void OnMuteChanged(int kind, bool muted) = 0;
    virtual void OnDeviceError(int kind, int code) = 0;
    virtual void OnAudioDeviceEvent(int kind, bool on) = 0;

protected:
    virtual ~IVoEDeviceObserver() = default;
};

class IViEDeviceObserver {
public:
    virtual void OnEngineEvent(int code, int argument) = 0;
    virtual void OnCaptureEvent(int event, int argument) = 0;
    virtual void OnCaptureStateChanged(bool first, bool second) = 0;

protected:
    virtual ~IViEDeviceObserver() = default;
};

// The call an engine channel belongs to: the wrappers hand it the channel's
// outgoing packets and the RTCP APP data received.
class IExternalTransport {
public:
    // Stream kinds of SendPacket.
    enum StreamKind : int { kAudioRtp = 0, kAudioRtcp = 1, kVideoRtp = 2, kVideoRtcp = 3 };
    // Media of OnAppDataRTCP.
    enum Medium : int { kAudio = 1, kVideo = 2 };

    virtual bool SendPacket(int streamKind, int channel, const void* data, int length) = 0;
    virtual void OnAppDataRTCP(int medium, int channel, unsigned char subtype, unsigned name,
                               const unsigned char* data, unsigned short length) = 0;

protected:
    virtual ~IExternalTransport() = default;
};

}  // namespace voip
