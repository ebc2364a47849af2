// voice_loop --codec pcmu|pcma --seconds N [--mic tone.wav] [--out out.wav]
// Channel A sends the microphone file to channel B over UDP on 127.0.0.1;
// B's audio goes to the speaker file. Both send RTCP about every 5 s.
#include "voip/engine/audio_device/AudioDeviceDummy.h"
#include "voip/engine/audio_device/Resampler.h"
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/voice/VoiceChannel.h"

#include "voip/engine/jitter/JitterBuffer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace webrtc;

namespace {

int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int BoundSocket(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        return -1;
    *port = ntohs(addr.sin_port);
    return fd;
}

struct UdpTransport : Transport {
    int fd = -1;
    uint16_t peerPort = 0;
    int Send(const void* data, int length)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(peerPort);
        return int(sendto(fd, data, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
    int SendPacket(int, const void* data, int length) override { return Send(data, length); }
    int SendRTCPPacket(int, const void* data, int length) override { return Send(data, length); }
};

// The device's 10 ms frames to and from the 8 kHz channels.
struct Bridge : AudioTransport {
    VoiceChannel* sender;
    VoiceChannel* receiver;
    Resampler down{AudioDeviceDummy::kDefaultSampleRate, VoiceChannel::kSampleRate};
    Resampler up{VoiceChannel::kSampleRate, AudioDeviceDummy::kDefaultSampleRate};
    int recordRate = AudioDeviceDummy::kDefaultSampleRate;
    std::unique_ptr<Resampler> fromMic;

    int32_t RecordedDataIsAvailable(const int16_t* samples, uint32_t n, uint8_t, uint32_t rate) override
    {
        if (!fromMic)
            fromMic = std::make_unique<Resampler>(int(rate), VoiceChannel::kSampleRate);
        const std::vector<int16_t> frame = fromMic->Process(samples, n);
        if (frame.size() == VoiceChannel::kFrameSamples)
            sender->IncomingFrame(frame.data());
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t, uint32_t, int16_t* out, uint32_t& got) override
    {
        int16_t frame[VoiceChannel::kFrameSamples];
        receiver->GetAudio(frame);
        const std::vector<int16_t> wide = up.Process(frame, VoiceChannel::kFrameSamples);
        got = uint32_t(std::min<size_t>(n, wide.size()));
        std::copy_n(wide.begin(), got, out);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string codec = "pcmu", mic = "tone.wav", out = "out.wav";
    int seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--codec")
            codec = argv[i + 1];
        else if (key == "--seconds")
            seconds = std::max(1, std::min(3600, std::atoi(argv[i + 1])));
        else if (key == "--mic")
            mic = argv[i + 1];
        else if (key == "--out")
            out = argv[i + 1];
    }
    if (codec != "pcmu" && codec != "pcma") {
        std::fprintf(stderr, "voice_loop: --codec pcmu or pcma\n");
        return 2;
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
    std::printf("voice_loop: channel A on udp %u, channel B on udp %u\n", aPort, bPort);
    std::fflush(stdout);

    VoiceChannel a(0, &aSide, "a@127.0.0.1", uint32_t(WallMs()));
    VoiceChannel b(1, &bSide, "b@127.0.0.1", uint32_t(WallMs() >> 3));
    a.SetSendPayloadType(codec == "pcma" ? 8 : 0);
    b.SetSendPayloadType(codec == "pcma" ? 8 : 0);

    AudioDeviceDummy device;
    Bridge bridge;
    bridge.sender = &a;
    bridge.receiver = &b;
    device.RegisterAudioCallback(&bridge);
    if (device.SetMicrophoneFile(mic.c_str()) != 0)
        std::fprintf(stderr, "voice_loop: %s not readable, recording silence\n", mic.c_str());
    if (device.SetSpeakerFile(out.c_str()) != 0 || device.StartPlayout() != 0) {
        std::fprintf(stderr, "voice_loop: cannot write %s\n", out.c_str());
        return 1;
    }
    device.StartRecording();

    const int64_t start = TickTime::MillisecondTimestamp();
    // B reports a little after A so that its block carries A's latest SR.
    int64_t nextRtcpA = start + 5000, nextRtcpB = start + 5100;
    pollfd fds[2] = {{aSide.fd, POLLIN, 0}, {bSide.fd, POLLIN, 0}};
    VoiceChannel* owners[2] = {&a, &b};
    uint8_t buffer[2048];
    while (TickTime::MillisecondTimestamp() - start < int64_t(seconds) * 1000) {
        if (poll(fds, 2, 5) > 0)
            for (int i = 0; i < 2; ++i)
                if (fds[i].revents & POLLIN) {
                    const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                    if (n > 0)
                        owners[i]->ReceivedPacket(buffer, size_t(n), WallMs());
                }
        const int64_t now = TickTime::MillisecondTimestamp();
        if (now >= nextRtcpA) {
            a.SendRtcp(WallMs());
            nextRtcpA += 5000;
        }
        if (now >= nextRtcpB) {
            b.SendRtcp(WallMs());
            nextRtcpB += 5000;
        }
    }
    a.SendRtcp(WallMs());
    b.SendRtcp(WallMs());
    device.StopRecording();
    device.StopPlayout();
    const JitterBufferStats& stats = b.Jitter().Stats();
    std::printf("voice_loop: B heard %u packets, %u late, %u frames concealed, delay %d ms, rtt %lld ms\n",
                stats.packetsInserted, stats.packetsLate, stats.framesConcealed, b.Jitter().DelayEstimateMs(),
                static_cast<long long>(a.RoundTripMs()));
    close(aSide.fd);
    close(bSide.fd);
    return 0;
}
