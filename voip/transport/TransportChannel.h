#pragma once
// One named media stream between the two call parties, as its users see it
// (TransportChannel) and as the transport drives it (TransportChannelImpl).
#include "voip/base/Signal.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace cricket {

class Candidate;
class P2PTransportChannel;
class Transport;

class TransportChannel {
public:
    TransportChannel(std::string name, std::string content_type);
    virtual ~TransportChannel() = default;
    TransportChannel(const TransportChannel&) = delete;
    TransportChannel& operator=(const TransportChannel&) = delete;

    talk_base::Signal<TransportChannel*> ReadableChanged;
    talk_base::Signal<TransportChannel*> WritableChanged;
    talk_base::Signal<TransportChannel*, const char*, size_t> PayloadReceived;
    // The new best connection's local and remote candidate.
    talk_base::Signal<TransportChannel*, const Candidate&, const Candidate&> BestRouteChanged;

    // Bytes sent or -1 (see GetError).
    virtual int SendPacket(const char* data, size_t size) = 0;
    // 0, or -1 when the option cannot be set.
    virtual int SetOption(int option, int value) = 0;
    virtual int GetError() = 0;
    virtual P2PTransportChannel* GetP2PChannel() { return nullptr; }

    const std::string& name() const { return _name; }
    const std::string& content_type() const { return _contentType; }
    // Read by the transport on its signalling thread too.
    bool readable() const { return _readable.load(); }
    bool writable() const { return _writable.load(); }
    // "Channel[name|RW]", "_" for a flag that is off.
    std::string ToString() const;

protected:
    // Signal only on a change.
    void SetReadableFlag(bool readable);
    void SetWritableFlag(bool writable);

private:
    std::string _name;
    std::string _contentType;
    std::atomic<bool> _readable = false;
    std::atomic<bool> _writable = false;
};

class TransportChannelImpl : public TransportChannel {
public:
    using TransportChannel::TransportChannel;

    // The channel wants the signalling path ready; the owner answers with
    // BeginAfterSignaling.
    talk_base::Signal<> SignalingNeeded;
    // A local candidate to send to the peer.
    talk_base::Signal<TransportChannelImpl*, const Candidate&> LocalCandidateFound;

    virtual Transport* GetTransport() = 0;
    virtual void Connect() = 0;
    virtual void Reset() = 0;
    virtual void BeginAfterSignaling() = 0;
    virtual void AddRemoteCandidate(const Candidate& candidate) = 0;
};

}  // namespace cricket
