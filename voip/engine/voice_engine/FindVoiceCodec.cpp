#include "voip/engine/voice_engine/FindVoiceCodec.h"

#include "voip/engine/voice_engine/VoiceEngine.h"

#include <strings.h>

namespace voip {

namespace {

struct NameMapping {
    const char* signalling;
    const char* payload;
    int rate;  // 0: any
};

constexpr NameMapping kNames[] = {
    {"isac", "ISAC", 16000},  {"isac-uwb", "ISAC", 32000}, {"speex", "speex", 8000},
    {"speex-wb", "speex", 16000}, {"g729", "G729", 0},     {"pcma", "PCMA", 0},
    {"pcmu", "PCMU", 0},      {"g722", "G722", 0},         {"ilbc", "ILBC", 0},
};

}  // namespace

bool FindVoiceCodec(webrtc::VoiceEngine* engine, const std::string& name, webrtc::CodecInst& codec)
{
    const NameMapping* mapping = nullptr;
    for (const NameMapping& entry : kNames)
        if (name == entry.signalling)
            mapping = &entry;
    if (!engine || !mapping)
        return false;
    webrtc::VoECodec* codecs = webrtc::VoECodec::GetInterface(engine);
    if (!codecs)
        return false;
    bool found = false;
    for (int i = 0, n = codecs->NumOfCodecs(); i < n && !found; ++i) {
        webrtc::CodecInst candidate;
        if (codecs->GetCodec(i, candidate) == 0 && strcasecmp(candidate.plname, mapping->payload) == 0 &&
            (mapping->rate == 0 || candidate.plfreq == mapping->rate)) {
            codec = candidate;
            found = true;
        }
    }
    codecs->Release();
    return found;
}

}  // namespace voip
