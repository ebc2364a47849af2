#pragma once
// The JSON texts a call exchanges with its peer. Outgoing: the sender's state
// and, in its first messages, versions, codecs and capture limits, around the
// transport's candidates; outputs close together are merged, flushed on the
// worker thread as texts a peer takes whole (at most 64 candidates each) and
// retried until the application takes them.
// Incoming: the peer's versions, state and codecs change what the call sends,
// and its candidates open channels and reach the transport, buffered until
// the transport exists.
#include "voip/base/Thread.h"
#include "voip/engine/voice_engine/VoiceEngine.h"
#include "voip/signalling/CallTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace voip {

struct VideoSendSettings {
    std::string codec = "VP8";  // the video engine's name
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t fps = 30;
    int complexity = -6;
};

// What the signalling needs of its call: engines, local state, the observer.
class ISignallingHost {
public:
    virtual ~ISignallingHost() = default;
    // "state" bits of this side and its device state ("caps").
    virtual uint32_t LocalStateBits() = 0;
    virtual uint32_t DevicesState() = 0;
    virtual std::string LibraryVersion() = 0;
    virtual std::string UserAgentVersion() = 0;
    // The voice engine's codec for a signalling name; false when it has none.
    virtual bool FindVoiceCodec(const std::string& name, webrtc::CodecInst& codec) = 0;
    // Whether the video engine has a codec of this name, ignoring case.
    virtual bool HasVideoCodec(const std::string& engineName) = 0;
    // Applied to the engine channels where they exist; 0 or the engine's failure.
    virtual int ApplyVoiceSendCodec(const webrtc::CodecInst& codec) = 0;
    virtual int ApplyVideoSendCodec(const VideoSendSettings& settings) = 0;
    virtual int ApplyVideoFrameRate(uint32_t fps) = 0;
    virtual void EnableCaptureOption() = 0;
    virtual bool IsStarted() = 0;
    // The stream states must be checked at once (the peer's state changed).
    virtual void RequestStreamCheck() = 0;
    // The observer, on the worker thread: true when the text was taken.
    virtual bool SendToPeer(const std::string& text) = 0;
    virtual void ReportPeerInfo(const PeerInfo& info) = 0;
};

// The transport as the signalling drives it.
class ISignallingTransport {
public:
    virtual ~ISignallingTransport() = default;
    virtual bool CreateChannel(const std::string& name) = 0;
    virtual void Connect() = 0;
    virtual void ReceiveMsg(const std::string& text) = 0;
};

// One channel of the call's table. Marks are atomics: transport threads
// write them while start and stop read them.
struct ChannelMark {
    std::atomic<bool> used{false};
    std::atomic<bool> writable{false};
    std::atomic<int> route{0};  // 2 UDP, 3 other direct, 4 relayed
};

class CallSignalling final : public talk_base::MessageHandler {
public:
    enum : uint32_t { kMsgFlush = 1, kMsgPeerInfo = 3, kMsgPeriodic = 5 };
    static constexpr int kFlushDelayMs = 200;
    // The first text of a transport goes this soon after what it carries came:
    // the peer waits for it to start its checks, and a transport's first
    // candidates come in one burst.
    static constexpr int kFirstFlushDelayMs = 20;
    static constexpr int kPeriodicDelayMs = 30000;
    static constexpr int kFullInfoMessages = 31;
    static constexpr int kChannelCount = 4;
    // The peer's texts held until the transport exists.
    static constexpr size_t kMaxBufferedTexts = 64;
    static constexpr size_t kMaxBufferedBytes = 256 * 1024;

    CallSignalling(talk_base::Thread& worker, ISignallingHost& host, CallType type, bool voiceUsed,
                   bool videoUsed, bool forceH264);
    ~CallSignalling() override;
    CallSignalling(const CallSignalling&) = delete;
    CallSignalling& operator=(const CallSignalling&) = delete;

    // The transport's local candidates; a text that is no JSON object is dropped.
    bool SendMsg(const std::string& text);
    // A text from the peer.
    void OnTransportMsgReceived(const char* text);

    // Binds a new transport: makes the used channels (-1 when one fails),
    // connects (an initiator gathers while it waits for the peer, and sends
    // nothing before the peer's first text), replays buffered texts and
    // schedules the periodic information. A held transport gathers too, but
    // sends nothing and is handed none of the peer's texts until ReleaseHeld.
    int StartTransport(ISignallingTransport* transport, bool initiator, bool held = false);
    // What was gathered goes to the peer at once, and the peer's texts that
    // waited go to the transport.
    void ReleaseHeld();
    bool Held() const { return _held.load(); }
    // Forgets the transport and drops every queued message.
    void StopTransport();
    // Sending was switched: the peer learns the new state within the flush delay.
    void SendInformationNow();

    // Index in the table "audio_rtp", "audio_rtcp", "video_rtp", "video_rtcp";
    // any other name counts as "audio_rtp".
    static int ChannelIndex(const std::string& name);
    static const char* ChannelName(int index);
    ChannelMark& Channel(int index) { return _channels[index]; }

    webrtc::CodecInst VoiceSendCodec() const;
    VideoSendSettings VideoSettings() const;
    struct Peer {
        bool known = false;  // versions and caps were taken
        uint32_t caps = 0;
        uint32_t state = 0;
    };
    Peer PeerSummary() const;
    bool WaitingForPeer() const { return _waitForPeer.load(); }

    // One line of JSON without white space, keys in byte order, and a newline.
    static std::string WriteCompact(const Json::Value& message);
    // Candidates are appended; any other key takes the part's value.
    static void Merge(Json::Value& into, const Json::Value& part);
    // A merged message as the texts the peer takes: at most as many
    // candidates a text as a peer reads, those most likely to connect first;
    // the other members go with the first text.
    static std::vector<Json::Value> SplitForPeer(const Json::Value& message);

    void OnMessage(talk_base::Message* message) override;

private:
    void AddInformation(Json::Value& message);  // under _pendingLock
    void ApplyInformation(const Json::Value& message);
    void ApplyVoice(const Json::Value& audio);
    void ApplyVideo(const Json::Value& video);
    void OpenChannels(const Json::Value& candidates);
    void Flush();
    void PeriodicInformation();
    void ReportPeerInfo();
    void QueueFlush(int delayMs = kFlushDelayMs);
    void FlushNow();
    // Hands the peer's buffered texts to the transport; under _transportLock.
    void ReplayBuffered();
    std::vector<std::string> SupportedVoiceNames();
    std::vector<std::string> SupportedVideoNames();

    talk_base::Thread& _worker;
    ISignallingHost& _host;
    const CallType _type;

    std::recursive_mutex _pendingLock;
    std::unique_ptr<Json::Value> _pending;
    int _infoCounter = 0;

    // Codec settings and what is known of the peer.
    mutable std::recursive_mutex _lock;
    webrtc::CodecInst _voiceCodec;
    VideoSendSettings _video;
    std::string _peerUserAgent;
    std::string _peerVoipVersion;
    uint32_t _peerCaps = 0;
    uint32_t _peerState = 0;
    bool _peerKnown = false;

    std::recursive_mutex _transportLock;
    ISignallingTransport* _transport = nullptr;
    std::vector<std::string> _buffered;  // at most kMaxBufferedTexts, kMaxBufferedBytes in all
    size_t _bufferedBytes = 0;
    bool _bufferOverflowed = false;
    std::atomic<bool> _waitForPeer{false};
    std::atomic<bool> _held{false};
    // A flush was asked for at once and has not run yet.
    std::atomic<bool> _flushDue{false};
    // When the queued flush is due (the worker's clock), while one is queued.
    std::mutex _flushLock;
    int64_t _flushAtMs = 0;
    // A text with candidates went out since the transport started.
    std::atomic<bool> _sentSinceStart{false};
    ChannelMark _channels[kChannelCount];
};

// The console line of a failed engine step, shared by the call classes.
void PrintFailure(const char* what, const char* where);

}  // namespace voip
