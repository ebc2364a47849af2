#pragma once
// The voip library's entry: one voip object per call drives the voice and
// video engines, reports the devices and makes the call sessions. Every int
// result is 0 success, -1 engine or transport failure, -2 bad argument, -3
// not initialised or not supported, -4 wrong state, -5 refused by a device.
namespace voip {

class VoIP_Call;

// Audio device kinds.
enum AudioDeviceKind : int { kRecordingDevice = 0, kPlayoutDevice = 1 };

// Device state bits (GetDevicesState).
enum DeviceStateBits : unsigned {
    kVoiceEngineUp = 0x001,
    kHasRecordingDevice = 0x002,
    kHasPlayoutDevice = 0x004,
    kVideoEngineUp = 0xD00,
    kHasCaptureDevice = 0x200,
};

// Device events of both engines, forwarded unchanged. They arrive on engine
// threads.
class IVoIP_Observer {
public:
    virtual void OnEngineEvent(int code, int argument) = 0;
    virtual void OnVolumeChanged(int kind, float value) = 0;
    virtual void OnMuteChanged(int kind, bool muted) = 0;
    virtual void OnDeviceError(int kind, int code) = 0;
    virtual void OnAudioDeviceEvent(int kind, bool on) = 0;
    virtual void OnCaptureEvent(int event, int argument) = 0;
    virtual void OnCaptureStateChanged(bool first, bool second) = 0;
    virtual void OnReservedEvent() {}
    virtual ~IVoIP_Observer() = default;
};

class VoIP {
public:
    virtual ~VoIP() = default;

    // Null unless the worker runs and both engines came up.
    static VoIP* Create(void* platformContext);

    virtual unsigned GetDevicesState() = 0;  // cached for 30 s
    virtual VoIP_Call* CreateSession(const char* name) = 0;
    virtual void DestroySession(VoIP_Call* session) = 0;
    virtual int RegisterObserver(IVoIP_Observer* observer) = 0;

    virtual int GetAudioDeviceCount(int kind, int& count) = 0;
    // Name and unique id truncated to the buffers (always terminated); a null
    // buffer is skipped.
    virtual int GetAudioDeviceName(int kind, int index, char* name, unsigned nameSize, char* uniqueId,
                                   unsigned idSize) = 0;
    // An empty id selects the system default.
    virtual int SetAudioDevice(int kind, const char* uniqueId) = 0;
    virtual int SetVolume(int kind, unsigned volume) = 0;
    virtual int GetVolume(int kind, unsigned& volume) = 0;
    virtual int SetMute(int kind, bool mute) = 0;
    virtual int GetMute(int kind, bool& mute) = 0;
    virtual int GetSpeechLevel(int kind, unsigned& level) = 0;
    virtual int SetLoudspeaker(bool on) = 0;
    virtual int GetLoudspeaker(bool& on) = 0;

    virtual int GetVideoDeviceCount(int& count) = 0;
    virtual int GetVideoDeviceName(int index, char* name, unsigned nameSize, char* uniqueId, unsigned idSize) = 0;
    // An empty id selects the first camera.
    virtual int SetVideoDevice(const char* uniqueId) = 0;
    virtual int ShowVideoDeviceSettings(const char* uniqueId, const char* title, void* parentWindow, int x,
                                        int y) = 0;

    virtual int ReservedOperation1() = 0;
    virtual void ReservedOperation2() = 0;
    virtual bool ReservedOperation3() = 0;
};

// "voip_ver" of the call signalling.
const char* GetVersionString();
// "ua_ver" of the call signalling; empty until set.
void SetUserAgentVersion(const char* version);
const char* GetUserAgentVersion();
// The engine trace at `level` (0 prints nothing), each line to standard output.
void InitTrace(int level);
// Starts, on threads of its own, the process-wide set-up that the first
// voip object would otherwise wait for: the media framework the video
// engine lists and opens cameras through, with its plugin registry, and one
// voip object made (the engines' own once-a-process work; given to a call
// that asks meanwhile, dropped otherwise), so that the first call is made as
// quickly as the later ones. Returns at once; calling it again does nothing.
void PrepareEngines();
// The process stops: nothing waits any longer for the media framework's
// start (a voip object made meanwhile comes up without cameras; the start
// runs on by itself), and the warm-up makes no voip object it has not begun.
// Returns at once.
void StopPreparingEngines();
// Stops as above, then returns once the warm-up is over: before the process
// ends, since the warm-up's object uses the library's statics.
void FinishPreparingEngines();

}  // namespace voip
