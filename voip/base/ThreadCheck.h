#pragma once
// The transport's objects belong to one Thread and are touched only from it.
// Checked builds (ZZ_THREAD_CHECKS: Debug and sanitizer builds) verify that
// where it matters; a queue that was never started belongs to whoever drives
// it (tests run it by hand), so anyone may touch its objects.
namespace talk_base {

class Thread;

bool IsOwnThread(const Thread* thread);
[[noreturn]] void FailWrongThread(const char* where);

}  // namespace talk_base

#if defined(ZZ_THREAD_CHECKS)
#define VOIP_CHECK_THREAD(thread) \
    (::talk_base::IsOwnThread(thread) ? (void)0 : ::talk_base::FailWrongThread(__PRETTY_FUNCTION__))
#else
#define VOIP_CHECK_THREAD(thread) ((void)0)
#endif
