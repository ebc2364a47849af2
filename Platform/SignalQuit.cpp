#include "Platform/SignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {
namespace {

// The handler may only write to a pipe; the event loop reads it and quits.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_lastSignal{0};

void onSignal(int sig)
{
    g_lastSignal.store(sig);
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(g_pipe[0], &byte, 1);
}

}  // namespace

void installQuitOnSignals()
{
    if (g_pipe[0] != -1)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        [[maybe_unused]] auto n = ::read(g_pipe[1], buf, sizeof buf);
        // Not quit(): a window that refuses to close (the sign-in window
        // does) would cancel that, and a stop signal must stop.
        QCoreApplication::exit(0);
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

int lastQuitSignal() { return g_lastSignal.load(); }

}  // namespace Platform
