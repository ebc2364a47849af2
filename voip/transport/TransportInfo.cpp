/*
 * Keeps one watcher per named channel, asks its limiters whether a packet may pass, and turns the
 * watchers' figures into periodic reports made on a thread of its own. Callers change the watcher
 * map under the main lock; a change in writability posts a message, and the message handler starts
 * or stops two timers that re-arm themselves. A report round copies the figures under the lock,
 * then builds and sends with the lock released. The provider pointer has its own lock, so swapping
 * it does not wait for the watchers.
 */
#include "voip/transport/TransportInfo.h"

#include "voip/transport/RateWatcher.h"
#include "voip/transport/TCPServer.h"

#include <sys/time.h>

uint32_t TransportInfo::NowMs()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The sum is formed in 64 bits and then cut to 32, so it wraps about every 49.7 days; an
    // unsigned difference of two stamps stays right across one wrap. 12 s and 345678 us give
    // 12345.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000);
}

TransportInfo::TransportInfo(bool withMonitor) : _encoder(std::make_unique<StatEnc>())
{
    _thread = std::make_unique<talk_base::Thread>();
    _thread->SetName("transport_stat");
    // Built before the thread starts, so no message is handled while members are still being set
    // up. Without a monitor the pointer stays null and the reports skip it.
    if (withMonitor) {
        const TCPServer::Settings settings = TCPServer::MonitorSettings();
        talk_base::SocketAddress address;
        address.ParseHostPort(settings.address);
        _monitor = std::make_unique<TCPServer>(_thread.get(), address, settings.maxClients);
    }
    _thread->Start();
}

TransportInfo::~TransportInfo()
{
    // The reports take the main lock on the thread: the thread's work ends
    // first (the monitor stops there), and only then is the lock taken.
    _thread->Clear(this);
    talk_base::Invoke(*_thread, [this] {
        // A report that was running during the first Clear may have re-armed its timer since; on
        // the thread itself nothing can run in between, so this one removes the leftovers.
        _thread->Clear(this);
        _monitor.reset();
    });
    _thread->Stop();
    std::lock_guard lock(_lock);
    _watchers.clear();
    _encoder.reset();
    _thread.reset();
}

void TransportInfo::AddChannel(const std::string& name)
{
    std::lock_guard lock(_lock);
    // A name already present gets a new watcher, and the rates and writable flag of the old one
    // are lost.
    _watchers[name] = std::make_unique<RateWatcher>(name);
}

void TransportInfo::RemoveChannel(const std::string& name)
{
    std::lock_guard lock(_lock);
    _watchers.erase(name);
}

void TransportInfo::ClearChannels()
{
    std::lock_guard lock(_lock);
    _watchers.clear();
}

void TransportInfo::OnWritableChanged(const std::string& name, bool writable)
{
    std::lock_guard lock(_lock);
    const auto it = _watchers.find(name);
    if (it == _watchers.end())
        return;
    it->second->writable = writable;
    bool any = false;
    for (const auto& [channel, watcher] : _watchers)
        any = any || watcher->writable;
    // Posted while the lock is held, so messages queue in the order the flags changed and an
    // outdated stop cannot follow a newer start. If video stops being writable while audio still
    // is, this posts another start, which reports at once and restarts both timers.
    _thread->Post(this, any ? kStartReports : kStopReports);
}

bool TransportInfo::IsWritable(const std::string& name)
{
    std::lock_guard lock(_lock);
    const auto it = _watchers.find(name);
    return it != _watchers.end() && it->second->writable;
}

void TransportInfo::OnRouteChange(const std::string& name, const cricket::Candidate& local,
                                  const cricket::Candidate& remote)
{
    std::lock_guard lock(_lock);
    if (const auto it = _watchers.find(name); it != _watchers.end())
        it->second->onRouteChange(local, remote);
}

bool TransportInfo::CheckOutgoing(const std::string& name, uint32_t size)
{
    std::lock_guard lock(_lock);
    const auto it = _watchers.find(name);
    // The limiter is updated under the lock, so two threads sending on one channel cannot change
    // it at the same time.
    return it == _watchers.end() || it->second->outgoing.onPacket(PacketInfo{NowMs(), size});
}

bool TransportInfo::CheckIncoming(const std::string& name, uint32_t size)
{
    std::lock_guard lock(_lock);
    const auto it = _watchers.find(name);
    return it == _watchers.end() || it->second->incoming.onPacket(PacketInfo{NowMs(), size});
}

void TransportInfo::SetOutgoingRate(const std::string& name, int32_t rate)
{
    std::lock_guard lock(_lock);
    // An unknown name is ignored, so a rate has to be set after AddChannel.
    if (const auto it = _watchers.find(name); it != _watchers.end())
        it->second->outgoing.rate = rate;
}

void TransportInfo::SetIncomingRate(const std::string& name, int32_t rate)
{
    std::lock_guard lock(_lock);
    if (const auto it = _watchers.find(name); it != _watchers.end())
        it->second->incoming.rate = rate;
}

void TransportInfo::SetRtcpStatProvider(IRtcpStatProvider* provider)
{
    std::lock_guard lock(_providerLock);
    _provider = provider;
}

void TransportInfo::GetRateInfos(std::vector<RateInfo>* infos)
{
    std::lock_guard lock(_lock);
    infos->clear();
    for (const auto& [name, watcher] : _watchers) {  // std::map: byte-wise order
        infos->emplace_back();
        watcher->GetInfo(&infos->back());
    }
}

void TransportInfo::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kStartReports:
        SendRouteReport();
        SendRateReport();
        break;
    case kStopReports:
        _thread->Clear(this, kRouteReport);
        _thread->Clear(this, kRateReport);
        break;
    case kRouteReport:
        SendRouteReport();
        break;
    case kRateReport:
        SendRateReport();
        break;
    default:
        break;
    }
}

void TransportInfo::SendRouteReport()
{
    const uint32_t now = NowMs();
    // Keeps at most one pending message of this kind. Without it, a repeated start would add a
    // second chain of timers beside the running one.
    _thread->Clear(this, kRouteReport);
    std::vector<RateInfo> infos;
    GetRateInfos(&infos);
    // With no channels left the timer is not re-armed, so the reports end by themselves once the
    // map is empty.
    if (infos.empty())
        return;
    _thread->PostDelayed(kRouteReportMs, this, kRouteReport);
    if (_monitor) {
        const std::string report = BuildRouteReport(now, infos);
        _monitor->Send(report.data(), report.size());
    }
}

void TransportInfo::SendRateReport()
{
    const uint32_t now = NowMs();
    _thread->Clear(this, kRateReport);
    std::vector<RateInfo> infos;
    GetRateInfos(&infos);
    if (infos.empty())
        return;
    _thread->PostDelayed(kRateReportMs, this, kRateReport);
    IRtcpStatProvider* provider = nullptr;
    {
        // The pointer is copied here and called after the release, so a provider may call
        // SetRtcpStatProvider from GetRtcpStat without a deadlock.
        std::lock_guard lock(_providerLock);
        provider = _provider;
    }
    RTCPStatPair rtcp{};
    if (provider)
        provider->GetRtcpStat(&rtcp);
    if (_monitor) {
        const std::string report = BuildRateReport(now, infos, rtcp);
        _monitor->Send(report.data(), report.size());
    }
    // The statistics stream is fed with or without a monitor.
    _encoder->Encode(now, infos, rtcp);
}
