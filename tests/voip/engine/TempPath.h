#pragma once
// A file name in the temporary folder that is this process's own, for the
// suites that write and read back audio files.
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
}
