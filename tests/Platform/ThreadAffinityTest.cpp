// The main-thread check is compiled in here whatever the build says, so the
// ordinary build tests what Debug and sanitizer builds rely on.
#ifndef ZZ_THREAD_CHECKS
#define ZZ_THREAD_CHECKS 1
#endif
#include "Platform/ThreadAffinity.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void mainThreadOnly()
{
    ZQ_ASSERT_MAIN_THREAD();
}

TEST(ThreadAffinityTest, PassesOnTheMainThreadAndStopsAnotherWithTheFunctionsName)
{
    mainThreadOnly();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other(mainThreadOnly);
            other.join();
        },
        "mainThreadOnly.*called off the main thread");
}

}  // namespace
