// video_loop --codec h264|vp8 [--seconds N] [--loss PERCENT] [--seed N] [--width W] [--height H] [--fps F]
//            [--pcap FILE] [--sink-sent FILE] [--sink-received FILE] [--sink-keys]
// Two video engines in one process, each with one channel on its own UDP
// socket on 127.0.0.1; every packet passes a forwarder that drops the given
// share of the media (RTP) packets, so NACKs and key-frame requests recover
// the picture, while RTCP passes clean (the MTU probe sees the clean path).
// Engine A captures a synthetic moving pattern (its frame number drawn as
// blocks in the top row) and sends it; engine B decodes and renders it and
// compares every rendered picture with the source of the same number.
// With --pcap every forwarded packet is also written to a capture file
// (IPv4/UDP; A's RTP 5004 -> B 5006, RTCP 5005 <-> 5007) for offline checks.
// --sink-sent and --sink-received connect frame sinks to A's encoder stage
// and B's receive side and write the H.264 frames they see as Annex B
// streams; with --sink-keys both sinks ask for a key frame after every frame.
// Prints one "name value" line per figure; exits 1 when nothing rendered.
#include "tools/common/LoopbackUdp.h"
#include "tools/common/OneCaptureDevice.h"
#include "voip/engine/common_video/VideoFrameSink.h"
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_capture/VideoCaptureImpl.h"
#include "voip/engine/video_coding/H264Codec.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/VideoEngineImpl.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"
#include "voip/engine/video_engine/ViEEncoder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace webrtc;

namespace {

constexpr int kMarkBits = 10;  // frame numbers drawn modulo 1024
// Ten blocks of 16 pixels make the mark 160 pixels wide and 16 rows high. The lower limits for
// --width (160) and --height (32) in main keep every picture large enough for it, so they have to
// grow with either constant.
constexpr int kMarkBlock = 16;
constexpr char kCameraId[] = "video-loop-camera";

// The pattern's frame `index` with the number drawn as black and white
// blocks along the top.
void DrawSource(uint32_t width, uint32_t height, uint32_t index, uint8_t* out)
{
    // Reduced before the pattern is drawn, so that the whole picture depends only on what the mark
    // can carry. Frame 1029 is drawn as number 5, and the renderer, reading 5 back, redraws the
    // same picture.
    index %= 1u << kMarkBits;
    DrawTestPattern(width, height, index, out);
    for (int bit = 0; bit < kMarkBits; ++bit) {
        // The lowest bit is leftmost: number 5 gives white, black, white and then seven black
        // blocks. The two luma levels lie far apart, so coding noise hardly ever flips a bit.
        const uint8_t value = (index >> bit) & 1 ? 235 : 16;
        for (int row = 0; row < kMarkBlock; ++row)
            std::memset(out + size_t(row) * width + size_t(bit) * kMarkBlock, value, kMarkBlock);
    }
}

// Reverses the mark of DrawSource and returns 0 to 1023. The rows must follow each other without
// padding, as the row step is the width itself.
uint32_t ReadMark(const uint8_t* luma, uint32_t width)
{
    uint32_t index = 0;
    for (int bit = 0; bit < kMarkBits; ++bit) {
        // The middle of the block, away from its coded edges.
        uint32_t sum = 0;
        for (int row = 4; row < 12; ++row)
            for (int col = 4; col < 12; ++col)
                sum += luma[size_t(row) * width + size_t(bit) * kMarkBlock + size_t(col)];
        // The mean of 64 samples is held against a level near the middle of 16 and 235. A clean
        // white block sums to 15040 and gives 235, a black one 1024 and gives 16. A misread bit
        // raises no error; it makes the renderer compare with a different picture, which shows as
        // a low PSNR.
        if (sum / 64 > 128)
            index |= 1u << bit;
    }
    return index;
}

// A camera the loop pushes its frames into.
class LoopCamera final : public VideoCaptureImpl {
public:
    explicit LoopCamera(int32_t id) : VideoCaptureImpl(id, kCameraId) {}
    // Starts no thread and no device, it only notes the request. The pictures come from the loop
    // in main, at the pace of --fps.
    int32_t StartCapture(const VideoCaptureCapability& capability) override
    {
        std::lock_guard lock(mutex_);
        settings_ = capability;
        started_ = true;
        return 0;
    }
    // The settings stay as they were, so CaptureSettings still reports the last ones after a stop.
    int32_t StopCapture() override
    {
        std::lock_guard lock(mutex_);
        started_ = false;
        return 0;
    }
    bool CaptureStarted() override
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // Succeeds before the first StartCapture too, and then hands out default settings.
    int32_t CaptureSettings(VideoCaptureCapability& settings) override
    {
        std::lock_guard lock(mutex_);
        settings = settings_;
        return 0;
    }

private:
    // Guards settings_ and started_. Each override holds it for its whole body and it is not
    // recursive, so none of them may call another.
    std::mutex mutex_;
    VideoCaptureCapability settings_;
    bool started_ = false;
};

class LoopFactory final : public VideoCaptureFactory {
public:
    std::unique_ptr<VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t) override
    {
        return std::make_unique<OneCaptureDevice>("Loop camera", kCameraId);
    }
    std::shared_ptr<VideoCaptureModule> Create(int32_t id, const char* uniqueId) override
    {
        // Any other id gets a null pointer instead of a camera. The comparison needs a
        // null-terminated string.
        if (std::strcmp(uniqueId, kCameraId) != 0)
            return nullptr;
        // The factory keeps a reference of its own beside the one it returns, because main pushes
        // frames through it. A second call would replace it, and the frames would then go to the
        // newer camera.
        camera = std::make_shared<LoopCamera>(id);
        return camera;
    }
    // Null until Create has been called with the right id; main uses it without a check, after the
    // capture device has been allocated and started.
    std::shared_ptr<LoopCamera> camera;
};

// RTP and RTCP share the socket; RTCP packet types are 192 to 223.
bool IsRtcp(const uint8_t* data, size_t length) { return length >= 2 && data[1] >= 192 && data[1] <= 223; }

// Both kinds of packet take the same way to the forwarder, which tells them apart again with
// IsRtcp. The descriptor and port are filled in before Configure registers the transport.
struct UdpTransport final : Transport {
    int fd = -1;
    uint16_t forwarderPort = 0;
    int SendPacket(int, const void* data, int length) override { return Send(data, length); }
    int SendRTCPPacket(int, const void* data, int length) override { return Send(data, length); }
    // Answers with the full length in every case, so to the engine a datagram that does not get
    // out is simply a packet lost on the way.
    int Send(const void* data, int length)
    {
        SendTo(fd, forwarderPort, data, size_t(length));
        return length;
    }
};

// A classic capture file of the forwarded packets with made-up IPv4/UDP headers.
class PcapWriter {
public:
    // Until this has succeeded Write does nothing, so without --pcap the forwarder can call Write
    // all the same.
    bool Open(const std::string& path)
    {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            return false;
        // The first word, in the host's byte order, tells a reader the byte order of the file and
        // that times are in microseconds. The second is two 16-bit halves, which a little-endian
        // host stores as version 2, then 4. 65535 is the longest packet the file may hold.
        const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};  // raw IP
        std::fwrite(header, sizeof header, 1, file_);
        return true;
    }
    ~PcapWriter()
    {
        if (file_)
            std::fclose(file_);
    }
    // Takes no lock, as the forwarder thread is the only caller. The length plus 28 has to fit 16
    // bits; the forwarder's 2048-byte buffer sees to that.
    void Write(bool fromA, bool rtcp, const uint8_t* data, size_t length)
    {
        if (!file_)
            return;
        const uint16_t a = rtcp ? 5005 : 5004, b = rtcp ? 5007 : 5006;
        const uint16_t src = fromA ? a : b, dst = fromA ? b : a;
        // 20 bytes of IPv4 header and 8 of UDP. 0x45 means version 4 and a header of five 32-bit
        // words. Bytes not set below stay zero, among them the UDP checksum, where zero means "not
        // computed" over IPv4.
        uint8_t ip[28] = {0x45, 0};
        const uint16_t total = uint16_t(length + 28);
        ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total);
        ip[8] = 64, ip[9] = 17;
        // The two ends get different last bytes, so a viewer shows two hosts although the real
        // sockets share one loopback address.
        ip[12] = 127, ip[15] = fromA ? 1 : 2;
        ip[16] = 127, ip[19] = fromA ? 2 : 1;
        // The IPv4 checksum covers the first 20 bytes only and has to be summed while its own
        // field is still zero, after all the other fields are set.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += uint32_t(ip[i] << 8 | ip[i + 1]);
        // Folds the carries back in, as ones' complement addition needs. For 100 bytes of RTP from
        // A the words add up to 0x18394, which folds to 0x8395; the inverted value 0x7C6A goes
        // into the header.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = uint8_t(~sum >> 8), ip[11] = uint8_t(~sum);
        ip[20] = uint8_t(src >> 8), ip[21] = uint8_t(src);
        ip[22] = uint8_t(dst >> 8), ip[23] = uint8_t(dst);
        // The UDP length counts its own 8-byte header, but not the IPv4 one.
        const uint16_t udp = uint16_t(length + 8);
        ip[24] = uint8_t(udp >> 8), ip[25] = uint8_t(udp);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        // Seconds, then the microseconds left over: 1500000 becomes 1 and 500000. The stored and
        // the original length are equal because nothing is cut, and both include the 28 made-up
        // header bytes.
        const uint32_t record[4] = {uint32_t(us / 1000000), uint32_t(us % 1000000), total, total};
        std::fwrite(record, sizeof record, 1, file_);
        std::fwrite(ip, sizeof ip, 1, file_);
        std::fwrite(data, length, 1, file_);
    }

private:
    std::FILE* file_ = nullptr;
};

// Renders into nothing: counts the pictures and their luma PSNR against the
// source of the number they carry.
class Renderer final : public ViEFrameCallback {
public:
    // The source picture is allocated once here and drawn over for each comparison.
    Renderer(uint32_t width, uint32_t height) : width_(width), height_(height), source_(I420Size(width, height)) {}
    void DeliverVideoFrame(VideoFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        ++rendered;
        // The comparison reads width times height luma bytes, so a picture of another size or with
        // too little data is counted but not compared. Hence rendered is the sum of compared and
        // otherSize.
        if (frame.Width() != width_ || frame.Height() != height_ || frame.Length() < width_ * height_) {
            ++otherSize;
            return;
        }
        // Redrawing the source from the number it carries needs no queue of sent pictures, and
        // lost or skipped frames cannot shift the comparison.
        DrawSource(width_, height_, ReadMark(frame.Buffer(), width_), source_.data());
        double error = 0;
        for (uint32_t i = 0; i < width_ * height_; ++i) {
            const double d = double(frame.Buffer()[i]) - source_[i];
            error += d * d;
        }
        const double mse = error / (width_ * height_);
        // A mean squared error of 65.025 gives 30 dB. An exact match would divide by zero, so it
        // counts as 99 instead.
        psnrSum += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        ++compared;
    }
    // The mean of the per-picture values, not the PSNR of the mean error; 0 when no picture was
    // compared.
    double MeanPsnr()
    {
        std::lock_guard lock(mutex_);
        return compared ? psnrSum / compared : 0;
    }
    // Written under the lock, but read directly by main, which does so only after both engines are
    // destroyed.
    int rendered = 0, compared = 0, otherSize = 0;
    double psnrSum = 0;

private:
    std::mutex mutex_;
    uint32_t width_, height_;
    std::vector<uint8_t> source_;
};

// Keeps the H.264 frames a source hands out as one Annex B stream and writes
// it at the end, so the coding threads do no file work. The encoder stage's
// frames are Annex B already; the receive side's are stored RTP payloads,
// taken apart into NAL units.
class AnnexBSink final : public VideoFrameSink {
public:
    AnnexBSink(int sourceType, bool askForKeys) : sourceType_(sourceType), askForKeys_(askForKeys) {}
    // The return value is the request for a key frame, the same for each frame as set by
    // --sink-keys.
    bool OnEncodedFrame(const EncodedImage& image) override
    {
        std::lock_guard lock(mutex_);
        ++frames;
        keyFrames += image.frameType == kKeyFrame;
        if (sourceType_ == kVideoEncoderSource) {
            stream_.insert(stream_.end(), image.buffer, image.buffer + image.length);
        } else if (image.length > 0) {
            // The buffer only grows, to the largest frame so far, so most frames need no new
            // allocation.
            scratch_.resize(std::max<size_t>(scratch_.size(), image.length));
            H264ForEachNal(image.buffer, image.length, scratch_.data(), uint32_t(scratch_.size()),
                           [this](const uint8_t* nal, uint32_t length) {
                               // Each NAL unit gets a four-byte start code in front, so a unit of
                               // 3 bytes takes 7 in the stream.
                               static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
                               stream_.insert(stream_.end(), kStartCode, kStartCode + sizeof kStartCode);
                               stream_.insert(stream_.end(), nal, nal + length);
                           });
        }
        return askForKeys_;
    }
    void OnRawFrame(const VideoFrame&) override
    {
        std::lock_guard lock(mutex_);
        ++rawFrames;
    }
    // An empty stream still makes an empty file and counts as success.
    bool Write(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return false;
        const bool ok = std::fwrite(stream_.data(), 1, stream_.size(), file) == stream_.size();
        // fclose comes first so that the file is closed even after a short write. Its result
        // matters too, since buffered data may reach the disk only then.
        return std::fclose(file) == 0 && ok;
    }
    int frames = 0, keyFrames = 0, rawFrames = 0;

private:
    std::mutex mutex_;
    const int sourceType_;
    const bool askForKeys_;
    // stream_ holds everything collected during the run, so memory use grows with its length and
    // bitrate.
    std::vector<uint8_t> stream_, scratch_;
};

// One end of the call: an engine, its interfaces, its only channel and its transport. The order of
// use is Create, Configure, start, Destroy. The socket is opened and closed by main, not here.
struct Side {
    VideoEngine* engine = nullptr;
    ViEBase* base = nullptr;
    ViECapture* capture = nullptr;
    ViECodec* codec = nullptr;
    ViENetwork* network = nullptr;
    ViERTP_RTCP* rtp = nullptr;
    ViEFrameSource* frameSource = nullptr;
    int channel = -1;
    int socket = -1;
    uint16_t port = 0;
    UdpTransport transport;

    bool Create(VideoCaptureFactory* factory)
    {
        // The factory is current only while the engine is created, and is reset before the result
        // is checked, so it does not stay set after a failure either.
        VideoCaptureFactory::SetCurrent(factory);
        engine = VideoEngine::Create();
        VideoCaptureFactory::SetCurrent(nullptr);
        if (!engine)
            return false;
        base = ViEBase::GetInterface(engine);
        capture = ViECapture::GetInterface(engine);
        codec = ViECodec::GetInterface(engine);
        network = ViENetwork::GetInterface(engine);
        rtp = ViERTP_RTCP::GetInterface(engine);
        frameSource = ViEFrameSource::GetInterface(engine);
        return base->Init() == 0 && base->CreateChannel(channel) == 0;
    }
    // Does nothing without an engine. Otherwise traffic stops first, then the channel goes, then
    // the interfaces, and the engine last.
    void Destroy()
    {
        if (!engine)
            return;
        base->StopSend(channel);
        base->StopReceive(channel);
        base->DeleteChannel(channel);
        // Released until no reference is left, since there may be more than one; the other
        // interfaces are released once each, matching the one GetInterface call in Create.
        for (int left = 1; left > 0;)
            left = base->Release();
        capture->Release();
        codec->Release();
        network->Release();
        rtp->Release();
        frameSource->Release();
        VideoEngine::Delete(engine);
    }
    VideoEngineImpl& Impl() { return *static_cast<VideoEngineImpl*>(engine); }
    // Like Encoder below, it dereferences the lookup unchecked, so it may be used only between a
    // successful Create and Destroy.
    ViEChannel& Channel() { return *Impl().Channels().Channel(channel); }
    ViEEncoder& Encoder() { return *Impl().Channels().Encoder(channel); }
};

// Applied to both ends, since B has to send as well: its NACKs and key-frame requests travel back
// as RTCP. The first refused setting ends the chain and gives false.
bool Configure(Side& side, const VideoCodecSettings& codec)
{
    return side.rtp->SetRTCPStatus(side.channel, kRtcpCompound_RFC4585) == 0 &&
           side.rtp->SetKeyFrameRequestMethod(side.channel, kViEKeyFrameRequestPliRtcp) == 0 &&
           side.rtp->SetNACKStatus(side.channel, true) == 0 &&
           side.network->RegisterSendTransport(side.channel, side.transport) == 0 &&
           side.network->SetMTU(side.channel, 1372) == 0 && side.codec->SetReceiveCodec(side.channel, codec) == 0;
}

// The result becomes the exit status, so 2 stands for a failed set-up or output file and 1 for a
// run that rendered nothing.
int Fail(const char* what)
{
    std::fprintf(stderr, "video_loop: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string codecName = "h264", pcapPath, sinkSentPath, sinkReceivedPath;
    bool sinkKeys = false;
    int seconds = 10, fps = 15;
    double lossPercent = 0;
    uint32_t seed = 1, width = 320, height = 240;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        // Handled before the check for a value because it is the one option that takes none.
        if (key == "--sink-keys") {
            sinkKeys = true;
            continue;
        }
        if (i + 1 == argc)
            return Fail(("no value for " + key).c_str());
        const char* value = argv[++i];
        // Numbers out of range are pulled to the nearest limit, not refused: "--seconds 0" runs
        // for 1 second. Width and height are rounded down to even, 321 to 320, because I420 halves
        // both for chroma.
        if (key == "--codec")
            codecName = value;
        else if (key == "--seconds")
            seconds = std::clamp(std::atoi(value), 1, 600);
        else if (key == "--loss")
            lossPercent = std::clamp(std::atof(value), 0.0, 50.0);
        else if (key == "--seed")
            seed = uint32_t(std::strtoul(value, nullptr, 10));
        else if (key == "--width")
            width = uint32_t(std::clamp(std::atoi(value), 160, 1920)) & ~1u;
        else if (key == "--height")
            height = uint32_t(std::clamp(std::atoi(value), 32, 1200)) & ~1u;
        else if (key == "--fps")
            fps = std::clamp(std::atoi(value), 1, 30);
        else if (key == "--pcap")
            pcapPath = value;
        else if (key == "--sink-sent")
            sinkSentPath = value;
        else if (key == "--sink-received")
            sinkReceivedPath = value;
        else
            return Fail(("unknown option " + key).c_str());
    }
    VideoCodecSettings codec;
    if (codecName == "h264") {
        codec.codecType = kVideoCodecH264;
        std::strcpy(codec.plName, "H264");
        codec.plType = video_payload::kH264;
    } else if (codecName == "vp8") {
        codec.codecType = kVideoCodecVP8;
        std::strcpy(codec.plName, "VP8");
        codec.plType = video_payload::kVp8;
    } else {
        return Fail("--codec is h264 or vp8");
    }
    // Checked before any file or socket is opened.
    if (codec.codecType != kVideoCodecH264 && (!sinkSentPath.empty() || !sinkReceivedPath.empty() || sinkKeys))
        return Fail("the frame sinks write H.264 only");
    codec.width = uint16_t(width);
    codec.height = uint16_t(height);
    codec.startBitrate = 500;
    codec.maxBitrate = 800;
    codec.minBitrate = 30;
    codec.maxFramerate = fps;

    PcapWriter pcap;
    if (!pcapPath.empty() && !pcap.Open(pcapPath))
        return Fail("cannot write the capture file");

    LoopFactory factory;
    Side a, b;
    uint16_t forwardAPort = 0, forwardBPort = 0;
    a.socket = BoundSocket(&a.port);
    b.socket = BoundSocket(&b.port);
    // A sends only to the first of these and B only to the second, so the socket a packet arrives
    // on tells who sent it.
    const int forwardA = BoundSocket(&forwardAPort), forwardB = BoundSocket(&forwardBPort);
    if (a.socket < 0 || b.socket < 0 || forwardA < 0 || forwardB < 0)
        return Fail("no UDP sockets on 127.0.0.1");
    // Has to come before Configure, which hands the transport to the engine.
    a.transport.fd = a.socket;
    a.transport.forwarderPort = forwardAPort;
    b.transport.fd = b.socket;
    b.transport.forwarderPort = forwardBPort;
    if (!a.Create(&factory) || !b.Create(&factory) || !Configure(a, codec) || !Configure(b, codec))
        return Fail("engine set-up failed");
    // Only A gets a send codec; the receive codec was set on both ends by Configure.
    if (a.codec->SetSendCodec(a.channel, codec) != 0)
        return Fail("send codec refused");
    int captureId = -1;
    CaptureFormat format;
    format.width = width;
    format.height = height;
    format.maxFPS = uint32_t(fps);
    // The length leaves out the terminating zero.
    if (a.capture->AllocateCaptureDevice(kCameraId, sizeof kCameraId - 1, captureId) != 0 ||
        a.capture->StartCapture(captureId, format) != 0)
        return Fail("capture failed");
    Renderer renderer(width, height);
    b.Channel().RegisterFrameCallback(&renderer);
    AnnexBSink sentSink(kVideoEncoderSource, sinkKeys), receivedSink(kVideoReceiveSource, sinkKeys);
    // A sink is connected only when its file is named, so --sink-keys alone changes nothing.
    // Connecting before the start lets the streams begin with the first frame.
    if ((!sinkSentPath.empty() && a.frameSource->ConnectFrameSink(a.channel, kVideoEncoderSource, &sentSink) != 0) ||
        (!sinkReceivedPath.empty() &&
         b.frameSource->ConnectFrameSink(b.channel, kVideoReceiveSource, &receivedSink) != 0))
        return Fail("frame sink refused");

    // The forwarder: A's packets arrive on forwardA and go on from forwardB
    // to B's socket, and back; each socket's packets reach its engine.
    std::atomic<bool> running{true};
    std::atomic<int> forwarded{0}, dropped{0};
    std::thread network([&] {
        // A number is drawn only for A's media packets, so RTCP and B's packets do not shift the
        // sequence: with the same seed, the same positions in A's media stream are dropped. Draws
        // run from 0 up to but not including 100, so a loss of 0 drops nothing.
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> uniform(0, 100);
        // The loop below depends on this order: 0 and 1 are the engines' own sockets, 2 and 3 the
        // forwarder's.
        pollfd fds[4] = {{a.socket, POLLIN, 0}, {b.socket, POLLIN, 0}, {forwardA, POLLIN, 0}, {forwardB, POLLIN, 0}};
        std::vector<uint8_t> buffer(2048);
        while (running) {
            // The 10 ms limit lets the thread notice the end of the run even when no packet comes.
            if (poll(fds, 4, 10) <= 0)
                continue;
            for (int i = 0; i < 4; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // Takes one datagram per ready socket and pass; if more are waiting, the next poll
                // returns at once.
                const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    continue;
                const size_t length = size_t(n);
                if (i < 2) {
                    Side& side = i == 0 ? a : b;
                    side.network->ReceivedPacket(side.channel, buffer.data(), uint16_t(length));
                    continue;
                }
                const bool fromA = i == 2;
                const bool rtcp = IsRtcp(buffer.data(), length);
                if (!rtcp && fromA && uniform(random) < lossPercent) {
                    ++dropped;
                    continue;
                }
                // Counted and captured after the loss decision, so the capture file holds only
                // packets that were passed on.
                ++forwarded;
                pcap.Write(fromA, rtcp, buffer.data(), length);
                // A packet from A came in at index 2 and leaves from forwardB for B's port; a
                // later pass finds it at index 1 and gives it to B's engine.
                SendTo(fromA ? forwardB : forwardA, fromA ? b.port : a.port, buffer.data(), length);
            }
        }
    });

    // Both ends listen before A sends, so that B does not miss the first packets.
    if (b.base->StartReceive(b.channel) != 0 || a.base->StartReceive(a.channel) != 0 ||
        a.base->StartSend(a.channel) != 0) {
        // The thread uses locals of main by reference, and destroying a std::thread that was not
        // joined ends the program.
        running = false;
        network.join();
        return Fail("start failed");
    }

    // Capture at the frame rate for the given time.
    std::vector<uint8_t> picture(I420Size(width, height));
    VideoCaptureCapability capability;
    capability.width = int32_t(width);
    capability.height = int32_t(height);
    capability.rawType = kVideoI420;
    const auto start = std::chrono::steady_clock::now();
    const int frames = seconds * fps;
    for (int index = 0; index < frames; ++index) {
        // Each time is counted from the start, not from the previous frame, so rounding and
        // drawing time do not add up. At 15 frames a second the frames fall at 0, 66, 133 and 200
        // ms; a late one goes out at once.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(int64_t(index) * 1000 / fps));
        DrawSource(width, height, uint32_t(index), picture.data());
        factory.camera->IncomingFrame(picture.data(), uint32_t(picture.size()), capability);
    }
    // The last pictures' way through the buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Copied now, because the channels they are read through are gone after Destroy.
    const VCMSendStatistics sent = a.Encoder().CodingModule().SendStatistics();
    const VCMReceiveStatistics received = b.Channel().CodingModule().ReceiveStatistics();
    const ViEChannelStatistics channelA = a.Channel().Statistics(), channelB = b.Channel().Statistics();
    a.capture->StopCapture(captureId);
    // The renderer and the sinks are detached while the engines still exist; a null sink is also
    // passed where none was connected.
    b.Channel().DeregisterFrameCallback(&renderer);
    a.frameSource->ConnectFrameSink(a.channel, kVideoEncoderSource, nullptr);
    b.frameSource->ConnectFrameSink(b.channel, kVideoReceiveSource, nullptr);
    a.capture->ReleaseCaptureDevice(captureId);
    // The forwarder hands packets to both engines: it ends before they do.
    running = false;
    network.join();
    a.Destroy();
    b.Destroy();
    // Closed last, as the transports may use these sockets until the engines are gone.
    for (int fd : {a.socket, b.socket, forwardA, forwardB})
        close(fd);

    std::printf("codec %s\n", codecName.c_str());
    std::printf("frames captured %d\n", frames);
    std::printf("frames sent %d\n", sent.framesEncoded);
    std::printf("key frames sent %d\n", sent.keyFramesEncoded);
    std::printf("frames dropped by the sender %d\n", sent.framesDropped);
    std::printf("packets forwarded %d\n", forwarded.load());
    std::printf("packets dropped %d\n", dropped.load());
    // Counts frames that were decoded or failed in decoding; a frame that came to neither does not
    // appear.
    std::printf("frames received %d\n", received.framesDecoded + received.decodeErrors);
    std::printf("frames decoded %d\n", received.framesDecoded);
    std::printf("decode errors %d\n", received.decodeErrors);
    std::printf("frames rendered %d\n", renderer.rendered);
    std::printf("nacks %d\n", received.nackRequests);
    std::printf("key-frame requests %d\n", received.keyFrameRequests);
    std::printf("hello acknowledged %s\n", channelA.helloAcknowledged && channelB.helloAcknowledged ? "yes" : "no");
    std::printf("probes sent %d\n", channelA.probesSent);
    std::printf("probe acknowledgements sent %d\n", channelB.probeAcksSent);
    std::printf("mtu %u\n", unsigned(channelA.confirmedMtu));
    std::printf("mtu applied %u\n", unsigned(channelA.appliedMtu));
    std::printf("pictures of another size %d\n", renderer.otherSize);
    std::printf("psnr %.2f\n", renderer.MeanPsnr());
    for (auto [name, sink, path] : {std::tuple{"sent", &sentSink, &sinkSentPath},
                                    std::tuple{"received", &receivedSink, &sinkReceivedPath}}) {
        if (path->empty())
            continue;
        std::printf("sink %s frames %d\n", name, sink->frames);
        std::printf("sink %s key frames %d\n", name, sink->keyFrames);
        std::printf("sink %s raw frames %d\n", name, sink->rawFrames);
        // A failed write gives exit status 2 even if pictures were rendered; the figures above are
        // printed by then.
        if (!sink->Write(*path))
            return Fail(("cannot write " + *path).c_str());
    }
    return renderer.rendered > 0 ? 0 : 1;
}
