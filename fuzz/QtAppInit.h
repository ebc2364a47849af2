#pragma once
// Included once by a fuzz target whose code needs a Qt application object
// (timers, text documents); no event loop runs.
#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}
