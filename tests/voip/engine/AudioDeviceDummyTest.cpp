#include "voip/engine/audio_device/AudioDeviceDummy.h"
#include "voip/engine/wav/WavFile.h"

#include "tests/voip/engine/TempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace webrtc;

namespace {

struct Loop : AudioTransport {
    std::mutex mutex;
    std::vector<std::vector<int16_t>> recorded;
    std::atomic<int> played{0};
    int32_t RecordedDataIsAvailable(const int16_t* samples, uint32_t n, uint8_t channels, uint32_t rate) override
    {
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(rate, 8000u);
        std::lock_guard lock(mutex);
        recorded.emplace_back(samples, samples + n);
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t, uint32_t, int16_t* out, uint32_t& got) override
    {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = int16_t(played * 1000 + int(i));
        got = n;
        ++played;
        return 0;
    }
    size_t Recorded()
    {
        std::lock_guard lock(mutex);
        return recorded.size();
    }
};

TEST(AudioDeviceDummy, RecordsMixedDownFileThenSilenceAndPlaysIntoAFile)
{
    // 25 ms of 8 kHz stereo: left 100 + i, right 300 + i.
    const std::string mic = TempPath("mic.wav");
    const std::string speaker = TempPath("speaker.wav");
    {
        auto w = WavWriter::Create();
        w->SetSampleRate(8000);
        w->SetChannels(2);
        w->SetBitsPerSample(16);
        ASSERT_EQ(w->Open(mic.c_str()), 0);
        std::vector<int16_t> pcm;
        for (int i = 0; i < 200; ++i) {
            pcm.push_back(int16_t(100 + i));
            pcm.push_back(int16_t(300 + i));
        }
        ASSERT_TRUE(w->Write(pcm.data(), int(pcm.size() * 2)));
    }
    AudioDeviceDummy device;
    Loop loop;
    device.RegisterAudioCallback(&loop);
    ASSERT_EQ(device.SetMicrophoneFile(mic.c_str()), 0);
    EXPECT_EQ(device.RecordingSampleRate(), 8000);
    EXPECT_EQ(device.StartPlayout(), -1);  // no speaker file yet
    ASSERT_EQ(device.SetSpeakerFile(speaker.c_str()), 0);
    ASSERT_EQ(device.StartRecording(), 0);
    ASSERT_EQ(device.StartPlayout(), 0);
    for (int i = 0; i < 300 && (loop.Recorded() < 5 || loop.played < 5); ++i)
        usleep(10000);
    device.StopRecording();
    device.StopPlayout();

    ASSERT_GE(loop.recorded.size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
        ASSERT_EQ(loop.recorded[f].size(), 80u);
        if (f < 2)
            EXPECT_EQ(loop.recorded[f][5], 200 + int(f) * 80 + 5) << f;  // (100+i + 300+i) / 2
        else
            EXPECT_EQ(loop.recorded[f][5], 0);  // the short last read closed the file
    }

    auto reader = WavReader::Create();
    ASSERT_EQ(reader->Open(speaker.c_str()), 0);
    EXPECT_EQ(reader->SampleRate(), 16000);
    EXPECT_EQ(reader->Channels(), 1);
    // The file keeps to the clock: frames the clock ran before playout
    // started (a busy machine between the two starts) are silence.
    int16_t frame[160];
    int silent = -1;
    do {
        ASSERT_EQ(reader->Read(frame, sizeof frame), int(sizeof frame));
        ++silent;
    } while (std::all_of(std::begin(frame), std::end(frame), [](int16_t v) { return v == 0; }) && silent < 100);
    EXPECT_EQ(frame[7], 7);
    ASSERT_EQ(reader->Read(frame, sizeof frame), int(sizeof frame));
    EXPECT_EQ(frame[7], 1007);
    std::remove(mic.c_str());
    std::remove(speaker.c_str());
}

// Both files keep to the device's clock: the microphone file runs on while
// only playout runs, and a speaker file opened late gets silence for the
// frames before, so each sample's place in a file is its time on the clock.
TEST(AudioDeviceDummy, BothFilesKeepToTheDeviceClock)
{
    // 8 kHz mono: every sample of 10 ms frame f holds f + 1.
    const std::string mic = TempPath("clock-mic.wav");
    const std::string speaker = TempPath("clock-speaker.wav");
    {
        auto w = WavWriter::Create();
        w->SetSampleRate(8000);
        w->SetChannels(1);
        w->SetBitsPerSample(16);
        ASSERT_EQ(w->Open(mic.c_str()), 0);
        std::vector<int16_t> pcm;
        for (int f = 0; f < 1000; ++f)
            pcm.insert(pcm.end(), 80, int16_t(f + 1));
        ASSERT_TRUE(w->Write(pcm.data(), int(pcm.size() * 2)));
    }
    struct Clocked : Loop {
        std::atomic<int> lastMic{0};
        std::vector<int> micAtPlay;  // the device frame (+1) of each played frame
        int32_t RecordedDataIsAvailable(const int16_t* samples, uint32_t n, uint8_t channels, uint32_t rate) override
        {
            lastMic = samples[0];
            return Loop::RecordedDataIsAvailable(samples, n, channels, rate);
        }
        int32_t NeedMorePlayData(uint32_t n, uint8_t c, uint32_t rate, int16_t* out, uint32_t& got) override
        {
            {
                std::lock_guard lock(mutex);
                micAtPlay.push_back(lastMic);
            }
            return Loop::NeedMorePlayData(n, c, rate, out, got);
        }
    } loop;
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i)
            usleep(10000);
        ASSERT_TRUE(done());
    };
    AudioDeviceDummy device;
    device.RegisterAudioCallback(&loop);
    ASSERT_EQ(device.SetMicrophoneFile(mic.c_str()), 0);
    ASSERT_EQ(device.SetSpeakerFile(speaker.c_str()), 0);
    ASSERT_EQ(device.StartPlayout(), 0);
    waitFor([&] { return loop.played >= 3; });
    ASSERT_EQ(device.StartRecording(), 0);
    waitFor([&] { return loop.Recorded() >= 2; });
    EXPECT_GE(loop.recorded.front()[0], 4);  // frames 0 to 2 went by unrecorded
    device.StopPlayout();
    const size_t recorded = loop.Recorded();
    waitFor([&] { return loop.Recorded() >= recorded + 2; });
    const int first = loop.played;
    ASSERT_EQ(device.StartPlayout(), 0);
    waitFor([&] { return loop.played >= first + 3; });
    device.StopPlayout();
    device.StopRecording();

    auto reader = WavReader::Create();
    ASSERT_EQ(reader->Open(speaker.c_str()), 0);
    std::vector<int16_t> file, frame(160);
    while (reader->Read(frame.data(), int(frame.size() * 2)) == int(frame.size() * 2))
        file.insert(file.end(), frame.begin(), frame.end());
    std::lock_guard lock(loop.mutex);
    const size_t at = size_t(loop.micAtPlay[size_t(first)] - 1) * 160;
    ASSERT_GT(at, 0u);
    ASSERT_GE(file.size(), at + 160);
    EXPECT_TRUE(std::all_of(file.begin(), file.begin() + long(at), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(file[at + 7], first * 1000 + 7);
    std::remove(mic.c_str());
    std::remove(speaker.c_str());
}

// A consumer that stalls now and then loses no frames: the frames missed
// are made up, so the file device keeps time with the clock.
TEST(AudioDeviceDummy, LateWakeUpsDoNotDrift)
{
    struct Slow : AudioTransport {
        std::atomic<int> frames{0};
        int32_t RecordedDataIsAvailable(const int16_t*, uint32_t, uint8_t, uint32_t) override
        {
            if (++frames % 10 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(35));
            return 0;
        }
        int32_t NeedMorePlayData(uint32_t, uint8_t, uint32_t, int16_t*, uint32_t& got) override
        {
            got = 0;
            return 0;
        }
    } slow;
    AudioDeviceDummy device;
    device.RegisterAudioCallback(&slow);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(device.StartRecording(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto elapsed = [&] {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count());
    };
    const int before = elapsed();
    device.StopRecording();
    const int after = elapsed();
    // Without the catching up a tenth of the time is lost to the stalls (about
    // 74 frames a second); the slack is one stall and a late wake-up on a
    // loaded machine.
    EXPECT_GE(slow.frames.load(), before / 10 - 10);
    EXPECT_LE(slow.frames.load(), after / 10 + 1);
}

}  // namespace
