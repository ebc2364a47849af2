#pragma once
// Ends the Qt event loop cleanly on SIGINT, SIGTERM and SIGHUP so that the
// shutdown code connected to QCoreApplication::aboutToQuit runs.

namespace Platform {

// Installs the handlers once; call after the QCoreApplication exists.
void installQuitOnSignals();

// The signal that ended the loop last, 0 when none did.
int lastQuitSignal();

}  // namespace Platform
