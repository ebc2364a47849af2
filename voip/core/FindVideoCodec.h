#pragma once
// The video engine's codec for a call-signalling codec name ("vp8", "h264").
// False when the name is unknown or the engine has no such codec.
#include <string>

namespace webrtc {
class VideoEngine;
struct VideoCodecSettings;
}  // namespace webrtc

namespace voip {

bool FindVideoCodec(webrtc::VideoEngine* engine, const std::string& name, webrtc::VideoCodecSettings& codec);

}  // namespace voip
