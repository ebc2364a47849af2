/*
 * Gives the profiling hooks empty bodies, so calling them does nothing.
 */
#include "voip/base/Profiling.h"

void ProfInit() {}

void ProfThreadRegister(const char*) {}

void ProfThreadUnregister() {}
