/*
 * Tells whether the caller runs on the application object's thread, and can end the process with
 * the calling function's name on stderr.
 */
#include "ThreadAffinity.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace Zorq::detail {

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void failOffMainThread(const char* where)
{
    std::fprintf(stderr, "zorq: %s called off the main thread\n", where);
    std::abort();
}

}  // namespace Zorq::detail
