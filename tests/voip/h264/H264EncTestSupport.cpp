/*
 * Builds raw 4:2:0 pictures, runs them through the encoder, and checks the coded stream against an
 * outside decoder. Pictures come from a raw file or an ffmpeg test source and are cut by one
 * shared splitter. Encoder gathers the stream and copies out its reconstruction, and the compare
 * functions decode the stream and match it byte for byte with the reconstructions joined in coding
 * order. Failures come back as status codes, empty results or message strings rather than test
 * assertions, so the caller has to check them.
 */
#include "H264EncTestSupport.h"

#include "support/TestSupport.h"
#include "voip/h264/H264EncInternal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

namespace h264enctest {

// The pointers lead into data, so they hold only while this picture lives and its vector is not
// resized. Chroma sizes round down, so width and height should be even: 176x144 gives chroma
// strides of 88.
H264EncPlanes Picture::planes()
{
    H264EncPlanes p;
    p.y = y();
    p.u = u();
    p.v = v();
    p.yStride = width;
    p.uStride = p.vStride = width / 2;
    return p;
}

// Keeps whole pictures only. At 176x144 a picture takes 38016 bytes, so a buffer of 100000 bytes
// gives two pictures and the last 23968 bytes are dropped.
static std::vector<Picture> splitPictures(const QByteArray& bytes, int width, int height, int maxFrames)
{
    const size_t size = size_t(width) * height * 3 / 2;
    std::vector<Picture> out;
    for (size_t off = 0; off + size <= size_t(bytes.size()) && int(out.size()) < maxFrames; off += size) {
        Picture p{width, height, std::vector<uint8_t>(bytes.begin() + off, bytes.begin() + off + size)};
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Picture> readSequence(const QString& path, int width, int height, int maxFrames)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return splitPictures(f.readAll(), width, height, maxFrames);
}

std::vector<Picture> lavfiSequence(const QString& source, int width, int height, int frames, int rate)
{
    if (!haveFfmpeg()) {
        return {};
    }
    // For testsrc2 at 176x144 and the default rate this gives "testsrc2=size=176x144:rate=15". The
    // yuv420p raw output below then has the packed layout that splitPictures cuts.
    const QString spec = QStringLiteral("%1=size=%2x%3:rate=%4").arg(source).arg(width).arg(height).arg(rate);
    const auto r = zztest::runProcess(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", spec, "-frames:v", QString::number(frames), "-pix_fmt",
                   "yuv420p", "-f", "rawvideo", "-"},
        {}, 120000);
    if (r.exitCode != 0) {
        return {};
    }
    return splitPictures(r.out, width, height, frames);
}

QString samplesDir()
{
    const QByteArray env = qgetenv("H264_SAMPLES_DIR");
    // A folder named by the variable replaces the default entirely: if it has no README.md the
    // result is empty, with no second try at the default.
    const QString dir = env.isEmpty() ? zztest::sourceDir() + "/../shared/h264-samples" : QString::fromLocal8Bit(env);
    return QFile::exists(dir + "/README.md") ? QDir(dir).absolutePath() : QString();
}

Encoder::Encoder(const H264EncStreamParams& params) : _params(params)
{
    // On failure nothing is allocated, so context() stays null and status() keeps the reason.
    _status = H264EncGetMemorySize(&params, &_contextSize, &_workSize);
    if (_status != kH264EncOk) {
        return;
    }
    // The 8 extra bytes make up for the offset: context() and encode() pass pointers 8 bytes in,
    // and the full requested size must still fit behind them.
    _context.reset(new uint8_t[_contextSize + 8]);
    _work.reset(new uint8_t[_workSize + 8]);
    // Garbage in both blocks: the encoder must not rely on zeroed memory.
    std::memset(_context.get(), 0xA5, _contextSize + 8);
    std::memset(_work.get(), 0x5A, _workSize + 8);
    _status = H264EncInit(context(), &params);
}

// Returns this call's status and leaves status() as the constructor set it. A failed call empties
// lastStream() but leaves the gathered stream as it was, so earlier pictures can still be decoded.
int32_t Encoder::encode(Picture& picture, const H264EncFrameParams* frame)
{
    const H264EncPlanes planes = picture.planes();
    const uint8_t* out = nullptr;
    int32_t length = -1;
    const int32_t status = H264EncEncodeFrame(context(), _work.get() + 8, frame, &planes, &out, &length);
    _last.clear();
    if (status == kH264EncOk) {
        _last.assign(out, out + length);
        _stream.insert(_stream.end(), out, out + length);
    }
    return status;
}

// Copies row by row because the encoder's stride may differ from the picture width. The result is
// tightly packed, as comparePictures needs: at 176x144, one plane of 176x144 and two of 88x72,
// 38016 bytes in all.
std::vector<uint8_t> Encoder::reconstruction() const
{
    const auto& c = h264enc::contextOf(const_cast<Encoder*>(this)->context());
    std::vector<uint8_t> out;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? _params.width / 2 : _params.width;
        const int h = plane ? _params.height / 2 : _params.height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = c.reconPlane[plane] + ptrdiff_t(y) * c.reconStride[plane];
            out.insert(out.end(), row, row + w);
        }
    }
    return out;
}

// Splits at four-byte start codes only; a three-byte one stays inside the unit's bytes. Anything
// before the first start code is skipped. For example, 00 00 00 01 67 AA 00 00 00 01 68 gives the
// units 67 AA and 68.
std::vector<Nal> splitNals(const std::vector<uint8_t>& s)
{
    std::vector<Nal> out;
    size_t i = 0;
    const auto startAt = [&](size_t k) { return k + 4 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 0 && s[k + 3] == 1; };
    while (i < s.size() && !startAt(i)) {
        ++i;
    }
    while (i < s.size()) {
        size_t j = i + 4;
        while (j < s.size() && !startAt(j)) {
            ++j;
        }
        Nal n;
        n.bytes.assign(s.begin() + long(i) + 4, s.begin() + long(j));
        // Header byte 0x67 gives type 7 and refIdc 3. A start code with nothing after it still
        // yields a unit, with both fields 0.
        n.type = n.bytes.empty() ? 0 : n.bytes[0] & 31;
        n.refIdc = n.bytes.empty() ? 0 : (n.bytes[0] >> 5) & 3;
        out.push_back(std::move(n));
        i = j;
    }
    return out;
}

std::vector<uint8_t> unescape(const std::vector<uint8_t>& p)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : p) {
        if (zeros == 2 && b == 3) {
            // The count restarts after a dropped byte, so 00 00 03 00 00 03 01 becomes 00 00 00 00
            // 01.
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b ? 0 : zeros + 1;
    }
    return out;
}

bool haveFfmpeg()
{
    // Under the processor emulator (the primitives' level runs) child programs fail.
    if (!qEnvironmentVariableIsEmpty("H264_EXPECT_LEVEL")) {
        return false;
    }
    return zztest::haveProgram("ffmpeg") && zztest::haveProgram("ffprobe");
}

std::vector<uint8_t> decodeWithFfmpeg(const std::vector<uint8_t>& stream, QString* error)
{
    const QByteArray in(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.size()));
    const auto r = zztest::runProcess("ffmpeg",
                                      {"-v", "error", "-err_detect", "explode", "-f", "h264", "-i", "-", "-f",
                                       "rawvideo", "-pix_fmt", "yuv420p", "-"},
                                      in, 120000);
    // With "-v error" ffmpeg prints only errors, so text on stderr counts as failure even when the
    // exit code is 0. A nonzero exit without text leaves *error empty, and compareWithFfmpeg then
    // goes on to compare an empty decode.
    if (r.exitCode != 0 || !r.err.trimmed().isEmpty()) {
        *error = QString::fromUtf8(r.err);
        return {};
    }
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

static std::string comparePictures(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& recon,
                                   int width, int height)
{
    const size_t frameSize = size_t(width) * size_t(height) * 3 / 2;
    for (size_t off = 0; off < std::min(recon.size(), decoded.size()); off += frameSize) {
        if (std::memcmp(decoded.data() + off, recon.data() + off, std::min(frameSize, recon.size() - off)) != 0) {
            return "picture " + std::to_string(off / frameSize) + " differs";
        }
    }
    // Reached only when the shared pictures match, so a differing picture is reported before a
    // missing one. At 38016 bytes a picture, 76032 decoded bytes against 114048 reads "2 of 3".
    if (decoded.size() != recon.size()) {
        return "pictures decoded: " + std::to_string(decoded.size() / frameSize) + " of " +
               std::to_string(recon.size() / frameSize);
    }
    return {};
}

std::string compareWithFfmpeg(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon, int width,
                              int height)
{
    QString error;
    const std::vector<uint8_t> decoded = decodeWithFfmpeg(stream, &error);
    return error.isEmpty() ? comparePictures(decoded, recon, width, height)
                           : "ffmpeg: " + error.section('\n', 0, 1).toStdString();
}

std::vector<std::string> compareManyWithFfmpeg(const std::vector<CodedStream>& streams)
{
    QTemporaryDir dir;
    QStringList args = {"-v", "error"};
    for (size_t i = 0; i < streams.size(); ++i) {
        // The file object ends with each pass, which flushes and closes the file before ffmpeg
        // opens it.
        QFile f(dir.filePath(QString("%1.264").arg(i)));
        if (!f.open(QIODevice::WriteOnly)) {
            return std::vector<std::string>(streams.size(), "cannot write " + f.fileName().toStdString());
        }
        f.write(reinterpret_cast<const char*>(streams[i].stream.data()), qint64(streams[i].stream.size()));
        args << "-err_detect" << "explode" << "-f" << "h264" << "-i" << f.fileName();
    }
    // All inputs must be listed before the first output. Each -map picks its input by position, so
    // output i belongs to streams[i], and the format options are repeated because they apply only
    // to the next output file.
    for (size_t i = 0; i < streams.size(); ++i) {
        args << "-map" << QString("%1:v").arg(i) << "-f" << "rawvideo" << "-pix_fmt" << "yuv420p"
             << dir.filePath(QString("%1.yuv").arg(i));
    }
    const auto r = zztest::runProcess("ffmpeg", args, {}, 300000);
    std::vector<std::string> out;
    for (size_t i = 0; i < streams.size(); ++i) {
        const CodedStream& s = streams[i];
        if (r.exitCode != 0 || !r.err.trimmed().isEmpty()) {
            // One stream failed the whole run: each on its own says which.
            out.push_back(compareWithFfmpeg(s.stream, s.reconstructions, s.width, s.height));
            continue;
        }
        QFile f(dir.filePath(QString("%1.yuv").arg(i)));
        // An output that cannot be opened counts as empty, so it is reported as zero pictures
        // decoded.
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        out.push_back(comparePictures(std::vector<uint8_t>(bytes.begin(), bytes.end()), s.reconstructions, s.width,
                                      s.height));
    }
    return out;
}

// The text is the profile name and the level times ten, separated by a comma, so level 3.1 ends in
// "31". The exit code is not looked at.
QString probeProfileAndLevel(const std::vector<uint8_t>& stream)
{
    const QByteArray in(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.size()));
    const auto r = zztest::runProcess("ffprobe",
                                      {"-v", "error", "-f", "h264", "-show_entries", "stream=profile,level", "-of",
                                       "csv=p=0", "-"},
                                      in);
    return QString::fromUtf8(r.out).trimmed();
}

}  // namespace h264enctest
