#pragma once
// The call layer as the application installs it once at start: the library's
// call sessions, the call session and the call-statistics service, registered
// over the stand-ins (a controller registered earlier, such as a test's, keeps
// its place). Every state change of the call is logged to the terminal
// ("zorq: call state 6 (media flowing)"), windowed or not, and so is every
// notice of a call that ended unheard ("zorq: call notice no-answer for ID").
#include "CoreLogic/Calls/VOIPCallSession.h"

#include <memory>

class VOIPCallStatService;

class CallLayer final {
public:
    // On the main thread.
    explicit CallLayer(VOIPCallSession::Settings settings = {});
    ~CallLayer();
    CallLayer(const CallLayer&) = delete;
    CallLayer& operator=(const CallLayer&) = delete;

    VOIPCallSession& session() { return *_session; }

    // Starts on a thread of its own what the voip library sets up once a
    // process (up to a voip object made ahead), so that the first call
    // is made as quickly as the later ones. The executable calls it at start;
    // tests leave it out.
    static void prepareLibrary();
    // For tests: the calls gather relay candidates only (no direct route).
    static void gatherRelayCandidatesOnly();

private:
    std::unique_ptr<VOIPCallStatService> _stats;
    std::unique_ptr<VOIPCallSession> _session;
};
