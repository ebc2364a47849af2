// The texts a call's peer sends, through the call signalling: held while no
// transport exists, replayed when it starts, passed on after; what reaches
// the transport goes on to its candidate reader. The first byte picks the
// call kind (bits 0-1), whether this side called (bit 2), whether video is
// used (bit 3) and after how many texts the transport starts (bits 4-7); the
// texts follow, each ended by a zero byte.
#include "tests/voip/signalling/SignallingTestSupport.h"
#include "voip/base/Clock.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A transport that reads what it is given, as the real one does.
class ReadingTransport final : public voip::test::FakeTransport {
public:
    void ReceiveMsg(const std::string& text) override
    {
        std::vector<cricket::Candidate> candidates;
        ReadCandidateList(text, &candidates);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t setup = data[0];
    std::vector<std::string> texts;
    std::string text;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(std::move(text));
            text.clear();
        } else {
            text.push_back(char(data[i]));
        }
    }
    texts.push_back(std::move(text));

    talk_base::FakeClock clock;
    talk_base::Thread worker(clock);
    voip::test::FakeHost host;
    host.started = setup & 2;
    ReadingTransport transport;
    voip::CallSignalling signalling(worker, host, voip::CallType((setup & 3) % 3), true, setup & 8, false);
    const std::size_t startAt = setup >> 4;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == startAt)
            signalling.StartTransport(&transport, setup & 4);
        signalling.OnTransportMsgReceived(texts[i].c_str());
        talk_base::RunFor(worker, clock, 250);
    }
    signalling.SendMsg(R"({"candidate":[{"name":"audio_rtp"}]})");
    talk_base::RunFor(worker, clock, 30000);
    signalling.VoiceSendCodec();
    signalling.VideoSettings();
    signalling.StopTransport();
    return 0;
}
