#pragma once
// Engine trace: lines filtered by level and handed to one process-wide
// callback. The callback runs on the tracing thread with no engine lock held.
#include <cstdint>

namespace webrtc {

enum TraceLevel : uint32_t {
    kTraceNone = 0,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,
    kTraceAll = 0xFFFF,
};

class TraceCallback {
public:
    virtual ~TraceCallback() = default;
    virtual void Print(TraceLevel level, const char* message, int length) = 0;
};

class Trace {
public:
    static void SetLevelFilter(uint32_t filter);
    static uint32_t LevelFilter();
    // The callback must stay alive until it is replaced.
    static void SetTraceCallback(TraceCallback* callback);
    static void Add(TraceLevel level, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

}  // namespace webrtc
