/*
 * Builds small H.264 byte streams bit by bit, runs streams through the decoder and gathers the
 * output as cropped I420, and runs outside decoders for frames to compare with. A stream starts as
 * spec structs, becomes complete NAL units in writeSps, writePps and the slice writers, and is
 * joined with append before decodeStream or decodeUnits takes it. The slice writers need the same
 * SpsSpec and PpsSpec that were sent, because those decide which header fields exist and how wide
 * they are. Both decode functions collect pictures through fetchPictures, which keeps the
 * per-frame vectors parallel.
 */
#include "H264DecTestSupport.h"

#include "support/TestSupport.h"
#include "voip/h264/H264Dec.h"
#include "voip/h264/H264Prim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cstring>

namespace h264test {

// Sums the sizes first so that the result is allocated once, then joins the frames in output
// order, the layout of a raw .yuv file.
Bytes DecodedStream::joined() const
{
    size_t total = 0;
    for (const Bytes& f : frames)
        total += f.size();
    Bytes all;
    all.reserve(total);
    for (const Bytes& f : frames)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

namespace {

// Appends every picture waiting in `dec`, cropped, to `out`.
void fetchPictures(H264DecInstance* dec, uint32_t flush, DecodedStream& out)
{
    H264DecPicture p;
    while (H264DecNextPicture(dec, &p, flush) == kH264DecPicRdy) {
        H264DecInfo info;
        // A picture without stream information is skipped before anything is stored, so frames,
        // concealed and pictureIds keep equal lengths.
        if (H264DecGetInfo(dec, &info) != 0)
            continue;
        const int w = int(info.width), h = int(info.height);
        // The crop fields are read only under croppingFlag; without it the rectangle is the whole
        // decoded picture.
        const int left = info.croppingFlag ? int(info.cropLeft) : 0;
        const int top = info.croppingFlag ? int(info.cropTop) : 0;
        const int cw = info.croppingFlag ? int(info.cropWidth) : w;
        const int ch = info.croppingFlag ? int(info.cropHeight) : h;
        Bytes f;
        f.reserve(size_t(cw) * ch * 3 / 2);
        for (int y = 0; y < ch; ++y) {
            // Rows are a full decoded width apart, so the step is w and not the cropped cw.
            const uint8_t* row = p.picture + size_t(top + y) * w + left;
            f.insert(f.end(), row, row + cw);
        }
        for (int c = 0; c < 2; ++c) {
            // The chroma planes follow luma without gaps, each a quarter of its size: for 64x48,
            // Cb starts at 3072 and Cr at 3840.
            const uint8_t* plane = p.picture + size_t(w) * h + size_t(c) * (w / 2) * (h / 2);
            for (int y = 0; y < ch / 2; ++y) {
                // Crop offsets are in luma samples and are halved for the 4:2:0 planes; an odd
                // offset would round down.
                const uint8_t* row = plane + size_t(top / 2 + y) * (w / 2) + left / 2;
                f.insert(f.end(), row, row + cw / 2);
            }
        }
        out.frames.push_back(std::move(f));
        out.concealed.push_back(p.concealedMbs);
        out.pictureIds.push_back(p.pictureId);
        out.width = cw;
        out.height = ch;
    }
}

}  // namespace

DecodedStream decodeStream(const Bytes& stream, bool noReorder, int level, uint32_t referenceCopy)
{
    DecodedStream out;
    H264DecInstance* dec = nullptr;
    if (H264DecInit(&dec, noReorder ? 1 : 0, 0) != 0)
        return out;
    // The forced level is not tied to `dec`, as the call takes no instance; hence the H264PrimInit
    // call at the end.
    if (level >= 0)
        H264PrimForceLevelForTesting(uint32_t(level));
    auto fetch = [&](uint32_t flush) { fetchPictures(dec, flush, out); };
    H264DecInput in;
    in.stream = stream.data();
    in.length = uint32_t(stream.size());
    in.referenceCopyConcealment = int32_t(referenceCopy);
    uint32_t pictureId = 0;
    // Every call consumes bytes or returns a picture or new headers; the
    // bound only keeps a broken decoder from hanging the suite.
    for (size_t calls = 0; in.length > 0 && calls < 4 * stream.size() + 64; ++calls) {
        // The number moves on only after a status that reports a picture, so all calls leading up
        // to one picture carry the same id, including those for its parameter sets.
        in.pictureId = pictureId;
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(dec, &in, &next);
        // Errors are recorded but do not stop the loop; decoding goes on from wherever the decoder
        // set `next`.
        out.statuses.push_back(status);
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty) {
            fetch(0);
            ++pictureId;
        }
        // An unchanged `next` is accepted, since a call may hand out a picture without consuming
        // bytes. Only a null or backward pointer ends the loop.
        if (!next || next < in.stream)
            break;
        // The length must shrink before in.stream moves, because the difference is taken from the
        // old position.
        in.length -= uint32_t(next - in.stream);
        in.stream = next;
    }
    // Flushing brings out the pictures still held back for reordering.
    fetch(1);
    H264DecRelease(dec);
    H264PrimInit();
    return out;
}

DecodedStream decodeUnits(const Bytes& stream)
{
    DecodedStream out;
    H264DecInstance* dec = nullptr;
    if (H264DecInit(&dec, 1, 0) != 0)
        return out;
    std::vector<size_t> starts;
    // Written as i + 3 <= size, because size - 3 would wrap around for streams shorter than three
    // bytes.
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // Each entry is the offset of the NAL header byte, just past 00 00 01.
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t n = 0; n < starts.size(); ++n) {
        // The unit ends where the next three-byte start code begins; the extra zero of a four-byte
        // code is stripped below. For 00 00 00 01 67 42 00 00 00 01 68 the starts are 4 and 10,
        // `end` goes from 7 to 6, and the unit is 67 42.
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        while (end > starts[n] && stream[end - 1] == 0)
            --end;
        H264DecInput in;
        in.stream = stream.data() + starts[n];
        in.length = uint32_t(end - starts[n]);
        // The id is the index of the NAL unit, so parameter sets use up numbers too, unlike in
        // decodeStream.
        in.pictureId = uint32_t(n);
        in.referenceCopyConcealment = 1;
        for (int calls = 0; in.length > 0 && calls < 8; ++calls) {
            const uint8_t* next = nullptr;
            const int32_t status = H264DecDecode(dec, &in, &next);
            out.statuses.push_back(status);
            if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
                fetchPictures(dec, 0, out);
            // An error gives up the rest of this unit only; the outer loop still feeds the next
            // one.
            if (status < 0 || !next)
                break;
            in.length -= uint32_t(next - in.stream);
            in.stream = next;
        }
    }
    fetchPictures(dec, 1, out);
    H264DecRelease(dec);
    return out;
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    Bytes b(size_t(all.size()));
    if (!b.empty())
        std::memcpy(b.data(), all.constData(), b.size());
    return b;
}

// ---------------------------------------------------------------- bit writer

void BitWriter::u(int bits, uint32_t value)
{
    // Writes the low `bits` bits of the value, highest first, and ignores those above. `bits` may
    // be 0 to 32. On an empty writer u(3, 5) leaves the byte 0xA0.
    for (int i = bits - 1; i >= 0; --i) {
        if (_bits == 0)
            _bytes.push_back(0);
        if ((value >> i) & 1)
            _bytes.back() |= uint8_t(0x80 >> _bits);
        _bits = (_bits + 1) & 7;
    }
}

// Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its leading 1. For
// 3 that is 4, or 100, written as 00100. The sum is 64 bits wide so that 0xFFFFFFFF becomes 2^32
// and does not wrap to 0.
void BitWriter::ue(uint32_t value)
{
    const uint64_t v = uint64_t(value) + 1;
    int len = 0;
    while ((v >> len) > 1)
        ++len;
    u(len, 0);
    // Goes out bit by bit because the largest value needs 33 bits, more than one u() call can
    // take.
    for (int i = len; i >= 0; --i)
        u(1, uint32_t((v >> i) & 1));
}

// Positive k maps to 2k - 1 and the rest to -2k, so 7 is sent as 13 and -5 as 10. Doubling in 64
// bits avoids signed overflow.
void BitWriter::se(int32_t value)
{
    ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
}

void BitWriter::alignZero()
{
    while (_bits != 0)
        u(1, 0);
}

// The stop bit is written even when the data is already aligned, which then adds a whole byte
// 0x80. A reader finds the end of the data by looking for this last 1 bit.
void BitWriter::trailing()
{
    u(1, 1);
    alignZero();
}

Bytes nalUnit(int refIdc, int type, const Bytes& rbsp)
{
    // Reference level 3 and type 7 give the header byte 0x67.
    Bytes out = {0, 0, 0, 1, uint8_t((refIdc << 5) | type)};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // After two zeros, a byte of 0 to 3 could look like a start code or an escape, so a 3 goes
        // in between. The count restarts there: 00 00 00 00 becomes 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Half-open, and empty when first >= end; range(0, 12) covers the default 4x3 picture.
std::vector<uint32_t> range(uint32_t first, uint32_t end)
{
    std::vector<uint32_t> v;
    for (uint32_t i = first; i < end; ++i)
        v.push_back(i);
    return v;
}

// ---------------------------------------------------------------- parameter sets and slices

Bytes writeSps(const SpsSpec& s)
{
    BitWriter w;
    // The extra fields that High profiles such as 100 carry after the id are not written, so the
    // layout fits profiles such as 66, 77 and 88.
    w.u(8, uint32_t(s.profile));
    w.u(8, 0xC0);  // constraint_set0 and 1
    w.u(8, uint32_t(s.level));
    w.ue(uint32_t(s.id));
    w.ue(uint32_t(s.log2MaxFrameNumMinus4));
    w.ue(uint32_t(s.pocType));
    // Type 2 has no fields of its own, as output order then follows decoding order.
    if (s.pocType == 0) {
        w.ue(uint32_t(s.log2MaxPocLsbMinus4));
    } else if (s.pocType == 1) {
        w.flag(s.deltaPicOrderAlwaysZero);
        w.se(s.offsetForNonRefPic);
        w.se(s.offsetForTopToBottom);
        w.ue(uint32_t(s.offsetsForRefFrame.size()));
        for (int o : s.offsetsForRefFrame)
            w.se(o);
    }
    w.ue(uint32_t(s.numRefFrames));
    w.flag(s.gaps);
    w.ue(s.widthMbs - 1);
    // The syntax counts map units here, which are two macroblock rows high when frameMbsOnly is
    // false.
    w.ue(s.heightMbs - 1);
    w.flag(s.frameMbsOnly);
    if (!s.frameMbsOnly)
        w.flag(false);  // mb_adaptive_frame_field_flag
    w.flag(true);       // direct_8x8_inference_flag
    w.flag(s.crop);
    if (s.crop) {
        // Offsets are written in the syntax's own units: in a 4:2:0 frame, cropLeft 1 removes two
        // luma columns.
        w.ue(s.cropLeft);
        w.ue(s.cropRight);
        w.ue(s.cropTop);
        w.ue(s.cropBottom);
    }
    w.flag(s.vui);
    if (s.vui) {
        w.flag(s.aspectRatioIdc >= 0);
        if (s.aspectRatioIdc >= 0) {
            w.u(8, uint32_t(s.aspectRatioIdc));
            // 255 announces an explicit ratio, so width and height must follow; other codes stand
            // alone.
            if (s.aspectRatioIdc == 255) {
                w.u(16, uint32_t(s.sarWidth));
                w.u(16, uint32_t(s.sarHeight));
            }
        }
        w.flag(false);  // overscan
        // The range flag and the colour description share one optional block, so either of them
        // opens it. Matrix 0 is a real code, hence the test against -1 by sign.
        const bool signal = s.fullRange || s.matrix >= 0;
        w.flag(signal);
        if (signal) {
            w.u(3, 5);
            w.flag(s.fullRange);
            w.flag(s.matrix >= 0);
            if (s.matrix >= 0) {
                w.u(8, 1);
                w.u(8, 1);
                w.u(8, uint32_t(s.matrix));
            }
        }
        w.flag(false);  // chroma location
        w.flag(false);  // timing
        w.flag(false);  // NAL HRD
        w.flag(false);  // VCL HRD
        w.flag(false);  // pic_struct_present_flag
        w.flag(s.bitstreamRestriction);
        if (s.bitstreamRestriction) {
            // These five fields come first in the syntax and must be present for the two buffer
            // counts to be read at the right place.
            w.flag(true);
            w.ue(0);
            w.ue(0);
            w.ue(16);
            w.ue(16);
            w.ue(uint32_t(s.numReorderFrames));
            w.ue(uint32_t(s.maxDecFrameBuffering));
        }
    }
    w.trailing();
    return nalUnit(3, 7, w.bytes());
}

Bytes writePps(const PpsSpec& p)
{
    BitWriter w;
    w.ue(uint32_t(p.id));
    w.ue(uint32_t(p.spsId));
    w.flag(p.cabac);
    w.flag(p.picOrderPresent);
    w.ue(uint32_t(p.numSliceGroups - 1));
    if (p.numSliceGroups > 1) {
        w.ue(uint32_t(p.mapType));
        if (p.mapType == 0) {
            // A reader expects one run per slice group, so runLengths needs numSliceGroups
            // entries.
            for (uint32_t r : p.runLengths)
                w.ue(r - 1);
        } else if (p.mapType == 2) {
            // A reader expects numSliceGroups - 1 rectangles, the last group being what they leave
            // over. bottomRight must be at least as long as topLeft.
            for (size_t i = 0; i < p.topLeft.size(); ++i) {
                w.ue(p.topLeft[i]);
                w.ue(p.bottomRight[i]);
            }
        } else if (p.mapType >= 3 && p.mapType <= 5) {
            w.flag(p.changeDirection);
            w.ue(p.changeRate - 1);
        } else if (p.mapType == 6) {
            w.ue(uint32_t(p.sliceGroupIds.size() - 1));
            int bits = 0;
            // Finds the smallest width that can hold every group id: 2 groups take 1 bit, 3 or 4
            // take 2.
            while ((1 << bits) < p.numSliceGroups)
                ++bits;
            for (uint32_t g : p.sliceGroupIds)
                w.u(bits, g);
        }
    }
    w.ue(uint32_t(p.numRefIdxActive - 1));
    w.ue(0);
    w.flag(p.weighted);
    w.u(2, 0);
    // QP is coded relative to 26, so the default is sent as 0.
    w.se(p.initQp - 26);
    w.se(0);
    w.se(p.chromaQpOffset);
    w.flag(p.deblockingControl);
    w.flag(p.constrainedIntra);
    w.flag(p.redundantPicCnt);
    w.trailing();
    return nalUnit(3, 8, w.bytes());
}

// Leaves the writer at whatever bit the header ends on; the macroblock data continues from there
// without alignment.
void writeSliceHeader(BitWriter& w, const SliceSpec& s, const SpsSpec& sps, const PpsSpec& pps)
{
    w.ue(s.firstMb);
    w.ue(uint32_t(s.sliceType));
    w.ue(uint32_t(s.ppsId));
    // The width comes from the sequence parameter set. With the default of 4 bits, frame number 17
    // goes out as 1, which is the wrap the syntax calls for.
    w.u(sps.log2MaxFrameNumMinus4 + 4, s.frameNum);
    if (s.idr)
        w.ue(s.idrPicId);
    if (sps.pocType == 0) {
        w.u(sps.log2MaxPocLsbMinus4 + 4, s.pocLsb);
        if (pps.picOrderPresent)
            w.se(s.deltaPocBottom);
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        w.se(s.deltaPoc0);
        if (pps.picOrderPresent)
            w.se(0);
    }
    if (pps.redundantPicCnt)
        w.ue(s.redundantPicCnt);
    // Types 5 to 9 mean the same as 0 to 4 but also state that the whole picture uses that type,
    // so modulo 5 gives the kind.
    if (s.sliceType % 5 == 1)
        w.flag(true);  // direct_spatial_mv_pred_flag of a B slice
    if (s.sliceType % 5 == 0 || s.sliceType % 5 == 1) {
        w.flag(s.numRefIdxActive >= 0);
        if (s.numRefIdxActive >= 0)
            w.ue(uint32_t(s.numRefIdxActive - 1));
        w.flag(!s.reorder.empty());
        if (!s.reorder.empty()) {
            for (const ReorderCmd& c : s.reorder) {
                w.ue(c.idc);
                w.ue(c.value);
            }
            // Command 3 ends the reordering list.
            w.ue(3);
        }
    }
    // Marking fields exist only for reference pictures. An IDR picture has two flags in place of
    // the operation list.
    if (s.refIdc) {
        if (s.idr) {
            w.flag(s.noOutputOfPriorPics);
            w.flag(s.longTermReference);
        } else {
            w.flag(!s.marking.empty());
            for (const MarkingOp& op : s.marking) {
                w.ue(op.op);
                // The operands depend on the operation: 1, 2 and 4 take a value, 3 takes a value
                // and an index, 6 an index, and 5 none.
                if (op.op == 1 || op.op == 2 || op.op == 4)
                    w.ue(op.value);
                if (op.op == 3) {
                    w.ue(op.value);
                    w.ue(op.index);
                }
                if (op.op == 6)
                    w.ue(op.index);
            }
            // Operation 0 closes the list. With no operations the flag above was 0, which selects
            // sliding-window marking, and a terminator would be misread as the next field.
            if (!s.marking.empty())
                w.ue(0);
        }
    }
    w.se(s.qpDelta);
    if (pps.deblockingControl) {
        w.ue(uint32_t(s.disableDeblocking));
        // A value of 1 turns the filter off, and the two offsets are then absent.
        if (s.disableDeblocking != 1) {
            w.se(0);
            w.se(0);
        }
    }
    if (pps.numSliceGroups > 1 && pps.mapType >= 3 && pps.mapType <= 5) {
        const uint64_t size = uint64_t(sps.widthMbs) * sps.heightMbs;
        int bits = 0;
        // Integer form of Ceil(Log2(size / changeRate + 1)). For 4x3 macroblocks and rate 5 the
        // target is 17; 5 and 10 fall short, 20 does not, so 2 bits. changeRate must be at least 1
        // for the loop to end.
        while ((uint64_t(pps.changeRate) << bits) < size + pps.changeRate)
            ++bits;
        w.u(bits, s.changeCycle);
    }
}

// 384 bytes per macroblock: 256 luma and 64 for each chroma plane, all zero until painted.
Picture::Picture(int w, int h) : widthMbs(w), heightMbs(h), samples(size_t(w) * h * 384, 0) {}

void Picture::paintMacroblock(int mb, int seed)
{
    const int w = widthMbs * 16, h = heightMbs * 16;
    const int mx = mb % widthMbs, my = mb / widthMbs;
    // Sums wrap modulo 256. The macroblock number enters luma only, so two macroblocks painted
    // with one seed differ in luma but share their chroma.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            samples[size_t(my * 16 + y) * w + mx * 16 + x] = uint8_t(seed * 37 + x * 5 + y * 11 + mb * 3);
    for (int c = 0; c < 2; ++c) {
        uint8_t* plane = samples.data() + size_t(w) * h + size_t(c) * (w / 2) * (h / 2);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                plane[size_t(my * 8 + y) * (w / 2) + mx * 8 + x] = uint8_t(seed * 53 + x * 7 + y * 3 + c * 90);
    }
}

// Gives the same plane order and packing as DecodedStream::frames, for direct comparison. The
// rectangle must lie inside the picture, since nothing is clamped.
Bytes Picture::cropped(int left, int top, int cw, int ch) const
{
    const int w = widthMbs * 16, h = heightMbs * 16;
    Bytes out;
    for (int y = 0; y < ch; ++y)
        out.insert(out.end(), samples.begin() + (top + y) * w + left,
                   samples.begin() + (top + y) * w + left + cw);
    for (int c = 0; c < 2; ++c) {
        const size_t base = size_t(w) * h + size_t(c) * (w / 2) * (h / 2);
        for (int y = 0; y < ch / 2; ++y) {
            const size_t row = base + size_t(top / 2 + y) * (w / 2) + left / 2;
            out.insert(out.end(), samples.begin() + row, samples.begin() + row + cw / 2);
        }
    }
    return out;
}

Bytes pcmSlice(const SliceSpec& s, const SpsSpec& sps, const PpsSpec& pps, const Picture& picture,
               const std::vector<uint32_t>& mbs)
{
    BitWriter w;
    writeSliceHeader(w, s, sps, pps);
    const int width = picture.widthMbs * 16, height = picture.heightMbs * 16;
    // No address is written: a decoder derives it from firstMb and the slice groups, so `mbs` must
    // list the macroblocks in the order it will visit them.
    for (uint32_t mb : mbs) {
        w.ue(s.sliceType % 5 == 0 ? 30 : 25);  // I_PCM
        w.alignZero();
        const int mx = int(mb) % picture.widthMbs, my = int(mb) / picture.widthMbs;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                w.u(8, picture.samples[size_t(my * 16 + y) * width + mx * 16 + x]);
        for (int c = 0; c < 2; ++c) {
            const size_t base = size_t(width) * height + size_t(c) * (width / 2) * (height / 2);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    w.u(8, picture.samples[base + size_t(my * 8 + y) * (width / 2) + mx * 8 + x]);
        }
    }
    w.trailing();
    return nalUnit(s.refIdc, s.idr ? 5 : 1, w.bytes());
}

Bytes copySlice(const SliceSpec& s, const SpsSpec& sps, const PpsSpec& pps,
                const std::vector<uint32_t>& mbs, uint32_t refIdx)
{
    BitWriter w;
    writeSliceHeader(w, s, sps, pps);
    // Must agree with the count writeSliceHeader announced, because it decides how the reference
    // index is coded below.
    const int active = s.numRefIdxActive >= 0 ? s.numRefIdxActive : pps.numRefIdxActive;
    for (size_t i = 0; i < mbs.size(); ++i) {
        w.ue(0);  // mb_skip_run
        w.ue(0);  // P_L0_16x16
        // With two references the index is a single inverted bit, with more it is a ue code, and
        // with one it is not sent at all.
        if (active == 2)
            w.u(1, refIdx ? 0 : 1);
        else if (active > 2)
            w.ue(refIdx);
        // Only the difference from the predicted vector is sent. Every vector in the slice is
        // zero, so the prediction is zero too and the copy does not move.
        w.se(0);
        w.se(0);
        w.ue(0);  // coded_block_pattern 0
    }
    w.trailing();
    return nalUnit(s.refIdc, s.idr ? 5 : 1, w.bytes());
}

// ---------------------------------------------------------------- outside decoders

QString samplesDir()
{
    const QString env = QProcessEnvironment::systemEnvironment().value(QStringLiteral("H264_SAMPLES_DIR"));
    const QString dir = env.isEmpty() ? zztest::sourceDir() + QStringLiteral("/../shared/h264-samples") : env;
    // README.md marks a usable folder; without it the result is empty, even if the environment
    // variable named the folder.
    return QFileInfo(dir + QStringLiteral("/README.md")).exists() ? QDir(dir).absolutePath() : QString();
}

QString cacheDir()
{
    const QString dir = zztest::binaryDir() + QStringLiteral("/h264-reference");
    QDir().mkpath(dir);
    return dir;
}

namespace {

// Cached output of `program args... <path> ... <output>`; written to a
// temporary name first so that parallel tests never read half a file.
Bytes cachedOutput(const QString& path, const QString& tag, const QString& program,
                   const QStringList& argsBefore, const QStringList& argsAfter)
{
    const QFileInfo info(path);
    // Path, size and modification time form the key, so a changed input gets a new cache entry.
    // The program shows in the name only through `tag`; a different build of it still finds the
    // old output.
    const QByteArray key = QCryptographicHash::hash(
        (info.absoluteFilePath() + QString::number(info.size()) +
         QString::number(info.lastModified().toMSecsSinceEpoch())).toUtf8(),
        QCryptographicHash::Sha1).toHex().left(12);
    const QString out = cacheDir() + QLatin1Char('/') + info.fileName() + QLatin1Char('.') +
                        QString::fromLatin1(key) + QLatin1Char('.') + tag + QStringLiteral(".yuv");
    if (QFileInfo::exists(out))
        return readFile(out);
    const QString tmp = out + QStringLiteral(".part") + QString::number(QCoreApplication::applicationPid());
    const zztest::ProcessResult r =
        zztest::runProcess(program, argsBefore + QStringList{path} + argsAfter + QStringList{tmp}, {}, 300000);
    // A failed run leaves nothing in the cache, so the next call tries again.
    if (r.exitCode != 0) {
        QFile::remove(tmp);
        return {};
    }
    // QFile::rename does not overwrite. If another process finished first, its file is read
    // instead; if the rename failed for some other reason, the temporary file is.
    QFile::rename(tmp, out);
    return readFile(QFileInfo::exists(out) ? out : tmp);
}

}  // namespace

Bytes ffmpegFrames(const QString& path)
{
    if (!zztest::haveProgram(QStringLiteral("ffmpeg")))
        return {};
    // The output format must be named, since the temporary file's ending tells ffmpeg nothing. The
    // last list ends in -y because cachedOutput puts the output path right after it.
    return cachedOutput(path, QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-threads"),
                         QStringLiteral("1"), QStringLiteral("-flags"), QStringLiteral("unaligned"),
                         QStringLiteral("-i")},
                        // No -pix_fmt: a full-range stream would be converted to
                        // limited range; the native 4:2:0 planes are the bytes to compare.
                        {QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-y")});
}

Bytes openh264Frames(const QString& path, const QString& harness)
{
    if (harness.isEmpty() || !QFileInfo::exists(harness))
        return {};
    // The harness gets just two arguments, the input path and the output path.
    return cachedOutput(path, QStringLiteral("openh264"), harness, {}, {});
}

}  // namespace h264test
