#pragma once
// Objects documented "main thread only" say so in checked builds too: with
// ZZ_THREAD_CHECKS (Debug and sanitizer builds) a call from another thread
// than the application's aborts with the function's name. Without an
// application object there is no main thread to compare with, so nothing is
// checked then.
namespace Zorq::detail {
bool onMainThread();
[[noreturn]] void failOffMainThread(const char* where);
}  // namespace Zorq::detail

#if defined(ZZ_THREAD_CHECKS)
#define ZQ_ASSERT_MAIN_THREAD() \
    (::Zorq::detail::onMainThread() ? (void)0 : ::Zorq::detail::failOffMainThread(__PRETTY_FUNCTION__))
#else
#define ZQ_ASSERT_MAIN_THREAD() ((void)0)
#endif
