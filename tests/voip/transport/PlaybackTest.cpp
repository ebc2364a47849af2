// Playback of recorded dumps: which recording is found, what is delivered
// when, and how the ends of short streams are reported.
#include "voip/base/PrivateFile.h"
#include "voip/base/RtpDump.h"
#include "voip/transport/JTransportFromFile.h"
#include "voip/transport/JTransportPrm.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Counts from the steady clock, the scale the expected delivery times are compared on. A wall
// clock could jump between two readings and upset those comparisons.
int64_t PlaybackNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Builds just enough of an RTP header for playback: 0x80 is version 2 with no padding, extension
// or CSRC, and the sequence goes into bytes 2 and 3, high byte first, so 100 becomes 0x00 0x64.
// `size` must be at least 4, as byte 3 is written unconditionally.
std::string RtpPacket(uint16_t seq, size_t size = 40)
{
    std::string packet(size, 'p');
    packet[0] = '\x80';
    packet[1] = 0;
    packet[2] = static_cast<char>(seq >> 8);
    packet[3] = static_cast<char>(seq);
    return packet;
}

// Writes a dump of `count` packets `spacingMs` apart (RTCP where `rtcpEvery` divides the index).
void WriteDump(const QString& path, int count, int spacingMs, uint64_t startMs = 1000000, int rtcpEvery = 0,
               size_t size = 40)
{
    // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
    // recorded.
    std::FILE* file = talk_base::OpenPrivateFile(path.toStdString());
    ASSERT_NE(file, nullptr);
    talk_base::RtpDumpWriter writer(file, startMs);
    for (int i = 0; i < count; ++i) {
        // Counts positions from one: with `rtcpEvery` 2 and four packets, indexes 1 and 3 are
        // RTCP, which carry the numbers 101 and 103. The first condition keeps 0 from becoming a
        // divisor.
        const bool rtcp = rtcpEvery > 0 && i % rtcpEvery == rtcpEvery - 1;
        std::string packet = RtpPacket(static_cast<uint16_t>(100 + i), size);
        // 0xc8 is 200, the RTCP sender report type. Bytes 2 and 3 keep the packet number, so the
        // recorder can identify RTCP in the same way as RTP.
        if (rtcp)
            packet[1] = '\xc8';
        // The time is an offset from the start of the dump; `startMs` went to the writer
        // separately.
        writer.WritePacket(packet.data(), packet.size(), static_cast<uint32_t>(i * spacingMs), rtcp);
    }
    std::fclose(file);
}

struct Delivery {
    std::string channel;
    uint16_t seq;
    size_t size;
    int64_t dueMs;  // what the playback aimed at
    int64_t atMs;
};

// Polls until `done` holds; the bound only keeps a broken playback from hanging the suite.
bool WaitUntil(const std::function<bool()>& done)
{
    // 6000 rounds of 10 ms give about a minute.
    for (int i = 0; i < 6000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asks once more, so a condition met during the last sleep still counts.
    return done();
}

// Its handlers capture `this`, so the transport has to stop signalling before the recorder goes.
// The mutex guards everything the handlers write while the test thread reads.
class Recorder {
public:
    explicit Recorder(JTransportFromFile& transport)
    {
        // Only the latest aim is kept, one for all channels. The pairing in the next handler
        // depends on each packet's due time being signalled just before the packet itself.
        transport.PacketDue.Connect([this](const std::string&, int64_t dueMs) {
            std::lock_guard lock(mutex);
            due = dueMs;
        });
        transport.PacketReceived.Connect([this](const std::string& name, const char* data, unsigned long length) {
            std::lock_guard lock(mutex);
            // The casts to uint8_t matter where char is signed: a low byte of 0x80 or more would
            // otherwise sign-extend and spoil the high byte.
            deliveries.push_back({name, static_cast<uint16_t>((uint8_t(data[2]) << 8) | uint8_t(data[3])),
                                  length, due, PlaybackNowMs()});
        });
        transport.PlaybackStreamEnded.Connect([this](bool video) {
            std::lock_guard lock(mutex);
            // The flag serves as the index: false is 0 for audio, true is 1 for video, the same
            // order as `rtpFiles`.
            ends[video].push_back(PlaybackNowMs());
        });
        transport.PlaybackStreamStarted.Connect([this](bool video, unsigned start) {
            std::lock_guard lock(mutex);
            starts[video] = start;
        });
        transport.PlaybackStateChanged.Connect([this](bool started) {
            std::lock_guard lock(mutex);
            states.push_back(started);
        });
    }
    // Returns a copy, so the caller can walk it while deliveries go on. It takes the mutex itself,
    // which is not recursive: never call it with the lock held.
    std::vector<Delivery> On(const std::string& channel)
    {
        std::lock_guard lock(mutex);
        std::vector<Delivery> out;
        for (const Delivery& d : deliveries) {
            if (d.channel == channel)
                out.push_back(d);
        }
        return out;
    }

    std::mutex mutex;
    int64_t due = 0;
    std::vector<Delivery> deliveries;
    std::vector<int64_t> ends[2];
    unsigned starts[2] = {0, 0};
    std::vector<bool> states;
};

class PlaybackTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(name); }
    JTransportPrm Prm(int mode, const char* audio, const char* video) const
    {
        JTransportPrm prm;
        prm.rtpDumpMode = mode;
        prm.rtpFiles[0] = Path(audio).toStdString();
        prm.rtpFiles[1] = Path(video).toStdString();
        return prm;
    }

    QTemporaryDir dir;
};

TEST_F(PlaybackTest, FindsTheEarliestRecordingWithBothFiles)
{
    const char* files[] = {
        "2026.03.04_10.30_audio_out.rtp", "2026.03.04_10.30_video_out.rtp",  // complete
        "2026.03.04_09.15_audio_out.rtp", "2026.03.04_09.15_video_out.rtp",  // complete, earlier
        "2025.12.31_23.59_audio_out.rtp",                                    // audio only
        "2024.01.01_00.00_audio_in.rtp",  "2024.01.01_00.00_video_in.rtp",   // another direction
        "notes.txt",
    };
    for (const char* name : files)
        WriteDump(Path(name), 1, 20);
    // Mode 3 selects the "_out" pair and mode 2 the "_in" pair. The 2025 recording is older than
    // the one expected but has no video, so it must be passed over.
    const auto found = JTransportFromFile::FindRecording(dir.path().toStdString(), 3);
    EXPECT_EQ(found[0], "2026.03.04_09.15_audio_out.rtp");
    EXPECT_EQ(found[1], "2026.03.04_09.15_video_out.rtp");
    EXPECT_EQ(JTransportFromFile::FindRecording(dir.path().toStdString(), 2)[0], "2024.01.01_00.00_audio_in.rtp");
    EXPECT_EQ(JTransportFromFile::FindRecording(dir.path().toStdString(), 4)[0], "");
}

TEST_F(PlaybackTest, ShortAudioAndLongerVideoAsRecordedWithTheirEnds)
{
    // Audio spans 0 to 80 ms and video 0 to 780 ms, so audio runs dry long before video does.
    WriteDump(Path("a.rtp"), 5, 20);
    WriteDump(Path("v.rtp"), 40, 20);
    JTransportPrm prm = Prm(3, "a.rtp", "v.rtp");
    auto transport = std::make_unique<JTransportFromFile>("", prm);
    Recorder recorder(*transport);
    ASSERT_TRUE(transport->CreateChannel("audio_rtp"));
    ASSERT_TRUE(transport->CreateChannel("video_rtp"));
    EXPECT_EQ(transport->SendPkt("xx", 2, nullptr), 0);
    // Read before Connect, so that it is a true lower bound for the first due time.
    const int64_t start = PlaybackNowMs();
    transport->Connect();
    // Waits for the ends rather than the packets, since the ends come last. With 16 slots, the 40
    // video packets fill 16 and refill 24 times; the final 16 refills fail, one end each.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.ends[1].size() >= 16 && recorder.ends[0].size() >= 16;
    }));
    const auto audio = recorder.On("audio_rtp");
    const auto video = recorder.On("video_rtp");
    ASSERT_EQ(audio.size(), 5u);
    ASSERT_EQ(video.size(), 40u);
    // Aimed at the recorded spacing from a start no earlier than Connect,
    // and none delivered before its time (how late they come is the machine's).
    EXPECT_GE(video.front().dueMs, start);
    EXPECT_EQ(audio.front().dueMs, video.front().dueMs);
    for (const auto* stream : {&audio, &video}) {
        for (size_t i = 0; i < stream->size(); ++i) {
            const Delivery& d = (*stream)[i];
            EXPECT_EQ(d.seq, 100 + i);
            EXPECT_EQ(d.dueMs - stream->front().dueMs, static_cast<int64_t>(i) * 20) << d.channel << " " << i;
            EXPECT_GE(d.atMs, d.dueMs) << d.channel << " " << i;
        }
    }
    // Done before the lock is taken, because a handler that runs during the teardown needs the
    // same mutex. It also lets the closing `false` state arrive before the states are compared.
    transport.reset();
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.ends[0].size(), 16u);  // 11 at the start, 5 as the delivered slots fail to refill
    EXPECT_EQ(recorder.ends[1].size(), 16u);  // one per slot whose refill fails
    // The video ends follow the last delivery's aim by the end delay at least.
    EXPECT_GE(recorder.ends[1].front() - video.back().dueMs, JTransportFromFile::kEndDelayMs);
    EXPECT_EQ(recorder.starts[0], 1000000u);
    EXPECT_EQ(recorder.states, (std::vector<bool>{true, false}));
}

TEST_F(PlaybackTest, RtcpAndLargePacketsArriveWholeOnTheirChannel)
{
    // Four packets of 3000 bytes, 5 ms apart, every second one RTCP.
    WriteDump(Path("a.rtp"), 4, 5, 1000000, 2, 3000);
    // An empty video dump: the stream has a file but nothing to deliver.
    WriteDump(Path("v.rtp"), 0, 5);
    JTransportPrm prm = Prm(4, "a.rtp", "v.rtp");
    auto transport = std::make_unique<JTransportFromFile>("", prm);
    Recorder recorder(*transport);
    ASSERT_TRUE(transport->CreateChannel("audio_rtp"));
    EXPECT_FALSE(transport->CreateChannel("data"));
    transport->Connect();
    // Index 3, the last packet, is RTCP, so by the second RTCP arrival the RTP packets at indexes
    // 0 and 2 have been due already. Only "audio_rtp" was created, yet the RTCP comes under its
    // own name.
    EXPECT_TRUE(WaitUntil([&] { return recorder.On("audio_rtcp").size() >= 2; }));
    transport.reset();  // before the recorder it reports to
    const auto rtp = recorder.On("audio_rtp");
    const auto rtcp = recorder.On("audio_rtcp");
    ASSERT_EQ(rtp.size(), 2u);
    ASSERT_EQ(rtcp.size(), 2u);
    EXPECT_EQ(rtcp[0].seq, 101);
    EXPECT_EQ(rtp[0].size, 3000u);
}

TEST_F(PlaybackTest, NoRecordingNoChannel)
{
    JTransportPrm prm;
    prm.rtpDumpMode = 3;
    // The path is valid but no dump is written there, so the channel names, good in themselves,
    // must be refused for lack of a recording.
    prm.rtpFiles[0] = Path("missing.rtp").toStdString();
    JTransportFromFile transport("", prm);
    EXPECT_FALSE(transport.CreateChannel("audio_rtp"));
    EXPECT_FALSE(transport.CreateChannel("video_rtcp"));
}

}  // namespace
