/*
 * Finds the video engine's codec settings by translating a signalling name to the engine's payload
 * name and walking its codec list. Both comparisons are case-sensitive, and `codec` is written
 * only on a match.
 */
#include "voip/core/FindVideoCodec.h"

#include "voip/engine/video_engine/VideoEngine.h"

#include <cstring>

namespace voip {

bool FindVideoCodec(webrtc::VideoEngine* engine, const std::string& name, webrtc::VideoCodecSettings& codec)
{
    const char* payload = name == "vp8" ? "VP8" : name == "h264" ? "H264" : nullptr;
    if (!engine || !payload)
        return false;
    webrtc::ViECodec* codecs = webrtc::ViECodec::GetInterface(engine);
    if (!codecs)
        return false;
    bool found = false;
    for (int i = 0, n = codecs->NumberOfCodecs(); i < n && !found; ++i) {
        webrtc::VideoCodecSettings candidate;
        if (codecs->GetCodec(uint8_t(i), candidate) == 0 && std::strcmp(candidate.plName, payload) == 0) {
            codec = candidate;
            found = true;
        }
    }
    // Balances GetInterface, whether or not a codec was found.
    codecs->Release();
    return found;
}

}  // namespace voip
