// Real streams against real decoders: every conformance stream and every clip
// of the generated x264 corpus decodes bit-exact against ffmpeg (and agrees with
// libopenh264 where that harness was built) at every primitive level.
#include "H264DecTestSupport.h"

#include "support/TestSupport.h"
#include "voip/h264/H264Prim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <algorithm>

namespace h264test {
namespace {

#ifdef H264_OPENH264_REF
// Checks our decoder's pictures against those of outside decoders. Two suites share one comparison
// helper: one walks a fixed table of conformance files, the other the clip names in a generated
// MANIFEST. For a bit-exact case the stream is read, ffmpeg supplies the wanted pictures, and the
// helper decodes once per primitive level that can be forced here. A missing tool or sample folder
// skips the test, while an unreadable stream fails it.
const QString kOpenh264Harness = QStringLiteral(H264_OPENH264_REF);
#else
const QString kOpenh264Harness;
#endif

std::vector<int> levelsToRun()
{
    // Probing is itself forcing: a level goes on the list only if the force call accepts it, so
    // the list can be shorter than six. Init runs again after the loop so that the probe's last
    // forced level isn't what later code starts from.
    std::vector<int> levels;
    H264PrimInit();
    for (int level = 0; level <= 5; ++level)
        if (H264PrimForceLevelForTesting(uint32_t(level)))
            levels.push_back(level);
    H264PrimInit();
    return levels;
}

// Frame count and first differing frame, for a readable failure.
std::string firstDifference(const Bytes& got, const Bytes& want, int frameBytes)
{
    // Guards the division below, since a decode that gave no picture size leads to 0 here.
    // Otherwise all pictures are taken to have one size: with 176x144 pictures (38016 bytes) a
    // first difference at offset 80000 reads "frame 2 byte 3968".
    if (frameBytes <= 0)
        return "no frames";
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return "frame " + std::to_string(i / size_t(frameBytes)) + " byte " +
                   std::to_string(i % size_t(frameBytes));
    // Reached when one buffer is a prefix of the other, so only the lengths can tell them apart.
    return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
}

// Decodes at every level; each must equal `want`.
void expectBitExactAtEveryLevel(const Bytes& stream, const Bytes& want, const std::string& name)
{
    for (int level : levelsToRun()) {
        SCOPED_TRACE(name + " at level " + std::to_string(level));
        const DecodedStream d = decodeStream(stream, false, level);
        // Frame by frame against the reference, without joining 45 MB copies.
        size_t at = 0;
        bool same = true;
        for (const Bytes& f : d.frames) {
            // The size test must stay ahead of std::equal, which would otherwise read past the end
            // of `want` when the decoder puts out too much. Once false, `same` stays false, though
            // `at` goes on counting.
            same = same && at + f.size() <= want.size() &&
                   std::equal(f.begin(), f.end(), want.begin() + std::ptrdiff_t(at));
            at += f.size();
        }
        // Catches missing pictures at the end, where every decoded frame matched but `want` has
        // more.
        same = same && at == want.size();
        if (!same) {
            const int frameBytes = d.width * d.height * 3 / 2;
            ADD_FAILURE() << firstDifference(d.joined(), want, frameBytes) << ", " << d.frames.size()
                          << " frames";
        }
        // Checked apart from the bytes: a concealed picture might still match the reference, yet a
        // whole stream must need no concealment.
        for (uint32_t c : d.concealed)
            EXPECT_EQ(c, 0u);
    }
}

// ---------------------------------------------------------------- conformance streams

enum class Expect { BitExact, Refused, Lost };

struct ConformanceCase {
    // Name inside the samples folder; it also becomes the test's name, so two entries may not
    // differ in punctuation alone.
    const char* file;
    Expect expect;
};

// CVPCMNL1_SVA_C is a Main-profile stream, but it uses nothing outside the
// accepted subset (CAVLC, I and P slices, no weighting), so it decodes.
const ConformanceCase kConformance[] = {
    {"BA1_FT_C.264", Expect::BitExact},      {"BA1_Sony_D.jsv", Expect::BitExact},
    {"BAMQ1_JVC_C.264", Expect::BitExact},   {"BAMQ2_JVC_C.264", Expect::BitExact},
    {"BANM_MW_D.264", Expect::BitExact},     {"BASQP1_Sony_C.jsv", Expect::BitExact},
    {"BA_MW_D.264", Expect::BitExact},       {"BA_MW_D_IDR_LOST.264", Expect::Lost},
    {"BA_MW_D_P_LOST.264", Expect::Lost},    {"CI1_FT_B.264", Expect::BitExact},
    {"CI_MW_D.264", Expect::BitExact},       {"CVFC1_Sony_C.jsv", Expect::BitExact},
    {"CVPCMNL1_SVA_C.264", Expect::BitExact}, {"LS_SVA_D.264", Expect::BitExact},
    {"MIDR_MW_D.264", Expect::BitExact},     {"MPS_MW_A.264", Expect::BitExact},
    {"MR1_BT_A.h264", Expect::BitExact},     {"MR1_MW_A.264", Expect::BitExact},
    {"MR2_MW_A.264", Expect::BitExact},      {"MR2_TANDBERG_E.264", Expect::BitExact},
    {"NL1_Sony_D.jsv", Expect::BitExact},    {"NLMQ1_JVC_C.264", Expect::BitExact},
    {"NLMQ2_JVC_C.264", Expect::BitExact},   {"NRF_MW_E.264", Expect::BitExact},
    {"QCIF_2P_I_allIPCM.264", Expect::Refused}, {"SVA_BA1_B.264", Expect::BitExact},
    {"SVA_BA2_D.264", Expect::BitExact},     {"SVA_Base_B.264", Expect::BitExact},
    {"SVA_CL1_E.264", Expect::BitExact},     {"SVA_FM1_E.264", Expect::BitExact},
    {"SVA_NL1_B.264", Expect::BitExact},     {"SVA_NL2_E.264", Expect::BitExact},
    {"SarVui.264", Expect::BitExact},
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of the struct's raw bytes.
void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << c.file; }

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, DecodesAsExpected)
{
    const QString dir = samplesDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "conformance streams not found (../shared/h264-samples or H264_SAMPLES_DIR)";
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(GetParam().file);
    const Bytes stream = readFile(path);
    // Once the folder is found, each listed file has to be there; a missing one is a failure and
    // not a skip.
    ASSERT_FALSE(stream.empty()) << path.toStdString();

    switch (GetParam().expect) {
    case Expect::Refused: {
        const DecodedStream d = decodeStream(stream);
        EXPECT_TRUE(d.frames.empty());
        break;
    }
    case Expect::Lost: {
        // Pictures were removed on purpose: every remaining picture comes out,
        // with concealment where references or slices are missing.
        const Bytes want = ffmpegFrames(path);
        for (int level : levelsToRun()) {
            SCOPED_TRACE(level);
            const DecodedStream d = decodeStream(stream, false, level);
            ASSERT_FALSE(d.frames.empty());
            if (!want.empty()) {
                // Only the total size is compared, so concealed pictures may differ from ffmpeg's
                // in content but not in number. Without ffmpeg's output the other checks still
                // run.
                EXPECT_EQ(d.joined().size(), want.size());
            }
            uint32_t concealed = 0;
            for (uint32_t c : d.concealed)
                concealed += c;
            // Matches BA_MW_D_P_LOST but not BA_MW_D_IDR_LOST, for which no concealment count is
            // demanded.
            if (QString::fromLatin1(GetParam().file).contains(QLatin1String("P_LOST"))) {
                EXPECT_GT(concealed, 0u);
            }
        }
        break;
    }
    case Expect::BitExact: {
        const Bytes want = ffmpegFrames(path);
        if (want.empty())
            GTEST_SKIP() << "ffmpeg is not installed";
        expectBitExactAtEveryLevel(stream, want, GetParam().file);
        // Unit by unit without start codes and without reordering delay, as
        // the call adapter feeds it: the same pictures.
        EXPECT_TRUE(decodeUnits(stream).joined() == want) << "fed unit by unit";
        // The second decoder is held against ffmpeg and not against ours, so a failure here means
        // that the references themselves disagree. An empty result counts as no second opinion.
        const Bytes second = openh264Frames(path, kOpenh264Harness);
        if (!second.empty()) {
            EXPECT_TRUE(second == want) << "libopenh264 disagrees with ffmpeg";
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, ::testing::ValuesIn(kConformance),
                         [](const ::testing::TestParamInfo<ConformanceCase>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // BA1_FT_C.264 becomes BA1_FT_C_264. The cast matters because isalnum
                             // is undefined for negative char values.
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// ---------------------------------------------------------------- x264 corpus

// Generates the corpus once per script version into the build folder; parallel
// test processes wait on a lock instead of generating twice.
QString corpusDir()
{
    const QString script = QStringLiteral(H264_CORPUS_SCRIPT);
    QFile f(script);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Twelve hex digits of the script's hash name the folder, so an edited script gets a fresh
    // corpus and never reuses clips made by the old one.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex().left(12));
    const QString dir = zztest::binaryDir() + QStringLiteral("/h264-corpus/") + key;
    QDir().mkpath(dir);
    QLockFile lock(dir + QStringLiteral(".lock"));
    // Zero turns off expiry by age. With Qt's default of 30 seconds, a waiting process could take
    // over the lock while a longer generation is still running.
    lock.setStaleLockTime(0);
    if (!lock.lock())
        return {};
    // Looked up only with the lock held, so a process that waited finds the finished corpus and
    // skips the script. The MANIFEST stands for a complete corpus, so the script must not write it
    // before the clips are done.
    if (!QFileInfo::exists(dir + QStringLiteral("/MANIFEST"))) {
        const zztest::ProcessResult r =
            zztest::runProcess(QStringLiteral("sh"), {script, dir}, {}, 600000);
        if (r.exitCode != 0) {
            // ADD_FAILURE doesn't stop the test; the empty path returned next does, through the
            // caller's assertion.
            ADD_FAILURE() << "corpus script failed: " << r.err.toStdString();
            return {};
        }
    }
    return dir;
}

TEST(X264Corpus, EveryClipBitExactAtEveryLevel)
{
    if (!zztest::haveProgram(QStringLiteral("x264")) || !zztest::haveProgram(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "x264 and ffmpeg are needed to generate the corpus";
    const QString dir = corpusDir();
    ASSERT_FALSE(dir.isEmpty());
    QFile manifest(dir + QStringLiteral("/MANIFEST"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    int clips = 0;
    for (const QByteArray& line : manifest.readAll().split('\n')) {
        // A newline at the end of the manifest leaves an empty last piece after the split.
        if (line.trimmed().isEmpty())
            continue;
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(line.trimmed()) + QStringLiteral(".264");
        const Bytes stream = readFile(path);
        ASSERT_FALSE(stream.empty()) << path.toStdString();
        const Bytes want = ffmpegFrames(path);
        // ffmpeg is known to be present by now, so empty output is an error here, unlike in the
        // conformance suite.
        ASSERT_FALSE(want.empty()) << path.toStdString();
        expectBitExactAtEveryLevel(stream, want, line.toStdString());
        const Bytes second = openh264Frames(path, kOpenh264Harness);
        if (!second.empty()) {
            EXPECT_TRUE(second == want) << line.toStdString() << ": libopenh264 disagrees with ffmpeg";
        }
        ++clips;
    }
    // Keeps an empty or shortened manifest from passing with little or nothing compared.
    EXPECT_GE(clips, 20);
}

}  // namespace
}  // namespace h264test
