#pragma once
// The one list of commands whose windows come later. Choosing such a command
// logs "no window yet: <name> (<detail>)" and does nothing else; every other
// command of the windows does what it says. The application check fails on any
// "no command yet", "no window yet" or "waits for" line whose name is not
// listed here, and on a listed name the walk never meets, so building one of
// these windows means registering it and taking its entry out.
#include <QString>
#include <QStringView>

#include <array>

namespace Desktop {

struct PendingWindow {
    // The window kind as the application's window table names it.
    const char* name;
    // What the user was after.
    const char* what;
};

inline constexpr std::array<PendingWindow, 0> kPendingWindows{};

bool IsPendingWindow(QStringView name);

// The log line of a command that waits for its window.
void LogPendingWindow(const QString& name, const QString& detail = {});

}  // namespace Desktop
