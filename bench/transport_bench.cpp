// Two call transports on loopback: RTP packets of 200 and 1200 bytes from
// JTransport::SendPkt on one side to the receiver of the other, at most 8
// in flight. Reports packets per second delivered and the one-way latency
// (p50, p99) over a fixed count, with a time limit. And the playback of a
// recorded dump: how late its deliveries come after the times it aims at.
#include "FacadePair.h"

#include "voip/base/PrivateFile.h"
#include "voip/base/RtpDump.h"
#include "voip/transport/JTransportFromFile.h"
#include "voip/transport/JTransportPrm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kPackets = 20000;
constexpr int kWindow = 8;
constexpr int64_t kGiveUpMs = 50;
constexpr int64_t kTimeLimitMs = 60000;
const std::string kChannel = "audio_rtp";

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void BM_SendToReceiver(benchmark::State& state)
{
    // A pair per run: nothing of it outlives the run's threads.
    auto owned = std::make_unique<transportpair::FacadePair>(std::vector<std::string>{kChannel}, false);
    transportpair::FacadePair* pair = owned.get();
    if (!pair->WaitWritable(15000)) {
        state.SkipWithError("not writable");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    pair->ResetHeard();
    const uint64_t before = pair->receivedCount(1);
    const int64_t deadline = NowMs() + kTimeLimitMs;
    uint16_t sequence = 0;
    uint64_t sent = 0;
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    uint64_t givenUp = 0;  // in flight too long: counted as lost, the window moves on
    for (auto _ : state) {
        const int64_t waitStart = NowMs();
        while (sent - givenUp - (pair->receivedCount(1) - before) >= kWindow && NowMs() < deadline) {
            if (NowMs() - waitStart > kGiveUpMs) {
                ++givenUp;
                break;
            }
            std::this_thread::yield();
        }
        if (NowMs() >= deadline) {
            state.SkipWithError("time limit");
            break;
        }
        const std::string packet = transportpair::MakeRtpPacket(kChannel, sequence++, 0x5A5A0001, size);
        if (pair->Send(0, kChannel, packet) > 0)
            ++sent;
        else
            ++failed;
    }
    const auto sendEnd = std::chrono::steady_clock::now();
    // The last ones in flight.
    const int64_t drainUntil = NowMs() + 1000;
    while (pair->receivedCount(1) - before < sent && NowMs() < drainUntil)
        std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(sendEnd - start).count();
    const uint64_t received = pair->receivedCount(1) - before;
    std::vector<int64_t> latency = pair->heard(1, kChannel).latencyUs;
    std::sort(latency.begin(), latency.end());
    const auto at = [&](double q) {
        return latency.empty() ? 0.0 : static_cast<double>(latency[static_cast<size_t>(q * (latency.size() - 1))]);
    };
    state.counters["packets_per_s"] = static_cast<double>(received) / seconds;
    state.counters["latency_p50_us"] = at(0.5);
    state.counters["latency_p99_us"] = at(0.99);
    state.counters["lost"] = static_cast<double>(sent - received);
    state.counters["not_sent"] = failed;
}

BENCHMARK(BM_SendToReceiver)->Arg(200)->Arg(1200)->Iterations(kPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second of audio, 50 packets 20 ms apart, played from its dump (no
// video): the lateness of each delivery after its aim, in ms.
void BM_PlaybackLateness(benchmark::State& state)
{
    constexpr int kPlayed = 50;
    char folder[] = "/tmp/playback_bench_XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    JTransportPrm prm;
    prm.rtpDumpMode = 3;
    prm.rtpFiles[0] = std::string(folder) + "/audio.rtp";
    std::FILE* file = talk_base::OpenPrivateFile(prm.rtpFiles[0]);
    talk_base::RtpDumpWriter writer(file, 1000000);
    for (int i = 0; i < kPlayed; ++i) {
        const std::string packet = transportpair::MakeRtpPacket(kChannel, static_cast<uint16_t>(i), 0x5A5A0002, 172);
        writer.WritePacket(packet.data(), packet.size(), static_cast<uint32_t>(i * 20), false);
    }
    std::fclose(file);

    std::vector<int64_t> lateness;
    for (auto _ : state) {
        int64_t due = 0;  // both on the delivering thread, read here once it is gone
        std::atomic<int> ended = 0;
        JTransportFromFile playback("", prm);
        playback.PacketDue.Connect([&](const std::string&, int64_t dueMs) { due = dueMs; });
        playback.PacketReceived.Connect(
            [&](const std::string&, const char*, unsigned long) { lateness.push_back(NowMs() - due); });
        playback.PlaybackStreamEnded.Connect([&](bool video) { ended += !video; });
        playback.CreateChannel(kChannel);
        playback.Connect();
        const int64_t deadline = NowMs() + kTimeLimitMs;
        while (ended < JTransportFromFile::kSlotsPerStream && NowMs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::remove(prm.rtpFiles[0].c_str());
    ::rmdir(folder);
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) {
        return lateness.empty() ? 0.0 : static_cast<double>(lateness[static_cast<size_t>(q * (lateness.size() - 1))]);
    };
    state.counters["late_p50_ms"] = at(0.5);
    state.counters["late_p95_ms"] = at(0.95);
    state.counters["late_max_ms"] = at(1.0);
    state.counters["delivered"] = static_cast<double>(lateness.size());
}

BENCHMARK(BM_PlaybackLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
