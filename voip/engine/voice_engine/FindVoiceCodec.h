#pragma once
// The voice engine's codec for a call-signalling codec name ("pcmu",
// "speex-wb", "g729", ...). False when the name is unknown or the engine
// has no such codec; the caller then negotiates another.
#include <string>

namespace webrtc {
class VoiceEngine;
struct CodecInst;
}  // namespace webrtc

namespace voip {

bool FindVoiceCodec(webrtc::VoiceEngine* engine, const std::string& name, webrtc::CodecInst& codec);

}  // namespace voip
