#pragma once
// Call sessions for the voip object. The object sits below the call layer and
// makes its sessions through a factory installed from here: once installed,
// voip::VoIP::CreateSession(name) returns a session whose peers are full
// calls (engines, transport and signalling texts).
namespace voip {

// Idempotent; call once before the first session is made.
void InstallCallSessions();

}  // namespace voip
