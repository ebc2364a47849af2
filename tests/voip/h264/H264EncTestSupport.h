#pragma once
// Shared by the encoder suites: an encoder over owned memory, raw 4:2:0
// sequences, NAL-unit splitting, and the outside decoder (ffmpeg) that a
// stream and the encoder's reconstruction are checked against.
#include "voip/h264/H264Enc.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace h264enctest {

// One 4:2:0 picture, planes packed as I420.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + size_t(width) * height; }
    uint8_t* v() { return u() + size_t(width / 2) * (height / 2); }
    H264EncPlanes planes();
};

// Reads every whole picture of a raw I420 file.
std::vector<Picture> readSequence(const QString& path, int width, int height, int maxFrames = 1 << 30);
// Makes a sequence from an ffmpeg lavfi source (testsrc2, ...); empty without ffmpeg.
std::vector<Picture> lavfiSequence(const QString& source, int width, int height, int frames, int rate = 15);
// Folder of the raw samples, or empty (tests then skip).
QString samplesDir();

class Encoder final {
public:
    explicit Encoder(const H264EncStreamParams& params);
    int32_t status() const { return _status; }
    // Encodes one picture; the stream goes to `out` (appended) and to lastStream.
    int32_t encode(Picture& picture, const H264EncFrameParams* frame);
    const std::vector<uint8_t>& stream() const { return _stream; }
    const std::vector<uint8_t>& lastStream() const { return _last; }
    // The reconstruction of the last picture, I420 at the stream's size.
    std::vector<uint8_t> reconstruction() const;
    void* context() { return _context.get() ? _context.get() + 8 : nullptr; }
    uint32_t workSize() const { return _workSize; }

private:
    H264EncStreamParams _params;
    int32_t _status = 0;
    uint32_t _contextSize = 0, _workSize = 0;
    std::unique_ptr<uint8_t[]> _context, _work;  // 8 bytes in: callers give 16-byte alignment at best
    std::vector<uint8_t> _stream, _last;
};

struct Nal {
    uint8_t type;
    uint8_t refIdc;
    std::vector<uint8_t> bytes;  // header byte first, escaped as in the stream
};
std::vector<Nal> splitNals(const std::vector<uint8_t>& stream);
// Removes emulation-prevention bytes.
std::vector<uint8_t> unescape(const std::vector<uint8_t>& payload);

bool haveFfmpeg();
// Decodes with ffmpeg (errors fatal); empty on failure with the reason in *error.
std::vector<uint8_t> decodeWithFfmpeg(const std::vector<uint8_t>& stream, QString* error);
// Decodes the stream with ffmpeg and compares it picture by picture with the
// concatenated reconstructions; empty when equal, else what differs first.
std::string compareWithFfmpeg(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& reconstructions,
                              int width, int height);
// The same for many streams with one ffmpeg process (its start-up dominates
// small streams): one result per stream.
struct CodedStream {
    std::vector<uint8_t> stream, reconstructions;
    int width = 0, height = 0;
};
std::vector<std::string> compareManyWithFfmpeg(const std::vector<CodedStream>& streams);
// ffprobe's profile name and level of the stream.
QString probeProfileAndLevel(const std::vector<uint8_t>& stream);

}  // namespace h264enctest
