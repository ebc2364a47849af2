#pragma once
// Shared by the decoder suites: decoding a whole stream into cropped I420
// frames, a bit writer and builders for small streams whose expected pictures
// are known (I_PCM content, motionless copies), and the outside reference
// decoders with their outputs cached in the build folder.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace h264test {

using Bytes = std::vector<uint8_t>;

struct DecodedStream {
    std::vector<Bytes> frames;          // cropped I420
    std::vector<uint32_t> concealed;    // per frame
    std::vector<uint32_t> pictureIds;   // per frame
    std::vector<int32_t> statuses;      // of every H264DecDecode call
    int width = 0;                      // cropped size of the last frame
    int height = 0;
    Bytes joined() const;
};

// Feeds the whole stream, fetching pictures after every status 2 and 3 and
// flushing at the end. `level` >= 0 forces a primitive level after init.
DecodedStream decodeStream(const Bytes& stream, bool noReorder = false, int level = -1,
                           uint32_t referenceCopy = 0);

// As the call adapter feeds it: every NAL unit bare (start code and trailing
// zeros removed) in a call of its own, output without reordering delay.
DecodedStream decodeUnits(const Bytes& stream);

Bytes readFile(const QString& path);

// ---------------------------------------------------------------- writing streams

class BitWriter final {
public:
    void u(int bits, uint32_t value);
    void ue(uint32_t value);
    void se(int32_t value);
    void flag(bool value) { u(1, value ? 1 : 0); }
    void alignZero();
    void trailing();
    bool aligned() const { return _bits == 0; }
    const Bytes& bytes() const { return _bytes; }

private:
    Bytes _bytes;
    int _bits = 0;  // bits used in the last byte
};

// Start code, NAL header and emulation prevention around an RBSP.
Bytes nalUnit(int refIdc, int type, const Bytes& rbsp);
void append(Bytes& to, const Bytes& from);

struct SpsSpec {
    int profile = 66;
    int level = 30;
    int id = 0;
    int log2MaxFrameNumMinus4 = 0;
    int pocType = 2;
    int log2MaxPocLsbMinus4 = 2;
    bool deltaPicOrderAlwaysZero = false;
    int offsetForNonRefPic = 0;
    int offsetForTopToBottom = 0;
    std::vector<int> offsetsForRefFrame;
    int numRefFrames = 1;
    bool gaps = false;
    uint32_t widthMbs = 4;   // minus-one is written, so 0 tests wrapping
    uint32_t heightMbs = 3;
    bool frameMbsOnly = true;
    bool crop = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vui = false;
    int aspectRatioIdc = -1;  // -1: no aspect ratio information
    int sarWidth = 0, sarHeight = 0;
    bool fullRange = false;
    int matrix = -1;          // -1: no colour description
    bool bitstreamRestriction = false;
    int numReorderFrames = 0;
    int maxDecFrameBuffering = 1;
};
Bytes writeSps(const SpsSpec& s);

struct PpsSpec {
    int id = 0;
    int spsId = 0;
    bool cabac = false;
    bool picOrderPresent = false;
    int numSliceGroups = 1;
    int mapType = 0;
    std::vector<uint32_t> runLengths;               // type 0
    std::vector<uint32_t> topLeft, bottomRight;     // type 2
    bool changeDirection = false;                   // types 3-5
    uint32_t changeRate = 1;
    std::vector<uint32_t> sliceGroupIds;            // type 6
    int numRefIdxActive = 1;
    bool weighted = false;
    int initQp = 26;
    int chromaQpOffset = 0;
    bool deblockingControl = true;
    bool constrainedIntra = false;
    bool redundantPicCnt = false;
};
Bytes writePps(const PpsSpec& p);

struct MarkingOp {
    uint32_t op = 0;
    uint32_t value = 0;   // difference_of_pic_nums_minus1, long_term_pic_num or max_long_term_frame_idx_plus1
    uint32_t index = 0;   // long_term_frame_idx for operations 3 and 6
};

struct ReorderCmd {
    uint32_t idc = 0;
    uint32_t value = 0;   // abs_diff_pic_num_minus1 or long_term_pic_num
};

struct SliceSpec {
    bool idr = true;
    int refIdc = 3;
    uint32_t firstMb = 0;
    int sliceType = 7;    // 7 I, 5 P, 6 B
    int ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t pocLsb = 0;
    int deltaPocBottom = 0;
    int deltaPoc0 = 0;
    uint32_t redundantPicCnt = 0;
    int numRefIdxActive = -1;  // -1: the picture parameter set's
    std::vector<ReorderCmd> reorder;
    bool noOutputOfPriorPics = false;
    bool longTermReference = false;
    std::vector<MarkingOp> marking;  // non-empty: adaptive marking
    int qpDelta = 0;
    int disableDeblocking = 1;
    uint32_t changeCycle = 0;
};

// The slice header with the stream's parameters (which fields exist).
void writeSliceHeader(BitWriter& w, const SliceSpec& s, const SpsSpec& sps, const PpsSpec& pps);

// A picture as I420 of whole macroblocks.
struct Picture {
    int widthMbs = 0;
    int heightMbs = 0;
    Bytes samples;
    Picture(int w, int h);
    // Every sample of macroblock `mb` from a seed: a small pattern per plane.
    void paintMacroblock(int mb, int seed);
    Bytes cropped(int left, int top, int width, int height) const;
};

// An I slice of I_PCM macroblocks `mbs` (in that order) copied from `picture`.
Bytes pcmSlice(const SliceSpec& s, const SpsSpec& sps, const PpsSpec& pps, const Picture& picture,
               const std::vector<uint32_t>& mbs);
// A P slice whose macroblocks `mbs` copy reference `refIdx` without motion or residual.
Bytes copySlice(const SliceSpec& s, const SpsSpec& sps, const PpsSpec& pps,
                const std::vector<uint32_t>& mbs, uint32_t refIdx);
std::vector<uint32_t> range(uint32_t first, uint32_t end);

// ---------------------------------------------------------------- outside decoders

// Raw cropped I420 of every frame ffmpeg decodes from `path` (unaligned crops
// honoured), cached under the build folder; empty when ffmpeg is missing or fails.
Bytes ffmpegFrames(const QString& path);
// The same through the libopenh264 harness at `harness`; empty when there is none.
Bytes openh264Frames(const QString& path, const QString& harness);
QString cacheDir();
QString samplesDir();  // the conformance streams, or empty when absent

}  // namespace h264test
