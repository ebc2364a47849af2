#pragma once
// Profiling hooks of the media layers: empty extension points that the voip
// library, the transports and their threads call at fixed moments, so that a
// profiler can be attached without touching the callers.

// Once per voip object, render factory and transport facade.
void ProfInit();
// A media thread begins or ends its work; `name` is the thread's name.
void ProfThreadRegister(const char* name);
void ProfThreadUnregister();
