/*
 * Checks the diagnostic log: how a line is composed, which outputs receive it, when it is echoed
 * to the debug stream, and how settings texts, severity names and error codes are read. Settings
 * and registered outputs are static and outlive a single log object, so the fixture puts them back
 * around each test. Most tests register a string stream, log through a temporary object and
 * compare the text that arrived.
 */
#include "voip/base/Clock.h"
#include "voip/base/DiagnosticLog.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

using namespace talk_base;

namespace {

// The log is process-wide: every test starts from the start-up settings and
// captures both the debug output and one stream.
class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    // Runs before and after each test because tests hand the log pointers to their own local
    // clocks and streams, which must not stay registered once the test returns. The clock is
    // restarted last, so that it counts from the clock just restored.
    static void Reset()
    {
        DiagnosticLog::SetOnlyOutput(nullptr, LS_NONE);
        DiagnosticLog::SetHeaderSeverity(LS_WARNING);
        DiagnosticLog::SetTimePrefix(false);
        DiagnosticLog::SetThreadPrefix(false);
        DiagnosticLog::SetDebugSeverity(LS_NONE);
        DiagnosticLog::SetStdErrEcho(true);
        DiagnosticLog::SetEchoPreference(nullptr);
        DiagnosticLog::SetDebugStream(&std::cerr);
        DiagnosticLog::SetClock(nullptr);
        DiagnosticLog::RestartClock();
    }

    // The caller keeps the returned stream to read what was logged, and its raw pointer serves as
    // the key for RemoveOutput and OutputSeverity.
    std::shared_ptr<std::ostringstream> Capture(int32_t minSeverity)
    {
        auto out = std::make_shared<std::ostringstream>();
        DiagnosticLog::AddOutput(out, minSeverity);
        return out;
    }
};

TEST_F(DiagnosticLogTest, ComposesHeaderErrorAndTimestamp)
{
    FakeClock clock(5000);
    DiagnosticLog::SetClock(&clock);
    // Restarting after the fake clock is set makes its 5000 the origin. Only the 12345 ms added
    // afterwards count, and they print as [012:345], seconds and milliseconds.
    DiagnosticLog::RestartClock();
    clock.AdvanceMs(12345);
    // Asked of the C library at run time, since the wording is the library's own and may differ
    // between systems.
    const std::string noEntry = std::strerror(2);

    // A header appears when the line's severity reaches headerSeverity, so 7 turns it off even for
    // LS_ERROR, which is 6. The file name fills 25 columns: Short.cpp has 9 characters and gets 16
    // spaces, while the 30-character name loses its first five. Both slash and backslash end the
    // folder part.
    struct Case {
        const char* name;
        int32_t headerSeverity;
        bool timestamps;
        const char* file;
        int32_t severity, context, code;
        std::string expected;
    } const cases[] = {
        {"no header above the highest severity, timestamp", 7, true, "a/b.cpp", LS_ERROR, 0, 0,
         "[012:345] text\n"},
        {"header below the threshold is left out", 5, false, "x.cpp", LS_INFO, 0, 0, "text\n"},
        {"header with a path cut to its file name", 5, false, "/src/voip/Short.cpp", LS_WARNING,
         0, 0, "Warning(                Short.cpp:  42): text\n"},
        {"a 30-character file name keeps its last 25", 5, false,
         "C:\\dir\\cdefghijklmnopqrstuvwxyz1234.h", LS_ERROR, 0, 0,
         "Error(hijklmnopqrstuvwxyz1234.h:  42): text\n"},
        {"unknown severity label", 0, false, "f.cpp", 7, 0, 0,
         "<unknown>(                    f.cpp:  42): text\n"},
        {"C library error", 7, false, "f.cpp", LS_ERROR, ERRCTX_ERRNO, 2,
         "text : [0x00000002] " + noEntry + "\n"},
        {"code without text", 7, false, "f.cpp", LS_ERROR, ERRCTX_NOTEXT, -1,
         "text : [0xffffffff]\n"},
        {"system status code", 7, false, "f.cpp", LS_ERROR, ERRCTX_OS, 2,
         "text : [0x00000002] ENOENT: " + noEntry + "\n"},
    };
    for (const Case& c : cases) {
        DiagnosticLog::SetHeaderSeverity(c.headerSeverity);
        DiagnosticLog::SetTimePrefix(c.timestamps);
        auto out = Capture(LS_SENSITIVE);
        // The log object is a temporary that ends with this statement, so the complete line, with
        // the error suffix and line end that follow the text, is there for the comparison below.
        DiagnosticLog(c.file, 42, c.severity, c.context, c.code).stream() << "text";
        EXPECT_EQ(out->str(), c.expected) << c.name;
        // The next case registers a stream of its own; this one would otherwise go on receiving
        // lines.
        DiagnosticLog::RemoveOutput(out.get());
    }
}

TEST_F(DiagnosticLogTest, StreamsGetLinesFromTheirMinimumSeverityUp)
{
    auto fromVideo = Capture(LS_VIDEO);
    auto errorsOnly = Capture(LS_ERROR);
    // Walks severities 0 to 6. The video stream drops 0 and 1, and headers start at 5, the
    // fixture's LS_WARNING, so Video, Verbose and Info arrive bare.
    for (int32_t severity = LS_SENSITIVE; severity <= LS_ERROR; ++severity)
        DiagnosticLog("f.cpp", 1, severity).stream() << DiagnosticLog::SeverityLabel(severity);
    EXPECT_EQ(fromVideo->str(),
              "Video\nVerbose\nInfo\n"
              "Warning(                    f.cpp:   1): Warning\n"
              "Error(                    f.cpp:   1): Error\n");
    EXPECT_EQ(errorsOnly->str(), "Error(                    f.cpp:   1): Error\n");
    // Without an argument the answer is the lowest threshold among the registered streams, here 2
    // out of 2 and 6; with a stream it is that stream's own.
    EXPECT_EQ(DiagnosticLog::OutputSeverity(), LS_VIDEO);
    EXPECT_EQ(DiagnosticLog::OutputSeverity(errorsOnly.get()), LS_ERROR);
}

TEST_F(DiagnosticLogTest, RegistrationsAreRemovedOneAtATimeOrAllAtOnce)
{
    auto twice = Capture(LS_INFO);
    // The same stream may be registered more than once, each time with its own threshold.
    DiagnosticLog::AddOutput(twice, LS_ERROR);
    DiagnosticLog::RemoveOutput(twice.get());  // the first registration only
    EXPECT_EQ(DiagnosticLog::OutputSeverity(twice.get()), LS_ERROR);

    auto only = std::make_shared<std::ostringstream>();
    DiagnosticLog::SetOnlyOutput(only, LS_INFO);
    // LS_NONE is also the answer for a stream that is not registered.
    EXPECT_EQ(DiagnosticLog::OutputSeverity(twice.get()), LS_NONE);
    DIAG_LOG(LS_INFO) << "kept";
    EXPECT_EQ(only->str(), "kept\n");
    EXPECT_EQ(twice->str(), "");  // still usable by its owner
    // A null stream only clears the registrations; the severity given with it has no effect.
    DiagnosticLog::SetOnlyOutput(nullptr, LS_INFO);
    EXPECT_EQ(DiagnosticLog::OutputSeverity(), LS_NONE);
}

TEST_F(DiagnosticLogTest, DebugOutputFollowsThePreferenceUntilItIsOff)
{
    // Having no reader differs from having one that answers nothing: the first leaves the echo on,
    // the second turns it off. In the last case the line is below the debug threshold, so the
    // absent preference does not switch the echo off.
    struct Case {
        const char* name;
        bool haveReader;
        std::optional<bool> preference;
        int32_t severity;
        bool echoed;
        bool echoAfter;
    } const cases[] = {
        {"no way to read the preference", false, std::nullopt, LS_ERROR, true, true},
        {"preference on", true, true, LS_ERROR, true, true},
        {"preference absent switches the echo off", true, std::nullopt, LS_ERROR, false, false},
        {"preference off switches the echo off", true, false, LS_ERROR, false, false},
        {"below the debug threshold", true, std::nullopt, LS_INFO, false, true},
    };
    for (const Case& c : cases) {
        // An earlier case may have switched the echo off for good, and its reader still refers to
        // a counter that has gone.
        Reset();
        std::ostringstream debug;
        DiagnosticLog::SetDebugStream(&debug);
        DiagnosticLog::SetDebugSeverity(LS_WARNING);
        DiagnosticLog::SetHeaderSeverity(7);
        int reads = 0;
        if (c.haveReader) {
            DiagnosticLog::SetEchoPreference([&reads, p = c.preference] {
                ++reads;
                return p;
            });
        }
        DiagnosticLog("f.cpp", 1, c.severity).stream() << "one";
        DiagnosticLog("f.cpp", 1, c.severity).stream() << "two";
        EXPECT_EQ(debug.str(), c.echoed ? "one\ntwo\n" : "") << c.name;
        EXPECT_EQ(DiagnosticLog::StdErrEcho(), c.echoAfter) << c.name;
        if (!c.echoAfter) {
            // Two lines were logged, but the first one already turned the echo off, so the second
            // does not ask again.
            EXPECT_EQ(reads, 1) << c.name << ": the preference is read once";
        }
    }
    Reset();
    std::ostringstream debug;
    DiagnosticLog::SetDebugStream(&debug);
    // The lowest threshold lets the error through, so only the echo switch can keep it quiet.
    DiagnosticLog::SetDebugSeverity(LS_SENSITIVE);
    DiagnosticLog::SetStdErrEcho(false);  // as the voip library does
    DIAG_LOG(LS_ERROR) << "quiet";
    EXPECT_EQ(debug.str(), "");
}

TEST_F(DiagnosticLogTest, ParsesSeverityNamesAndErrorCodes)
{
    // Names match in exact case only. Other texts are read as a leading number, so "12abc" gives
    // 12, and a value too large for 32 bits stops at 2147483647. Text that starts with neither,
    // even a space before a digit, gives 8, the same number as LS_DEBUG.
    struct Name {
        const char* text;
        int32_t severity;
    } const names[] = {
        {"LS_SENSITIVE", 0}, {"LS_AUDIO", 1},  {"LS_VIDEO", 2},    {"LS_VERBOSE", 3},
        {"LS_INFO", 4},      {"LS_WARNING", 5}, {"LS_ERROR", 6},    {"LS_DEBUG", 8},
        {"ls_info", 8},      {"", 8},           {"12abc", 12},      {"7", 7},
        {" 3", 8},           {"99999999999", 2147483647},
    };
    for (const Name& n : names)
        EXPECT_EQ(DiagnosticLog::ParseSeverityName(n.text), n.severity) << n.text;

    // The entry with a null text ends the table, so code 9 behind it is not found and comes out as
    // eight hex digits. Zero gives "No error" without having an entry.
    const ErrorLabel table[] = {{5, "five"}, {0x20, "thirty-two"}, {7, nullptr}, {9, "after end"}};
    EXPECT_EQ(DiagnosticLog::ErrorCodeText(0, table), "No error");
    EXPECT_EQ(DiagnosticLog::ErrorCodeText(0x20, table), "thirty-two");
    EXPECT_EQ(DiagnosticLog::ErrorCodeText(9, table), "0x00000009");
    EXPECT_EQ(DiagnosticLog::ErrorCodeText(0xDEADBEEF, {}), "0xdeadbeef");
}

// A peer's text is bounded in a line, cut between characters, and cannot
// start a line of its own.
TEST_F(DiagnosticLogTest, PeerTextsAreBoundedAndKeptOnTheirLine)
{
    const std::string limit(DiagnosticLog::kPeerTextBytes, 'a');
    // The bound is 48 bytes, and the count in brackets is the length of the whole text. In the
    // case of 47 letters, a two-byte character and z, a cut at 48 would split the character, so it
    // falls at 47 and reports 50 bytes. Each control byte becomes one question mark, which keeps
    // the length.
    const struct {
        const char* name;
        std::string text;
        std::string logged;
    } cases[] = {
        {"short", "audio_rtp", "audio_rtp"},
        {"at the bound", limit, limit},
        {"one byte over", limit + "b", limit + "...(49 bytes)"},
        {"a character across the bound", std::string(47, 'a') + "\xD0\x96z", std::string(47, 'a') + "...(50 bytes)"},
        {"line ends and other controls", "x\ny\r\tz\x7F", "x?y??z?"},
        {"long", std::string(20000, 'c'), std::string(48, 'c') + "...(20000 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticLog::PeerText(c.text), c.logged) << c.name;
}

// A file that cannot be opened reads as empty text.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(DiagnosticLogTest, AppliesSettingsTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("call.log").toStdString();

    // A severity word applies to the target word after it: info goes to file and warning to debug.
    // Extra spaces and unknown words are skipped.
    DiagnosticLog::ApplyLogSettings("  tstamp info file  warning debug bogus ", path);
    EXPECT_EQ(DiagnosticLog::OutputSeverity(), LS_INFO);
    EXPECT_EQ(DiagnosticLog::DebugSeverity(), LS_WARNING);
    // The tstamp word turned the time prefix on; it goes off again so that the file's text can be
    // compared exactly.
    DiagnosticLog::SetTimePrefix(false);
    DIAG_LOG(LS_VERBOSE) << "dropped";
    DIAG_LOG(LS_INFO) << "kept";
    EXPECT_EQ(readFile(path), "kept\n");  // unbuffered: on disk at once

    // No file word keeps the registered level and reopens the file.
    DiagnosticLog::ApplyLogSettings("error", path);
    EXPECT_EQ(DiagnosticLog::OutputSeverity(), LS_INFO);
    // Reopening empties the file, so the earlier line is gone.
    EXPECT_EQ(readFile(path), "");

    DiagnosticLog::ApplyLogSettings("none file none debug", path);
    EXPECT_EQ(DiagnosticLog::OutputSeverity(), LS_NONE);
    EXPECT_EQ(DiagnosticLog::DebugSeverity(), LS_NONE);

    // A file that cannot be opened leaves no stream.
    DiagnosticLog::ApplyLogSettings("info file", dir.filePath("missing/call.log").toStdString());
    EXPECT_EQ(DiagnosticLog::OutputSeverity(), LS_NONE);
}

}  // namespace
