// voice_loop --codec pcmu|pcma|g729|speex|speex-wb|g722 --seconds N [--mic tone.wav] [--out out.wav] [--params voip.txt]
//            [--loss PERCENT] [--jitter MS] [--duplicates PERCENT] [--seed N]
//            [--sink-played played.wav] [--sink-sent sent.wav]
// One voice engine on its file device: channel A sends the microphone file
// to channel B over UDP on 127.0.0.1 and B plays into the speaker file; each
// channel reports over RTCP on its RTP port about every 5 s. The VoIP params
// file's "apmFileTrace" names a file for the audio processing's debug
// recording, as in calls. The impairments act on every packet between the
// sockets and the channels: some lost, each held a uniform extra delay up
// to the jitter, some handed over twice (each copy with its own delay).
// The sink files take what the engine's frame sources hand out: the mix
// being played and the processed microphone being sent.
#include "voip/engine/voice/VoiceChannel.h"
#include "voip/engine/voice_engine/AudioFrame.h"
#include "voip/engine/voice_engine/FindVoiceCodec.h"
#include "voip/engine/voice_engine/VoiceEngine.h"
#include "voip/engine/wav/WavFile.h"
#include "voip/transport/VoIPParams.h"
#include "tools/common/LoopbackUdp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <vector>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace webrtc;

namespace {

struct UdpTransport : Transport {
    int fd = -1;
    uint16_t peerPort = 0;
    int Send(const void* data, int length) { return SendTo(fd, peerPort, data, size_t(length)); }
    int SendPacket(int, const void* data, int length) override { return Send(data, length); }
    int SendRTCPPacket(int, const void* data, int length) override { return Send(data, length); }
};

// Loss, extra delay and duplicates between a socket and its channel, the
// same for the same seed.
struct Impairment {
    double lossPercent = 0, duplicatePercent = 0;
    int jitterMs = 0;
    std::mt19937 random{1};
    using Clock = std::chrono::steady_clock;
    struct Due {
        int channel;
        std::vector<uint8_t> bytes;
    };
    std::multimap<Clock::time_point, Due> queue;
    int taken = 0, lost = 0, duplicated = 0;

    bool Active() const { return lossPercent > 0 || duplicatePercent > 0 || jitterMs > 0; }
    double Uniform() { return double(random() % 1000000) / 1000000; }
    void Take(int channel, const uint8_t* data, size_t length)
    {
        ++taken;
        if (Uniform() * 100 < lossPercent) {
            ++lost;
            return;
        }
        const int copies = Uniform() * 100 < duplicatePercent ? 2 : 1;
        duplicated += copies - 1;
        for (int i = 0; i < copies; ++i) {
            const auto delay = std::chrono::microseconds(int64_t(Uniform() * jitterMs * 1000));
            queue.emplace(Clock::now() + delay, Due{channel, std::vector<uint8_t>(data, data + length)});
        }
    }
    // Hands over what is due; returns the milliseconds to wait for the next.
    int Deliver(VoENetwork* network, int most)
    {
        while (!queue.empty() && queue.begin()->first <= Clock::now()) {
            const Due& due = queue.begin()->second;
            network->ReceivedPacket(due.channel, due.bytes.data(), due.bytes.size());
            queue.erase(queue.begin());
        }
        if (queue.empty())
            return most;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue.begin()->first - Clock::now());
        return std::clamp(int(wait.count()) + 1, 0, most);
    }
};

// Keeps the frames a source hands out (no file work on the audio thread)
// and writes them as a WAV at the end.
class WavSink final : public AudioFrameSink {
public:
    void OnAudioFrame(const AudioFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        rate_ = frame.sampleRateHz;
        channels_ = frame.channels;
        samples_.insert(samples_.end(), frame.data, frame.data + frame.samplesPerChannel * frame.channels);
    }
    bool Write(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        auto writer = WavWriter::Create();
        writer->SetSampleRate(rate_ ? rate_ : 8000);
        writer->SetChannels(channels_);
        writer->SetBitsPerSample(16);
        const bool ok = writer->Open(path.c_str()) == 0 &&
                        (samples_.empty() || writer->Write(samples_.data(), int(samples_.size() * 2)));
        writer->Close();
        return ok;
    }

private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
    int rate_ = 0, channels_ = 1;
};

bool ParsePercent(const char* text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && *out >= 0 && *out <= 100;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string codecName = "pcmu", mic = "tone.wav", out = "out.wav", params, sinkPlayed, sinkSent;
    int seconds = 5;
    Impairment impairment;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        bool ok = true;
        if (key == "--codec")
            codecName = argv[i + 1];
        else if (key == "--seconds")
            seconds = std::max(1, std::min(3600, std::atoi(argv[i + 1])));
        else if (key == "--mic")
            mic = argv[i + 1];
        else if (key == "--out")
            out = argv[i + 1];
        else if (key == "--params")
            params = argv[i + 1];
        else if (key == "--sink-played")
            sinkPlayed = argv[i + 1];
        else if (key == "--sink-sent")
            sinkSent = argv[i + 1];
        else if (key == "--loss")
            ok = ParsePercent(argv[i + 1], &impairment.lossPercent);
        else if (key == "--duplicates")
            ok = ParsePercent(argv[i + 1], &impairment.duplicatePercent);
        else if (key == "--jitter")
            ok = (impairment.jitterMs = std::atoi(argv[i + 1])) >= 0 && impairment.jitterMs <= 10000;
        else if (key == "--seed")
            impairment.random.seed(uint32_t(std::strtoul(argv[i + 1], nullptr, 10)));
        if (!ok) {
            std::fprintf(stderr, "voice_loop: bad value for %s: %s\n", key.c_str(), argv[i + 1]);
            return 2;
        }
    }
    if (!params.empty() && !LoadVoIPParams(params.c_str())) {
        std::fprintf(stderr, "voice_loop: cannot read the params file %s\n", params.c_str());
        return 1;
    }
    UdpTransport aSide, bSide;
    uint16_t aPort = 0, bPort = 0;
    aSide.fd = BoundSocket(&aPort);
    bSide.fd = BoundSocket(&bPort);
    if (aSide.fd < 0 || bSide.fd < 0) {
        std::perror("voice_loop: socket");
        return 1;
    }
    aSide.peerPort = bPort;
    bSide.peerPort = aPort;

    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEHardware* hardware = VoEHardware::GetInterface(engine);
    VoENetwork* network = VoENetwork::GetInterface(engine);
    VoECodec* codecs = VoECodec::GetInterface(engine);
    VoERTP_RTCP* rtp = VoERTP_RTCP::GetInterface(engine);
    VoEVideoSync* sync = VoEVideoSync::GetInterface(engine);
    VoEAudioProcessing* processing = VoEAudioProcessing::GetInterface(engine);
    VoEFrameSource* frames = VoEFrameSource::GetInterface(engine);
    WavSink played, sent;
    hardware->SetAudioDeviceLayer(VoEHardware::kFileAudioLayer);
    if (base->Init() != 0) {
        std::fprintf(stderr, "voice_loop: engine set-up failed (%d)\n", base->LastError());
        return 1;
    }
    if (base->SetMicrophoneFile(mic.c_str()) != 0)
        std::fprintf(stderr, "voice_loop: %s not readable, recording silence\n", mic.c_str());
    if (base->SetSpeakerFile(out.c_str()) != 0) {
        std::fprintf(stderr, "voice_loop: cannot write %s\n", out.c_str());
        return 1;
    }
    // The recording holds both sides of the call: only the params file asks
    // for it, and the log says where it goes.
    const std::string apmTrace = GetVoIPParamString("apmFileTrace", "");
    if (!apmTrace.empty()) {
        if (processing->StartDebugRecording(apmTrace.c_str()) != 0) {
            std::fprintf(stderr, "voice_loop: cannot write the audio processing recording %s\n", apmTrace.c_str());
            return 1;
        }
        VoIPNSLog("audio processing debug recording into %s\n", apmTrace.c_str());
    }
    if ((!sinkPlayed.empty() && frames->ConnectFrameSink(kOutputMixerSource, &played) != 0) ||
        (!sinkSent.empty() && frames->ConnectFrameSink(kTransmitMixerSource, &sent) != 0)) {
        std::fprintf(stderr, "voice_loop: cannot connect the frame sinks (%d)\n", base->LastError());
        return 1;
    }
    const int a = base->CreateChannel(), b = base->CreateChannel();
    CodecInst codec;
    if (!voip::FindVoiceCodec(engine, codecName, codec)) {
        std::fprintf(stderr, "voice_loop: the engine offers no codec \"%s\"\n", codecName.c_str());
        return 2;
    }
    network->RegisterExternalTransport(a, aSide);
    network->RegisterExternalTransport(b, bSide);
    for (int ch : {a, b}) {
        codecs->SetSendCodec(ch, codec);
        rtp->SetRTCPStatus(ch, true);
        rtp->SetRTCP_CNAME(ch, ch == a ? "a@127.0.0.1" : "b@127.0.0.1");
        base->StartReceive(ch);
    }
    std::printf("voice_loop: channel A on udp %u, channel B on udp %u\n", aPort, bPort);
    std::fflush(stdout);

    // Packets from the sockets into the engine until the run ends.
    std::atomic<bool> running{true};
    std::thread receiver([&] {
        pollfd fds[2] = {{aSide.fd, POLLIN, 0}, {bSide.fd, POLLIN, 0}};
        const int owners[2] = {a, b};
        uint8_t buffer[2048];
        while (running) {
            const int wait = impairment.Deliver(network, 20);
            if (poll(fds, 2, wait) > 0)
                for (int i = 0; i < 2; ++i)
                    if (fds[i].revents & POLLIN) {
                        const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                        if (n <= 0)
                            continue;
                        if (impairment.Active())
                            impairment.Take(owners[i], buffer, size_t(n));
                        else
                            network->ReceivedPacket(owners[i], buffer, size_t(n));
                    }
        }
    });
    if (base->StartPlayout(b) != 0 || base->StartSend(a) != 0) {
        std::fprintf(stderr, "voice_loop: cannot start (%d)\n", base->LastError());
        running = false;
        receiver.join();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int delay = 0;
    sync->GetDelayEstimate(b, delay);
    base->StopSend(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the BYE arrives
    running = false;
    receiver.join();
    CallStatistics heard, back;
    rtp->GetRTCPStatistics(b, heard);
    rtp->GetRTCPStatistics(a, back);
    if (impairment.Active())
        std::printf("voice_loop: impairment: %d packets, %d lost, %d duplicated, up to %d ms extra delay\n",
                    impairment.taken, impairment.lost, impairment.duplicated, impairment.jitterMs);
    char cname[256] = {};
    rtp->GetRemoteRTCP_CNAME(b, cname);
    std::printf("voice_loop: B heard %s up to sequence %u, %u lost, jitter %u samples, delay %d ms, rtt %d ms\n",
                cname, heard.extendedMax, heard.cumulativeLost, heard.jitterSamples, delay, back.rttMs);
    frames->ConnectFrameSink(kOutputMixerSource, nullptr);
    frames->ConnectFrameSink(kTransmitMixerSource, nullptr);
    base->Terminate();
    processing->StopDebugRecording();
    for (const auto& [path, sink] : {std::pair{sinkPlayed, &played}, std::pair{sinkSent, &sent}})
        if (!path.empty() && !sink->Write(path)) {
            std::fprintf(stderr, "voice_loop: cannot write %s\n", path.c_str());
            return 1;
        }
    for (int left : {base->Release(), hardware->Release(), network->Release(), codecs->Release(), rtp->Release(),
                     sync->Release(), processing->Release(), frames->Release()})
        (void)left;
    VoiceEngine::Delete(engine);
    close(aSide.fd);
    close(bSide.fd);
    return 0;
}
