#pragma once
// The voice engine and its sub-interfaces. Each sub-interface is taken with
// GetInterface (one reference) and given back with Release; the engine is
// deleted only when no sub-interface is still held. Observers, transports,
// sinks and media processors are called with no engine lock held that the
// caller's own calls into the engine could wait on.
#include <cstddef>
#include <cstdint>

namespace webrtc {

class AudioDeviceModule;
class AudioFrameSink;
class RtpRtcp;
class Transport;

// Error and event codes. 7001-7004, 8062 and 8063 are device events raised
// with channel -1; 10019 and 10020 are runtime errors of playout and
// recording.
enum VoiceEngineCode {
    kVeRecordingVolumeChanged = 7001,
    kVePlayoutVolumeChanged = 7002,
    kVeRecordingMuteChanged = 7003,
    kVePlayoutMuteChanged = 7004,
    kVeChannelNotValid = 8002,
    kVeInvalidArgument = 8005,
    kVeAlreadyInitialized = 8012,
    kVeAlreadySending = 8014,
    kVeNotSending = 8015,
    kVeNotReceiving = 8016,
    kVeFuncNotSupported = 8020,
    kVeNotInitialized = 8026,
    kVeNoTransport = 8035,
    kVeBadFile = 8040,
    kVeNoAudioDevice = 8050,
    kVeNoData = 8062,
    kVeDataAgain = 8063,
    kVeSendError = 8070,
    kVeInterfaceReleasedTooOften = 9016,
    kVeRuntimePlayError = 10019,
    kVeRuntimeRecordingError = 10020,
};

class VoiceEngineObserver {
public:
    virtual ~VoiceEngineObserver() = default;
    // `data` points to a float for 7001/7002, a bool for 7003/7004, and is
    // null otherwise; it lives for the call only.
    virtual void CallbackOnError(int channel, int code, void* data) = 0;
};

class VoERTCPObserver {
public:
    virtual ~VoERTCPObserver() = default;
    virtual void OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                           uint16_t length) = 0;
};

class VoETelephoneEventObserver {
public:
    virtual ~VoETelephoneEventObserver() = default;
    virtual void OnReceivedTelephoneEvent(int channel, int event, bool endOfEvent) = 0;
};

enum ProcessingTypes {
    kPlaybackPerChannel = 0,
    kPlaybackAllChannelsMixed = 1,
    kRecordingPerChannel = 2,
    kRecordingAllChannelsMixed = 3,
};

class VoEMediaProcess {
public:
    virtual ~VoEMediaProcess() = default;
    // May change the 10 ms of audio in place.
    virtual void Process(int channel, ProcessingTypes type, int16_t* audio, int samples, int samplingRateHz,
                         bool isStereo) = 0;
};

struct CodecInst {
    int pltype = 0;
    char plname[32] = {};
    int plfreq = 0;
    int pacsize = 0;  // samples per packet
    int channels = 1;
    int rate = 0;     // bit/s
};

struct CallStatistics {
    uint16_t fractionLost = 0;  // in 1/256
    uint32_t cumulativeLost = 0;
    uint32_t extendedMax = 0;
    uint32_t jitterSamples = 0;
    int rttMs = -1;
};

enum StereoChannel { kStereoLeft = 0, kStereoRight = 1, kStereoBoth = 2 };
enum EcModes { kEcUnchanged = 0, kEcDefault = 1, kEcConference = 2, kEcAec = 3, kEcAecm = 4 };
enum AgcModes { kAgcUnchanged = 0, kAgcDefault = 1, kAgcAdaptiveAnalog = 2, kAgcAdaptiveDigital = 3,
                kAgcFixedDigital = 4 };
enum NsModes { kNsUnchanged = 0, kNsDefault = 1, kNsConference = 2, kNsLowSuppression = 3,
               kNsModerateSuppression = 4, kNsHighSuppression = 5, kNsVeryHighSuppression = 6 };

class VoiceEngine {
public:
    static VoiceEngine* Create();
    // Deletes the engine and clears the pointer; false (nothing deleted)
    // while a sub-interface is still held.
    static bool Delete(VoiceEngine*& engine);

protected:
    VoiceEngine() = default;
    virtual ~VoiceEngine() = default;
};

// Every sub-interface: Release gives back the reference GetInterface took
// and returns the count left (-1, with error 9016, when it had none).
class VoEBase {
public:
    static VoEBase* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
    virtual int DeRegisterVoiceEngineObserver() = 0;
    // Without an external device the engine makes its own for the audio layer.
    virtual int Init(AudioDeviceModule* external = nullptr) = 0;
    virtual int Terminate() = 0;
    virtual int LastError() = 0;
    virtual int CreateChannel() = 0;  // the new id, or -1
    virtual int DeleteChannel(int channel) = 0;
    virtual int StartReceive(int channel) = 0;
    virtual int StopReceive(int channel) = 0;
    virtual int StartPlayout(int channel) = 0;
    virtual int StopPlayout(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopSend(int channel) = 0;
    // The file-backed device (audio layer 5) reads the microphone from a
    // WAV file and writes the speaker to one; -1 without that device.
    virtual int SetMicrophoneFile(const char* path) = 0;
    virtual int SetSpeakerFile(const char* path) = 0;
    // Records the near-end audio as the audio processing sees it, as WAV.
    virtual int StartDebugRecording(const char* path) = 0;
    virtual int StopDebugRecording() = 0;

protected:
    virtual ~VoEBase() = default;
};

class VoEHardware {
public:
    static constexpr int kMaxNameSize = 128;
    // 0 is the system's sound server; 1-4 are the same here; 5 is files.
    static constexpr int kFileAudioLayer = 5;
    static VoEHardware* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    virtual int SetAudioDeviceLayer(int layer) = 0;  // before Init
    virtual int GetAudioDeviceLayer(int& layer) = 0;
    virtual int GetNumOfRecordingDevices(int& devices) = 0;
    virtual int GetNumOfPlayoutDevices(int& devices) = 0;
    virtual int GetRecordingDeviceName(int index, char name[kMaxNameSize], char guid[kMaxNameSize]) = 0;
    virtual int GetPlayoutDeviceName(int index, char name[kMaxNameSize], char guid[kMaxNameSize]) = 0;
    virtual int SetRecordingDevice(int index, StereoChannel channel = kStereoBoth) = 0;
    virtual int SetPlayoutDevice(int index) = 0;
    virtual int SetLoudspeakerStatus(bool enable) = 0;
    virtual int GetLoudspeakerStatus(bool& enabled) = 0;

protected:
    virtual ~VoEHardware() = default;
};

class VoEVolumeControl {
public:
    static VoEVolumeControl* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    virtual int SetSpeakerVolume(unsigned volume) = 0;  // 0-255
    virtual int GetSpeakerVolume(unsigned& volume) = 0;
    virtual int SetMicVolume(unsigned volume) = 0;      // 0-255
    virtual int GetMicVolume(unsigned& volume) = 0;
    virtual int SetSystemOutputMute(bool enable) = 0;
    virtual int GetSystemOutputMute(bool& enabled) = 0;
    virtual int SetSystemInputMute(bool enable) = 0;
    virtual int GetSystemInputMute(bool& enabled) = 0;
    // 0-9 on a logarithmic scale, over the last second or so.
    virtual int GetSpeechInputLevel(unsigned& level) = 0;
    // Channel -1: the whole output mix.
    virtual int GetSpeechOutputLevel(int channel, unsigned& level) = 0;

protected:
    virtual ~VoEVolumeControl() = default;
};

// The captured audio's echo cancelling, gain control and noise suppression
// (with voice detection while any is on), and their debug recording.
class VoEAudioProcessing {
public:
    static VoEAudioProcessing* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
    virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
    virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
    virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
    virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
    virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
    // Every captured frame before and after processing, every far-end frame
    // and the settings, into a file for the user alone.
    virtual int StartDebugRecording(const char* path) = 0;
    virtual int StopDebugRecording() = 0;

protected:
    virtual ~VoEAudioProcessing() = default;
};

class VoENetwork {
public:
    static VoENetwork* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    // A send already under way may still reach the transport after it was
    // deregistered or its channel deleted: keep it alive until Terminate.
    virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
    virtual int DeRegisterExternalTransport(int channel) = 0;
    // RTP and RTCP alike; refused while the channel is not receiving.
    virtual int ReceivedPacket(int channel, const void* data, size_t length) = 0;

protected:
    virtual ~VoENetwork() = default;
};

class VoECodec {
public:
    static VoECodec* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    virtual int NumOfCodecs() = 0;
    virtual int GetCodec(int index, CodecInst& codec) = 0;
    virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
    virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
    // iSAC is not offered: always -1.
    virtual int SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize = false) = 0;

protected:
    virtual ~VoECodec() = default;
};

class VoERTP_RTCP {
public:
    static VoERTP_RTCP* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    virtual int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) = 0;
    virtual int DeRegisterRTCPObserver(int channel) = 0;
    virtual int SetRTCPStatus(int channel, bool enable) = 0;
    virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
    virtual int SetLocalSSRC(int channel, unsigned ssrc) = 0;
    virtual int GetLocalSSRC(int channel, unsigned& ssrc) = 0;
    virtual int GetRemoteSSRC(int channel, unsigned& ssrc) = 0;
    virtual int SetRTCP_CNAME(int channel, const char cname[256]) = 0;
    virtual int GetRemoteRTCP_CNAME(int channel, char cname[256]) = 0;
    virtual int GetRTCPStatistics(int channel, CallStatistics& stats) = 0;
    // One APP packet (subtype 0-31, data a multiple of 4 bytes) in a compound.
    virtual int SendApplicationDefinedRTCPPacket(int channel, uint8_t subType, uint32_t name, const char* data,
                                                 uint16_t length) = 0;

protected:
    virtual ~VoERTP_RTCP() = default;
};

class VoEDtmf {
public:
    static VoEDtmf* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    // Out of band only (RFC 4733); while the event lasts it replaces audio.
    virtual int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                                   int attenuationDb = 10) = 0;
    virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;
    virtual int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) = 0;
    // Adds the tone of a DTMF key (0-15) to what is played out locally.
    virtual int PlayDtmfTone(int eventCode, int lengthMs = 200, int attenuationDb = 10) = 0;
    virtual int RegisterTelephoneEventObserver(int channel, VoETelephoneEventObserver& observer) = 0;
    virtual int DeRegisterTelephoneEventObserver(int channel) = 0;

protected:
    virtual ~VoEDtmf() = default;
};

class VoEExternalMedia {
public:
    static VoEExternalMedia* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    // Channel -1 with the mixed types.
    virtual int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process) = 0;
    virtual int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) = 0;

protected:
    virtual ~VoEExternalMedia() = default;
};

class VoEVideoSync {
public:
    static VoEVideoSync* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    // Audio buffered plus the device's latency.
    virtual int GetDelayEstimate(int channel, int& delayMs) = 0;
    // 0-10000 ms; raises the channel's jitter buffer target.
    virtual int SetMinimumPlayoutDelay(int channel, int delayMs) = 0;
    virtual int GetRtpRtcp(int channel, RtpRtcp*& module) = 0;

protected:
    virtual ~VoEVideoSync() = default;
};

// Source types of the voice engine's frame sources.
enum AudioFrameSourceType { kOutputMixerSource = 3, kTransmitMixerSource = 4 };

class VoEFrameSource {
public:
    static VoEFrameSource* GetInterface(VoiceEngine* engine);
    virtual int Release() = 0;
    // Type 3 the output mix, type 4 the processed microphone; 1 and 2 are
    // the video engine's (accepted, no effect). Null disconnects.
    virtual int ConnectFrameSink(int sourceType, AudioFrameSink* sink) = 0;

protected:
    virtual ~VoEFrameSource() = default;
};

}  // namespace webrtc
