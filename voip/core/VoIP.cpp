#include "voip/core/VoIP.h"

#include "voip/core/VoIPimpl.h"

#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/video_capture/GstCapture.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace voip {

namespace {

// Prints each engine trace line to standard output.
class TraceCallbackVE final : public webrtc::TraceCallback {
public:
    void Print(webrtc::TraceLevel /*level*/, const char* message, int /*length*/) override
    {
        std::printf("%s\n", message ? message : "");
        std::fflush(stdout);
    }
};

std::mutex& userAgentLock()
{
    static std::mutex lock;
    return lock;
}

std::string& userAgent()
{
    static std::string text;
    return text;
}

}  // namespace

const char* GetVersionString() { return "voip macos release version:1.6.1.22"; }

void SetUserAgentVersion(const char* version)
{
    std::lock_guard lock(userAgentLock());
    userAgent() = version ? version : "";
}

const char* GetUserAgentVersion()
{
    // The text lives on in a per-thread copy, so a later set cannot pull it
    // from under the caller.
    thread_local std::string copy;
    std::lock_guard lock(userAgentLock());
    copy = userAgent();
    return copy.c_str();
}

void PrepareEngines()
{
    webrtc::PrepareCaptureFramework();
    VoIPimpl::WarmUp();
}

void StopPreparingEngines()
{
    webrtc::StopWaitingForCaptureFramework();
    VoIPimpl::StopWarmUp();
}

void FinishPreparingEngines()
{
    StopPreparingEngines();
    VoIPimpl::FinishWarmUp();
}

void InitTrace(int level)
{
    static TraceCallbackVE callback;
    webrtc::Trace::SetLevelFilter(uint32_t(level));
    webrtc::Trace::SetTraceCallback(&callback);
}

}  // namespace voip
