#pragma once
// Seconds since the user's last input, from whichever idle monitor of the
// desktop session answers.
#include <functional>
#include <optional>

// Answers the idle time in seconds, or nothing when it cannot tell.
using IdleTimeProvider = std::function<std::optional<double>()>;

// 0 when no provider answers.
double SystemIdleTime();

// Replaces the providers (tests); an empty function restores the system ones:
// the X screen-saver extension, the compositor's idle monitor on the session
// bus, then the freedesktop screen saver.
void SetIdleTimeProvider(IdleTimeProvider provider);
