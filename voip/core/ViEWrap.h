#pragma once
// One video engine for one voip object: the selected camera and at most one
// running capture, video channels bound to calls as external transport, the
// frame sinks on capture and channels, codecs, and the capture events. Made
// and destroyed on the voip object's worker; the rest runs on any thread.
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/video_engine/VideoEngine.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace webrtc {
class ViEFrameCallback;
}

namespace voip {

class IExternalTransport;
class IViEDeviceObserver;
class VoEWrap;

class ViEWrap : public webrtc::Transport, public webrtc::VideoCaptureObserver {
public:
    // The camera selected before any choice: no device has this id.
    static constexpr char kNoDevice[] = "unknown";
    static constexpr int kStartBitrateKbps = 500;
    static constexpr int kMaxBitrateKbps = 800;
    static constexpr int kMinBitrateKbps = 30;
    static constexpr uint16_t kMtu = 1372;
    static constexpr uint8_t kRedPayloadType = 96;
    static constexpr uint8_t kFecPayloadType = 97;

    // The engine and its sub-interfaces.
    struct Interfaces {
        webrtc::VideoEngine* engine = nullptr;
        webrtc::ViEBase* base = nullptr;
        webrtc::ViECapture* capture = nullptr;
        webrtc::ViENetwork* network = nullptr;
        webrtc::ViERender* render = nullptr;
        webrtc::ViECodec* codec = nullptr;
        webrtc::ViERTP_RTCP* rtp = nullptr;
        webrtc::ViEFrameSource* frameSource = nullptr;
    };
    // How the engine is made and deleted; tests hand in a recording one.
    struct EngineHooks {
        std::function<Interfaces()> make;
        std::function<void(webrtc::VideoEngine*&)> destroy;
    };

    explicit ViEWrap(EngineHooks hooks = {});
    ~ViEWrap() override;
    ViEWrap(const ViEWrap&) = delete;
    ViEWrap& operator=(const ViEWrap&) = delete;

    int Init();
    webrtc::VideoEngine* Engine() const { return engine_; }

    int GetCaptureDeviceCount(int& count);
    int GetCaptureDeviceName(int index, std::string& name, std::string& uniqueId);
    // An empty id means the first camera. With a capture running the new
    // camera starts before the old one stops.
    int SetCaptureDevice(const std::string& uniqueId);
    int ShowVideoDeviceSettings(const char* uniqueId, const char* title, void* parentWindow, int x, int y);
    int SetDeviceObserver(IViEDeviceObserver* observer);
    void SetCaptureOption(bool flag);
    std::string SelectedDevice();
    int CaptureId();

    int StartCapture();
    int StopCapture(webrtc::ViEFrameCallback* sink);
    // Kept only while a capture runs.
    int SetLocalRender(webrtc::ViEFrameCallback* sink);
    int RemoveLocalRender(webrtc::ViEFrameCallback* sink);

    int CreateChannel(int& channel, IExternalTransport* call);
    // The last channel going also stops a capture still running.
    int DeleteChannel(int channel);
    int StartReceive(int channel);
    int StartSend(int channel);
    int StopSend(int channel);
    int SyncWithVoice(int videoChannel, VoEWrap* voice, int voiceChannel);
    int AddRemoteRender(webrtc::ViEFrameCallback* sink, int channel);
    int RemoveRender(webrtc::ViEFrameCallback* sink, int channel);
    int ReceivePacket(int channel, const void* data, int length);
    int SetSendCodec(int channel, const std::string& name, int width, int height, int complexity);
    int SetTargetFrameRate(int channel, int fps);
    int FindCodec(const std::string& name, webrtc::VideoCodecSettings& codec);

    // webrtc::Transport
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;
    // webrtc::VideoCaptureObserver
    void OnCaptureEvent(int32_t code, int32_t argument) override;

private:
    void StopCaptureLocked(webrtc::ViEFrameCallback* sink);
    void ReleaseEngine();
    int Send(int streamKind, int channel, const void* data, int length);

    EngineHooks hooks_;
    webrtc::VideoEngine* engine_ = nullptr;
    Interfaces api_;
    bool observing_ = false;

    std::atomic<IViEDeviceObserver*> observer_{nullptr};

    std::recursive_mutex renderLock_;
    webrtc::ViEFrameCallback* localRender_ = nullptr;

    std::mutex channelLock_;
    struct ChannelInfo {
        IExternalTransport* call = nullptr;
    };
    std::map<int, ChannelInfo> channels_;
    std::map<int, webrtc::ViEFrameCallback*> renders_;

    std::recursive_mutex captureLock_;
    int captureId_ = -1;
    bool captureOption_ = false;
    webrtc::CaptureFormat capability_;
    std::string selectedDevice_ = kNoDevice;
};

}  // namespace voip
