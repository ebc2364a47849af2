#pragma once
// The transport a call holds: takes the debugging settings of the VoIP params
// file into the call's record, opens the per-call logs, runs the network
// transport or the playback of dumps behind one lock (channels are made and
// removed outside it: that waits for the transport's worker), hands received
// packets to each channel's receiver and turns the transport's events into
// notification codes. With statistics on it also meters, limits and
// reports its channels.
#include "voip/base/Signal.h"
#include "voip/transport/StatStream.h"
#include "voip/transport/TransportInterfaces.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

struct JTransportPrm;
class IRtcpStatProvider;
class TransportInfo;

class JTransport final : public IReceiveMsg, public ISendPkt {
public:
    JTransport(const std::string& name, JTransportPrm& prm, bool statistics);
    ~JTransport() override;
    JTransport(const JTransport&) = delete;
    JTransport& operator=(const JTransport&) = delete;

    // Every packet of the statistics stream, raised again.
    talk_base::Signal<StatEnc::StatType, const char*, unsigned long> StatPacketReady;

    void Connect();
    bool CreateChannel(const std::string& name, IReceivePkt* receiver);
    void DestroyChannel(const std::string& name);
    void SetMsgSender(ISendMsg* sender);
    void SetNtfReceiver(IReceiveNtf* receiver);
    void SetRtcpStatProvider(IRtcpStatProvider* provider);
    void SetOutgoingRateLimit(const std::string& name, int rate);
    void SetIncomingRateLimit(const std::string& name, int rate);
    void RemoveAllCallbacks();

    int SendPkt(const char* data, unsigned long length, const std::string* channel) override;
    void ReceiveMsg(const std::string& text) override;

    void onSignalStatPacketReady(StatEnc::StatType type, const char* data, unsigned long length);
    IReceivePkt* FindReceiver(const std::string& name);

    IJTransport* implementation() const { return _impl.get(); }
    TransportInfo* statistics() const { return _stats.get(); }

private:
    void OpenLogs(const JTransportPrm& prm);
    void Notify(int code, void* data);
    void OnChannelWritableChanged(cricket::TransportChannel* channel);
    void OnPacketReceived(const std::string& name, const char* data, unsigned long length);
    void OnRouteChanged(cricket::TransportChannel* channel, const cricket::Candidate& local,
                        const cricket::Candidate& remote);

    std::mutex _lock;
    std::unique_ptr<IJTransport> _impl;
    std::unique_ptr<TransportInfo> _stats;
    // The receivers by channel name, under a lock taken for the table alone.
    std::mutex _receiversLock;
    std::map<std::string, IReceivePkt*> _receivers;
    // Held while a packet is handed to its receiver, which may answer through
    // SendPkt (the facade lock) at once; removing a receiver waits for it, so
    // it is taken first there, with no other lock of the facade held.
    std::mutex _deliveryLock;
    // Read by the transport's threads while the call may change it.
    std::atomic<IReceiveNtf*> _ntfReceiver = nullptr;
    std::shared_ptr<std::ostream> _audioLog;
    std::shared_ptr<std::ostream> _videoLog;
};
