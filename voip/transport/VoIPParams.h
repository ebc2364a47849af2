#pragma once
// The VoIP params file: an optional JSON object (comments allowed) whose keys
// switch on the debugging behaviour of calls (per-call logs, RTP dumps and
// their playback, engine debug files, a forced video codec). Loaded once when
// the voip library is made; read without a lock afterwards.
#include <functional>
#include <string>

// The file LoadVoIPParams reads when given no path; empty means the default.
void SetVoIPParamsPath(std::string path);
// "voip.tolvane.txt" in the user's Documents folder.
std::string GetVoIPParamsDefaultPath();
std::string GetDocumentsFolder();

// True when the file is absent (params unchanged) or was read; false for a
// file that cannot be read, is empty, too large or not JSON.
bool LoadVoIPParams(const char* path = nullptr);

// The member's value when it has exactly the getter's kind (an integer must
// be written as one and fit 32 bits), else `fallback`.
std::string GetVoIPParamString(const char* key, const std::string& fallback);
bool GetVoIPParamBool(const char* key, bool fallback);
int GetVoIPParamInt(const char* key, int fallback);

// A printf-style line for the system log (standard error unless a sink is set).
void VoIPNSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetVoIPLogSink(std::function<void(const std::string&)> sink);
