// Under ThreadSanitizer: sets aside the races GLib and GStreamer's core make
// among themselves, which scripts/tsan.supp cannot name. They hand what they
// made on one thread to another under GLib's locks, which wait on futexes the
// sanitizer does not see, and free it or take its recursive mutex there; the
// sanitizer sees only the intercepted calls (free, malloc, the pthread locks),
// called from internal functions the stripped libraries give no name, and a
// line naming either library would also match project code it calls.
//
// So a data race is set aside here by the code that made each access, its
// first frame past the sanitizer's own: both accesses made by system
// libraries (or one of them with its stack lost), one of them by GLib or
// GStreamer's core. A free() or a lock in the project's own code, a block
// freed by Qt's inline code, a thread entry or bus handler of the project's,
// or a project access racing a block GStreamer frees is reported. The
// sanitizer calls the hook for every report no suppression set aside; nothing
// else does, so the suites link it as an object (tests/CMakeLists.txt), in
// ThreadSanitizer builds only.
#include <dlfcn.h>

#include <cstring>

extern "C" {
// The sanitizer's report interface (its debugging API).
int __tsan_get_report_data(void* report, const char** description, int* count, int* stack_count, int* mop_count,
                           int* loc_count, int* mutex_count, int* thread_count, int* unique_tid_count,
                           void** sleep_trace, unsigned long trace_size);
int __tsan_get_report_mop(void* report, unsigned long idx, int* tid, void** addr, int* size, int* write, int* atomic,
                          void** trace, unsigned long trace_size);
}

namespace __tsan {
struct ReportDesc;
// Weak in the runtime: true sets the report aside.
bool OnReport(const ReportDesc* report, bool suppressed);
}  // namespace __tsan

namespace {

bool startsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

constexpr int kFrames = 4;

// The file of the module whose code made an access: its first frame past the
// sanitizer's own (an intercepted call, free, memcpy or a lock, may take two),
// whose address is a return address, so the byte before it is looked up.
// Null where the sanitizer could not restore the stack.
const char* madeBy(void* const* trace)
{
    Dl_info info;
    for (int i = 0; i < kFrames && trace[i]; ++i) {
        if (!dladdr(static_cast<char*>(trace[i]) - 1, &info) || !info.dli_fname)
            return nullptr;
        if (!std::strstr(info.dli_fname, "/libtsan.so"))
            return info.dli_fname;
    }
    return nullptr;
}

bool bySystemLibrary(const char* module)
{
    return startsWith(module, "/lib/") || startsWith(module, "/usr/lib/");
}

bool byGLibOrGStreamer(const char* module)
{
    return bySystemLibrary(module) &&
           (std::strstr(module, "/libglib-2.0.so") || std::strstr(module, "/libgstreamer-1.0.so"));
}

}  // namespace

bool __tsan::OnReport(const ReportDesc* report, bool suppressed)
{
    if (suppressed)
        return true;
    void* const rep = const_cast<ReportDesc*>(report);
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep = nullptr;
    if (!__tsan_get_report_data(rep, &description, &count, &stacks, &mops, &locations, &mutexes, &threads, &tids,
                                &sleep, 1) ||
        !description || std::strcmp(description, "data-race") != 0 || mops != 2)
        return false;
    void* traces[2][kFrames] = {};
    const char* modules[2] = {};
    for (int i = 0; i < 2; ++i) {
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(rep, i, &tid, &addr, &size, &write, &atomic, traces[i], kFrames))
            return false;
        modules[i] = madeBy(traces[i]);
        // An access of the project's own code is always reported.
        if (traces[i][0] && !bySystemLibrary(modules[i]))
            return false;
    }
    return byGLibOrGStreamer(modules[0]) || byGLibOrGStreamer(modules[1]);
}
