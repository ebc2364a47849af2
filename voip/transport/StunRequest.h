#pragma once
// Outstanding STUN requests: each one retransmits on its own timer until it
// is answered or gives up; the transaction table of a sender owns them, hands
// their packets to the sender and matches answers by transaction identifier.
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace talk_base {
class Clock;
}

namespace cricket {

class StunMessage;
class StunTransactionTable;

// The timer message a request posts to itself for each transmission.
inline constexpr uint32_t kStunRequestSendMessage = 1;

class StunRequest : public talk_base::MessageHandler {
public:
    // A new binding-style request with a random 12-character identifier; its
    // message has type 0 until Prepare fills it.
    StunRequest();
    // A request for a message made by the caller, under its identifier.
    explicit StunRequest(std::unique_ptr<StunMessage> message);
    ~StunRequest() override;

    uint16_t type() const;
    const std::string& id() const { return _id; }
    StunMessage* msg() const { return _message.get(); }
    StunTransactionTable* manager() const { return _manager; }
    uint32_t MsSinceSent() const;

    void OnMessage(talk_base::Message* message) override;

protected:
    virtual void Prepare(StunMessage* message) {}
    virtual void OnResponse(StunMessage* response) {}
    virtual void OnErrorResponse(StunMessage* response) {}
    virtual void OnTimeout() {}
    // Delay before the next transmission; sets _timedOut after the last one.
    virtual int GetNextDelay();

    int _count = 0;
    bool _timedOut = false;

private:
    friend class StunTransactionTable;

    StunTransactionTable* _manager = nullptr;
    // The table's clock, kept after the table lets go (answer callbacks time
    // the round trip).
    const talk_base::Clock* _clock;
    std::string _id;
    std::unique_ptr<StunMessage> _message;
    uint32_t _lastSendTime = 0;
};

class StunTransactionTable final {
public:
    explicit StunTransactionTable(talk_base::Thread* thread) : _thread(thread) {}
    ~StunTransactionTable();
    StunTransactionTable(const StunTransactionTable&) = delete;
    StunTransactionTable& operator=(const StunTransactionTable&) = delete;

    // Asks the owner to transmit an encoded request.
    talk_base::Signal<const char*, size_t, StunRequest*> PacketToSend;

    talk_base::Thread* thread() const { return _thread; }

    // The table owns the request from here on.
    void Send(std::unique_ptr<StunRequest> request) { SendAfterDelay(std::move(request), 0); }
    void SendAfterDelay(std::unique_ptr<StunRequest> request, int delayMs);
    // Forgets the request (it stays alive) and drops its timer.
    void Remove(StunRequest* request);
    // Deletes every request without a callback.
    void Clear();

    // True when the message answered a request, which then got its callback
    // and is gone.
    bool MatchAnswer(StunMessage* message);
    bool MatchAnswer(const char* data, size_t size);

    bool HasRequest(const std::string& id) const { return _requests.count(id) != 0; }
    // Some request still waits for its answer or time-out.
    bool HasPending() const { return !_requests.empty(); }

private:
    talk_base::Thread* _thread;
    std::map<std::string, StunRequest*> _requests;
};

}  // namespace cricket
