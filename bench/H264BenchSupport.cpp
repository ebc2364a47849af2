/*
 * Makes raw test pictures and runs them through two encoders and a decoder, timing each.
 * lavfiFrames() collects ffmpeg's output through run(); the pictures then go to x264Encode() or
 * ownEncode() as tightly packed I420, and ffmpegDecode() turns a byte stream back into that same
 * layout. Both encoders read threadSeconds() right around the codec call, so copying pictures and
 * output stays out of their times. Failure shows as an empty vector or as ok left false, which
 * callers have to check before using the numbers.
 */
#include "H264BenchSupport.h"

#include "voip/h264/H264EncInternal.h"

#include <x264.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

extern char** environ;

namespace h264bench {

bool run(const std::vector<std::string>& args, std::vector<uint8_t>* output)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output; both original descriptors are
    // closed after the copy is made.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // posix_spawnp finds the end of the arguments by this null pointer. The others point into
    // `args`, which outlives the call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before reading: while it stays open, read() never
    // reports the end of the data and the loop below hangs.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    uint8_t buffer[1 << 16];
    ssize_t n;
    // Reads to the end before waitpid(), even when the caller wants no output: a child that fills
    // the pipe would block on writing and never exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        if (output) {
            output->insert(output->end(), buffer, buffer + n);
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed, like one with a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> lavfiFrames(const std::string& graph, int frames)
{
    std::vector<uint8_t> out;
    if (!run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", graph, "-frames:v", std::to_string(frames),
              "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"},
             &out)) {
        // A failed run may have delivered some pictures already; they are dropped so that the
        // caller sees all or nothing.
        out.clear();
    }
    return out;
}

Encoded x264Encode(const uint8_t* frames, int count, int width, int height, int fps, const X264Settings& s)
{
    Encoded e;
    x264_param_t p;
    if (x264_param_default_preset(&p, s.preset, s.tune) < 0) {
        return e;
    }
    // The clock counts the calling thread alone, so encoding done on further threads would be
    // missing from `seconds`.
    p.i_threads = 1;
    p.i_lookahead_threads = 1;
    p.b_sliced_threads = 0;
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = uint32_t(fps);
    p.i_fps_den = 1;
    p.i_keyint_max = s.keyint > 0 ? s.keyint : X264_KEYINT_MAX_INFINITE;
    // Parameter sets go into the stream with the keyframes; they are not fetched separately here,
    // and a decoder needs them.
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_log_level = X264_LOG_NONE;
    if (s.references > 0) {
        p.i_frame_reference = s.references;
    }
    // A positive rate selects average bitrate in whole kbit/s (299.6 becomes 300); otherwise every
    // picture is coded at the constant `qp`.
    if (s.kbits > 0) {
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = int(std::lround(s.kbits));
    } else {
        p.rc.i_rc_method = X264_RC_CQP;
        p.rc.i_qp_constant = s.qp;
    }
    // Applied after the settings above, so that the profile has the last word on tools Baseline
    // lacks, such as CABAC and B-frames.
    if (x264_param_apply_profile(&p, "baseline") < 0) {
        return e;
    }
    x264_t* encoder = x264_encoder_open(&p);
    if (!encoder) {
        return e;
    }
    // Full-size luma plus two chroma planes of a quarter each: 640x480 gives 307200 + 2 * 76800 =
    // 460800 bytes. Width and height must be even for the plane offsets below to add up to this.
    const size_t frameSize = size_t(width) * height * 3 / 2;
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.i_stride[0] = width;
    in.img.i_stride[1] = in.img.i_stride[2] = width / 2;
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    // x264 lays the NAL payloads of one call end to end, so the first pointer and the total size
    // cover them all. Zero bytes (picture held back) or a negative result adds nothing.
    const auto append = [&](int bytes) {
        if (bytes > 0) {
            e.stream.insert(e.stream.end(), nals[0].p_payload, nals[0].p_payload + bytes);
        }
    };
    for (int f = 0; f < count; ++f) {
        uint8_t* y = const_cast<uint8_t*>(frames + size_t(f) * frameSize);
        in.img.plane[0] = y;
        in.img.plane[1] = y + width * height;
        in.img.plane[2] = in.img.plane[1] + (width / 2) * (height / 2);
        in.i_pts = f;
        const double t0 = threadSeconds();
        const int bytes = x264_encoder_encode(encoder, &nals, &nalCount, &in, &out);
        e.seconds += threadSeconds() - t0;
        append(bytes);
    }
    // A null picture asks for those still held inside the encoder. An error has to leave the loop,
    // since the delayed count might never reach zero.
    while (x264_encoder_delayed_frames(encoder) > 0) {
        const double t0 = threadSeconds();
        const int bytes = x264_encoder_encode(encoder, &nals, &nalCount, nullptr, &out);
        e.seconds += threadSeconds() - t0;
        if (bytes < 0) {
            break;
        }
        append(bytes);
    }
    x264_encoder_close(encoder);
    e.ok = !e.stream.empty();
    return e;
}

OwnEncoded ownEncode(const uint8_t* frames, int count, const H264EncStreamParams& stream,
                     const H264EncFrameParams& frame)
{
    OwnEncoded e;
    uint32_t contextSize = 0, workSize = 0;
    if (H264EncGetMemorySize(&stream, &contextSize, &workSize) != kH264EncOk) {
        return e;
    }
    // The context carries the encoder's state from picture to picture; both buffers belong to this
    // function and are freed on every return.
    std::unique_ptr<uint8_t[]> context(new uint8_t[contextSize]), work(new uint8_t[workSize]);
    H264EncInit(context.get(), &stream);
    const int width = stream.width, height = stream.height;
    const size_t frameSize = size_t(width) * height * 3 / 2;
    std::vector<uint8_t> picture(frameSize);  // the encoder may write over its input
    for (int f = 0; f < count; ++f) {
        std::copy_n(frames + size_t(f) * frameSize, frameSize, picture.data());
        H264EncPlanes planes;
        planes.y = picture.data();
        planes.u = planes.y + width * height;
        planes.v = planes.u + (width / 2) * (height / 2);
        planes.yStride = width;
        planes.uStride = planes.vStride = width / 2;
        const uint8_t* out = nullptr;
        int32_t length = 0;
        const double t0 = threadSeconds();
        const int32_t status = H264EncEncodeFrame(context.get(), work.get(), &frame, &planes, &out, &length);
        e.seconds += threadSeconds() - t0;
        if (status != kH264EncOk) {
            // Leaves `ok` false, but the stream and time gathered so far stay in the result.
            return e;
        }
        e.stream.insert(e.stream.end(), out, out + length);
    }
    // The count is read from the encoder's internal context, so this has to come before that
    // buffer is freed.
    e.skipped = h264enc::contextOf(context.get()).skippedPictures;
    e.ok = true;
    return e;
}

Decoded ffmpegDecode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* pictures)
{
    Decoded d;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVCodecParserContext* parser = codec ? av_parser_init(codec->id) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Without a decoder both `ctx` and `parser` stay null; the steps below are then skipped, and
    // control still reaches the common cleanup.
    bool ok = ctx && parser && packet && frame;
    if (ok) {
        ctx->thread_count = 1;
        ctx->thread_type = 0;
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    // One packet may yield no picture or several, so this takes pictures until the decoder has
    // none ready. Rows are copied singly because linesize can exceed the visible width; a 640x480
    // picture adds rows of 640 luma and 320 chroma bytes.
    const auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++d.frames;
            if (pictures) {
                for (int plane = 0; plane < 3; ++plane) {
                    const int w = plane ? frame->width / 2 : frame->width;
                    const int h = plane ? frame->height / 2 : frame->height;
                    for (int y = 0; y < h; ++y) {
                        const uint8_t* row = frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane];
                        pictures->insert(pictures->end(), row, row + w);
                    }
                }
            }
        }
    };
    if (ok) {
        const double t0 = threadSeconds();
        const uint8_t* data = stream.data();
        size_t left = stream.size();
        for (;;) {
            // With nothing left the parser is flushed: it gives out its last picture.
            const bool flush = left == 0;
            uint8_t* out = nullptr;
            int outSize = 0;
            // The parser may consume bytes without completing a picture; the loop then simply
            // feeds it the rest. After the flush hands out the last picture, one more empty call
            // returns no output and ends the loop.
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, flush ? nullptr : data, int(left),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) {
                ok = false;
                break;
            }
            data += used;
            left -= size_t(used);
            if (outSize > 0) {
                // The packet only borrows the parser's memory; as it is not reference counted, the
                // decoder makes its own copy.
                packet->data = out;
                packet->size = outSize;
                if (avcodec_send_packet(ctx, packet) != 0) {
                    ok = false;
                    break;
                }
                // Emptying the decoder after each packet keeps it ready to accept the next one.
                drain();
            } else if (flush) {
                break;
            }
        }
        // A null packet marks the end of the stream, which releases pictures the decoder still
        // holds for reordering.
        avcodec_send_packet(ctx, nullptr);
        drain();
        d.seconds = threadSeconds() - t0;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (parser) {
        av_parser_close(parser);
    }
    avcodec_free_context(&ctx);
    d.ok = ok && d.frames > 0;
    return d;
}

}  // namespace h264bench
