// Cost of one 10 ms step of a voice channel's jitter buffer: the packets that
// arrive in it are put, one frame is got, decoded there. The trace is fixed:
// 20 ms PCMU packets with up to 60 ms of jitter, every 50th lost, pairs
// reordered.
#include "voip/engine/codecs/AudioDecoder.h"
#include "voip/engine/codecs/G711.h"
#include "voip/engine/jitter/JitterBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Arrival {
    int atMs;
    int index;
};

std::vector<Arrival> Trace(int packets)
{
    std::vector<Arrival> trace;
    for (int i = 0; i < packets; ++i)
        if (i % 50 != 49)
            trace.push_back({i * 20 + 30 + (i * 37) % 60 + (i % 10 == 5 ? 25 : 0), i});
    std::stable_sort(trace.begin(), trace.end(), [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    return trace;
}

void BM_PutAndGetPerFrame(benchmark::State& state)
{
    constexpr int kSeconds = 60;
    const std::vector<Arrival> trace = Trace(kSeconds * 50);
    std::vector<int16_t> pcm(160);
    for (size_t k = 0; k < pcm.size(); ++k)
        pcm[k] = int16_t((k * 97) % 4000 - 2000);
    std::vector<uint8_t> payload(pcm.size());
    webrtc::EncodeG711(false, pcm.data(), pcm.size(), payload.data());
    const std::unique_ptr<webrtc::AudioDecoder> decoder = webrtc::MakeG711AudioDecoder(false);
    std::vector<int16_t> frame(80);
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        webrtc::JitterBuffer jb(8000);
        size_t next = 0;
        state.ResumeTiming();
        for (int ms = 0; ms < kSeconds * 1000; ms += 10) {
            for (; next < trace.size() && trace[next].atMs <= ms; ++next)
                jb.InsertPacket(uint32_t(trace[next].index * 160), payload.data(), payload.size(), ms, *decoder);
            jb.GetAudio(frame.data());
            benchmark::DoNotOptimize(frame.data());
            ++frames;
        }
    }
    state.SetItemsProcessed(frames);  // items/s = frames per second
    state.counters["time_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PutAndGetPerFrame)->Unit(benchmark::kMillisecond);

}  // namespace
