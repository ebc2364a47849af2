#pragma once
// A connection logged in to the test server, for tests that exchange
// catalogue messages once online.
#include "ConnectionTestSupport.h"
#include "VeskServer.h"

#include <QString>

namespace imctest {

class OnlineSession final {
public:
    OnlineSession();
    ~OnlineSession();

    // Starts the server with the session script (its first step answers the
    // login) and waits until the connection is online.
    bool start(const QString& script);
    bool waitFor(const std::function<bool()>& done, int ms = 30000);

    Qeb::AgentConnection conn;
    Recorder rec{&conn};
    VeskServer server;
};

}  // namespace imctest
