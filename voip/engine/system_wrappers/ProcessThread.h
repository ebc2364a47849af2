#pragma once
// One thread that runs the periodic work of the modules registered on it.
#include <cstdint>
#include <memory>

namespace webrtc {

class Module {
public:
    virtual ~Module() = default;
    // Milliseconds until Process is due (0 or less: now).
    virtual int64_t TimeUntilNextProcess() = 0;
    virtual int32_t Process() = 0;
};

class ProcessThread {
public:
    static std::unique_ptr<ProcessThread> Create(const char* name);
    virtual ~ProcessThread() = default;
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t RegisterModule(Module* module) = 0;
    // After it returns the module is not called again (from another thread
    // it also waits for a running Process of the module to end).
    virtual int32_t DeRegisterModule(const Module* module) = 0;
};

}  // namespace webrtc
