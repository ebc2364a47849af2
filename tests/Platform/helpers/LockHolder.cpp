// A second process for the single-instance tests: takes the lock of the folder
// given as the argument, says "acquired" or "held <pid>", and keeps the lock
// until its standard input closes.
#include "Platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Platform::SingleInstance lock(QString::fromLocal8Bit(argv[1]));
    switch (lock.acquire()) {
    case Platform::SingleInstance::Result::Acquired:
        std::printf("acquired\n");
        break;
    case Platform::SingleInstance::Result::HeldByAnotherInstance:
        std::printf("held %lld\n", static_cast<long long>(lock.holderPid()));
        return 1;
    case Platform::SingleInstance::Result::Failed:
        std::printf("failed %s\n", qPrintable(lock.errorString()));
        return 2;
    }
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
