/*
 * Builds one trace line in a stack buffer and passes it to the callback, if one is set and the
 * filter has the level's bit.
 */
#include "voip/engine/system_wrappers/Trace.h"

#include <atomic>
#include <cstdarg>
#include <algorithm>
#include <cstdio>

namespace webrtc {

namespace {
std::atomic<uint32_t> levelFilter{kTraceNone};
std::atomic<TraceCallback*> traceCallback{nullptr};
}  // namespace

void Trace::SetLevelFilter(uint32_t filter) { levelFilter = filter; }
uint32_t Trace::LevelFilter() { return levelFilter; }
void Trace::SetTraceCallback(TraceCallback* callback) { traceCallback = callback; }

void Trace::Add(TraceLevel level, int id, const char* format, ...)
{
    // Read once, so a change by another thread cannot turn it null after the check.
    TraceCallback* callback = traceCallback;
    if (!callback || !(levelFilter & level))
        return;
    char line[512];
    int n = std::snprintf(line, sizeof line, "(%d) ", id);
    va_list args;
    va_start(args, format);
    const int body = std::vsnprintf(line + n, sizeof line - size_t(n), format, args);
    va_end(args);
    // vsnprintf returns the uncut length: a 5-byte prefix and a 600-byte body give 605, limited to
    // the 511 that fit.
    n = body < 0 ? n : std::min<int>(n + body, int(sizeof line) - 1);
    callback->Print(level, line, n);
}

}  // namespace webrtc
