#include "voip/base/HardwareModel.h"

#include <cstdio>
#include <cstring>

std::string ReadHardwareModel(const char* path)
{
    char buffer[128] = {};
    if (FILE* file = std::fopen(path, "rb")) {
        const size_t read = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        buffer[read] = '\0';
    }
    // The kernel ends the line with a newline; the model is what precedes it.
    buffer[std::strcspn(buffer, "\n")] = '\0';
    return buffer;
}

std::string GetHardwareModel() { return ReadHardwareModel("/sys/class/dmi/id/product_name"); }
