/*
 * Runs a two-party call as two forked processes joined by a stream socket pair and reports what
 * each end saw. RunPair forks a child per side; the child goes through RunSide, writes its
 * SideResult as JSON and exits, so the parent learns the outcome from files and exit statuses, not
 * shared memory. Within a side, callbacks land in Observer and FrameSink, whose atomics the loop
 * in RunSide polls. Signalling texts leave through Observer's send and arrive through the
 * ReadTexts thread, which feeds them to the session. Teardown order matters, because the reader,
 * the session and the engine hold pointers to one another's objects.
 */
#include "CallPairSide.h"

#include "voip/core/VideoRender.h"
#include "voip/core/ViEWrap.h"
#include "voip/core/VoEWrap.h"
#include "voip/core/VoIPimpl.h"
#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/video_engine/VideoEngineImpl.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"
#include "voip/engine/video_engine/ViEEncoder.h"
#include "voip/engine/voice_engine/VoiceEngine.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "voip/engine/wav/WavFile.h"
#include "voip/signalling/CallFactory.h"
#include "voip/signalling/JCall.h"
#include "voip/signalling/VoIPCall.h"
#include "voip/transport/JTransportCore.h"
#include "voip/transport/JTransportPrm.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace callpair {

namespace {

constexpr char kPeer[] = "peer";
constexpr uint32_t kHelloName = 0x48454C4F;  // "HELO"
// A hello is answered, an answer is only counted, so the exchange ends after one round.
constexpr uint8_t kHello = 0, kHelloAnswer = 1;

// A remote render that only hands the decoded frames on.
class FrameSink final : public voip::IVoIP_VideoRender, public webrtc::ViEFrameCallback {
public:
    explicit FrameSink(std::function<void(const webrtc::VideoFrame&)> onFrame) : _onFrame(std::move(onFrame)) {}
    // Atomic because the render callback counts while RunSide reads from its own thread.
    std::atomic<int> frames{0};

    void DeliverVideoFrame(webrtc::VideoFrame& frame) override
    {
        ++frames;
        if (_onFrame)
            _onFrame(frame);
    }
    void Release(bool) override {}
    int CreateChildRender(IVoIP_VideoRender**) override { return -3; }
    int SetWindow(CocoaRenderView*) override { return -3; }
    CocoaRenderView* GetWindow() override { return nullptr; }
    int GetChannelId() override { return -1; }
    int SetObserver(voip::IVoIP_VideoRenderObserver*) override { return 0; }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    void SetVisible(bool) override {}
    bool IsVisible() override { return true; }
    int SetPosition(float, float, float, float, int) override { return 0; }
    int GetPosition(float&, float&, float&, float&, int&) override { return 0; }
    int GetEffectivePosition(float&, float&, float&, float&) override { return 0; }
    int SetMirror(bool) override { return 0; }
    int GetMirror(bool&) override { return 0; }
    int SetScaleMode(int) override { return 0; }
    int GetScaleMode() override { return 0; }
    Bitmap* CreateBitmap() override { return nullptr; }
    void DestroyBitmap(Bitmap*) override {}
    int DeliverFrame(const void*, unsigned, int, int, int, uint16_t) override { return 0; }
    int ReservedRenderOperation1() override { return -3; }
    int ReservedRenderOperation2() override { return -3; }

private:
    std::function<void(const webrtc::VideoFrame&)> _onFrame;
};

class Observer final : public voip::IVoIP_Call_Observer {
public:
    Observer(int fd, const std::string& textsPath) : _fd(fd), _texts(textsPath, std::ios::binary) {}

    // The stream states stay -1 until the first state callback.
    std::atomic<int> audio{-1}, video{-1}, texts{0}, hellos{0}, answers{0};

    void OnCallStateChanged(voip::VoIP_Call*, const char*, voip::CallState) override {}
    void OnIncomingStreamStateChanged(voip::VoIP_Call*, const char*, voip::StreamState a,
                                      voip::StreamState v) override
    {
        audio = a;
        video = v;
        std::printf("streams audio %d video %d\n", int(a), int(v));
        std::fflush(stdout);
    }
    void OnPeerInfo(voip::VoIP_Call*, const char*, const voip::PeerInfo&) override {}
    bool OnSendTransportMsgToPeer(voip::VoIP_Call*, const char*, const char* text) override
    {
        const std::string line = text;
        // Keeps each text in one piece on the stream: two senders at once would mix their bytes
        // within a line.
        std::lock_guard lock(_mutex);
        _texts << line;
        _texts.flush();
        // Never blocks the worker for long: a side that stopped reading
        // gets the text offered again later.
        size_t done = 0;
        // Only waits use up the budget, not successful sends: ten polls of 100 ms give a stalled
        // peer about one second.
        for (int waits = 0; done < line.size() && waits < 10;) {
            // MSG_DONTWAIT makes just this call non-blocking and leaves the descriptor's mode
            // alone, as ReadTexts uses the same one. MSG_NOSIGNAL turns a closed peer into an
            // error return.
            const ssize_t n = send(_fd, line.data() + done, line.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            pollfd p{_fd, POLLOUT, 0};
            poll(&p, 1, 100);
            ++waits;
        }
        // False means that no byte left, so the same text can be offered again without repeating
        // part of it in the stream.
        if (done == 0)
            return false;
        ++texts;
        return true;
    }
    void OnAppDataRTCP(voip::VoIP_Call*, uint8_t subtype, uint32_t name, const void*, unsigned int) override
    {
        if (name != kHelloName)
            return;
        if (subtype == kHello)
            ++hellos;
        else if (subtype == kHelloAnswer)
            ++answers;
    }

private:
    const int _fd;
    std::mutex _mutex;
    std::ofstream _texts;
};

// The counts of the call's video channel (the engine's only one).
void ReadVideoCounts(voip::VoIPimpl& voip, SideResult& result)
{
    // Without an engine the result keeps its zero defaults.
    webrtc::VideoEngine* engine = voip.Video() ? voip.Video()->Engine() : nullptr;
    if (!engine)
        return;
    webrtc::ViEChannelRegistry& channels = static_cast<webrtc::VideoEngineImpl*>(engine)->Channels();
    // Held until the return, so the table cannot change while its channel and encoder are being
    // read.
    std::shared_lock table(channels.TableLock());
    for (int id = 0; id < webrtc::ViEChannelRegistry::kMaxChannels; ++id) {
        webrtc::ViEChannel* channel = channels.Channel(id);
        webrtc::ViEEncoder* encoder = channels.Encoder(id);
        // Only a slot with both halves counts: the send figures come from the encoder's coding
        // module, the receive figures from the channel's.
        if (!channel || !encoder)
            continue;
        const webrtc::VCMSendStatistics sent = encoder->CodingModule().SendStatistics();
        const webrtc::VCMReceiveStatistics received = channel->CodingModule().ReceiveStatistics();
        result.framesEncoded = sent.framesEncoded;
        result.keyFramesEncoded = sent.keyFramesEncoded;
        result.framesDropped = sent.framesDropped;
        result.keyFramesRequested = encoder->KeyFramesRequested();
        result.sendKbps = int(encoder->CodingModule().Bitrate());
        result.framesDecoded = received.framesDecoded;
        result.decodeErrors = received.decodeErrors;
        result.keyRequestsSent = received.keyFrameRequests;
        result.nacksSent = received.nackRequests;
        result.videoDelayMs = channel->CodingModule().CurrentVideoDelayMs();
        return;
    }
}

// Tells a repeated picture (a skipped frame, a decoder's copy) from a new
// one: the test pattern moves in every frame.
uint32_t LumaHash(const webrtc::VideoFrame& frame)
{
    const uint8_t* luma = frame.Buffer();
    const size_t size = size_t(frame.Width()) * frame.Height();
    // The start value and the multiplier below are those of 32-bit FNV-1a; a frame without a
    // buffer hashes to this start value.
    uint32_t hash = 2166136261u;
    // Sampling every seventh byte keeps the cost on the render thread low: a 640x480 picture takes
    // 43886 steps instead of 307200. The Length() bound guards against a buffer shorter than its
    // stated size.
    for (size_t i = 0; luma && i < size && i < frame.Length(); i += 7)
        hash = (hash ^ luma[i]) * 16777619u;
    return hash;
}

// A monotonic clock, so intervals survive changes of the wall clock; the values have no meaning as
// dates.
int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Hands every line the other side wrote to the session, until `stop`.
void ReadTexts(int fd, voip::VoIP_Call* session, const std::atomic<bool>& stop)
{
    // Holds the unfinished tail between reads, since a stream socket keeps no message boundaries.
    std::string buffer;
    char chunk[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // The timeout lets the loop look at `stop` about every 100 ms even when the peer is
        // silent, which bounds the join in RunSide.
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // Zero means the other side's process has closed its end; no more texts can come, so the
        // thread ends early.
        if (n <= 0)
            return;
        buffer.append(chunk, size_t(n));
        size_t end;
        // One read may hold several lines or part of one: "a\nb" hands on "a\n" and leaves "b" for
        // the next read.
        while ((end = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, end + 1);
            buffer.erase(0, end + 1);
            session->OnTransportMsgReceived(kPeer, line.c_str());
        }
    }
}

// Puts a backslash before quotes and backslashes, so a path such as a"b stays one JSON string;
// other characters are copied unchanged.
std::string JsonEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

bool WriteToneWav(const std::string& path, int hz, int seconds)
{
    constexpr int kRate = 16000;
    std::vector<int16_t> samples(size_t(kRate) * seconds);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The peak of 8000 is about a quarter of the 16-bit range, which leaves headroom against
        // clipping. At 440 Hz one period is about 36 samples.
        if (hz > 0)
            samples[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i) / kRate));
        else if (i % kRate < kRate / 200)  // a 5 ms burst each second
            samples[i] = int16_t((i % 8) < 4 ? 20000 : -20000);
    }
    auto writer = webrtc::WavWriter::Create();
    writer->SetSampleRate(kRate);
    writer->SetChannels(1);
    writer->SetBitsPerSample(16);
    // The length is in bytes, two per sample; nothing is written when Open fails.
    const bool ok = writer->Open(path.c_str()) == 0 && writer->Write(samples.data(), int(samples.size() * 2));
    writer->Close();
    return ok;
}

std::string ResultJson(char side, const SideResult& r)
{
    char line[640];
    // ResultField looks for the key, its closing quote, a colon and one space, so keep that
    // spacing. snprintf cuts what exceeds the buffer, so new fields may need a larger one.
    std::snprintf(line, sizeof line,
                  R"({"side": "%c", "audio": %d, "video": %d, "texts": %d, "frames_in": %d, "hellos": %d, "answers": %d, )"
                  R"("frames_encoded": %d, "key_frames_encoded": %d, "frames_dropped": %d, "key_frames_requested": %d, )"
                  R"("send_kbps": %d, "frames_decoded": %d, "decode_errors": %d, "key_requests_sent": %d, "nacks_sent": %d, "video_delay_ms": %d})",
                  side, r.audio, r.video, r.texts, r.framesIn, r.hellos, r.answers, r.framesEncoded,
                  r.keyFramesEncoded, r.framesDropped, r.keyFramesRequested, r.sendKbps, r.framesDecoded,
                  r.decodeErrors, r.keyRequestsSent, r.nacksSent, r.videoDelayMs);
    return line;
}

bool RunSide(const SideOptions& options, int fd, SideResult& result)
{
    const std::string tag(1, options.side);
    const std::string paramsPath = options.dir + "/voip-" + tag + ".txt";
    // The temporary stream closes at the end of the statement, so the parameters are complete on
    // disk before Create is given their path.
    std::ofstream(paramsPath) << R"({"audioFileMic": ")" << JsonEscaped(options.micWav) << R"(", "audioFileSpk": ")"
                              << JsonEscaped(options.dir + "/spk-" + tag + ".wav") << "\"}\n";

    // This scope and the test options below are static settings, made before the voip object
    // exists. They stay within this side because each side has its own process.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    voip::JCall::TestOptions test;
    test.videoCodec = options.videoCodec;
    if (options.relayOnly)
        test.allocatorFlags = kTransportNoUdp | kTransportNoStun | kTransportNoTcp;
    voip::JCall::SetTestOptions(test);
    voip::InstallCallSessions();

    voip::VoIPimpl::Options voipOptions;
    voipOptions.paramsPath = paramsPath;
    std::unique_ptr<voip::VoIPimpl> voip = voip::VoIPimpl::Create(nullptr, voipOptions);
    if (!voip)
        return false;
    voip->SetVideoDevice(options.videoDevice.c_str());
    // May be null, in which case the call runs without audio sinks; otherwise it is released in
    // the teardown.
    webrtc::VoEFrameSource* frames = webrtc::VoEFrameSource::GetInterface(voip->Voice()->Engine());
    if (frames && options.micSink)
        frames->ConnectFrameSink(4, options.micSink);
    if (frames && options.playedSink)
        frames->ConnectFrameSink(3, options.playedSink);
    voip::VoIP_Call* session = voip->CreateSession("pair");
    if (!session)
        return false;

    // The session gets plain pointers to this observer and to the sink below, so both must stay
    // alive until the session is destroyed.
    Observer observer(fd, options.dir + "/texts-" + tag + ".txt");
    // Render times are kept in memory and written once the call is over.
    std::mutex renderMutex;
    std::vector<std::pair<int64_t, uint32_t>> renderTimes;  // with a hash of the picture
    std::function<void(const webrtc::VideoFrame&)> onFrame = options.onRemoteFrame;
    if (options.frameLog)
        onFrame = [&](const webrtc::VideoFrame& frame) {
            // Hashed before taking the lock, so the lock covers only the append.
            const uint32_t hash = LumaHash(frame);
            {
                std::lock_guard lock(renderMutex);
                // Reading the clock under the lock keeps the logged times in ascending order.
                renderTimes.emplace_back(SteadyMs(), hash);
            }
            if (options.onRemoteFrame)
                options.onRemoteFrame(frame);
        };
    FrameSink sink(onFrame);
    session->RegisterObserver(&observer);
    session->PeerAdd(kPeer, voip::kCallOrdinary);
    if (!options.stun.empty())
        session->ConfigureSTUN(kPeer, options.stun.c_str());
    if (!options.relay.empty()) {
        // Both sides pass the same token: 16 characters and the terminating zero.
        static const unsigned char kToken[17] = "0123456789abcdef";
        const std::string relays = "UDP:" + options.relay;
        session->ConfigureRelay(kPeer, relays.c_str(), options.side == 'A', kToken);
    }
    session->RegisterRemoteRender(kPeer, &sink);
    session->EnableOutgoingVoice(kPeer, true);
    session->EnableOutgoingVideo(kPeer, options.sendVideo);

    std::atomic<bool> stop{false};
    // Started before the call, so texts from a peer that is already running are taken up at once.
    std::thread reader(ReadTexts, fd, session, std::cref(stop));
    const int64_t startMs = SteadyMs();
    const int startResult = session->Start(kPeer, options.side == 'A');
    // A failed start does not end the side: the loop still runs its time, and the stream states in
    // the result show the outcome.
    if (startResult != 0)
        std::fprintf(stderr, "side %c: start failed (%d)\n", options.side, startResult);

    // The RTCP APP hello once the voice flows; the other side answers it.
    // Side B's switches of its outgoing voice each send the peer a text
    // (they are further apart than the flush delay, so none merge).
    bool helloSent = false, answerSent = false, voiceOn = true;
    int switches = 0, tick = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        static const char kData[4] = {'p', 'a', 'i', 'r'};
        // Tried again every 50 ms until a send succeeds, then never again.
        if (options.side == 'A' && !helloSent && observer.audio >= voip::kStreamUdp)
            helloSent = session->SendAppDataRTCP(kPeer, kHello, kHelloName, kData, 4) == 0;
        if (observer.hellos > 0 && !answerSent)
            answerSent = session->SendAppDataRTCP(kPeer, kHelloAnswer, kHelloName, kData, 4) == 0;
        // The `!voiceOn` part allows one switch beyond the count so that the voice ends switched
        // on: a count of 3 gives off, on, off and a closing on.
        const bool switching = options.side == 'B' && observer.audio >= voip::kStreamUdp &&
                               (switches < options.voiceSwitches || !voiceOn);
        // `tick` advances only while switching is due, so the first switch comes five rounds of 50
        // ms, about 250 ms, after the voice flows.
        if (switching && ++tick % 5 == 0) {
            voiceOn = !voiceOn;
            session->EnableOutgoingVoice(kPeer, voiceOn);
            ++switches;
        }
    }

    voip::StreamState audio = voip::kStreamNone, video = voip::kStreamNone;
    session->GetIncomingStreamState(kPeer, audio, video);
    result.audio = audio;
    result.video = video;
    result.texts = observer.texts;
    result.framesIn = sink.frames;
    result.hellos = observer.hellos;
    result.answers = observer.answers;
    // Read while the call is still up, before HangUp and the teardown can take the channel away.
    ReadVideoCounts(*voip, result);
    if (options.frameLog) {
        // The start and end of the call's media, then one render time a line.
        std::lock_guard lock(renderMutex);
        // Pictures may still arrive here, as the call has not been hung up; the lock keeps them
        // from changing the list while it is written.
        std::ofstream log(options.dir + "/frames-" + tag + ".txt");
        log << "start " << startMs << "\nend " << SteadyMs() << "\n";
        for (auto [t, hash] : renderTimes)
            log << t << ' ' << hash << "\n";
    }

    session->HangUp(kPeer);
    stop = true;
    // The reader calls into the session, so it must have ended before the peer is removed and the
    // session destroyed.
    reader.join();
    session->PeerRemove(kPeer);
    voip->DestroySession(session);
    if (frames) {
        // Detaches the caller's sinks while the engine still exists, so no audio thread is left
        // with a pointer to them.
        frames->ConnectFrameSink(4, nullptr);
        frames->ConnectFrameSink(3, nullptr);
        frames->Release();
    }
    // Done by hand because the sink, the observer and the render list are declared after `voip`
    // and would otherwise be destroyed before it.
    voip.reset();
    return true;
}

namespace {

// Only the parent returns from here, with fork's result; the child runs its side and leaves
// through _exit.
pid_t StartSide(const SideOptions& options, int fd, int otherFd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // If this process kept the other end open, its own reader would never see the end of the
    // stream when the peer exits.
    close(otherFd);
    SideResult result;
    const bool ran = RunSide(options, fd, result);
    // Written even when RunSide failed, with the defaults then in place. The temporary closes the
    // file here, since _exit runs no destructors.
    std::ofstream(options.dir + "/result-" + std::string(1, options.side) + ".json")
        << ResultJson(options.side, result) << "\n";
    if (options.finish)
        options.finish();
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    _exit(ran ? 0 : 2);
}

// The child's exit status, or -1 once `deadline` passed (it is then killed).
int WaitFor(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so that it does not stay behind as a
            // zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A child ended by a signal has no exit status and also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool RunPair(const SideOptions& a, const SideOptions& b, int timeoutSeconds)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    // Set before the forks so that both children inherit it.
    signal(SIGPIPE, SIG_IGN);
    // Output still buffered at the fork would be copied into each child and printed again when it
    // flushes.
    std::fflush(nullptr);
    const pid_t pidA = StartSide(a, fds[0], fds[1]);
    const pid_t pidB = StartSide(b, fds[1], fds[0]);
    // The parent's copies would keep both ends open and hide one side's exit from the other.
    close(fds[0]);
    close(fds[1]);
    // One deadline for both: the wait for B gets only what the wait for A left over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const int statusA = WaitFor(pidA, deadline);
    const int statusB = WaitFor(pidB, deadline);
    // Judged after both waits, so a failure of A does not leave B running unattended.
    return statusA == 0 && statusB == 0;
}

std::string ReadResult(const std::string& dir, char side)
{
    std::ifstream in(dir + "/result-" + std::string(1, side) + ".json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ResultField(const std::string& json, const char* key)
{
    // The quotes make the match exact: "video" does not hit "video_delay_ms". For {"audio": 2, the
    // number after the needle is read as 2 and parsing stops at the comma.
    const std::string needle = std::string("\"") + key + "\": ";
    const size_t at = json.find(needle);
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + needle.size());
}

}  // namespace callpair
