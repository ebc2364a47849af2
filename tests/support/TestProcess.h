#pragma once
// What every suite's entry point sets up after GoogleTest's own flags.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

namespace zztest {

// A fatal failure (ASSERT_*, FAIL()) ends the whole test, also where it
// fails inside a helper or a lambda that a table of cases runs. Left to
// itself it returns from that function only: the test goes on with what
// failed (a window that never came, an application that never signed in),
// crashes on it or waits out every later limit.
class EndTestOnFatalFailure final : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        // Reported already (the printer comes first); the test framework
        // catches this exception and records nothing more.
        if (result.type() == ::testing::TestPartResult::kFatalFailure)
            throw ::testing::AssertionException(result);
    }
};

inline void prepareTestProcess()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndTestOnFatalFailure);
    // Every test gives the client a cache folder of its own, where the media
    // framework would scan all its plugins again for its registry (seconds
    // of processor time, each test and each client it starts): the tests
    // share one registry in the build folder instead (scripts/test.sh makes
    // it first). A machine's own setting stands.
    if (qEnvironmentVariableIsEmpty("GST_REGISTRY"))
        qputenv("GST_REGISTRY", QByteArray(ZZ_BINARY_DIR "/gstreamer-registry.bin"));
}

}  // namespace zztest
