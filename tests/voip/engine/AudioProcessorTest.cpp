// The audio processing wrapper: what each component does to a signal, and
// the debug recording it writes.
#include "voip/engine/audio_processing/AudioProcessor.h"
#include "voip/engine/audio_processing/DebugDump.h"

#include "voip/base/HardwareModel.h"

#include "tests/voip/engine/DumpReader.h"
#include "tests/voip/engine/TempPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

using voip::AudioProcessor;
using voip::AudioProcessorSettings;
namespace audioproc = webrtc::audioproc;

namespace {

constexpr int kApmRate = 16000;
// 10 ms of mono, 160 samples, the unit in which audio is passed to the processor.
constexpr int kFrame = kApmRate / 100;

// Level relative to full scale: a constant 16384 gives about -6 dB. The small term keeps the
// logarithm finite, so pure silence reads -120 dB. `to` must be greater than `from`, or the
// division has no meaning.
double RmsDb(const std::vector<int16_t>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return 10 * std::log10(sum / double(to - from) / (32768.0 * 32768.0) + 1e-12);
}

// Speech-like test signal: a voiced buzz (harmonics of 150 Hz) in syllables
// of 200 ms with 100 ms pauses, at `amplitude`.
std::vector<int16_t> Syllables(double seconds, double amplitude)
{
    std::vector<int16_t> out(size_t(seconds * kApmRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kApmRate;
        // Samples skipped here keep the zero the vector was made with, which is what makes the
        // pauses.
        if (std::fmod(t, 0.3) >= 0.2)
            continue;
        double v = 0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(2 * M_PI * 150 * h * t) / h;
        // The sum of the twelve harmonics stays below 1.86, so the peak is about 0.62 of
        // `amplitude` and the cast can't overflow at the levels used here.
        out[i] = int16_t(amplitude * v / 3);
    }
    return out;
}

std::vector<int16_t> Noise(double seconds, double amplitude, unsigned seed = 7)
{
    // A fixed seed gives the same noise on every run, so the thresholds below don't depend on
    // luck.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, amplitude);
    std::vector<int16_t> out(size_t(seconds * kApmRate));
    for (auto& s : out)
        s = int16_t(std::clamp(normal(random), -32768.0, 32767.0));
    return out;
}

std::unique_ptr<AudioProcessor> Make(const AudioProcessorSettings& settings)
{
    auto apm = AudioProcessor::Create();
    EXPECT_TRUE(apm);
    EXPECT_EQ(apm->Initialize(kApmRate, 1), 0);
    EXPECT_EQ(apm->Configure(settings), 0);
    return apm;
}

// Runs near-end audio through, frame by frame; `level` follows the gain's
// recommendation as a microphone volume would.
std::vector<int16_t> Through(AudioProcessor& apm, std::vector<int16_t> near, int& level,
                         const std::vector<int16_t>* far = nullptr, int delayMs = 0)
{
    // `near` is a copy that is processed in place and returned, so the caller's signal remains for
    // comparison. A tail shorter than one frame is left as it was. `far`, if given, must be at
    // least as long as `near`, and each of its frames goes in before the capture frame of the same
    // time.
    for (size_t at = 0; at + kFrame <= near.size(); at += kFrame) {
        if (far) {
            std::vector<int16_t> f(far->begin() + long(at), far->begin() + long(at + kFrame));
            EXPECT_EQ(apm.AnalyzeReverse(f.data(), kFrame), 0);
        }
        const int result = apm.ProcessCapture(near.data() + at, kFrame, delayMs, level);
        EXPECT_GE(result, 0);
        // Closes the loop: the next frame is processed with the level that was just recommended.
        level = apm.RecommendedAnalogLevel();
    }
    return near;
}

// The adaptive analog gain asks for more microphone volume for quiet
// speech; the digital modes lift the samples themselves.
TEST(AudioProcessor, GainLiftsAQuietInput)
{
    const auto quiet = Syllables(6, 300);  // about -53 dBFS
    // Only the last two of the six seconds are measured, which leaves the gain four seconds to
    // adapt.
    const double before = RmsDb(quiet, 4 * kApmRate, 6 * kApmRate);
    {
        AudioProcessorSettings s;
        s.gainControl = true;
        auto apm = Make(s);
        int level = 128;
        Through(*apm, quiet, level);
        EXPECT_GT(level, 140);
    }
    {
        AudioProcessorSettings s;
        s.gainControl = true;
        s.gainMode = AudioProcessorSettings::kAdaptiveDigital;
        auto apm = Make(s);
        int level = 128;
        const auto out = Through(*apm, quiet, level);
        EXPECT_GT(RmsDb(out, 4 * kApmRate, 6 * kApmRate), before + 4);  // 5.4 dB measured
    }
}

TEST(AudioProcessor, SuppressionLowersNoise)
{
    AudioProcessorSettings s;
    s.noiseSuppression = true;
    auto apm = Make(s);
    // The same generated signal serves as input and as reference, so the difference in level is
    // due to the processing alone.
    const auto noise = Noise(4, 1000);
    int level = 128;
    const auto out = Through(*apm, noise, level);
    // Measured about 12 dB once the noise estimate settled.
    EXPECT_LT(RmsDb(out, 2 * kApmRate, 4 * kApmRate), RmsDb(noise, 2 * kApmRate, 4 * kApmRate) - 8);
}

TEST(AudioProcessor, DebugRecordingHoldsBothSidesOfEveryFrame)
{
    auto apm = Make({});
    EXPECT_EQ(apm->StartDebugRecording(nullptr), AudioProcessor::kNoFileName);
    const std::string path = TempPath("apm_dump.bin");
    std::filesystem::remove(path);
    EXPECT_EQ(apm->StartDebugRecording(""), AudioProcessor::kNoFileName);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(apm->StartDebugRecording((path + ".missing/dump.bin").c_str()), AudioProcessor::kFileError);

    // None of the three refused starts may leave a recording half open, since this one has to
    // succeed on the same object.
    ASSERT_EQ(apm->StartDebugRecording(path.c_str()), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds what both sides said
    AudioProcessorSettings s;
    s.noiseSuppression = true;
    ASSERT_EQ(apm->Configure(s), 0);
    const auto far = Syllables(0.01, 8000), near = Noise(0.01, 2000);  // one frame each
    int level = 77;
    // Processing overwrites its buffer, so `near` stays apart to be compared with the recorded
    // input, and the result is copied before later calls reuse the buffer.
    std::vector<int16_t> processed = near;
    ASSERT_EQ(apm->AnalyzeReverse(far.data(), kFrame), 0);
    ASSERT_EQ(apm->ProcessCapture(processed.data(), kFrame, 42, level), 0);
    const std::vector<int16_t> output = processed;
    ASSERT_EQ(apm->Initialize(8000, 1), 0);  // a new format is recorded too
    EXPECT_NE(apm->ProcessCapture(processed.data(), kFrame, 42, level), 0);  // 16 kHz frame, 8 kHz stream
    ASSERT_EQ(apm->StopDebugRecording(), 0);
    EXPECT_EQ(apm->ProcessCapture(processed.data(), 80, 0, level), 0);  // not recorded

    const auto records = ReadDump(path);
    // Device id, format, far frame, near frame and the new format. Configure, the refused frame
    // and the frame after the stop add no record.
    ASSERT_EQ(records.size(), 5u);
    const std::string model = GetHardwareModel();
    ASSERT_TRUE(records[0].event->device_id());
    EXPECT_EQ(records[0].length, 8 + model.size());
    EXPECT_EQ(records[0].event->device_id()->id(), model);
    for (int i : {1, 4}) {
        const audioproc::Init* init = records[size_t(i)].event->init();
        ASSERT_TRUE(init) << i;
        // Six 32-bit values: the type and the five fields checked below.
        EXPECT_EQ(records[size_t(i)].length, 24u);
        EXPECT_EQ(init->sample_rate(), i == 1 ? 16000 : 8000);
        EXPECT_EQ(init->device_sample_rate(), init->sample_rate());
        EXPECT_EQ(init->num_input_channels(), 1);
        EXPECT_EQ(init->num_output_channels(), 1);
        EXPECT_EQ(init->num_reverse_channels(), 1);
    }
    ASSERT_TRUE(records[2].event->reverse_stream());
    EXPECT_EQ(records[2].length, 8u + 320u);
    EXPECT_EQ(Samples(records[2].event->reverse_stream()->data()), far);
    const audioproc::Stream* stream = records[3].event->stream();
    ASSERT_TRUE(stream);
    // 4 bytes of type, 20 for delay, drift, level and the two lengths, then 320 bytes each of
    // input and output.
    EXPECT_EQ(records[3].length, 664u);
    EXPECT_EQ(stream->delay(), 42);
    EXPECT_EQ(stream->level(), 77);
    EXPECT_EQ(stream->drift(), 0);
    EXPECT_EQ(Samples(stream->input()), near);
    EXPECT_EQ(Samples(stream->output()), output);
    // Suppression was switched on so that the two sides differ; otherwise a record holding the
    // same buffer twice would pass.
    EXPECT_NE(stream->input(), stream->output());
    std::filesystem::remove(path);
}

// Lengths inside a record are checked against the bytes there are.
TEST(AudioProcessor, ParseTakesOnlyWholeRecords)
{
    // Copies the integers in the machine's own byte order, so the text is little-endian only on a
    // little-endian machine. `extra` adds that many bytes of payload.
    const auto le = [](std::initializer_list<int32_t> values, size_t extra = 0) {
        std::string out;
        for (int32_t v : values)
            out.append(reinterpret_cast<const char*>(&v), 4);
        return out + std::string(extra, 'x');
    };
    // `consumed` is 0 when the record is incomplete or its lengths are impossible. The good stream
    // takes 24 + 4 + 2 = 30 bytes; with lengths 4 and 3 it would need one more than there is. An
    // unknown type uses up just its own 4 bytes. The length 0x7fffffff is there for a bounds check
    // that adds in 32 bits and wraps.
    const struct {
        const char* name;
        std::string bytes;
        size_t consumed;
    } cases[] = {
        {"type only", le({1}, 0).substr(0, 3), 0},
        {"unknown type", le({9, 1, 2, 3}), 4},
        {"init", le({1, 16000, 16000, 1, 1, 1}), 24},
        {"init cut", le({1, 16000, 16000, 1, 1}), 0},
        {"stream", le({2, 0, 0, 0, 4, 2}, 6), 30},
        {"stream input past the end", le({2, 0, 0, 0, 400, 2}, 6), 0},
        {"stream output past the end", le({2, 0, 0, 0, 4, 3}, 6), 0},
        {"stream negative length", le({2, 0, 0, 0, -4, 2}, 6), 0},
        {"stream fixed part cut", le({2, 0, 0, 0}), 0},
        {"reverse", le({3, 2}, 2), 10},
        {"reverse past the end", le({3, 3}, 2), 0},
        {"device id empty", le({4, 0}), 8},
        {"device id past the end", le({4, 0x7fffffff}, 1), 0},
    };
    for (const auto& c : cases) {
        audioproc::Event event;
        EXPECT_EQ(event.Parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.consumed)
            << c.name;
    }
    audioproc::Event event;
    // A type without a record behind it counts only its 4 type bytes, and Serialize refuses it.
    event.SetType(7);
    std::string out;
    EXPECT_EQ(event.Size(), 4u);
    EXPECT_FALSE(event.Serialize(out));
    event.SetType(audioproc::Stream::kType);
    const int16_t in[2] = {1, -1};
    event.stream()->set_input(in, sizeof in);
    // The unset output still has its length field, written as 0, so the fixed part stays 20 bytes
    // and only the input's 4 bytes are added.
    EXPECT_EQ(event.Size(), 4u + 20u + 4u);
    ASSERT_TRUE(event.Serialize(out));
    EXPECT_EQ(out, le({2, 0, 0, 0, 4, 0}) + std::string(reinterpret_cast<const char*>(in), 4));
}

}  // namespace
