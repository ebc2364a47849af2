// rtp_h264_send: the project's H.264 over RTP on 127.0.0.1.
//
//   rtp_h264_send send --port P [--yuv clip.yuv --size WxH --fps F --loop N | --annexb in.264]
//                      [--mtu M] [--out o.264] [--start-delay-ms D] [--bye-on-input]
//     Encodes the raw I420 clip with the project's encoder (or takes an Annex B
//     stream as it is), writes the stream to --out and sends it as RTP to
//     port P (RTCP to P + 1, ending with a BYE 300 ms after the last frame:
//     a receiver that takes RTCP first may end at the BYE).
//     With --bye-on-input it prints "frames sent" after the last frame and
//     sends the BYE 300 ms after a line (or the end) comes on stdin, so that a
//     caller can wait until the receiver has read every packet.
//   rtp_h264_send receive --port P --out rx.yuv [--idle-ms I] [--seconds S]
//     Takes RTP on port P (RTCP on P + 1), stores the payloads, rebuilds each
//     frame and decodes it with the project's decoder into raw I420.
//   rtp_h264_send pair --via FA,FB [--seconds S] [--yuv clip.yuv] [--size WxH] [--fps F]
//                      [--bitrate K] [--mtu M] [--nack] [--fec]
//     A sender and a receiver module, each on its own port, talking through a
//     forwarder that listens on FA (for the sender) and FB (for the
//     receiver): NACKs and resends, key-frame requests by PLI and FIR, reports,
//     RED/ULPFEC. The pictures are the clip's, repeated, or the moving test
//     pattern.
// Every run is bounded in time; nothing leaves the loopback interface.
#include "tools/rtp_h264_send/StoredFrame.h"
#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/h264/H264Dec.h"
#include "voip/h264/H264Enc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
// Nothing negotiates the payload type here, so the sending and the receiving side must both
// register this same number.
constexpr int8_t kH264Type = 122;
constexpr uint8_t kRedType = 96, kFecType = 97;

// A width or height of 0 means not given: EncodeClip refuses it, while Pair falls back to 640 by
// 480.
struct Options {
    std::string mode, yuv, annexb, out, via;
    int port = 0, width = 0, height = 0, fps = 15, loop = 1, mtu = 1372, startDelayMs = 0;
    int idleMs = 3000, seconds = 20, bitrateKbps = 500;
    bool nack = false, fec = false, byeOnInput = false;
};

// Options without a value are handled first; every other one takes the next argument. The mode is
// stored unchecked, as main compares it.
bool ParseOptions(int argc, char** argv, Options* o)
{
    if (argc < 2)
        return false;
    o->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--nack") {
            o->nack = true;
            continue;
        }
        if (key == "--fec") {
            o->fec = true;
            continue;
        }
        if (key == "--bye-on-input") {
            o->byeOnInput = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        const int number = std::atoi(value.c_str());
        // Rates and times are clamped rather than refused; fps is at least 1 because timestamps
        // and byte budgets are divided by it. Port and size are stored as given, and Send and
        // EncodeClip check them before use.
        if (key == "--port")
            o->port = number;
        else if (key == "--yuv")
            o->yuv = value;
        else if (key == "--annexb")
            o->annexb = value;
        else if (key == "--out")
            o->out = value;
        else if (key == "--via")
            o->via = value;
        else if (key == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &o->width, &o->height) != 2)
                return false;
        } else if (key == "--fps")
            o->fps = std::clamp(number, 1, 60);
        else if (key == "--loop")
            o->loop = std::clamp(number, 1, 100);
        else if (key == "--mtu")
            o->mtu = number;
        else if (key == "--start-delay-ms")
            o->startDelayMs = std::clamp(number, 0, 10000);
        else if (key == "--idle-ms")
            o->idleMs = std::clamp(number, 100, 60000);
        else if (key == "--seconds")
            o->seconds = std::clamp(number, 1, 120);
        else if (key == "--bitrate")
            o->bitrateKbps = std::clamp(number, 30, 5000);
        else
            return false;
    }
    return true;
}

// A UDP socket on 127.0.0.1 (port 0: any free one).
class Udp {
public:
    // Any failure leaves the object closed, with ok() false, since a constructor has no result to
    // return.
    explicit Udp(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t size = sizeof addr;
        // Four MiB are asked for, so that a burst of packets can wait while the reading thread is
        // busy; the system may grant less.
        const int buffer = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        // getsockname writes the bound address back into addr, which is how the port becomes known
        // when port 0 let the system choose.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            close();
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~Udp() { close(); }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    int SendTo(uint16_t port, const void* data, int length)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return int(sendto(fd_, data, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
    // One datagram within `timeoutMs`; empty when none came.
    Bytes Receive(int timeoutMs)
    {
        pollfd p{fd_, POLLIN, 0};
        // A timeout and a poll error look the same to the caller: no datagram.
        if (poll(&p, 1, timeoutMs) <= 0)
            return {};
        // No UDP datagram over IPv4 is larger than this, so none is cut short.
        Bytes buffer(65536);
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? size_t(n) : 0);
        return buffer;
    }

private:
    // Resetting fd_ lets the destructor call this again after a failed constructor without closing
    // the descriptor twice.
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Hands every datagram of `socket` to `take` on a thread of its own until
// stopped.
class Reader {
public:
    // The socket is held by reference and must outlive the Reader, while `take` is copied. `take`
    // runs on the new thread, so whatever it shares with others needs a lock or an atomic.
    Reader(Udp& socket, std::function<void(const Bytes&)> take)
        : thread_([this, &socket, take] {
              while (!stop_) {
                  // The 50 ms wait bounds how long a stop can go unnoticed on a silent socket.
                  const Bytes packet = socket.Receive(50);
                  if (!packet.empty())
                      take(packet);
              }
          })
    {
    }
    // Waits for a running `take` to finish; once the destructor returns, it is not called again.
    ~Reader()
    {
        stop_ = true;
        thread_.join();
    }

private:
    // Must be declared before thread_: the thread starts while the members are being initialised
    // and reads this flag at once.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// RTP to one port and RTCP to another, counting RTP sent again with a
// sequence number it had already sent (retransmissions).
class UdpTransport final : public Transport {
public:
    UdpTransport(Udp& socket, uint16_t rtpPort, uint16_t rtcpPort)
        : socket_(socket), rtpPort_(rtpPort), rtcpPort_(rtcpPort)
    {
    }
    int SendPacket(int, const void* data, int length) override
    {
        // The sequence number is in bytes 2 and 3 of the RTP header, so shorter data is sent on
        // without being counted.
        if (length >= 4) {
            // In Pair the module is driven by the frame loop, by a reader and by the process
            // thread, so the set and the counter are guarded.
            std::lock_guard lock(mutex_);
            // insert reports false in `second` when the number was already there, which marks a
            // packet sent again.
            if (!sent_.insert(ReadBe16(static_cast<const uint8_t*>(data) + 2)).second)
                ++resent_;
        }
        return socket_.SendTo(rtpPort_, data, length);
    }
    int SendRTCPPacket(int, const void* data, int length) override { return socket_.SendTo(rtcpPort_, data, length); }
    int Resent()
    {
        std::lock_guard lock(mutex_);
        return resent_;
    }

private:
    Udp& socket_;
    uint16_t rtpPort_, rtcpPort_;
    std::mutex mutex_;
    std::set<uint16_t> sent_;
    int resent_ = 0;
};

// False means only that the file could not be opened. An empty file gives true and no bytes, so
// callers that need pictures check the size.
bool ReadFile(const std::string& path, Bytes* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// The project's encoder over memory it owns.
class Encoder {
public:
    // The encoder tells how much memory it needs for these parameters, so they are filled in
    // first. An early return leaves ok_ false, and Encode must not be called then.
    Encoder(int width, int height, int fps, int bitrateKbps) : fps_(fps), bitrateKbps_(bitrateKbps)
    {
        params_.width = width;
        params_.height = height;
        params_.frameRate = fps;
        uint32_t contextSize = 0, workSize = 0;
        if (H264EncGetMemorySize(&params_, &contextSize, &workSize) != kH264EncOk)
            return;
        context_.reset(new (std::align_val_t(16)) uint8_t[contextSize]);
        work_.reset(new (std::align_val_t(16)) uint8_t[workSize]);
        ok_ = H264EncInit(context_.get(), &params_) == kH264EncOk;
    }
    bool ok() const { return ok_; }
    // One I420 picture; `key` forces an IDR.
    bool Encode(uint8_t* picture, bool key, Bytes* stream)
    {
        const int w = params_.width, h = params_.height;
        H264EncPlanes planes;
        planes.y = picture;
        planes.u = picture + w * h;
        planes.v = planes.u + (w / 2) * (h / 2);
        planes.yStride = w;
        planes.uStride = planes.vStride = w / 2;
        H264EncFrameParams frame;
        // The first picture is an IDR whatever `key` says, as there is nothing earlier to refer
        // to. first_ is cleared only after a success, so a failed first picture is followed by
        // another IDR attempt.
        frame.frameMode = key || first_ ? kH264EncModeIdr : kH264EncModeShortTerm;
        // The bytes one frame may take at the wanted rate: 500 kbit/s at 15 fps gives 62500 / 15,
        // rounded down to 4166.
        frame.byteBudget = bitrateKbps_ * 1000 / 8 / fps_;
        const uint8_t* out = nullptr;
        int32_t length = 0;
        if (H264EncEncodeFrame(context_.get(), work_.get(), &frame, &planes, &out, &length) != kH264EncOk)
            return false;
        first_ = false;
        // Copied into the caller's buffer in place of what it held, which lets Pair use one buffer
        // for all frames.
        stream->assign(out, out + length);
        return true;
    }

private:
    // Memory from the aligned new must go back through the matching aligned delete; the default
    // deleter of unique_ptr would not do that.
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(16)); }
    };
    H264EncStreamParams params_;
    std::unique_ptr<uint8_t[], AlignedDelete> context_, work_;
    int fps_, bitrateKbps_;
    bool ok_ = false, first_ = true;
};

// Frames of a raw clip, repeated `loop` times, each encoded.
bool EncodeClip(const Options& o, std::vector<Bytes>* frames)
{
    Bytes raw;
    // A full-size luma plane and two quarter-size chroma planes: 640 by 480 needs 460800 bytes.
    const size_t pictureSize = size_t(o.width) * o.height * 3 / 2;
    // OR-ing the two sizes tests both for oddness at once; odd ones are refused because the chroma
    // planes are half as wide and high. The file is read only after the size has passed.
    if (o.width <= 0 || o.height <= 0 || (o.width | o.height) & 1 || !ReadFile(o.yuv, &raw) ||
        raw.size() < pictureSize) {
        std::fprintf(stderr, "rtp_h264_send: cannot read %dx%d pictures from %s\n", o.width, o.height,
                     o.yuv.c_str());
        return false;
    }
    Encoder encoder(o.width, o.height, o.fps, o.bitrateKbps);
    if (!encoder.ok())
        return false;
    // Rounds down, so an incomplete picture at the end of the clip is ignored.
    const size_t pictures = raw.size() / pictureSize;
    for (int pass = 0; pass < o.loop; ++pass)
        for (size_t i = 0; i < pictures; ++i) {
            Bytes picture(raw.begin() + long(i * pictureSize), raw.begin() + long((i + 1) * pictureSize));
            frames->emplace_back();
            // One encoder serves all passes and `key` stays false, so a repeat of the clip does
            // not force a new IDR.
            if (!encoder.Encode(picture.data(), false, &frames->back()))
                return false;
        }
    return true;
}

int Send(const Options& o)
{
    std::vector<Bytes> frames;
    // An Annex B file is not split into pictures: it becomes a single entry and goes out as one
    // frame under one timestamp.
    if (!o.annexb.empty()) {
        frames.emplace_back();
        if (!ReadFile(o.annexb, &frames.back())) {
            std::fprintf(stderr, "rtp_h264_send: cannot read %s\n", o.annexb.c_str());
            return 1;
        }
    } else if (!EncodeClip(o, &frames)) {
        return 1;
    }
    // Written before anything is sent, so the file is there to compare with even if sending fails
    // later.
    if (!o.out.empty()) {
        Bytes all;
        for (const Bytes& f : frames)
            all.insert(all.end(), f.begin(), f.end());
        if (!WriteFile(o.out, all))
            return 1;
    }
    Udp socket(0);
    // The highest port is 65534, because RTCP uses the next one up.
    if (!socket.ok() || o.port <= 0 || o.port > 65534)
        return 1;
    UdpTransport transport(socket, uint16_t(o.port), uint16_t(o.port + 1));
    RtpRtcpModule sender(1);
    sender.RegisterSendTransport(&transport);
    sender.RegisterSendPayload("H264", kH264Type);
    if (sender.SetMaxTransferUnit(uint16_t(o.mtu)) != 0) {
        std::fprintf(stderr, "rtp_h264_send: MTU %d refused\n", o.mtu);
        return 1;
    }
    sender.SetRTCPStatus(kRtcpCompound);
    sender.SetCNAME("rtp_h264_send@127.0.0.1");
    sender.SetSendingStatus(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(o.startDelayMs));
    size_t packets = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        RTPVideoHeader video;
        // The picture id has 15 bits, so after 32767 it starts again at 0.
        video.pictureId = uint16_t(i & 0x7FFF);
        const uint16_t before = sender.SequenceNumber();
        // Timestamps run at 90 kHz: at 15 fps frame 2 gets 2 * 90000 / 15 = 12000. Multiplying
        // before dividing keeps rounding errors from adding up over the frames.
        if (sender.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, kH264Type,
                                    uint32_t(i * 90000 / o.fps), frames[i].data(), uint32_t(frames[i].size()),
                                    nullptr, &video) != 0) {
            std::fprintf(stderr, "rtp_h264_send: frame %zu not sent\n", i);
            return 1;
        }
        // The cast keeps the difference right across the 16-bit wrap: from 65530 to 4 it is 10
        // packets.
        packets += uint16_t(sender.SequenceNumber() - before);
        if (i == 0)
            sender.SendRTCPReport();
        // A short pause between frames, not the clip's own pace: --fps sets the timestamps and the
        // byte budget, not how fast frames leave.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sender.SendRTCPReport();
    if (o.byeOnInput) {
        std::printf("frames sent\n");
        std::fflush(stdout);
        // Takes the rest of the line, so a whole word may be typed; the end of the input serves as
        // well.
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sender.SetSendingStatus(false);  // BYE
    std::printf("sent frames=%zu packets=%zu ssrc=%u\n", frames.size(), packets, sender.SSRC());
    return 0;
}

// Collects stored payloads per RTP timestamp and decodes each frame when
// the next one begins (or at the end).
class FrameDecoder final : public RtpData {
public:
    explicit FrameDecoder(const std::string& out) : out_(out, std::ios::binary) { H264DecInit(&decoder_, 1, 0); }
    ~FrameDecoder() override
    {
        if (decoder_)
            H264DecRelease(decoder_);
    }
    // Tests both the decoder and the output file, either of which may have failed in the
    // constructor.
    bool ok() const { return decoder_ && out_; }

    int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header) override
    {
        std::lock_guard lock(mutex_);
        const uint32_t timestamp = header->header.timestamp;
        // A frame normally ends at its marker bit, below. If that packet was lost, the change of
        // timestamp ends it here, before the new payload is stored.
        if (haveFrame_ && timestamp != timestamp_)
            FinishFrame();
        haveFrame_ = true;
        timestamp_ = timestamp;
        // Kept in sequence order within the frame.
        pending_[header->header.sequenceNumber].assign(payload, payload + length);
        // Counts every call, even when a repeated sequence number replaced a payload already held.
        ++payloads_;
        if (header->header.marker)
            FinishFrame();
        return 0;
    }
    // To be called once no more payloads can come in: it closes a frame left open and then empties
    // the decoder.
    void Finish()
    {
        std::lock_guard lock(mutex_);
        if (haveFrame_)
            FinishFrame();
        // The flush argument also brings out pictures the decoder was holding back for output
        // order.
        Fetch(1);
        std::printf("received payloads=%d frames=%d pictures=%d\n", payloads_, frames_, pictures_);
    }
    int Pictures()
    {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

private:
    // Expects mutex_ to be held, as both callers do; locking it again here would deadlock.
    void FinishFrame()
    {
        haveFrame_ = false;
        Bytes stored, annexB;
        // Sequence numbers of one frame lie within a short run; order them
        // from the lowest across a wrap.
        std::vector<std::pair<uint16_t, Bytes*>> order;
        for (auto& [seq, bytes] : pending_)
            order.emplace_back(seq, &bytes);
        // The map sorts a wrapped frame as 0, 1, 65534, 65535. A spread above 0x8000 reveals the
        // wrap, and rotating to the first high number gives 65534, 65535, 0, 1.
        if (!order.empty() && order.back().first - order.front().first > 0x8000)
            std::rotate(order.begin(),
                        std::find_if(order.begin(), order.end(), [](const auto& e) { return e.first >= 0x8000; }),
                        order.end());
        for (const auto& entry : order)
            stored.insert(stored.end(), entry.second->begin(), entry.second->end());
        // Only now, since `order` points into this map.
        pending_.clear();
        ++frames_;
        // A frame whose lengths do not add up is counted in frames_ but not decoded.
        if (!rtph264::StoredToAnnexB(stored.data(), stored.size(), &annexB))
            return;
        H264DecInput in;
        in.stream = annexB.data();
        in.length = uint32_t(annexB.size());
        // One call may use up only part of the stream, so the rest is offered again from `next`.
        // The limit of 256 calls ends the loop if the decoder reports success without moving on.
        for (int calls = 0; in.length > 0 && calls < 256; ++calls) {
            const uint8_t* next = nullptr;
            const int32_t status = H264DecDecode(decoder_, &in, &next);
            if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
                Fetch(0);
            // On an error, or without a usable position, the rest of the frame is given up;
            // pictures already finished are still fetched below.
            if (status < 0 || !next || next < in.stream)
                break;
            in.length -= uint32_t(next - in.stream);
            in.stream = next;
        }
        Fetch(0);
    }
    // Writes the waiting pictures, cropped, as I420.
    void Fetch(uint32_t flush)
    {
        H264DecPicture picture;
        // One stretch of data can complete several pictures or none, so this takes them until the
        // decoder has no more.
        while (H264DecNextPicture(decoder_, &picture, flush) == kH264DecPicRdy) {
            H264DecInfo info;
            if (H264DecGetInfo(decoder_, &info) != kH264DecOk)
                continue;
            const uint32_t w = info.width, h = info.height;
            // Without the cropping flag the crop fields are not used and the whole decoded picture
            // is written.
            const uint32_t left = info.croppingFlag ? info.cropLeft : 0, top = info.croppingFlag ? info.cropTop : 0;
            const uint32_t cw = info.croppingFlag ? info.cropWidth : w, ch = info.croppingFlag ? info.cropHeight : h;
            // Row by row, because decoded rows are w bytes apart and only cw of them are wanted. A
            // picture 1088 rows high with a crop height of 1080 yields 1080 luma rows.
            for (uint32_t y = 0; y < ch; ++y)
                out_.write(reinterpret_cast<const char*>(picture.picture + (top + y) * w + left), cw);
            for (int plane = 0; plane < 2; ++plane) {
                // Both chroma planes follow the luma plane, each a quarter of its size; crop
                // offsets and sizes are halved to match.
                const uint8_t* base = picture.picture + w * h + plane * (w / 2) * (h / 2);
                for (uint32_t y = 0; y < ch / 2; ++y)
                    out_.write(reinterpret_cast<const char*>(base + (top / 2 + y) * (w / 2) + left / 2), cw / 2);
            }
            ++pictures_;
        }
    }

    std::mutex mutex_;
    std::ofstream out_;
    H264DecInstance* decoder_ = nullptr;
    std::map<uint16_t, Bytes> pending_;
    bool haveFrame_ = false;
    uint32_t timestamp_ = 0;
    int payloads_ = 0, frames_ = 0, pictures_ = 0;
};

int Receive(const Options& o)
{
    // With port 0 both sockets take any free port. Only the RTP socket is required: without the
    // RTCP one the run goes on, but cannot end at a BYE.
    Udp rtp(uint16_t(o.port)), rtcp(uint16_t(o.port ? o.port + 1 : 0));
    if (!rtp.ok()) {
        std::fprintf(stderr, "rtp_h264_send: cannot listen on port %d\n", o.port);
        return 1;
    }
    FrameDecoder decoder(o.out);
    if (!decoder.ok())
        return 1;
    RtpRtcpModule receiver(2);
    receiver.RegisterReceivePayload("H264", kH264Type);
    receiver.RegisterIncomingDataCallback(&decoder);
    // Flushed at once, so that a caller reading through a pipe can wait for this line before it
    // starts the sender.
    std::printf("listening port=%u\n", rtp.port());
    std::fflush(stdout);
    // Stays -1 until the first RTP packet, so the idle limit does not run while the sender has yet
    // to start. Atomic, because the reader's thread writes it.
    std::atomic<int64_t> lastMs{-1};
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    std::atomic<bool> bye{false};
    {
        // The block around the readers ends their threads before decoder.Finish(), so no payload
        // can arrive after the last frame was closed.
        Reader media(rtp, [&](const Bytes& p) {
            receiver.IncomingPacket(p.data(), uint16_t(p.size()));
            lastMs = now();
        });
        std::unique_ptr<Reader> reports;
        if (rtcp.ok())
            reports = std::make_unique<Reader>(rtcp, [&](const Bytes& p) {
                RTCPCompound compound;
                // The compound is parsed here just to see the BYE; the module is given the same
                // packet either way.
                if (ParseRtcpCompound(p.data(), p.size(), &compound) && compound.bye)
                    bye = true;
                receiver.IncomingPacket(p.data(), uint16_t(p.size()));
            });
        const int64_t start = now();
        // Ends at whichever comes first: the total time, a BYE, or idleMs without RTP after at
        // least one packet.
        while (now() - start < o.seconds * 1000 && !bye &&
               !(lastMs >= 0 && now() - lastMs > o.idleMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    decoder.Finish();
    // Success means that at least one picture was decoded, not that all of them arrived.
    return decoder.Pictures() > 0 ? 0 : 1;
}

// Counts what the receiver gets: payloads, and those whose packet never
// came off the wire (rebuilt from FEC).
class PairReceiver final : public RtpData {
public:
    int32_t OnReceivedPayloadData(const uint8_t*, uint16_t, const WebRtcRTPHeader* header) override
    {
        std::lock_guard lock(mutex);
        ++payloads;
        // Relies on the reader in Pair, which notes the number in onWire before it gives the
        // packet to the module.
        if (!onWire.count(header->header.sequenceNumber))
            ++recovered;
        return 0;
    }
    std::mutex mutex;
    std::set<uint16_t> onWire;
    int payloads = 0, recovered = 0;
};

class PairSender final : public RtpVideoFeedback {
public:
    void OnReceivedIntraFrameRequest(int32_t, FrameType, uint8_t) override
    {
        ++requests;
        // A flag, not a count: several requests between two frames lead to one key frame, while
        // `requests` counts them all.
        keyFrameWanted = true;
    }
    void OnNetworkChanged(int32_t, uint32_t, uint8_t fractionLost, uint16_t rttMs) override
    {
        maxFractionLost = std::max<int>(maxFractionLost, fractionLost);
        rtt = rttMs;
    }
    std::atomic<int> requests{0}, maxFractionLost{0}, rtt{-1};
    std::atomic<bool> keyFrameWanted{false};
};

int Pair(const Options& o)
{
    int fa = 0, fb = 0;
    if (std::sscanf(o.via.c_str(), "%d,%d", &fa, &fb) != 2 || fa <= 0 || fb <= 0 || fa > 65535 || fb > 65535) {
        std::fprintf(stderr, "rtp_h264_send: --via FA,FB expected\n");
        return 1;
    }
    const int width = o.width ? o.width : 640, height = o.height ? o.height : 480;
    const size_t pictureSize = size_t(width) * height * 3 / 2;
    Bytes clip;
    // The clip must hold at least one whole picture, because the frame loop divides by the number
    // of pictures it holds.
    if (!o.yuv.empty() && (!ReadFile(o.yuv, &clip) || clip.size() < pictureSize || (width | height) & 1)) {
        std::fprintf(stderr, "rtp_h264_send: cannot read %dx%d pictures from %s\n", width, height, o.yuv.c_str());
        return 1;
    }
    Udp aSocket(0), bSocket(0);
    if (!aSocket.ok() || !bSocket.ok())
        return 1;
    std::printf("ports a=%u b=%u\n", aSocket.port(), bSocket.port());
    std::fflush(stdout);
    // Each side sends RTP and RTCP to the same forwarder port, so what arrives has to be told
    // apart by its content.
    UdpTransport aOut(aSocket, uint16_t(fa), uint16_t(fa)), bOut(bSocket, uint16_t(fb), uint16_t(fb));
    RtpRtcpModule a(1), b(2);
    PairSender aEvents;
    PairReceiver bEvents;
    a.RegisterSendTransport(&aOut);
    a.RegisterIncomingVideoCallback(&aEvents);
    a.RegisterSendPayload("H264", kH264Type);
    a.SetMaxTransferUnit(uint16_t(o.mtu));
    a.SetCNAME("sender@rtp-pair");
    b.RegisterSendTransport(&bOut);
    b.RegisterIncomingDataCallback(&bEvents);
    b.RegisterReceivePayload("H264", kH264Type);
    b.SetCNAME("receiver@rtp-pair");
    for (RtpRtcpModule* m : {&a, &b})
        m->SetRTCPStatus(kRtcpCompound);
    // The sender keeps up to 400 packets, since it can only resend what it has stored.
    if (o.nack) {
        a.SetNACKStatus(kNackRtcp);
        a.SetStorePacketsStatus(true, 400);
        b.SetNACKStatus(kNackRtcp);
    }
    if (o.fec) {
        // The receiver must know both payload types, the RED wrapping and the FEC inside it, or it
        // could not tell them from unknown ones.
        a.SetGenericFECStatus(true, kRedType, kFecType);
        b.RegisterReceivePayload("RED", int8_t(kRedType));
        b.RegisterReceivePayload("ULPFEC", int8_t(kFecType));
    }
    auto process = ProcessThread::Create("videoShared");
    process->RegisterModule(&a);
    process->RegisterModule(&b);
    process->Start();
    // The readers are declared after the modules and events they feed, so on every return their
    // threads are joined before those are destroyed.
    Reader aIn(aSocket, [&](const Bytes& p) { a.IncomingPacket(p.data(), uint16_t(p.size())); });
    Reader bIn(bSocket, [&](const Bytes& p) {
        // Twelve bytes is the fixed RTP header. The lock must be released before IncomingPacket,
        // because the module may call OnReceivedPayloadData, which takes the same mutex.
        if (p.size() >= 12 && !IsRtcpPacket(p.data(), p.size())) {
            std::lock_guard lock(bEvents.mutex);
            bEvents.onWire.insert(ReadBe16(&p[2]));
        }
        b.IncomingPacket(p.data(), uint16_t(p.size()));
    });
    // The receiver speaks first, so that the forwarder knows where it is.
    b.SendRTCPReport();
    // Gives the report time to pass the forwarder before the first media needs the way back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    Encoder encoder(width, height, o.fps, o.bitrateKbps);
    if (!encoder.ok())
        return 1;
    a.SetSendingStatus(true);
    Bytes picture(pictureSize), stream;
    const size_t clipPictures = clip.size() / pictureSize;
    // With the defaults 20 s * 15 fps = 300 frames, so the PLI goes out at frame 100 and the FIR
    // at frame 200.
    const int frames = o.seconds * o.fps;
    int nacksSent = 0, keyFramesSent = 0;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // A third of the way in the receiver asks by PLI, two thirds by FIR.
        if (i == frames / 3 || i == 2 * frames / 3) {
            b.SetKeyFrameRequestMethod(i == frames / 3 ? kKeyFrameReqPliRtcp : kKeyFrameReqFirRtcp);
            b.RequestKeyFrame();
        }
        // The clip repeats by the remainder: with 3 pictures, frame 4 shows picture 1. Without a
        // clip, clipPictures is 0 and the test pattern avoids the division.
        if (clipPictures)
            std::copy_n(clip.begin() + long(size_t(i) % clipPictures * pictureSize), pictureSize, picture.begin());
        else
            DrawTestPattern(uint32_t(width), uint32_t(height), uint32_t(i), picture.data());
        // Reads and clears in one step, so a request that comes in at this moment is either served
        // now or kept for the next frame.
        const bool key = aEvents.keyFrameWanted.exchange(false);
        // Counts key frames made on request; the IDR the encoder makes of the first picture by
        // itself is not among them.
        keyFramesSent += key;
        if (!encoder.Encode(picture.data(), key, &stream))
            return 1;
        RTPVideoHeader video;
        video.pictureId = uint16_t(i & 0x7FFF);
        // The first frame is marked as key even without a request, matching that IDR. At most 120
        // s * 60 fps = 7200 frames are sent, so i * 90000 stays within an int.
        a.SendOutgoingData(key || i == 0 ? kVideoFrameKey : kVideoFrameDelta, kH264Type, uint32_t(i * 90000 / o.fps),
                           stream.data(), uint32_t(stream.size()), nullptr, &video);
        // The receiver asks for what is missing every 10 ms until the next frame.
        const auto due = start + std::chrono::milliseconds((i + 1) * 1000 / o.fps);
        // `due` is reckoned from the start and not from the previous frame, so a slow frame
        // shortens the next wait and the delay does not build up.
        while (Clock::now() < due) {
            if (o.nack) {
                const std::vector<uint16_t> missing = b.MissingSequenceNumbers();
                // Counts the NACK messages sent, not the numbers in them; a packet still missing
                // is asked for again in the next round.
                if (!missing.empty() && b.SendNACK(missing.data(), uint16_t(missing.size())) == 0)
                    ++nacksSent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Leaves time for the last resends, then for the closing reports of both sides, before sending
    // stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a.SendRTCPReport();
    b.SendRTCPReport();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a.SetSendingStatus(false);
    // The process thread is stopped before the modules are taken from it, so it is not working on
    // one meanwhile.
    process->Stop();
    process->DeRegisterModule(&a);
    process->DeRegisterModule(&b);
    uint16_t rtt = 0;
    // Prints -1 when the module has no round-trip time for the receiver's SSRC.
    const int rttMs = a.RTT(b.SSRC(), &rtt, nullptr, nullptr, nullptr) == 0 ? rtt : -1;
    // The readers live until Pair returns, so a late packet could still change the counters. Being
    // declared last, the lock is released before the readers are joined.
    std::lock_guard lock(bEvents.mutex);  // the readers have ended: for form's sake
    std::printf("frames=%d nacks_sent=%d resent=%d key_frame_requests=%d key_frames_sent=%d payloads=%d "
                "recovered=%d max_fraction_lost=%d rtt_ms=%d ssrc_a=%u ssrc_b=%u\n",
                frames, nacksSent, aOut.Resent(), aEvents.requests.load(), keyFramesSent, bEvents.payloads,
                bEvents.recovered, aEvents.maxFractionLost.load(), rttMs, a.SSRC(), b.SSRC());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "usage: rtp_h264_send send|receive|pair [options] (see the top of main.cpp)\n");
        // Status 2 stands for a wrong command line, while a run that fails returns 1.
        return 2;
    }
    if (o.mode == "send")
        return Send(o);
    if (o.mode == "receive")
        return Receive(o);
    if (o.mode == "pair")
        return Pair(o);
    std::fprintf(stderr, "rtp_h264_send: unknown mode %s\n", o.mode.c_str());
    return 2;
}
