#pragma once
// One pair of a local candidate of a port and a remote candidate. The read
// state says whether the peer has proved itself with a valid binding request
// (only then is its payload accepted); the write state whether our pings
// (binding requests) are answered. A connection whose states have both timed
// out deletes itself one message later; its port drops it on
// ConnectionDestroyed.
#include "voip/base/RateTracker.h"
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"
#include "voip/transport/Candidate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cricket {

class Port;
class StunMessage;
class StunRequest;
class StunTransactionTable;

// Timing of the checks (milliseconds).
inline constexpr uint32_t kInitialRttMs = 3000;
inline constexpr uint32_t kMinRttEstimateMs = 100;
inline constexpr uint32_t kMaxRttEstimateMs = 3000;
inline constexpr uint32_t kReadTimeoutMs = 30000;        // after the last valid binding request
inline constexpr uint32_t kWriteCheckingDelayMs = 5000;  // oldest unanswered ping before Writable is doubted
inline constexpr uint32_t kWriteTimeoutMs = 15000;       // oldest unanswered ping before WriteTimedOut
inline constexpr int kPingAnswerWaitMs = 5000;           // each ping is sent once and waits this long
inline constexpr size_t kPingsBeforeWriteChecking = 5;
inline constexpr uint32_t kConnectionDestroyMessage = 1;
inline constexpr int kErrorWouldBlock = 35;

class Connection : public talk_base::MessageHandler {
public:
    enum ReadState { Readable = 0, ReadTimedOut = 1 };
    enum WriteState { Writable = 0, WriteChecking = 1, WriteTimedOut = 2 };

    Connection(Port* port, size_t local_index, const Candidate& remote);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    talk_base::Signal<Connection*> StateChanged;
    talk_base::Signal<Connection*> ConnectionDestroyed;
    talk_base::Signal<Connection*, const char*, size_t> PacketReceived;
    // The peer's binding request on this connection was answered.
    talk_base::Signal<Connection*> PeerChecked;

    // The port's candidate at the local index; an empty one past its end.
    virtual Candidate LocalCandidate() const;
    // Its preference, without the copy: the connection order asks for it in every comparison.
    float LocalPreference() const;
    // Bytes sent or -1 (see GetError). May run on the media sender's thread.
    virtual int SendPayload(const char* data, size_t size) = 0;
    virtual int GetError() = 0;

    // Every packet received from the remote address.
    void HandlePacket(const char* data, size_t size);
    void SendPing(uint32_t now);
    void UpdateTimeouts(uint32_t now);
    // The port answered a binding request of the peer.
    void MarkPingReceived();
    // No more checks: pending pings are dropped and writing times out.
    void Retire();
    // Both states time out; the connection then deletes itself.
    void Shutdown();

    ReadState read_state() const { return _readState; }
    WriteState write_state() const { return _writeState.load(); }
    void SetReadState(ReadState state);
    void SetWriteState(WriteState state);
    bool connected() const { return _connected; }
    void SetConnected(bool connected) { _connected = connected; }
    bool retired() const { return _retired; }
    uint32_t rtt() const { return _rtt; }
    const Candidate& remote_candidate() const { return _remote; }
    Port* port() const { return _port; }
    uint32_t last_ping_sent() const { return _lastPingSent; }
    // A ping was ever sent on it: the first round of checks goes by likelihood.
    bool pinged() const { return _pinged; }
    // A ping still waits for its answer (until answered or its 5 s are up).
    bool ping_pending() const;
    uint32_t last_ping_received() const { return _lastPingReceived; }
    uint32_t last_data_received() const { return _lastDataReceived; }
    talk_base::RateTracker& receive_rate() { return _receiveRate; }
    talk_base::RateTracker& send_rate() { return _sendRate; }

    void OnMessage(talk_base::Message* message) override;

protected:
    uint32_t Now() const;
    // Forgets the pings still waiting for an answer (a new path is taken).
    void DropPendingPings();

private:
    friend class ConnectionRequest;

    void OnRequestPacket(const char* data, size_t size, StunRequest* request);
    void OnPingResponse(uint32_t sample);
    void OnPingErrorResponse(const StunMessage& response);
    void CheckDeletable();

    Port* _port;
    size_t _localIndex;
    Candidate _remote;
    ReadState _readState = ReadTimedOut;
    // Read by SendPayload on the media sender's thread.
    std::atomic<WriteState> _writeState = WriteChecking;
    bool _connected = true;
    bool _retired = false;
    bool _pinged = false;
    std::unique_ptr<StunTransactionTable> _requests;
    uint32_t _rtt = kInitialRttMs;
    uint32_t _lastPingSent = 0;
    uint32_t _lastPingReceived = 0;
    uint32_t _lastDataReceived = 0;
    // Send times of the pings since the last answered one, oldest first. Only
    // the oldest and the fifth-oldest are ever looked at, so later ones are
    // not kept: a connection pinged without answers stays bounded.
    std::vector<uint32_t> _unansweredPings;
    talk_base::RateTracker _receiveRate;
    talk_base::RateTracker _sendRate;
};

// Sends through its port's SendToAddress; used by the UDP, STUN and relay ports.
class ProxyConnection final : public Connection {
public:
    ProxyConnection(Port* port, size_t local_index, const Candidate& remote)
        : Connection(port, local_index, remote)
    {
    }

    int SendPayload(const char* data, size_t size) override;
    int GetError() override { return _error.load(); }

private:
    std::atomic<int> _error = 0;
};

}  // namespace cricket
