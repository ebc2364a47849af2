/*
 * Puts one facade before a live transport and one that plays from files. The constructor completes
 * the parameters, opens the logs, picks the implementation and connects its signals; from then on
 * events pass through the optional statistics to the registered receivers. Statistics can refuse
 * packets in both directions. `_lock` guards most calls into the implementation, `_receiversLock`
 * the table of receivers, and `_deliveryLock` is held while a receiver handles a packet, so that
 * removing one waits for that call.
 */
#include "voip/transport/JTransport.h"

#include "voip/base/DiagnosticLog.h"
#include "voip/base/PrivateFile.h"
#include "voip/base/Profiling.h"
#include "voip/transport/JTransportCore.h"
#include "voip/transport/JTransportFromFile.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/TransportChannel.h"
#include "voip/transport/TransportInfo.h"
#include "voip/transport/VoIPParams.h"

#include <cstdio>

namespace {

bool IsPlaybackMode(int mode)
{
    return mode == 2 || mode == 3 || mode == 4;
}

}  // namespace

JTransport::JTransport(const std::string& name, JTransportPrm& prm, bool statistics)
{
    ProfInit();
    prm.logPath = GetVoIPParamString("logPath", prm.logPath);
    prm.logPref = GetVoIPParamString("logPref", prm.logPref);
    // -1 means that the caller chose no mode; only then is the parameter looked up. The results
    // are written into the caller's prm, so they are visible there after construction.
    if (prm.rtpDumpMode == -1)
        prm.rtpDumpMode = GetVoIPParamInt("rtpDumpMode", 0);
    // Tested after the lookup above, so a mode taken from the parameters counts as well. Modes 3
    // and 4 also play back, but keep the file names already in prm.
    if (prm.rtpDumpMode == 2) {
        prm.rtpFiles[0] = GetVoIPParamString("rtpReadAudio", prm.rtpFiles[0]);
        prm.rtpFiles[1] = GetVoIPParamString("rtpReadVideo", prm.rtpFiles[1]);
    }
    if (prm.rtpDumpMode == 1) {
        static constexpr const char* kKeys[6] = {"rtpWriteAudioIn", "rtpWriteAudioOut", "rtpWriteAudioSent",
                                                 "rtpWriteVideoIn", "rtpWriteVideoOut", "rtpWriteVideoSent"};
        for (size_t i = 0; i < 6; ++i)
            prm.rtpFiles[i] = GetVoIPParamString(kKeys[i], prm.rtpFiles[i]);
    }
    if (prm.logMode == -1)
        prm.logMode = GetVoIPParamInt("logMode", 0);
    // Comes after the path and prefix have been settled, because OpenLogs builds the file names
    // from them.
    if (prm.logMode == 1)
        OpenLogs(prm);

    if (IsPlaybackMode(prm.rtpDumpMode))
        _impl = std::make_unique<JTransportFromFile>(name, prm);
    else
        _impl = std::make_unique<JTransportCore>(name, prm);

    // The handlers capture this, so the destructor has to detach them before the members they use
    // go away.
    _impl->ChannelWritableChanged.Connect([this](cricket::TransportChannel* c) { OnChannelWritableChanged(c); });
    _impl->PlaybackStateChanged.Connect(
        [this](bool started) { Notify(started ? kNtfPlaybackStarted : kNtfPlaybackDestroyed, nullptr); });
    _impl->PacketReceived.Connect(
        [this](const std::string& n, const char* data, unsigned long length) { OnPacketReceived(n, data, length); });
    _impl->RouteChanged.Connect(
        [this](cricket::TransportChannel* c, const cricket::Candidate& local, const cricket::Candidate& remote) {
            OnRouteChanged(c, local, remote);
        });
    _impl->PlaybackStreamEnded.Connect([this](bool isVideo) {
        // The receiver gets a pointer to a local variable, valid during the call only; it must
        // copy the value to keep it. The same holds for the data of the stream start below.
        uint8_t which = isVideo ? 1 : 0;
        Notify(kNtfPlaybackStreamEnded, &which);
    });
    _impl->PlaybackStreamStarted.Connect([this](bool isVideo, unsigned int start) {
        PlaybackStreamStartedData data{isVideo ? 1 : 0, static_cast<int32_t>(start)};
        Notify(kNtfPlaybackStreamStarted, &data);
    });

    // Without statistics `_stats` stays null: the rate checks are skipped and the limits set later
    // have no effect.
    if (statistics) {
        _stats = std::make_unique<TransportInfo>(true);
        _stats->encoder().StatPacketReady.Connect(
            [this](StatEnc::StatType type, const char* data, unsigned long length) {
                onSignalStatPacketReady(type, data, length);
            });
    }
}

void JTransport::OpenLogs(const JTransportPrm& prm)
{
    const std::string base = prm.logPath + "/" + prm.logPref;
    _audioLog = talk_base::OpenPrivateStream(base + "_audio.log");
    // A log that could not be opened is left out and the transport works without it.
    if (_audioLog)
        talk_base::DiagnosticLog::AddOutput(_audioLog, talk_base::LS_AUDIO);
    _videoLog = talk_base::OpenPrivateStream(base + "_video.log");
    if (_videoLog)
        talk_base::DiagnosticLog::AddOutput(_videoLog, talk_base::LS_VIDEO);
}

JTransport::~JTransport()
{
    {
        // Waits for a packet being delivered and then empties the table, so later packets find no
        // receiver. The block ends before `_lock` is taken, because a receiver may be inside
        // SendPkt waiting for that lock; holding it while waiting for the delivery would block
        // both.
        std::lock_guard delivery(_deliveryLock);
        std::lock_guard lock(_receiversLock);
        _receivers.clear();
    }
    std::lock_guard lock(_lock);
    if (_stats)
        _stats->SetRtcpStatProvider(nullptr);
    // Callbacks go first, then the implementation, then the statistics, because the handlers use
    // `_stats` as long as the implementation can call them.
    if (_impl)
        _impl->RemoveAllCallbacks();
    _impl.reset();
    _stats.reset();
    for (std::shared_ptr<std::ostream>* log : {&_audioLog, &_videoLog}) {
        // The stream is taken off the log outputs before this reference to it is released.
        if (*log)
            talk_base::DiagnosticLog::RemoveOutput(log->get());
        log->reset();
    }
}

void JTransport::Connect()
{
    std::lock_guard lock(_lock);
    _impl->Connect();
}

// Neither takes the facade lock: the implementation waits for its worker, which
// may be handing a packet to a receiver that answers at once through SendPkt.
bool JTransport::CreateChannel(const std::string& name, IReceivePkt* receiver)
{
    if (!_impl->CreateChannel(name))
        return false;
    {
        // The receiver is entered only once the channel exists, so a failed creation leaves no
        // entry behind. A packet arriving before this point finds no receiver and is dropped.
        std::lock_guard lock(_receiversLock);
        _receivers[name] = receiver;
    }
    if (_stats)
        _stats->AddChannel(name);
    return true;
}

void JTransport::DestroyChannel(const std::string& name)
{
    {
        // Waits for a running delivery; after this block no packet reaches the receiver under this
        // name, even though the channel itself is destroyed further down.
        std::lock_guard delivery(_deliveryLock);
        std::lock_guard lock(_receiversLock);
        _receivers.erase(name);
    }
    if (_stats)
        _stats->RemoveChannel(name);
    _impl->DestroyChannel(name);
}

void JTransport::SetMsgSender(ISendMsg* sender)
{
    std::lock_guard lock(_lock);
    _impl->SetMsgSender(sender);
}

void JTransport::SetNtfReceiver(IReceiveNtf* receiver)
{
    std::lock_guard lock(_lock);
    _ntfReceiver = receiver;
}

void JTransport::SetRtcpStatProvider(IRtcpStatProvider* provider)
{
    std::lock_guard lock(_lock);
    if (_stats)
        _stats->SetRtcpStatProvider(provider);
}

void JTransport::SetOutgoingRateLimit(const std::string& name, int rate)
{
    std::lock_guard lock(_lock);
    if (_stats)
        _stats->SetOutgoingRate(name, rate);
}

void JTransport::SetIncomingRateLimit(const std::string& name, int rate)
{
    std::lock_guard lock(_lock);
    if (_stats)
        _stats->SetIncomingRate(name, rate);
}

void JTransport::RemoveAllCallbacks()
{
    std::lock_guard lock(_lock);
    _ntfReceiver = nullptr;
    if (_stats)
        _stats->SetRtcpStatProvider(nullptr);
    _impl->RemoveAllCallbacks();
}

int JTransport::SendPkt(const char* data, unsigned long length, const std::string* channel)
{
    std::lock_guard lock(_lock);
    // An empty packet returns 0 without counting against the rate limit.
    if (length == 0)
        return 0;
    // The limit is kept per channel, so a packet sent without a channel name is not checked. A
    // refused packet gives -1, the same value as a missing implementation.
    if (_stats && channel && !_stats->CheckOutgoing(*channel, static_cast<uint32_t>(length))) {
        std::printf("transport[%10s]: skip packet sending (%d bytes)\n", channel->c_str(), static_cast<int>(length));
        return -1;
    }
    return _impl ? _impl->SendPkt(data, length, channel) : -1;
}

void JTransport::ReceiveMsg(const std::string& text)
{
    std::lock_guard lock(_lock);
    _impl->ReceiveMsg(text);
}

void JTransport::onSignalStatPacketReady(StatEnc::StatType type, const char* data, unsigned long length)
{
    StatPacketReady(type, data, length);
}

IReceivePkt* JTransport::FindReceiver(const std::string& name)
{
    std::lock_guard lock(_receiversLock);
    const auto it = _receivers.find(name);
    // Null stands both for an unknown name and for a channel created without a receiver; either
    // way the packet is dropped.
    return it == _receivers.end() ? nullptr : it->second;
}

void JTransport::Notify(int code, void* data)
{
    // Loaded once into a local, so that RemoveAllCallbacks on another thread cannot clear the
    // pointer between the test and the call.
    if (IReceiveNtf* receiver = _ntfReceiver.load())
        receiver->ReceiveNtf(code, data);
}

void JTransport::OnChannelWritableChanged(cricket::TransportChannel* channel)
{
    // The statistics learn of the change before the receiver does, so they are up to date if it
    // reacts at once.
    if (_stats)
        _stats->OnWritableChanged(channel->name(), channel->writable());
    Notify(channel->writable() ? kNtfChannelWritable : kNtfChannelNotWritable, channel);
}

void JTransport::OnPacketReceived(const std::string& name, const char* data, unsigned long length)
{
    // Checked before taking the delivery lock, so a packet over the limit is dropped without
    // waiting for a receiver.
    if (_stats && !_stats->CheckIncoming(name, static_cast<uint32_t>(length))) {
        std::printf("transport[%10s]: drop packet (%d bytes)\n", name.c_str(), static_cast<int>(length));
        return;
    }
    // Held through ReceivePkt, which is what lets DestroyChannel and the destructor wait for the
    // call. FindReceiver takes `_receiversLock` inside it, the same order as they use.
    std::lock_guard delivery(_deliveryLock);
    if (IReceivePkt* receiver = FindReceiver(name))
        receiver->ReceivePkt(data, length, &name);
}

void JTransport::OnRouteChanged(cricket::TransportChannel* channel, const cricket::Candidate& local,
                                const cricket::Candidate& remote)
{
    if (!channel)
        return;
    if (_stats)
        _stats->OnRouteChange(channel->name(), local, remote);
    // A new route on a writable channel is announced with the writable code again, so a receiver
    // can get that code repeatedly with no "not writable" in between.
    if (channel->writable())
        Notify(kNtfChannelWritable, channel);
}
