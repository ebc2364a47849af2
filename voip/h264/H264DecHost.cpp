// The platform's standard memory functions as the decoder's host functions.
// Weak, so that a host or a test can link its own.
#include "voip/h264/H264Dec.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

__attribute__((weak)) void* H264DecHostMalloc(uint32_t size) { return std::malloc(size); }

__attribute__((weak)) void H264DecHostFree(void* ptr) { std::free(ptr); }

__attribute__((weak)) void H264DecHostMemcpy(void* dst, const void* src, uint32_t count)
{
    std::memcpy(dst, src, count);
}

__attribute__((weak)) void H264DecHostMemset(void* dst, int32_t value, uint32_t count)
{
    std::memset(dst, value & 0xFF, count);
}

__attribute__((weak)) void H264DecHostTrace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
