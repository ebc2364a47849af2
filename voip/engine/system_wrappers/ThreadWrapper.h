#pragma once
// Engine threads: a run function called in a loop until it returns false or
// the thread is stopped, under a name (cut to the 15 characters the OS keeps)
// and a priority. Realtime priority falls back to the normal one quietly
// when the process may not raise it.
#include <memory>

namespace webrtc {

enum ThreadPriority {
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5,
};

using ThreadRunFunction = bool (*)(void* object);

class ThreadWrapper {
public:
    static std::unique_ptr<ThreadWrapper> CreateThread(ThreadRunFunction run, void* object,
                                                       ThreadPriority priority, const char* name);
    virtual ~ThreadWrapper() = default;
    virtual bool Start(unsigned int& id) = 0;
    // Waits for the current pass of the run function to end.
    virtual bool Stop() = 0;
};

// The name the OS shows for `name` (at most 15 bytes, never a split UTF-8
// sequence).
void CutThreadName(const char* name, char out[16]);

}  // namespace webrtc
