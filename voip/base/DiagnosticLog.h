#pragma once
// The process-wide diagnostic log of the media layers. One object composes
// one line; its destructor writes the line to the debug output (standard
// error, while the application allows it) and to every registered stream
// whose minimum severity the line reaches.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace talk_base {

class Clock;

enum LoggingSeverity : int32_t {
    LS_SENSITIVE = 0,
    LS_AUDIO = 1,
    LS_VIDEO = 2,
    LS_VERBOSE = 3,
    LS_INFO = 4,
    LS_WARNING = 5,
    LS_ERROR = 6,
    LS_NONE = 8,  // nothing is written at this level
};

enum LogErrorContext : int32_t {
    ERRCTX_NONE = 0,
    ERRCTX_ERRNO = 1,   // a C library error number, with its message
    ERRCTX_NOTEXT = 2,  // the code alone
    ERRCTX_OS = 3,      // an operating-system status code, with its name
};

struct ErrorLabel {
    uint32_t code = 0;
    const char* label = nullptr;  // null ends a table
};

class DiagnosticLog final {
public:
    DiagnosticLog(const char* file, int line, int32_t severity, int32_t errorContext = ERRCTX_NONE,
                  int32_t errorCode = 0);
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    std::ostream& stream() { return _line; }

    static void SetHeaderSeverity(int32_t severity);
    static void SetThreadPrefix(bool on);
    static void SetTimePrefix(bool on);
    static void SetDebugSeverity(int32_t severity);
    static int32_t DebugSeverity();
    // The stderr echo: while on, the debug output asks the preference below.
    static void SetStdErrEcho(bool on);
    static bool StdErrEcho();

    // Reads the application's "logToStdErr" preference: nullopt when the
    // preference is not set. Without a reader the preference cannot be had
    // and lines are echoed.
    using EchoPreference = std::function<std::optional<bool>()>;
    static void SetEchoPreference(EchoPreference reader);
    // Where the echo goes (standard error by default).
    static void SetDebugStream(std::ostream* out);

    // The clock of the timestamps (the system clock when null); RestartClock
    // makes now the start.
    static void SetClock(const Clock* clock);
    static void RestartClock();

    // Streams are shared with the log; dropping a registration releases the
    // log's share only.
    static void AddOutput(std::shared_ptr<std::ostream> stream, int32_t minSeverity);
    static void RemoveOutput(const std::ostream* stream);
    static void SetOnlyOutput(std::shared_ptr<std::ostream> stream, int32_t minSeverity);
    // The lowest minimum severity registered for `stream` (for any stream
    // when null); LS_NONE when there is none.
    static int32_t OutputSeverity(const std::ostream* stream = nullptr);

    // Words of `params`: "tstamp", "thread", a level ("sensitive", "verbose",
    // "info", "warning", "error", "none") and the targets "file" and "debug"
    // that take the level named before them. A file level other than none
    // opens `fileName` as the only stream.
    static void ApplyLogSettings(std::string_view params, const std::string& fileName);

    static int32_t ParseSeverityName(std::string_view name);
    static std::string ErrorCodeText(uint32_t code, std::span<const ErrorLabel> table);
    static std::string_view SeverityLabel(int32_t severity);

    // A text a peer chose, as a line may hold it: its first kPeerTextBytes
    // bytes (whole UTF-8 characters) and then how long it was; control
    // characters, which could start a line of their own, as '?'.
    static constexpr size_t kPeerTextBytes = 48;
    static std::string PeerText(std::string_view text);

    // Packet dumps requested by socket code are dropped.
    static void LogPacketDump(int32_t, const char*, bool, const void*, size_t, bool, void*) {}

private:
    std::ostringstream _line;
    int32_t _severity = LS_NONE;
    std::string _extra;
};

}  // namespace talk_base

#define DIAG_LOG(severity) ::talk_base::DiagnosticLog(__FILE__, __LINE__, (severity)).stream()
