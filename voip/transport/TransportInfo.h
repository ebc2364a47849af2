#pragma once
// The statistics and rate control of a call transport: a meter and two
// leaky-bucket limiters per channel, and while any channel is writable a
// route report every 2 s and a rate report every 200 ms, to the TCP monitor
// and into the statistics stream. Off in calls; tools switch it on.
#include "voip/base/Thread.h"
#include "voip/transport/StatStream.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cricket {
class Candidate;
}

class RateWatcher;
class TCPServer;

class IRtcpStatProvider {
public:
    virtual ~IRtcpStatProvider() = default;
    virtual void GetRtcpStat(RTCPStatPair* stat) = 0;
};

class TransportInfo final : public talk_base::MessageHandler {
public:
    enum Message : uint32_t { kStartReports = 0, kStopReports = 1, kRouteReport = 2, kRateReport = 3 };
    static constexpr int kRouteReportMs = 2000;
    static constexpr int kRateReportMs = 200;

    // With the monitor, it listens where TCPServer::MonitorSettings says.
    explicit TransportInfo(bool withMonitor);
    ~TransportInfo() override;
    TransportInfo(const TransportInfo&) = delete;
    TransportInfo& operator=(const TransportInfo&) = delete;

    StatEnc& encoder() { return *_encoder; }
    TCPServer* monitor() const { return _monitor.get(); }

    void AddChannel(const std::string& name);
    void RemoveChannel(const std::string& name);
    void ClearChannels();
    void OnWritableChanged(const std::string& name, bool writable);
    bool IsWritable(const std::string& name);
    void OnRouteChange(const std::string& name, const cricket::Candidate& local, const cricket::Candidate& remote);
    // True for a channel without a watcher; else the limiter's verdict.
    bool CheckOutgoing(const std::string& name, uint32_t size);
    bool CheckIncoming(const std::string& name, uint32_t size);
    void SetOutgoingRate(const std::string& name, int32_t rate);
    void SetIncomingRate(const std::string& name, int32_t rate);
    void SetRtcpStatProvider(IRtcpStatProvider* provider);
    // One per channel, in byte-wise name order.
    void GetRateInfos(std::vector<RateInfo>* infos);

    void OnMessage(talk_base::Message* message) override;

    // The 32-bit millisecond time of day the reports carry.
    static uint32_t NowMs();

private:
    void SendRouteReport();
    void SendRateReport();

    std::unique_ptr<StatEnc> _encoder;
    std::mutex _lock;
    std::mutex _providerLock;
    IRtcpStatProvider* _provider = nullptr;
    std::map<std::string, std::unique_ptr<RateWatcher>> _watchers;
    std::unique_ptr<talk_base::Thread> _thread;
    std::unique_ptr<TCPServer> _monitor;
};
