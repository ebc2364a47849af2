/*
 * Stands in for the two sides that a signalling object calls: FakeHost answers queries from its
 * public fields and stores what it is told, and FakeTransport writes each call into one list, so
 * the order of channels, connects and texts can be compared. A test sets the fields first, runs
 * the signalling, then reads the recorders. The Apply calls always return 0, while refusals are
 * arranged through answers for SendToPeer and refuse for CreateChannel.
 */
#pragma once
// A call's side of the signalling for tests: an engine with the codecs the
// voice engine offers (no iSAC, no iLBC), both video codecs, and recorders
// for what reaches the engines, the observer and the transport.
#include "voip/signalling/CallSignalling.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace voip::test {

inline webrtc::CodecInst Codec(int pt, const char* name, int freq, int pacsize, int rate)
{
    webrtc::CodecInst codec;
    codec.pltype = pt;
    // Copies at most one byte less than plname holds, so a longer name is cut short instead of
    // running past the array.
    std::strncpy(codec.plname, name, sizeof codec.plname - 1);
    codec.plfreq = freq;
    codec.pacsize = pacsize;
    codec.rate = rate;
    return codec;
}

class FakeHost : public ISignallingHost {
public:
    // The key is the name looked up and need not equal plname: "speex-wb" and "speex" both give
    // "speex" and differ in payload type and frequency. Each pacsize is 20 ms of samples, for
    // example 320 at 16000 Hz and 160 at 8000 Hz.
    std::map<std::string, webrtc::CodecInst> voice = {
        {"speex-wb", Codec(97, "speex", 16000, 320, 24600)}, {"speex", Codec(98, "speex", 8000, 160, 11000)},
        {"g729", Codec(18, "G729", 8000, 160, 8000)},        {"pcma", Codec(8, "PCMA", 8000, 160, 64000)},
        {"pcmu", Codec(0, "PCMU", 8000, 160, 64000)},        {"g722", Codec(9, "G722", 16000, 320, 64000)},
    };
    std::vector<std::string> video = {"VP8", "H264"};
    uint32_t stateBits = kStateVoiceUsed | kStateVideoUsed | kStateSendingVoice;
    bool started = true;
    std::vector<bool> answers;  // the observer's answers in turn; true once they run out
    std::vector<std::string> sent;
    std::vector<PeerInfo> peerInfos;
    std::vector<webrtc::CodecInst> voiceApplied;
    std::vector<VideoSendSettings> videoApplied;
    std::vector<uint32_t> rates;
    int streamChecks = 0;
    bool captureOption = false;

    uint32_t LocalStateBits() override { return stateBits; }
    uint32_t DevicesState() override { return 0xF07; }
    std::string LibraryVersion() override { return "lib-1.0"; }
    std::string UserAgentVersion() override { return ""; }
    bool FindVoiceCodec(const std::string& name, webrtc::CodecInst& codec) override
    {
        auto it = voice.find(name);
        if (it == voice.end())
            return false;
        // Reached on a hit; a miss returns earlier and leaves the caller's codec as it was.
        codec = it->second;
        return true;
    }
    bool HasVideoCodec(const std::string& engineName) override
    {
        for (const std::string& name : video)
            if (name == engineName)
                return true;
        return false;
    }
    int ApplyVoiceSendCodec(const webrtc::CodecInst& codec) override
    {
        voiceApplied.push_back(codec);
        return 0;
    }
    int ApplyVideoSendCodec(const VideoSendSettings& settings) override
    {
        videoApplied.push_back(settings);
        return 0;
    }
    int ApplyVideoFrameRate(uint32_t fps) override
    {
        rates.push_back(fps);
        return 0;
    }
    void EnableCaptureOption() override { captureOption = true; }
    bool IsStarted() override { return started; }
    void RequestStreamCheck() override { ++streamChecks; }
    bool SendToPeer(const std::string& text) override
    {
        // Recorded before the answer is chosen, so a refused text is in sent too. With answers
        // {false, true} the first text fails, and the second and all later ones succeed.
        sent.push_back(text);
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void ReportPeerInfo(const PeerInfo& info) override { peerInfos.push_back(info); }
};

class FakeTransport : public ISignallingTransport {
public:
    std::vector<std::string> events;  // "channel NAME", "connect", "text TEXT"
    std::string refuse;               // a channel name it cannot make

    bool CreateChannel(const std::string& name) override
    {
        // A refused channel still leaves its event, so a test can see that it was asked for.
        events.push_back("channel " + name);
        return name != refuse;
    }
    void Connect() override { events.push_back("connect"); }
    void ReceiveMsg(const std::string& text) override { events.push_back("text " + text); }
};

}  // namespace voip::test
