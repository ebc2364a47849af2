#pragma once
// The machine's hardware model (the firmware's product name), recorded at
// the start of every audio-processing debug dump. Empty when unknown.
#include <string>

std::string GetHardwareModel();
// The same read from another file, for tests.
std::string ReadHardwareModel(const char* path);
