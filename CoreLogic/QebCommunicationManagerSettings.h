#pragma once
// What an own-protocol client takes from its surroundings: where the service
// is and how long its connection waits, how the client names itself in the
// login, and the facts about the running system its statistics block reports.
// The defaults are the service's and the running system's; tests point the
// hosts at their server and fix the descriptions.
#include "CoreLogic/ReconnectBackoff.h"
#include "ImClient/AgentConnection.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

// The running system as the login describes it: a name with a three-part
// version ("Linux 6.1.0") and the maker of the machine.
struct QebSystemDescription {
    QString name;
    int major = 0;
    int minor = 0;
    int patch = 0;
    QString vendor;

    // From QSysInfo (kernel type and version) and the firmware's vendor entry.
    static QebSystemDescription running();
};

struct QebClientSettings {
    Qeb::AgentConnectionSettings connection;
    IMC::ConnectionTimings timings;
    // How later series follow a failed one; the first delay is the timings'
    // reconnect delay.
    ReconnectBackoffSettings backoff;
    // The application's version and build; empty: QCoreApplication::applicationVersion().
    QString shortVersion;
    QString bundleVersion;
    // None: the running system.
    std::optional<QebSystemDescription> system;
    // The main screen in points; the windowed application provides it, a run
    // without screen reports 0x0.
    std::function<QSizeF()> mainScreenSize;
};
