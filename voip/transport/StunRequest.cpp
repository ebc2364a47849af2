/*
 * Drives STUN requests from first send to answer or time-out on the table's thread. SendAfterDelay
 * posts a timer message; OnMessage then encodes, emits the packet and posts the next timer after
 * GetNextDelay. A matching answer or the final timer takes the request out of the table, detaches
 * it, runs its callback and deletes it. The destructor calls Remove while a table is attached, so
 * detaching must come before a callback that may destroy the table.
 */
#include "voip/transport/StunRequest.h"

#include "voip/base/ByteBuffer.h"
#include "voip/base/Clock.h"
#include "voip/base/Random.h"
#include "voip/base/ThreadCheck.h"
#include "voip/transport/StunMessage.h"

#include <algorithm>

namespace cricket {

namespace {

constexpr int kRetransmitBaseMs = 100;
constexpr int kMaxBackoffFactor = 16;
constexpr int kMaxSends = 9;

}  // namespace

// --- request ----------------------------------------------------------------

StunRequest::StunRequest()
    : _clock(&talk_base::Clock::System()),
      _id(talk_base::CreateRandomString(kStunTransactionIdLength)),
      _message(std::make_unique<StunMessage>())
{
    _message->AssignTransactionId(_id);
}

// _id is declared before _message, so the identifier is read before the pointer is moved from.
StunRequest::StunRequest(std::unique_ptr<StunMessage> message)
    : _clock(&talk_base::Clock::System()), _id(message->transaction_id()), _message(std::move(message))
{
}

StunRequest::~StunRequest()
{
    if (_manager)
        _manager->Remove(this);
}

uint16_t StunRequest::type() const
{
    return _message->type();
}

uint32_t StunRequest::MsSinceSent() const
{
    // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    return talk_base::Time(*_clock) - _lastSendTime;
}

int StunRequest::GetNextDelay()
{
    // Successive waits are 100, 200, 400, 800 and then 1600 ms five times. The ninth call sets
    // _timedOut, but its 1600 ms still pass first, so an unanswered request ends about 9500 ms
    // after its first send.
    const int delay = kRetransmitBaseMs * std::min(1 << std::min(_count, 4), kMaxBackoffFactor);
    if (++_count == kMaxSends)
        _timedOut = true;
    return delay;
}

void StunRequest::OnMessage(talk_base::Message* message)
{
    if (message->message_id != kStunRequestSendMessage || !_manager)
        return;
    if (_timedOut) {
        // Out of the table first: the owner may clear or destroy it from OnTimeout.
        _manager->Remove(this);
        _manager = nullptr;
        OnTimeout();
        delete this;
        return;
    }
    _lastSendTime = talk_base::Time(*_clock);
    talk_base::ByteBuffer packet;
    // A message that cannot be encoded is not sent, yet it still counts and the timer goes on. The
    // PacketToSend handler must keep this request and its table alive, as both are used below.
    if (_message->Write(&packet))
        _manager->PacketToSend(packet.Data(), packet.Length(), this);
    _manager->thread()->PostDelayed(GetNextDelay(), this, kStunRequestSendMessage);
}

// --- transaction table ------------------------------------------------------

StunTransactionTable::~StunTransactionTable()
{
    Clear();
}

void StunTransactionTable::SendAfterDelay(std::unique_ptr<StunRequest> request, int delayMs)
{
    VOIP_CHECK_THREAD(_thread);
    StunRequest* added = request.release();
    added->_manager = this;
    added->_clock = &_thread->clock();
    if (added->type() == 0)
        added->Prepare(added->msg());
    // A request of the same identifier is replaced; the table owned it, so it goes.
    if (auto it = _requests.find(added->id()); it != _requests.end()) {
        // Erased before the delete, so the Remove in its destructor finds no entry and only drops
        // the timer.
        StunRequest* replaced = it->second;
        _requests.erase(it);
        delete replaced;
    }
    _requests[added->id()] = added;
    _thread->PostDelayed(delayMs, added, kStunRequestSendMessage);
}

void StunTransactionTable::Remove(StunRequest* request)
{
    VOIP_CHECK_THREAD(_thread);
    // Only the request itself: the identifier may have passed to another one.
    if (auto it = _requests.find(request->id()); it != _requests.end() && it->second == request)
        _requests.erase(it);
    _thread->Clear(request);
}

void StunTransactionTable::Clear()
{
    VOIP_CHECK_THREAD(_thread);
    while (!_requests.empty()) {
        StunRequest* request = _requests.begin()->second;
        _requests.erase(_requests.begin());
        delete request;  // drops its timer through Remove
    }
}

bool StunTransactionTable::MatchAnswer(StunMessage* message)
{
    VOIP_CHECK_THREAD(_thread);
    const auto it = _requests.find(message->transaction_id());
    if (it == _requests.end())
        return false;
    StunRequest* request = it->second;
    // An answer with the right identifier but another type leaves the request waiting and its
    // timer running.
    const bool response = message->type() == GetStunResponseType(request->type());
    if (!response && message->type() != GetStunErrorResponseType(request->type()))
        return false;

    // Out of the table before the callback, which may clear or destroy the table.
    Remove(request);
    request->_manager = nullptr;
    const std::unique_ptr<StunRequest> answered(request);
    if (response)
        request->OnResponse(message);
    else
        request->OnErrorResponse(message);
    return true;
}

bool StunTransactionTable::MatchAnswer(const char* data, size_t size)
{
    if (size < kStunHeaderSize)
        return false;
    // The identifier sits at byte 8 of the STUN header; looking it up first spares parsing packets
    // that answer nothing here.
    if (!HasRequest(std::string(data + 8, kStunTransactionIdLength)))
        return false;
    StunMessage message;
    talk_base::ByteBuffer buffer(data, size);
    if (!message.Read(&buffer))
        return false;
    return MatchAnswer(&message);
}

}  // namespace cricket
