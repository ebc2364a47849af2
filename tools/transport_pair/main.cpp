// Developer tool: two call transports on loopback exchange their candidates
// through the call's message path and carry numbered RTP both ways; or, with
// --playback, one transport replays the recorded dumps of a folder.
#include "FacadePair.h"

#include "voip/base/RtpDump.h"
#include "voip/transport/JTransport.h"
#include "voip/transport/JTransportFromFile.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/StatStream.h"
#include "voip/transport/TCPServer.h"
#include "voip/transport/VoIPParams.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Defaults for both ways of running; main() overwrites them from the command line and checks the
// numeric ranges there.
struct Options {
    int packets = 2000;
    int intervalMs = 20;
    int holdMs = 0;
    int timeoutMs = 15000;
    // Whole packet sizes: 172 is the 12-byte RTP header plus 160 bytes, and 1012 is the header
    // plus 1000. The 8-byte send time is part of the payload.
    size_t audioSize = 172;
    size_t videoSize = 1012;
    bool stats = false;
    std::string monitor;
    std::vector<std::string> channels = {"audio_rtp", "video_rtp"};
    std::string playbackDir;
    // Stays -1 without --mode, and RunPlayback() passes it on unchanged as the dump mode.
    int mode = -1;
};

void Usage()
{
    std::fputs(
        "usage: transport_pair [--packets N] [--interval-ms MS] [--channel NAME]... [--stats]\n"
        "                      [--monitor 127.0.0.1:PORT] [--hold-ms MS] [--timeout-ms MS]\n"
        "       transport_pair --playback DIR [--mode 2|3|4] [--timeout-ms MS]\n"
        "The VoIP params file ($HOME/Documents/voip.tolvane.txt) sets side A's logs and dumps\n"
        "(\"logMode\", \"rtpDumpMode\", \"logPath\") and, with --playback, the dump mode.\n",
        stderr);
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t SsrcOf(int side, const std::string& channel)
{
    // Bits 8 and up carry the side and the low byte comes from the channel's hash: side 1 with
    // hash byte 0x3C gives 0x5A00013C.
    return 0x5A000000u | (static_cast<uint32_t>(side) << 8) | static_cast<uint32_t>(std::hash<std::string>{}(channel) & 0xFF);
}

bool IsRtpChannel(const std::string& channel)
{
    // The length test must come first, since size() - 4 would wrap on a shorter name. "audio_rtcp"
    // fails because its last four letters are "rtcp".
    return channel.size() > 4 && channel.compare(channel.size() - 4, 4, "_rtp") == 0;
}

// Lost, out of order, duplicates and the range of what one side heard.
void Summarise(const char* direction, const std::string& channel, const transportpair::Heard& heard, int sent,
               uint16_t firstSeq)
{
    std::vector<bool> seen(static_cast<size_t>(sent), false);
    int outOfOrder = 0, duplicates = 0, foreign = 0;
    int last = -1;
    for (uint16_t seq : heard.sequences) {
        // The cast wraps the difference to 16 bits, so a sequence below the first becomes a large
        // index: with firstSeq 1000, 1003 gives 3 and 999 gives 65535, which counts as foreign.
        const int index = static_cast<uint16_t>(seq - firstSeq);
        if (index >= sent) {
            ++foreign;
            continue;
        }
        if (seen[static_cast<size_t>(index)])
            ++duplicates;
        seen[static_cast<size_t>(index)] = true;
        // Compares with the highest index so far, not the previous one: 0, 2, 1, 3 counts one
        // packet out of order. A late repeat counts both here and as a duplicate.
        if (index < last)
            ++outOfOrder;
        last = std::max(last, index);
    }
    // Counts distinct indexes, so a duplicate can't hide a loss: with 4 sent and indexes 0, 2, 1,
    // 1 heard, 3 are received and 1 is lost.
    const int received = static_cast<int>(std::count(seen.begin(), seen.end(), true));
    std::printf("%s %-10s sent %d received %d lost %d out-of-order %d duplicates %d seq %u..%u\n", direction,
                channel.c_str(), sent, received, sent - received, outOfOrder, duplicates + foreign, firstSeq,
                static_cast<uint16_t>(firstSeq + sent - 1));
}

int RunPair(const Options& options)
{
    // Has to happen before the pair below creates its transports. Starting from the current
    // settings changes the address and keeps the rest.
    if (!options.monitor.empty()) {
        TCPServer::Settings settings = TCPServer::MonitorSettings();
        settings.address = options.monitor;
        TCPServer::SetMonitorSettings(settings);
    }
    // Before the pair: its statistics emit their last packet when it goes.
    std::mutex statMutex;
    StatDec decoder;
    std::string statBytes;
    int statPackets = 0, rateEntries = 0, routeEntries = 0;
    transportpair::FacadePair pair(options.channels, options.stats);
    decoder.RatesReceived.Connect([&](uint32_t, const RateInfo&, const RateInfo&, const RTCPStatPair&) { ++rateEntries; });
    decoder.RouteReceived.Connect([&](uint32_t, const route_t&) { ++routeEntries; });
    // Connected on side A only, the one side that is built with statistics.
    pair.transport(0).StatPacketReady.Connect([&](StatEnc::StatType, const char* data, unsigned long length) {
        std::lock_guard lock(statMutex);
        ++statPackets;
        statBytes.append(data, length);
        // Decode() returns how many bytes to drop from the front; the remainder stays and is
        // joined by the next packet.
        statBytes.erase(0, decoder.Decode(statBytes.data(), statBytes.size()));
    });

    const int64_t start = NowMs();
    if (!pair.WaitWritable(options.timeoutMs)) {
        std::fprintf(stderr, "transport_pair: channels not writable within %d ms\n", options.timeoutMs);
        return 1;
    }
    std::printf("writable after %lld ms; candidates sent A %d B %d\n", static_cast<long long>(NowMs() - start),
                pair.candidatesSent(0), pair.candidatesSent(1));
    // Clears whatever arrived during setup, so the summaries start with the numbered packets.
    pair.ResetHeard();

    constexpr uint16_t kFirstSeq = 1000;
    std::map<std::string, int> refused;
    const int64_t sendStart = NowMs();
    for (int i = 0; i < options.packets; ++i) {
        // Due times count from the start, not from the last send, so sleep errors don't add up: at
        // 20 ms, packet 50 is due at 1000 ms. A loop that falls behind sends without waiting until
        // it has caught up.
        const int64_t due = sendStart + int64_t{i} * options.intervalMs;
        while (NowMs() < due) {
            // Candidates may still turn up while packets flow, so the waiting time is used to pass
            // them on.
            pair.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int side = 0; side < 2; ++side) {
            for (const std::string& channel : options.channels) {
                if (!IsRtpChannel(channel))
                    continue;
                const size_t size = channel.rfind("video", 0) == 0 ? options.videoSize : options.audioSize;
                // Built anew for each side and channel, so the time stamped inside is taken right
                // before its own send.
                const std::string packet = transportpair::MakeRtpPacket(
                    channel, static_cast<uint16_t>(kFirstSeq + i), SsrcOf(side, channel), size);
                if (pair.Send(side, channel, packet) <= 0)
                    ++refused[std::string(side ? "B " : "A ") + channel];
            }
        }
    }
    // Gives packets still under way 300 ms to arrive before the summary, plus the requested hold,
    // pumping all the while.
    const int64_t settle = NowMs() + 300 + options.holdMs;
    while (NowMs() < settle) {
        pair.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const std::string& channel : options.channels) {
        if (!IsRtpChannel(channel))
            continue;
        // Each direction is judged at its receiving end, so A->B reads what side 1 heard.
        Summarise("A->B", channel, pair.heard(1, channel), options.packets, kFirstSeq);
        Summarise("B->A", channel, pair.heard(0, channel), options.packets, kFirstSeq);
    }
    for (const auto& [what, count] : refused)
        std::printf("%s: %d packets not sent\n", what.c_str(), count);
    if (options.stats) {
        // The pair is still alive here, so its statistics callback could be changing these
        // counters.
        std::lock_guard lock(statMutex);
        std::printf("statistics stream: %d packets, %d route entries, %d rate entries decoded\n", statPackets,
                    routeEntries, rateEntries);
    }
    // Lost packets are printed but don't affect the status; only refused sends do.
    return refused.empty() ? 0 : 1;
}

// What a recording holds: sequence numbers and elapsed times per channel name.
std::map<std::string, std::vector<std::pair<uint16_t, uint32_t>>> ReadDump(const std::string& path, bool video)
{
    // Packets keep their file order, which RunPlayback() relies on when it compares by position. A
    // file that doesn't open gives an empty map.
    std::map<std::string, std::vector<std::pair<uint16_t, uint32_t>>> out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return out;
    talk_base::RtpDumpReader reader(file);
    talk_base::RtpDumpPacket packet;
    while (reader.ReadPacket(&packet)) {
        const std::string name = std::string(video ? "video" : "audio") + (packet.rtcp ? "_rtcp" : "_rtp");
        // For RTCP these two bytes are the length field, not a sequence. The listener reads
        // delivered packets the same way, so the comparison still holds.
        out[name].emplace_back(transportpair::SequenceOf(packet.data.data(), packet.data.size()), packet.elapsedMs);
    }
    std::fclose(file);
    return out;
}

// Collects what a playback delivers. Callbacks write under the mutex, and RunPlayback() takes the
// same mutex before reading the fields.
class PlaybackListener final : public IReceivePkt, public IReceiveNtf {
public:
    struct Delivery {
        uint16_t seq;
        int64_t dueMs;  // what the playback aimed at
        int64_t atMs;   // when it came
    };

    // Just before each packet, on the delivering thread.
    void Due(const std::string& channel, int64_t dueMs)
    {
        std::lock_guard lock(mutex);
        due[channel] = dueMs;
    }
    void ReceivePkt(const char* data, unsigned long length, const std::string* channel) override
    {
        if (!data || !channel || length == 0)
            return;
        std::lock_guard lock(mutex);
        // Pairs the packet with the latest due time of its channel, which is right only while
        // Due() is called before each delivery.
        heard[*channel].push_back({transportpair::SequenceOf(data, length), due[*channel], NowMs()});
        lastDelivery = NowMs();
    }
    void ReceiveNtf(int code, void* data) override
    {
        std::lock_guard lock(mutex);
        if (code == kNtfPlaybackStreamEnded)
            ++ends[*static_cast<uint8_t*>(data)];
        else if (code == kNtfPlaybackStreamStarted)
            ++starts;
        else if (code == kNtfPlaybackStarted)
            started = true;
    }

    std::mutex mutex;
    std::map<std::string, int64_t> due;
    std::map<std::string, std::vector<Delivery>> heard;
    int ends[2] = {0, 0};
    int starts = 0;
    bool started = false;
    int64_t lastDelivery = 0;
};

int RunPlayback(const Options& options)
{
    // Done before the transport is created, so relative names resolve inside the folder both for
    // it and for ReadDump(). The directory isn't changed back.
    if (::chdir(options.playbackDir.c_str()) != 0) {
        std::fprintf(stderr, "transport_pair: cannot enter %s\n", options.playbackDir.c_str());
        return 2;
    }
    JTransportPrm prm;
    prm.rtpDumpMode = options.mode;
    prm.logMode = 0;
    PlaybackListener listener;
    auto transport = std::make_unique<JTransport>("", prm, false);
    // The cast tests whether the chosen mode really gave a playback implementation. The pointer is
    // borrowed from the transport and must not be used after the reset below.
    auto* playback = dynamic_cast<JTransportFromFile*>(transport->implementation());
    if (!playback) {
        std::fprintf(stderr, "transport_pair: rtpDumpMode %d is no playback mode\n", prm.rtpDumpMode);
        return 2;
    }
    transport->SetNtfReceiver(&listener);
    // Connected before Connect(), so the first packet already has its due time.
    playback->PacketDue.Connect([&listener](const std::string& channel, int64_t dueMs) { listener.Due(channel, dueMs); });
    bool opened = true;
    for (const char* channel : {"audio_rtp", "audio_rtcp", "video_rtp", "video_rtcp"})
        opened = transport->CreateChannel(channel, &listener) && opened;
    std::printf("playing %s and %s (mode %d)\n", playback->audioFile().c_str(), playback->videoFile().c_str(),
                prm.rtpDumpMode);
    if (!opened) {
        std::fprintf(stderr, "transport_pair: no recording to play\n");
        return 1;
    }
    const auto recorded = ReadDump(playback->audioFile(), false);
    auto videoRecorded = ReadDump(playback->videoFile(), true);
    auto expected = recorded;
    // The channel names begin with audio or video, so the two maps share no key and insert() drops
    // nothing.
    expected.insert(videoRecorded.begin(), videoRecorded.end());

    transport->Connect();
    const int64_t deadline = NowMs() + options.timeoutMs;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Taken after the sleep and released each round, so the callbacks aren't blocked while
        // this thread waits.
        std::lock_guard lock(listener.mutex);
        const bool ended = listener.ends[0] > 0 && listener.ends[1] > 0;
        // Both streams must have ended and a full second must have passed since the last delivery,
        // which lets late packets in. If the deadline cuts a recording short, the packet counts
        // differ and the channel fails.
        if (NowMs() > deadline || (ended && NowMs() - listener.lastDelivery > 1000))
            break;
    }
    // Done before the mutex is taken: a callback that needs the mutex during teardown would
    // otherwise block against this thread.
    transport->RemoveAllCallbacks();
    transport.reset();

    int failures = 0;
    std::lock_guard lock(listener.mutex);
    for (const auto& [channel, packets] : expected) {
        // A channel that delivered nothing gets an empty list here, so it fails the size
        // comparison if packets were recorded.
        const auto& got = listener.heard[channel];
        bool same = got.size() == packets.size();
        // The aim is the playback's own decision and must keep the recorded
        // spacing exactly; how late the packets came depends on the machine.
        int64_t aimedOff = 0;
        int early = 0;
        std::vector<int64_t> lateness;
        // Stops after the first wrong sequence, so the timing figures cover only the packets up to
        // there; if the counts differ, it doesn't run at all.
        for (size_t i = 0; same && i < got.size(); ++i) {
            same = got[i].seq == packets[i].first;
            // Both times are taken relative to their first packet, which removes the different
            // clock origins: due at 5000 and 5020 against recorded 100 and 120 gives 20 - 20 = 0.
            const int64_t aimed = got[i].dueMs - got[0].dueMs;
            const int64_t recordedAt = int64_t{packets[i].second} - packets[0].second;
            aimedOff = std::max(aimedOff, std::abs(aimed - recordedAt));
            early += got[i].atMs < got[i].dueMs;
            lateness.push_back(got[i].atMs - got[i].dueMs);
        }
        std::sort(lateness.begin(), lateness.end());
        // Picks from the sorted list, rounding the position down: of 5 values, 0.95 * 4 = 3.8
        // takes the fourth. The empty case must be caught first, as size() - 1 would wrap.
        const auto at = [&](double q) {
            return lateness.empty() ? 0LL : static_cast<long long>(lateness[static_cast<size_t>(q * (lateness.size() - 1))]);
        };
        std::printf("%-10s recorded %zu delivered %zu same sequence %s aimed off %lld early %d late p50 %lld p95 %lld "
                    "max %lld ms\n",
                    channel.c_str(), packets.size(), got.size(), same ? "yes" : "no", static_cast<long long>(aimedOff),
                    early, at(0.5), at(0.95), at(1.0));
        // Only a wrong count or sequence fails the channel; timing is printed but never changes
        // the status.
        failures += !same;
    }
    std::printf("streams started %d, ends reported: audio %d video %d\n", listener.starts, listener.ends[0],
                listener.ends[1]);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool channelsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The one option without a value, so it is handled before the check that another argument
        // follows.
        if (arg == "--stats") {
            options.stats = true;
            continue;
        }
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        // Text that isn't a number becomes 0 and is refused here. The upper limit stays below
        // 65536, so no sequence repeats within a run and Summarise() can map each one to a single
        // index.
        if (arg == "--packets")
            ok = (options.packets = std::atoi(value)) > 0 && options.packets <= 60000;
        else if (arg == "--interval-ms")
            ok = (options.intervalMs = std::atoi(value)) >= 0;
        else if (arg == "--hold-ms")
            ok = (options.holdMs = std::atoi(value)) >= 0;
        else if (arg == "--timeout-ms")
            ok = (options.timeoutMs = std::atoi(value)) > 0;
        else if (arg == "--monitor")
            options.monitor = value;
        else if (arg == "--playback")
            options.playbackDir = value;
        else if (arg == "--mode")
            ok = (options.mode = std::atoi(value)) >= 2 && options.mode <= 4;
        else if (arg == "--channel") {
            // The first --channel replaces the default pair; later ones add to the list.
            if (!channelsGiven)
                options.channels.clear();
            channelsGiven = true;
            options.channels.push_back(value);
        } else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "transport_pair: bad argument %s %s\n", arg.c_str(), value);
            Usage();
            return 2;
        }
    }
    // Loaded before either run creates a transport, since side A and the playback mode can depend
    // on it.
    if (!LoadVoIPParams()) {
        std::fprintf(stderr, "transport_pair: the VoIP params file %s does not read\n",
                     GetVoIPParamsDefaultPath().c_str());
        return 2;
    }
    // Status 2 means the run couldn't be set up as asked; 1 means it was set up but failed.
    const int status = options.playbackDir.empty() ? RunPair(options) : RunPlayback(options);
    std::fflush(stdout);
    return status;
}
