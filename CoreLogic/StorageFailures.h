#pragma once
// Saves that failed: each goes to the log, and the user hears once per kind
// of failure (the reason, such as a full disk) rather than once per file.
class QString;

namespace StorageFailures {

// `fileName` names the file for the log (no folder); `reason` is what the
// write reported.
void report(const QString& fileName, const QString& reason);

// Whether a save failed since the last clear(); the shell says so at exit
// instead of claiming the files were written.
bool anyUnresolved();
// Called once every pending save went through.
void clear();

}  // namespace StorageFailures
