#pragma once
// A call over the network: its engine channels' packets travel on the
// channels of one media transport, the transport's notifications become the
// streams' route kinds (which gate the engines' sending and are reported as
// stream states), and its signalling texts go to the peer through the
// session's observer.
#include "voip/base/Thread.h"
#include "voip/signalling/BaseCall.h"
#include "voip/signalling/CallSignalling.h"
#include "voip/transport/TransportInterfaces.h"

#include <memory>
#include <mutex>
#include <string>

class JTransport;
struct JTransportPrm;

namespace voip {

class JCall final : public BaseCall, public IReceiveNtf, public IReceivePkt, public ISendMsg,
                    public talk_base::MessageHandler, private ISignallingHost, private ISignallingTransport {
public:
    enum : uint32_t { kMsgStreamCheck = 2, kMsgStreamCheckNow = 4, kMsgAppData = 6 };
    static constexpr int kStreamCheckDelayMs = 300;
    // Until media first flows a channel that became writable is checked this
    // soon: the user hears nothing before this check, and the notes of one
    // burst (a stream's RTP and RTCP channels, the other stream's) come
    // within a millisecond of each other and give one check.
    static constexpr int kFirstStreamCheckDelayMs = 2;

    JCall(VoIPimpl& owner, CallType type);
    ~JCall() override;

    // Before start only: 0, -3 for a local call, -4 once started.
    int ConfigureSTUN(const char* stun) override;
    int ConfigureRelay(const char* relays, bool relayClient, const unsigned char* token16) override;
    int ConfigureProxy(ProxyType type, const char* address, const char* user, const char* password) override;
    void OnTransportMsgReceived(const char* text) override;
    int GetIncomingStreamState(StreamState& audio, StreamState& video) override;
    int64_t IncomingMediaAgeMs() override;
    int EnableOutgoingVoice(bool enable) override;
    int EnableOutgoingVideo(bool enable) override;

    // Engine side (IExternalTransport).
    bool SendPacket(int streamKind, int channel, const void* data, int length) override;
    void OnAppDataRTCP(int medium, int channel, unsigned char subtype, unsigned name, const unsigned char* data,
                       unsigned short length) override;

    // Transport side.
    void ReceiveNtf(int code, void* data) override;
    void ReceivePkt(const char* data, unsigned long length, const std::string* channel) override;
    bool SendMsg(const std::string& transportName, const std::string& text, bool flag) override;

    // A channel's writable mark and route kind (2 UDP, 3 other direct, 4 relayed).
    void NoteChannel(const std::string& name, bool writable, int route);

    void OnMessage(talk_base::Message* message) override;

    CallSignalling& Signalling() { return *_signalling; }
    const JTransportPrm& TransportParameters() const { return *_prm; }
    JTransport* Transport() const { return _transport.get(); }

    // Settings of every call made later, for measurements and tests.
    struct TestOptions {
        std::string videoCodec;       // offer only this engine codec ("VP8", "H264"); empty: all
        uint32_t allocatorFlags = 0;  // candidate kinds left out (the transport's flags)
    };
    static void SetTestOptions(const TestOptions& options);

private:
    void w_ConfigureVoiceChannel() override;
    void w_ConfigureVideoChannel() override;
    int StartTransport(bool initiator, bool held) override;
    void ReleaseTransport() override;
    void StopTransport() override;
    int CheckConfigurable();
    void CheckStreams();
    void QueueInformation();
    int StreamValue(int rtp, int rtcp, StreamState last) const;

    // ISignallingHost
    uint32_t LocalStateBits() override;
    uint32_t DevicesState() override;
    std::string LibraryVersion() override;
    std::string UserAgentVersion() override;
    bool FindVoiceCodec(const std::string& name, webrtc::CodecInst& codec) override;
    bool HasVideoCodec(const std::string& engineName) override;
    int ApplyVoiceSendCodec(const webrtc::CodecInst& codec) override;
    int ApplyVideoSendCodec(const VideoSendSettings& settings) override;
    int ApplyVideoFrameRate(uint32_t fps) override;
    void EnableCaptureOption() override;
    bool IsStarted() override;
    void RequestStreamCheck() override;
    bool SendToPeer(const std::string& text) override;
    void ReportPeerInfo(const PeerInfo& info) override;

    // ISignallingTransport
    bool CreateChannel(const std::string& name) override;
    void Connect() override;
    void ReceiveMsg(const std::string& text) override;

    talk_base::Thread& _worker;
    std::unique_ptr<JTransportPrm> _prm;
    const std::string _videoCodecOnly;
    std::recursive_mutex _transportLock;
    std::unique_ptr<JTransport> _transport;
    std::unique_ptr<CallSignalling> _signalling;
    std::atomic<StreamState> _audioState{kStreamNone};
    std::atomic<StreamState> _videoState{kStreamNone};
    // On the voip object's clock; -1 until the peer's first packet.
    std::atomic<int64_t> _lastMediaMs{-1};
};

}  // namespace voip
