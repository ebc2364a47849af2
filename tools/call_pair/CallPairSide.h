#pragma once
// One side of a loopback call between two processes: its own voip object on
// the voice engine's file device, one session with one peer, the signalling
// texts exchanged with the other side as lines over a stream socket.
#include <cstdint>
#include <functional>
#include <string>

namespace webrtc {
class AudioFrameSink;
class VideoFrame;
}

namespace callpair {

struct SideOptions {
    char side = 'A';           // A starts as initiator
    std::string dir;           // params, texts and WAV files go here
    int seconds = 10;
    std::string micWav;        // the microphone file
    std::string stun;          // host:port of a STUN server
    std::string relay;         // host:port of the relay (UDP)
    bool relayOnly = false;    // gather relay candidates only
    std::string videoCodec;    // offer only this video codec ("VP8", "H264")
    std::string videoDevice = "test-pattern";
    bool sendVideo = true;     // false: a voice-only call
    int voiceSwitches = 0;     // side B switches its outgoing voice this often (every 250 ms)
    bool frameLog = false;     // write "<dir>/frames-<side>.txt": each remote picture's render time and hash
    // Every decoded remote frame, on an engine thread.
    std::function<void(const webrtc::VideoFrame&)> onRemoteFrame;
    // The processed microphone and the played mix, on the audio threads.
    webrtc::AudioFrameSink* micSink = nullptr;
    webrtc::AudioFrameSink* playedSink = nullptr;
    // Runs in the side's process once the call is over.
    std::function<void()> finish;
};

struct SideResult {
    int audio = -1;  // the last incoming stream states
    int video = -1;
    int texts = 0;   // texts sent to the peer
    int framesIn = 0;
    int hellos = 0;   // RTCP APP hellos received
    int answers = 0;  // and answers to its own
    // The video engine's counts at the end of the call: what this side's
    // encoder made of its camera and what its decoder made of the peer's.
    int framesEncoded = 0, keyFramesEncoded = 0, framesDropped = 0, keyFramesRequested = 0;
    int framesDecoded = 0, decodeErrors = 0, keyRequestsSent = 0, nacksSent = 0;
    int sendKbps = 0;  // the rate the encoder was last given
    int videoDelayMs = 0;  // the receive side's delay of the peer's pictures (jitter, decode, render)
};

// Runs the side over `fd` (one end of a stream socket pair) and writes
// "<dir>/texts-<side>.txt" (every text sent, one a line) and the speaker
// file "<dir>/spk-<side>.wav". False when the voip object cannot be made.
bool RunSide(const SideOptions& options, int fd, SideResult& result);

// Runs both sides, each in a process of its own, with their texts crossing
// over a socket pair; kills a side still running `timeoutSeconds` after the
// start. Each side writes "<dir>/result-<side>.json". True when both ran.
bool RunPair(const SideOptions& a, const SideOptions& b, int timeoutSeconds);

// "<dir>/result-<side>.json", or empty.
std::string ReadResult(const std::string& dir, char side);
// A number of a result line; -1 when absent.
int ResultField(const std::string& json, const char* key);

// A mono 16-bit WAV of `seconds` at 16 kHz: a sine of `hz`, or silence
// with a click (a 5 ms burst) at each whole second when `hz` is 0.
bool WriteToneWav(const std::string& path, int hz, int seconds);

// The result as one line of JSON.
std::string ResultJson(char side, const SideResult& result);

}  // namespace callpair
