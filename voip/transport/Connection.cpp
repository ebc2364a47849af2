/*
 * Checks whether a candidate pair works and keeps its read and write state. SendPing hands a
 * ConnectionRequest to the transaction table, whose packets leave through the port; answers come
 * back through HandlePacket, are matched in the table and end in OnPingResponse or
 * OnPingErrorResponse. UpdateTimeouts lowers the states as time passes, and once both have timed
 * out a posted message deletes the object. Packets, pings and time-outs belong on the port's
 * thread; SendPayload may run elsewhere, which is why the write state is atomic.
 */
#include "voip/transport/Connection.h"

#include "voip/base/Clock.h"
#include "voip/base/ThreadCheck.h"
#include "voip/transport/Port.h"
#include "voip/transport/StunMessage.h"
#include "voip/transport/StunRequest.h"

#include <algorithm>

namespace cricket {

namespace {

constexpr int kBadRequestCode = 400;
constexpr std::string_view kBadRequestReason = "BAD REQUEST";

// Error answers that say "try again": the next ping retries.
bool IsRecoverableError(int code)
{
    return code == 401 || code == 420 || code == 430 || code == 500;
}

}  // namespace

// One ping: a binding request sent once, given a fixed time for its answer.
class ConnectionRequest final : public StunRequest {
public:
    explicit ConnectionRequest(Connection* connection) : _connection(connection) {}

protected:
    void Prepare(StunMessage* message) override
    {
        message->SetType(kStunBindingRequest);
        auto username = StunAttribute::NewBytesAttribute(kStunAttrUsername);
        // The peer's user name comes first, then this port's fragment: "abc" and "xyz" are sent as
        // "abcxyz".
        username->CopyInBytes(_connection->_remote.username() + _connection->_port->username_fragment());
        message->AddAttribute(std::move(username));
    }
    int GetNextDelay() override
    {
        // Set at the first delay already, so that the ping is not repeated; the returned wait is
        // the time left for its answer.
        _timedOut = true;
        return kPingAnswerWaitMs;
    }
    void OnResponse(StunMessage*) override { _connection->OnPingResponse(MsSinceSent()); }
    void OnErrorResponse(StunMessage* response) override { _connection->OnPingErrorResponse(*response); }
    // A ping without answer stays among the unanswered ones.
    void OnTimeout() override {}

private:
    Connection* _connection;
};

Connection::Connection(Port* port, size_t local_index, const Candidate& remote)
    : _port(port),
      _localIndex(local_index),
      _remote(remote),
      _requests(std::make_unique<StunTransactionTable>(port->thread())),
      _receiveRate(port->thread()->clock()),
      _sendRate(port->thread()->clock())
{
    // Capturing this is sound because the connection owns the table and destroys it first in its
    // destructor.
    _requests->PacketToSend.Connect(
        [this](const char* data, size_t size, StunRequest* request) { OnRequestPacket(data, size, request); });
}

Connection::~Connection()
{
    // The requests point back to this connection, so they go while its members still exist.
    _requests.reset();
    // Drops messages still queued for this object, such as a posted deletion, which would
    // otherwise reach freed memory.
    _port->thread()->Clear(this);
}

Candidate Connection::LocalCandidate() const
{
    // Looked up in the port's list at each call, so a later change to that entry is seen here.
    const std::vector<Candidate>& candidates = _port->candidates();
    return _localIndex < candidates.size() ? candidates[_localIndex] : Candidate();
}

float Connection::LocalPreference() const
{
    const std::vector<Candidate>& candidates = _port->candidates();
    return _localIndex < candidates.size() ? candidates[_localIndex].preference() : Candidate().preference();
}

uint32_t Connection::Now() const
{
    return talk_base::Time(_port->thread()->clock());
}

void Connection::DropPendingPings()
{
    _requests->Clear();
}

// --- states -----------------------------------------------------------------

void Connection::SetReadState(ReadState state)
{
    if (state == _readState)
        return;
    // The new state is stored before the signal, so listeners that ask for it get the new value.
    _readState = state;
    StateChanged(this);
    CheckDeletable();
}

void Connection::SetWriteState(WriteState state)
{
    if (state == _writeState.load())
        return;
    _writeState.store(state);
    StateChanged(this);
    CheckDeletable();
}

void Connection::CheckDeletable()
{
    // A new connection starts as ReadTimedOut and WriteChecking, so it is not deletable before its
    // write state has timed out as well. Deletion is posted instead of done here because callers
    // go on using the object: UpdateTimeouts, for one, reads the write state after calling
    // SetReadState.
    if (_readState != ReadTimedOut || _writeState.load() != WriteTimedOut)
        return;
    // One pending deletion is enough; a second would run on a deleted object
    // were it not cleared.
    if (!_port->thread()->HasPending(this, kConnectionDestroyMessage))
        _port->thread()->Post(this, kConnectionDestroyMessage);
}

void Connection::OnMessage(talk_base::Message*)
{
    VOIP_CHECK_THREAD(_port->thread());
    // Listeners run while the object is still whole and must drop their pointers now. The object
    // has to come from new, and no member may be touched after the delete.
    ConnectionDestroyed(this);
    delete this;
}

// --- incoming packets -------------------------------------------------------

void Connection::HandlePacket(const char* data, size_t size)
{
    VOIP_CHECK_THREAD(_port->thread());
    std::unique_ptr<StunMessage> message;
    std::string remoteUsername;
    // False means that the packet is no STUN message and so counts as payload.
    if (!_port->ParseStunPacket(data, size, _remote.address(), &message, &remoteUsername)) {
        // Payload counts only from a peer that has proved itself.
        if (_readState != Readable)
            return;
        _lastDataReceived = Now();
        _receiveRate.Update(size);
        PacketReceived(this, data, size);
        // Traffic from the peer suggests that the path may work again, so writing goes back to
        // being checked. A retired connection stays timed out.
        if (!_retired && _writeState.load() == WriteTimedOut)
            SetWriteState(WriteChecking);
        return;
    }
    if (!message)
        return;

    const bool request = message->type() == kStunBindingRequest;
    if (remoteUsername != _remote.username()) {
        // Only a request is answered with the 400 error; an answer carrying the wrong user name is
        // dropped silently.
        if (request)
            _port->SendBindingError(*message, _remote.address(), kBadRequestCode, kBadRequestReason);
        return;
    }
    if (request) {
        // The read state is not changed in this method; MarkPingReceived is what makes the
        // connection Readable.
        _port->SendBindingSuccess(*message, _remote.address());
        if (!_retired && _writeState.load() == WriteTimedOut)
            SetWriteState(WriteChecking);
        PeerChecked(this);
    } else {
        // A match leads through the ConnectionRequest to OnPingResponse or OnPingErrorResponse.
        _requests->MatchAnswer(message.get());
    }
}

void Connection::MarkPingReceived()
{
    // The time is set before the state, so a listener of the change already sees the new time.
    _lastPingReceived = Now();
    SetReadState(Readable);
}

// --- pings ------------------------------------------------------------------

void Connection::SendPing(uint32_t now)
{
    VOIP_CHECK_THREAD(_port->thread());
    _lastPingSent = now;
    _pinged = true;
    if (_unansweredPings.size() < kPingsBeforeWriteChecking)
        _unansweredPings.push_back(now);
    _requests->Send(std::make_unique<ConnectionRequest>(this));
}

bool Connection::ping_pending() const
{
    return _requests->HasPending();
}

void Connection::OnRequestPacket(const char* data, size_t size, StunRequest*)
{
    // The last argument is false for checks, whereas SendPayload passes true.
    _port->SendToAddress(data, size, _remote.address(), false);
}

void Connection::OnPingResponse(uint32_t sample)
{
    // Bookkeeping first, so that listeners of the state change see it.
    _unansweredPings.clear();
    // The old value weighs three quarters and the sample one: from the initial 3000, a sample of
    // 200 gives (9000 + 200) / 4 = 2300.
    _rtt = (3 * _rtt + sample) / 4;
    SetWriteState(Writable);
}

void Connection::OnPingErrorResponse(const StunMessage& response)
{
    const StunErrorCodeAttribute* error = response.FindErrorCode();
    // A recoverable code leaves both the write state and the unanswered pings alone, so the
    // time-outs keep counting. Other codes, or an answer without one, end writing at once.
    if (error && IsRecoverableError(error->GetCode()))
        return;
    SetWriteState(WriteTimedOut);
}

// --- time-outs and the end --------------------------------------------------

void Connection::UpdateTimeouts(uint32_t now)
{
    VOIP_CHECK_THREAD(_port->thread());
    // Twice the round trip, kept within 100 to 3000: 20 gives 100, 500 gives 1000, and the initial
    // 3000 gives 3000.
    const uint32_t estimate = std::clamp(2 * _rtt, kMinRttEstimateMs, kMaxRttEstimateMs);

    if (_readState == Readable && now >= _lastPingReceived + kReadTimeoutMs)
        SetReadState(ReadTimedOut);

    // Needs five unanswered pings, with the fifth older than the estimate and the first older than
    // 5 s. For pings at 0, 1000, 2000, 3000 and 4000 and an estimate of 1000, both limits are
    // 5000, so the state changes at 5001.
    if (_writeState.load() == Writable && _unansweredPings.size() >= kPingsBeforeWriteChecking &&
        now > _unansweredPings[kPingsBeforeWriteChecking - 1] + estimate &&
        now > _unansweredPings.front() + kWriteCheckingDelayMs)
        SetWriteState(WriteChecking);

    // Tests the state just set above, so one late call can go from Writable through WriteChecking
    // to WriteTimedOut, signalling both changes.
    if (_writeState.load() == WriteChecking && !_unansweredPings.empty() &&
        now > _unansweredPings.front() + kWriteTimeoutMs)
        SetWriteState(WriteTimedOut);
}

void Connection::Retire()
{
    VOIP_CHECK_THREAD(_port->thread());
    if (_retired)
        return;
    // Set before the state changes, since HandlePacket would otherwise take the connection back to
    // WriteChecking. The read state is left alone, so payload is still accepted until reading
    // times out too.
    _retired = true;
    _requests->Clear();
    SetWriteState(WriteTimedOut);
}

void Connection::Shutdown()
{
    // Whichever call changes the last state still open finds both timed out and posts the
    // deletion.
    SetReadState(ReadTimedOut);
    SetWriteState(WriteTimedOut);
}

// --- sending ----------------------------------------------------------------

int ProxyConnection::SendPayload(const char* data, size_t size)
{
    // Refused without touching the port; the caller finds kErrorWouldBlock through GetError.
    if (write_state() != Writable) {
        _error.store(kErrorWouldBlock);
        return -1;
    }
    const int sent = port()->SendToAddress(data, size, remote_candidate().address(), true);
    // Only bytes really sent count towards the rate. A result of 0 also stores the port's error,
    // though 0 is what the caller gets.
    if (sent > 0)
        send_rate().Update(static_cast<size_t>(sent));
    else
        _error.store(port()->GetError());
    return sent;
}

}  // namespace cricket
