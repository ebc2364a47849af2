#pragma once
// The playback transport: replays a recorded pair of RTP dumps (one audio,
// one video) as a call's received packets with their recorded timing, so the
// engines run without a peer. Sent packets are dropped; no candidates travel.
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"
#include "voip/transport/TransportInterfaces.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct JTransportPrm;

namespace talk_base {
class RtpDumpReader;
struct RtpDumpPacket;
}  // namespace talk_base

class JTransportFromFile final : public IJTransport, public talk_base::MessageHandler {
public:
    static constexpr int kSlotsPerStream = 16;
    enum Message : uint32_t {
        // 0 to 31: a packet slot, stream = id / 16 (0 audio, 1 video).
        kStart = 32,
        kAudioEnded = 33,
        kVideoEnded = 34,
    };
    // An end read after the last delivery is reported this much after it.
    static constexpr int kEndDelayMs = 200;
    static constexpr const char* kWorkName = "transport work";
    static constexpr const char* kSignalName = "transport signal";

    JTransportFromFile(std::string name, JTransportPrm& prm);
    ~JTransportFromFile() override;

    void ReceiveMsg(const std::string&) override {}
    int SendPkt(const char*, unsigned long, const std::string*) override { return 0; }
    bool CreateChannel(const std::string& name) override;
    void DestroyChannel(const std::string& name) override;
    void SetMsgSender(ISendMsg*) override {}
    void Connect() override;
    void RemoveAllCallbacks() override {}

    void OnMessage(talk_base::Message* message) override;

    // The earliest recording in `folder` whose audio and video dumps of the
    // mode's suffix ("_in.rtp" for 2, "_out.rtp" for 3, "_outsent.rtp"
    // otherwise) both open; empty names when there is none.
    static std::array<std::string, 2> FindRecording(const std::string& folder, int mode);

    // Each delivery, just before its packet goes out (on the delivering
    // thread): the channel and the time the playback aimed it at, on the
    // system clock in ms. The aim keeps the recorded spacing however late the
    // deliveries run; how late they run is measured in transport_bench.
    talk_base::Signal<const std::string&, int64_t> PacketDue;

    const std::string& audioFile() const { return _files[0]; }
    const std::string& videoFile() const { return _files[1]; }

private:
    struct Stream;

    bool ReadInto(int stream, int slot);
    void Schedule(int stream, int slot);
    void Start();
    void Deliver(int stream, int slot);
    void Refill(int stream, int slot);
    void PostEnd(int stream, int delayMs);

    std::string _name;
    int _mode;
    std::array<std::string, 2> _files;
    std::array<std::unique_ptr<Stream>, 2> _streams;
    int64_t _playbackStartMs = 0;
    std::unique_ptr<talk_base::Thread> _work;
    std::unique_ptr<talk_base::Thread> _signal;
};
