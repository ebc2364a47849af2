#pragma once
// The sound-server audio device: sinks and sources of a PulseAudio server
// (monitors left out) with the server's name as unique id, 10 ms mono
// streams, volume and mute changes and a lost server or suspended stream as
// events. Without a server Init succeeds and there are no devices.
#include <memory>

namespace webrtc {

class AudioDeviceModule;

// `server` null: the default server (PULSE_SERVER and the usual places).
std::unique_ptr<AudioDeviceModule> CreateAudioDevicePulse(const char* server = nullptr);

}  // namespace webrtc
