#pragma once
// A protocol client's connection state, as its connection core reports it.
// A scoped type: a number is no state, and a state reads as a number only
// where it is written out.

enum class ConnectionState : int {
    kStateIdle = 0,
    kStateRedirect = 1,
    kStateConnecting = 2,
    kStateLoggingIn = 3,
    kStateOnline = 4,
    kStateClosing = 5,
    kStateFailed = 6,  // or offline
};

// Signed in.
constexpr bool IsConnected(ConnectionState state)
{
    return state == ConnectionState::kStateOnline;
}

// Neither signed in nor on the way there: idle, or failed.
constexpr bool IsIdle(ConnectionState state)
{
    return state == ConnectionState::kStateIdle || state == ConnectionState::kStateFailed;
}
