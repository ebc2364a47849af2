/*
 * Plays recorded RTP dumps as if they came from the network, audio from one file and video from
 * another. The work thread reads packets into a stream's slots and schedules each on the signal
 * thread, which delivers it and posts the slot back for refilling, so a slot is used by one thread
 * at a time. CreateChannel opens the files and so has to come before Connect, which starts the
 * reading. A failed read leads to the stream's end event.
 */
#include "voip/transport/JTransportFromFile.h"

#include "voip/base/Clock.h"
#include "voip/base/RtpDump.h"
#include "voip/transport/JTransportPrm.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

constexpr const char* kStampFormat = "%04d.%02d.%02d_%02d.%02d";

// Modes other than 2 and 3 play what was sent.
const char* SuffixOf(int mode)
{
    return mode == 2 ? "_in.rtp" : mode == 3 ? "_out.rtp" : "_outsent.rtp";
}

bool CanRead(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

bool IsVideo(const std::string& channel)
{
    return channel == kChannelVideoRtp || channel == kChannelVideoRtcp;
}

int64_t NowMs()
{
    return talk_base::Clock::System().NowMs();
}

}  // namespace

struct JTransportFromFile::Stream {
    ~Stream() { Close(); }
    void Close()
    {
        // The reader works on the file, so it goes first. Clearing the pointer lets Close run
        // again, as it does from the destructor.
        reader.reset();
        if (file)
            std::fclose(file);
        file = nullptr;
    }
    std::FILE* file = nullptr;
    std::unique_ptr<talk_base::RtpDumpReader> reader;
    std::array<talk_base::RtpDumpPacket, kSlotsPerStream> slots;
    std::array<int64_t, kSlotsPerStream> dueMs{};
    bool started = false;
    // Holds the recording's start time at first; Start then takes off the earlier of the two,
    // leaving the lag behind the other stream.
    int64_t offsetMs = 0;
    // Delay of the packet scheduled last, from which Refill times the end event.
    int64_t lastDelayMs = 0;
};

// Picks the oldest recording that has both an audio and a video file. The names come back without
// the folder, and both are empty when nothing fits.
std::array<std::string, 2> JTransportFromFile::FindRecording(const std::string& folder, int mode)
{
    const std::string suffix = SuffixOf(mode);
    const std::string pattern = std::string(kStampFormat) + "_audio" + suffix;
    std::array<std::string, 2> found;
    std::tuple<int, int, int, int, int> best{};
    bool have = false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        // Five numbers read do not prove that the rest of the name fits. The names are therefore
        // rebuilt from the numbers, and both files have to open.
        if (std::sscanf(entry->d_name, pattern.c_str(), &y, &mo, &d, &h, &mi) != 5)
            continue;
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, kStampFormat, y, mo, d, h, mi);
        const std::string audio = std::string(stamp) + "_audio" + suffix;
        const std::string video = std::string(stamp) + "_video" + suffix;
        if (!CanRead(folder + "/" + audio) || !CanRead(folder + "/" + video))
            continue;
        const auto key = std::make_tuple(y, mo, d, h, mi);
        // Directory entries come in no set order, so the keys are compared from year down to
        // minute. The flag is needed because the initial all-zero key is smaller than a real date.
        if (!have || key < best) {
            best = key;
            found = {audio, video};
            have = true;
        }
    }
    ::closedir(dir);
    return found;
}

JTransportFromFile::JTransportFromFile(std::string name, JTransportPrm& prm)
    : _name(std::move(name)), _mode(prm.rtpDumpMode)
{
    // The folder is searched only if both names are empty. With one name given, the other medium
    // stays without a file and its channels cannot be created.
    if (prm.rtpFiles[0].empty() && prm.rtpFiles[1].empty())
        _files = FindRecording(".", _mode);
    else
        _files = {prm.rtpFiles[0], prm.rtpFiles[1]};
    for (auto& stream : _streams)
        stream = std::make_unique<Stream>();
    _work = std::make_unique<talk_base::Thread>();
    _work->SetName(kWorkName);
    _work->Start();
    _signal = std::make_unique<talk_base::Thread>();
    _signal->SetName(kSignalName);
    _signal->Start();
}

JTransportFromFile::~JTransportFromFile()
{
    // Messages are dropped and both threads ended before the streams close, so no read or delivery
    // is using them.
    _work->Clear(this);
    _signal->Clear(this);
    _work.reset();
    _signal.reset();
    for (auto& stream : _streams)
        stream->Close();
    PlaybackStateChanged(false);
}

bool JTransportFromFile::CreateChannel(const std::string& name)
{
    if (name != kChannelAudioRtp && name != kChannelAudioRtcp && name != kChannelVideoRtp
        && name != kChannelVideoRtcp)
        return false;
    // The RTP and RTCP channels of a medium share one stream. Creating the second reopens the file
    // from its beginning, and destroying either closes it for both.
    const int index = IsVideo(name) ? 1 : 0;
    Stream& stream = *_streams[index];
    stream.Close();
    if (_files[index].empty())
        return false;
    stream.file = std::fopen(_files[index].c_str(), "rb");
    if (!stream.file)
        return false;
    stream.reader = std::make_unique<talk_base::RtpDumpReader>(stream.file);
    return true;
}

void JTransportFromFile::DestroyChannel(const std::string& name)
{
    _streams[IsVideo(name) ? 1 : 0]->Close();
}

void JTransportFromFile::Connect()
{
    _work->Post(this, kStart);
}

void JTransportFromFile::OnMessage(talk_base::Message* message)
{
    const uint32_t id = message->message_id;
    // A slot's id means "deliver" on the signal thread and "refill" on the work thread. The other
    // ids have to be 2 * kSlotsPerStream or more, or they would be taken for slots.
    if (id < 2 * kSlotsPerStream) {
        const int stream = static_cast<int>(id) / kSlotsPerStream;
        const int slot = static_cast<int>(id) % kSlotsPerStream;
        if (_signal->IsCurrent())
            Deliver(stream, slot);
        else
            Refill(stream, slot);
        return;
    }
    switch (id) {
    case kStart:
        Start();
        break;
    case kAudioEnded:
    case kVideoEnded:
        PlaybackStreamEnded(id == kVideoEnded);
        break;
    default:
        break;
    }
}

bool JTransportFromFile::ReadInto(int stream, int slot)
{
    Stream& s = *_streams[stream];
    return s.reader && s.reader->ReadPacket(&s.slots[slot]);
}

void JTransportFromFile::PostEnd(int stream, int delayMs)
{
    _signal->PostDelayed(delayMs, this, stream == 0 ? kAudioEnded : kVideoEnded);
}

void JTransportFromFile::Schedule(int stream, int slot)
{
    Stream& s = *_streams[stream];
    // A stream whose recording began later than the other's plays later by as much.
    const int64_t due = _playbackStartMs + s.slots[slot].elapsedMs + s.offsetMs;
    s.dueMs[slot] = due;
    // A packet already overdue goes out at once and is not skipped. With playback begun at 10000,
    // elapsed 40 and offset 200 it is due at 10240, so at 10100 the delay is 140.
    const int64_t delay = std::max<int64_t>(0, due - NowMs());
    s.lastDelayMs = delay;
    _signal->PostDelayed(static_cast<int>(delay), this, static_cast<uint32_t>(stream * kSlotsPerStream + slot));
}

void JTransportFromFile::Start()
{
    bool anyStarted = false;
    int64_t earliest = 0;
    for (int stream = 0; stream < 2; ++stream) {
        Stream& s = *_streams[stream];
        s.started = ReadInto(stream, 0);
        if (!s.started) {
            PostEnd(stream, 0);
            continue;
        }
        s.offsetMs = s.reader->startTimeMs();
        PlaybackStreamStarted(stream == 1, s.reader->startTimeMs());
        earliest = anyStarted ? std::min(earliest, s.offsetMs) : s.offsetMs;
        anyStarted = true;
    }
    // Has to precede the first Schedule, which adds the offset. Start times of 5000 and 5200
    // become 0 and 200.
    for (auto& stream : _streams) {
        if (stream->started)
            stream->offsetMs -= earliest;
    }
    _playbackStartMs = NowMs();
    // A stream whose first read failed has nothing to deliver: no empty delivery.
    for (int stream = 0; stream < 2; ++stream) {
        if (_streams[stream]->started)
            Schedule(stream, 0);
    }
    if (anyStarted)
        PlaybackStateChanged(true);
    for (int slot = 1; slot < kSlotsPerStream; ++slot) {
        for (int stream = 0; stream < 2; ++stream) {
            if (ReadInto(stream, slot))
                Schedule(stream, slot);
            else
                PostEnd(stream, 0);
        }
    }
}

void JTransportFromFile::Deliver(int stream, int slot)
{
    const Stream& s = *_streams[stream];
    const talk_base::RtpDumpPacket& packet = s.slots[slot];
    static const std::string kNames[2][2] = {{kChannelAudioRtp, kChannelAudioRtcp},
                                             {kChannelVideoRtp, kChannelVideoRtcp}};
    // Delivered whole, with its own length, straight from its slot: the slot is
    // not refilled before this returns.
    if (!packet.data.empty()) {
        const std::string& channel = kNames[stream][packet.rtcp ? 1 : 0];
        // Raised before the packet itself, so a listener knows the due time when the data arrives.
        PacketDue(channel, s.dueMs[slot]);
        PacketReceived(channel, packet.data.data(), packet.data.size());
    }
    // Posted for an empty packet too, or the slot would drop out of the playback.
    _work->Post(this, static_cast<uint32_t>(stream * kSlotsPerStream + slot));
}

void JTransportFromFile::Refill(int stream, int slot)
{
    if (ReadInto(stream, slot))
        Schedule(stream, slot);
    else
        PostEnd(stream, static_cast<int>(_streams[stream]->lastDelayMs) + kEndDelayMs);
}
