/*
 * Builds one log line per DiagnosticLog object: the constructor writes the prefixes, and the
 * destructor appends the error text and hands the finished line to the debug stream and to each
 * registered stream whose threshold it meets. All settings sit in one process-wide LogState. Its
 * atomics are read without the lock, while the stream list, the echo preference and the debug
 * stream are used under it. ApplyLogSettings changes several of these settings from one string of
 * words.
 */
#include "voip/base/DiagnosticLog.h"

#include "voip/base/Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

namespace talk_base {

namespace {

struct Registration {
    // Shared, so a stream stays alive at least as long as it is registered.
    std::shared_ptr<std::ostream> stream;
    int32_t minSeverity = LS_NONE;
};

// Thresholds and flags are set at set-up time but read by every line on any
// thread, hence atomics; the stream list and the writing go under the lock.
struct LogState {
    std::atomic<int32_t> debugSeverity{LS_NONE};
    std::atomic<int32_t> headerSeverity{LS_WARNING};
    std::atomic<bool> stdErrEcho{true};
    std::atomic<bool> timestamps{false};
    std::atomic<bool> threadFlag{false};
    std::atomic<const Clock*> clock{&Clock::System()};
    std::atomic<int64_t> startMs{Clock::System().NowMs()};

    // Recursive because SetOnlyOutput calls AddOutput while already holding it.
    std::recursive_mutex lock;
    std::vector<Registration> streams;
    DiagnosticLog::EchoPreference echoPreference;
    // Not owned: a stream set here must live until another replaces it. Null turns this output
    // off.
    std::ostream* debugStream = &std::cerr;
};

LogState& state()
{
    // Built on first use, so lines logged while other static objects are being constructed find it
    // ready.
    static LogState s;
    return s;
}

std::string fileNameOf(const char* path)
{
    std::string_view name = path ? path : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // Keeps the end of the name, at most the 25 characters of the header's name column.
    if (name.size() > 25)
        name.remove_prefix(name.size() - 25);
    return std::string(name);
}

// Code 2 gives "[0x00000002] No such file or directory" for ERRCTX_ERRNO and "[0x00000002] ENOENT:
// No such file or directory" for ERRCTX_OS. Other contexts get the number alone.
std::string errorText(int32_t context, int32_t code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08" PRIx32, static_cast<uint32_t>(code));
    std::string text = std::string("[0x") + hex + "]";
    if (context == ERRCTX_ERRNO) {
        text += " ";
        text += std::strerror(code);
    } else if (context == ERRCTX_OS) {
        // The system's status codes here are its error numbers: their symbolic
        // name, then their description.
        const char* name = strerrorname_np(code);
        const char* comment = strerrordesc_np(code);
        text += " ";
        text += name ? name : "Unknown error";
        if (comment) {
            text += ": ";
            text += comment;
        }
    }
    return text;
}

void writeDebugOutput(const std::string& line)
{
    LogState& s = state();
    // Tested before locking, so a disabled echo costs one atomic read.
    if (!s.stdErrEcho.load())
        return;
    std::lock_guard guard(s.lock);
    if (s.echoPreference) {
        const std::optional<bool> preference = s.echoPreference();
        // The preference is asked for each line while the echo is on; no answer counts as a no.
        if (!preference.value_or(false)) {
            s.stdErrEcho.store(false);  // not asked again in this process
            return;
        }
    }
    if (s.debugStream) {
        s.debugStream->write(line.data(), static_cast<std::streamsize>(line.size()));
        s.debugStream->flush();
    }
}

}  // namespace

DiagnosticLog::DiagnosticLog(const char* file, int line, int32_t severity, int32_t errorContext,
                             int32_t errorCode)
    : _severity(severity)
{
    LogState& s = state();
    // Lines below the header threshold carry neither label nor source position.
    if (severity >= s.headerSeverity.load()) {
        char header[64];
        std::snprintf(header, sizeof header, "(%25s:%4d): ", fileNameOf(file).c_str(), line);
        _line << SeverityLabel(severity) << header;
    }
    // Kept aside until the destructor, because it has to follow the message text.
    if (errorContext != ERRCTX_NONE)
        _extra = errorText(errorContext, errorCode);
    if (s.timestamps.load()) {
        // An elapsed time of 61234 ms prints as "[061:234] ".
        const int64_t elapsed = s.clock.load()->NowMs() - s.startMs.load();
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "[%03" PRId64 ":%03" PRId64 "] ", elapsed / 1000,
                      elapsed % 1000);
        _line << stamp;
    }
}

DiagnosticLog::~DiagnosticLog()
{
    // Destructors are noexcept by default, so an exception leaving this one would end the process.
    try {
        if (!_extra.empty())
            _line << " : " << _extra;
        _line << '\n';
        const std::string text = _line.str();
        LogState& s = state();
        // The debug threshold and the stream thresholds are independent: a line may reach either,
        // both or neither. writeDebugOutput takes and drops the lock itself before it is taken for
        // the streams.
        if (_severity >= s.debugSeverity.load())
            writeDebugOutput(text);
        std::lock_guard guard(s.lock);
        for (const Registration& r : s.streams) {
            if (r.minSeverity <= _severity) {
                r.stream->write(text.data(), static_cast<std::streamsize>(text.size()));
                r.stream->flush();
            }
        }
    } catch (...) {
        // A log line never takes its caller down.
    }
}

void DiagnosticLog::SetHeaderSeverity(int32_t severity) { state().headerSeverity.store(severity); }
void DiagnosticLog::SetThreadPrefix(bool on) { state().threadFlag.store(on); }
void DiagnosticLog::SetTimePrefix(bool on) { state().timestamps.store(on); }
void DiagnosticLog::SetDebugSeverity(int32_t severity) { state().debugSeverity.store(severity); }
int32_t DiagnosticLog::DebugSeverity() { return state().debugSeverity.load(); }
void DiagnosticLog::SetStdErrEcho(bool on) { state().stdErrEcho.store(on); }
bool DiagnosticLog::StdErrEcho() { return state().stdErrEcho.load(); }

void DiagnosticLog::SetEchoPreference(EchoPreference reader)
{
    std::lock_guard guard(state().lock);
    state().echoPreference = std::move(reader);
}

void DiagnosticLog::SetDebugStream(std::ostream* out)
{
    std::lock_guard guard(state().lock);
    state().debugStream = out;
}

void DiagnosticLog::SetClock(const Clock* clock)
{
    // Null restores the system clock. The start time stays as it was, so call RestartClock after a
    // switch; otherwise elapsed times mix two scales.
    state().clock.store(clock ? clock : &Clock::System());
}

void DiagnosticLog::RestartClock()
{
    state().startMs.store(state().clock.load()->NowMs());
}

void DiagnosticLog::AddOutput(std::shared_ptr<std::ostream> stream, int32_t minSeverity)
{
    // SetOnlyOutput relies on this: given null it just leaves the list empty.
    if (!stream)
        return;
    std::lock_guard guard(state().lock);
    state().streams.push_back({std::move(stream), minSeverity});
}

void DiagnosticLog::RemoveOutput(const std::ostream* stream)
{
    std::lock_guard guard(state().lock);
    auto& streams = state().streams;
    for (auto it = streams.begin(); it != streams.end(); ++it) {
        // Removes the first match only; a stream added twice needs two calls.
        if (it->stream.get() == stream) {
            streams.erase(it);
            return;
        }
    }
}

void DiagnosticLog::SetOnlyOutput(std::shared_ptr<std::ostream> stream, int32_t minSeverity)
{
    // Held across both steps so that no line from another thread falls between the clearing and
    // the adding.
    std::lock_guard guard(state().lock);
    state().streams.clear();
    AddOutput(std::move(stream), minSeverity);
}

int32_t DiagnosticLog::OutputSeverity(const std::ostream* stream)
{
    std::lock_guard guard(state().lock);
    // Also the answer when no stream matches. A null argument asks for the lowest threshold over
    // the whole list.
    int32_t lowest = LS_NONE;
    for (const Registration& r : state().streams) {
        if ((!stream || r.stream.get() == stream) && r.minSeverity < lowest)
            lowest = r.minSeverity;
    }
    return lowest;
}

// A level word sets the current level, and a later "file" or "debug" takes it: "info debug verbose
// file" sets debug to info and the file to verbose. Without a level before it, "file" means
// verbose. Unknown words are skipped.
void DiagnosticLog::ApplyLogSettings(std::string_view params, const std::string& fileName)
{
    static constexpr std::pair<std::string_view, int32_t> kLevels[] = {
        {"sensitive", LS_SENSITIVE}, {"verbose", LS_VERBOSE}, {"info", LS_INFO},
        {"warning", LS_WARNING},     {"error", LS_ERROR},     {"none", LS_NONE},
    };
    int32_t current = LS_VERBOSE;
    // Starting from the present thresholds keeps a level that the string does not mention.
    int32_t debugLevel = DebugSeverity();
    int32_t fileLevel = OutputSeverity(nullptr);

    while (!params.empty()) {
        const size_t space = params.find(' ');
        const std::string_view word = params.substr(0, space);
        // The last word needs its own case: npos + 1 wraps to 0, which would remove nothing and
        // loop forever. Two spaces in a row give an empty word that matches nothing.
        params.remove_prefix(space == std::string_view::npos ? params.size() : space + 1);
        if (word == "tstamp")
            SetTimePrefix(true);
        else if (word == "thread")
            SetThreadPrefix(true);
        else if (word == "file")
            fileLevel = current;
        else if (word == "debug")
            debugLevel = current;
        for (const auto& [name, level] : kLevels) {
            if (word == name)
                current = level;
        }
    }

    std::shared_ptr<std::ostream> file;
    if (fileLevel != LS_NONE) {
        auto out = std::make_shared<std::ofstream>();
        // Unbuffered, so that a line is on disk even if the process dies.
        if (out->rdbuf()->pubsetbuf(nullptr, 0)) {
            out->open(fileName, std::ios::out | std::ios::binary | std::ios::trunc);
            if (out->is_open())
                file = std::move(out);
        }
    }
    SetDebugSeverity(debugLevel);
    // Replaces all registered streams, not just an earlier file. With level none, or a file that
    // did not open, no stream remains.
    SetOnlyOutput(std::move(file), fileLevel);
}

// Accepts an exact name or leading digits: "3abc" gives 3, while "-1", an empty text or an unknown
// name gives LS_NONE.
int32_t DiagnosticLog::ParseSeverityName(std::string_view name)
{
    static constexpr std::pair<std::string_view, int32_t> kNames[] = {
        {"LS_SENSITIVE", LS_SENSITIVE}, {"LS_VERBOSE", LS_VERBOSE}, {"LS_INFO", LS_INFO},
        {"LS_WARNING", LS_WARNING},     {"LS_ERROR", LS_ERROR},     {"LS_AUDIO", LS_AUDIO},
        {"LS_VIDEO", LS_VIDEO},
    };
    for (const auto& [text, severity] : kNames) {
        if (name == text)
            return severity;
    }
    if (name.empty() || name[0] < '0' || name[0] > '9')
        return LS_NONE;
    int64_t value = 0;  // saturates instead of overflowing
    for (char c : name) {
        if (c < '0' || c > '9')
            break;
        // Capping at each digit keeps the next multiplication by ten well within 64 bits.
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}

std::string DiagnosticLog::PeerText(std::string_view text)
{
    size_t kept = std::min(text.size(), kPeerTextBytes);
    if (kept < text.size()) {
        // Looks at the first dropped byte: while it is a UTF-8 continuation byte (10xxxxxx), the
        // cut moves back. A two-byte character split by the limit is thus dropped whole.
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
            --kept;  // not into a character
    }
    std::string out(text.substr(0, kept));
    for (char& c : out) {
        // Control characters, line breaks included, become '?', so the text stays on one log line.
        // The unsigned cast lets UTF-8 bytes from 0x80 up pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    // Reports the full original size, not the number of bytes dropped.
    if (kept < text.size())
        out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string DiagnosticLog::ErrorCodeText(uint32_t code, std::span<const ErrorLabel> table)
{
    // Decided before the search, so a table entry for code 0 is never used.
    if (code == 0)
        return "No error";
    for (const ErrorLabel& entry : table) {
        // A null label ends the table early, even if the span goes on.
        if (!entry.label)
            break;
        if (entry.code == code)
            return entry.label;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, code);
    return text;
}

std::string_view DiagnosticLog::SeverityLabel(int32_t severity)
{
    switch (severity) {
    case LS_SENSITIVE: return "Sensitive";
    case LS_AUDIO: return "Audio";
    case LS_VIDEO: return "Video";
    case LS_VERBOSE: return "Verbose";
    case LS_INFO: return "Info";
    case LS_WARNING: return "Warning";
    case LS_ERROR: return "Error";
    // Severities are plain numbers, so values between the named levels end up here.
    default: return "<unknown>";
    }
}

}  // namespace talk_base
