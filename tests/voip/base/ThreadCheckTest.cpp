// The thread check is compiled in here whatever the build says, so the
// ordinary build tests what Debug and sanitizer builds rely on.
#ifndef ZZ_THREAD_CHECKS
#define ZZ_THREAD_CHECKS 1
#endif
#include "voip/base/Thread.h"
#include "voip/base/ThreadCheck.h"

#include <gtest/gtest.h>

namespace {

void touch(talk_base::Thread* owner)
{
    VOIP_CHECK_THREAD(owner);
}

TEST(ThreadCheckTest, AThreadsObjectsAreItsOwnWhileItRunsAndTheDriversBeforeAndAfter)
{
    talk_base::Thread network;
    touch(&network);  // not started: whoever drives it
    network.Start();
    talk_base::Invoke(network, [&network] { touch(&network); });
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(touch(&network), "touch.*called off its thread");
    network.Stop();
    touch(&network);  // stopped: its owner tears down
}

}  // namespace
