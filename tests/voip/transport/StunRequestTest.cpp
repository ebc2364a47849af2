/*
 * Drives STUN requests through a StunTransactionTable on a fake clock and checks when they are
 * prepared, sent, answered, timed out and destroyed. A test hands a request to the table, RunFor
 * moves the thread and the clock on together, and both the request's callbacks and the table's
 * PacketToSend write what happened, with the time, into one shared journal. Outgoing packets are
 * only collected, and answers are built as wire bytes and passed to MatchAnswer. The table owns a
 * request once given it, so tests learn of its end from a counter.
 */
#include "voip/base/ByteBuffer.h"
#include "voip/base/Clock.h"
#include "voip/base/Thread.h"
#include "voip/transport/StunMessage.h"
#include "voip/transport/StunRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace cricket;
using talk_base::ByteBuffer;
using talk_base::FakeClock;
using talk_base::RunFor;
using talk_base::Thread;

namespace {

// What happened to the requests of a test, in order, with the fake time.
struct Journal {
    explicit Journal(FakeClock& c) : clock(c) {}
    // The time goes into the text itself, so comparing one list of strings checks what happened,
    // in which order and when.
    void note(const std::string& what) { events.push_back(what + "@" + std::to_string(clock.NowMs())); }
    FakeClock& clock;
    std::vector<std::string> events;
    int destroyed = 0;
};

class TestRequest final : public StunRequest {
public:
    TestRequest(Journal& journal, uint16_t type) : _journal(journal), _type(type) {}
    // A message handed in counts as prepared: Prepare is not called for it, so _type keeps its 0
    // and is not read.
    TestRequest(Journal& journal, std::unique_ptr<StunMessage> message)
        : StunRequest(std::move(message)), _journal(journal)
    {
    }
    ~TestRequest() override { ++_journal.destroyed; }

    std::function<void()> onAnswer;  // runs inside the callbacks

protected:
    void Prepare(StunMessage* message) override
    {
        _journal.note("prepare");
        message->SetType(_type);
    }
    void OnResponse(StunMessage*) override
    {
        // The age runs from the latest transmission, not the first: with sends at 0 and 100, an
        // answer at 250 gives 150.
        _journal.note("response after " + std::to_string(MsSinceSent()));
        // In each callback this call comes last, because it may drop the table that owns this
        // request; no member is read after it.
        if (onAnswer)
            onAnswer();
    }
    void OnErrorResponse(StunMessage* m) override
    {
        // An error answer that carries no error code attribute is noted as 0.
        _journal.note("error " + std::to_string(m->FindErrorCode() ? m->FindErrorCode()->GetCode() : 0));
        if (onAnswer)
            onAnswer();
    }
    void OnTimeout() override
    {
        _journal.note("timeout");
        if (onAnswer)
            onAnswer();
    }

private:
    Journal& _journal;
    uint16_t _type = 0;
};

class StunRequestTest : public ::testing::Test {
protected:
    StunRequestTest()
    {
        // The bytes are copied, so a test can decode a packet after its request is gone. The age
        // of 0 holds only if the send time is stamped before the signal is raised.
        table->PacketToSend.Connect([this](const char* data, size_t size, StunRequest* request) {
            journal.note("send");
            packets.emplace_back(data, size);
            EXPECT_EQ(request->MsSinceSent(), 0u);
        });
    }

    // The table takes ownership; the returned pointer is for looking only and dangles once the
    // request is answered, times out, is replaced or is cleared.
    TestRequest* send(uint16_t type, int delayMs = 0)
    {
        auto request = std::make_unique<TestRequest>(journal, type);
        TestRequest* raw = request.get();
        table->SendAfterDelay(std::move(request), delayMs);
        return raw;
    }

    std::string answer(const std::string& id, uint16_t type, int errorCode = 0)
    {
        StunMessage m;
        m.SetType(type);
        m.AssignTransactionId(id);
        // With code 0 the message has no attributes and is written as the bare 20-byte header,
        // which the test of short answers cuts and extends by position.
        if (errorCode) {
            auto error = StunAttribute::NewErrorCodeAttribute();
            error->SetCode(errorCode);
            m.AddAttribute(std::move(error));
        }
        ByteBuffer out;
        m.Write(&out);
        return std::string(out.Data(), out.Length());
    }

    // The order of these members matters: the thread and the journal refer to the clock, and the
    // table, declared last, is destroyed first, while the journal that dying requests count into
    // still exists.
    FakeClock clock{0};
    Thread thread{clock};
    Journal journal{clock};
    std::vector<std::string> packets;
    std::unique_ptr<StunTransactionTable> table = std::make_unique<StunTransactionTable>(&thread);
};

// The gap doubles from 100 ms up to 1600 and then stays there: 100, 200, 400, 800, 1600 and so on.
// The ninth send at 7900 is the last, and one more gap of 1600 ends in the time-out at 9500.
TEST_F(StunRequestTest, RetransmitsOnItsScheduleThenTimesOut)
{
    send(kStunBindingRequest);
    RunFor(thread, clock, 20000);
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"prepare@0", "send@0", "send@100", "send@300", "send@700", "send@1500",
                                        "send@3100", "send@4700", "send@6300", "send@7900", "timeout@9500"}));
    EXPECT_EQ(journal.destroyed, 1);
    EXPECT_FALSE(thread.NextDueMs());

    // Each transmission is the prepared request under its identifier.
    ASSERT_EQ(packets.size(), 9u);
    StunMessage sent;
    ByteBuffer buffer(packets.front());
    ASSERT_TRUE(sent.Read(&buffer));
    EXPECT_EQ(sent.type(), kStunBindingRequest);
    EXPECT_EQ(sent.transaction_id().size(), 12u);
    // Bytes 4 to 7, after the 2-byte type and the 2-byte length, are the fixed STUN magic cookie;
    // the 12-byte identifier follows it.
    EXPECT_EQ(packets.front().substr(4, 4), std::string("\x21\x12\xA4\x42"));
    EXPECT_FALSE(table->HasRequest(sent.transaction_id()));
}

TEST_F(StunRequestTest, MatchesAnswersByIdentifierAndType)
{
    struct Case {
        const char* what;
        uint16_t requestType;
        uint16_t answerType;
        bool sameId;
        bool matched;
        std::vector<std::string> events;
    } const cases[] = {
        {"binding response", kStunBindingRequest, kStunBindingResponse, true, true, {"response after 150@250"}},
        {"binding error", kStunBindingRequest, kStunBindingErrorResponse, true, true, {"error 420@250"}},
        {"allocate response", kStunAllocateRequest, kStunAllocateResponse, true, true, {"response after 150@250"}},
        {"allocate error", kStunAllocateRequest, kStunAllocateErrorResponse, true, true, {"error 420@250"}},
        {"send response", kStunSendRequest, kStunSendResponse, true, true, {"response after 150@250"}},
        {"binding answer to allocate", kStunAllocateRequest, kStunBindingResponse, true, false, {}},
        {"request with the same id", kStunBindingRequest, kStunBindingRequest, true, false, {}},
        {"unknown identifier", kStunBindingRequest, kStunBindingResponse, false, false, {}},
    };
    for (const Case& c : cases) {
        journal.events.clear();
        journal.destroyed = 0;
        TestRequest* request = send(c.requestType);
        // Copied, because a match destroys the request and the identifier is still looked up
        // afterwards.
        const std::string id = request->id();
        RunFor(thread, clock, 250);  // sent at 0 and 100, next at 300
        journal.events.clear();
        // Each answer carries error code 420, successes included, so the cases also show that the
        // message type, not the attribute, picks the callback.
        const std::string wire = answer(c.sameId ? id : "nobody-knows", c.answerType, 420);
        EXPECT_EQ(table->MatchAnswer(wire.data(), wire.size()), c.matched) << c.what;
        EXPECT_EQ(journal.events, c.events) << c.what;
        EXPECT_EQ(table->HasRequest(id), !c.matched) << c.what;
        if (c.matched) {
            EXPECT_EQ(journal.destroyed, 1) << c.what;
            EXPECT_FALSE(thread.NextDueMs()) << c.what;
            // A second answer finds nothing.
            EXPECT_FALSE(table->MatchAnswer(wire.data(), wire.size())) << c.what;
        } else {
            EXPECT_TRUE(thread.NextDueMs()) << c.what;  // keeps retransmitting
        }
        // An unmatched request is still queued for 300 ms, so it is cleared before the clock goes
        // back to 0. Each case then starts at 0 and can expect its events at 250.
        table->Clear();
        clock.SetMs(0);
    }
}

TEST_F(StunRequestTest, IgnoresShortOrUndecodableAnswers)
{
    TestRequest* request = send(kStunBindingRequest);
    RunFor(thread, clock, 10);
    const std::string good = answer(request->id(), kStunBindingResponse);
    // The length field becomes 12 and one mapped-address attribute of 12 bytes follows: a 4-byte
    // header and 8 bytes of value, whose second byte is the family, 2 instead of 1.
    std::string badFamily = good.substr(0, 2) + std::string("\x00\x0C", 2) + good.substr(4)
        + std::string("\x00\x01\x00\x08\x00\x02\x00\x50\x0A\x00\x00\x01", 12);
    struct Case {
        const char* what;
        std::string wire;
    } const cases[] = {
        {"19 bytes", good.substr(0, 19)},
        {"address family 2", badFamily},
        {"top bit of type", std::string("\x81\x01", 2) + good.substr(2)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(table->MatchAnswer(c.wire.data(), c.wire.size())) << c.what;
    // The refused answers must not use up the request: it is still held, and the good answer then
    // matches.
    EXPECT_TRUE(table->HasRequest(request->id()));
    EXPECT_TRUE(table->MatchAnswer(good.data(), good.size()));
}

// Both requests are prepared as they are handed over, before the thread runs and sends the first.
// The second is due at 500, so dropping the table at 150 means it is never sent, and neither
// request gets a callback.
TEST_F(StunRequestTest, DeletingTheTableEndsRequestsSilently)
{
    send(kStunBindingRequest);
    send(kStunAllocateRequest, 500);
    RunFor(thread, clock, 150);
    table.reset();
    EXPECT_EQ(journal.destroyed, 2);
    EXPECT_FALSE(thread.NextDueMs());
    RunFor(thread, clock, 20000);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"prepare@0", "prepare@0", "send@0", "send@100"}));
}

TEST_F(StunRequestTest, PreparesOnlyUnpreparedMessagesAndHonoursTheDelay)
{
    auto message = std::make_unique<StunMessage>();
    message->SetType(kStunSendRequest);
    message->AssignTransactionId("own-id-12345");
    auto request = std::make_unique<TestRequest>(journal, std::move(message));
    EXPECT_EQ(request->id(), "own-id-12345");
    table->SendAfterDelay(std::move(request), 500);
    RunFor(thread, clock, 550);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"send@500"}));
    EXPECT_TRUE(table->HasRequest("own-id-12345"));

    // A fresh request draws its identifier from the 64 symbols.
    const TestRequest fresh(journal, kStunBindingRequest);
    EXPECT_EQ(fresh.id().size(), 12u);
    EXPECT_EQ(fresh.id().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    EXPECT_EQ(fresh.msg()->transaction_id(), fresh.id());
    // The type is set in Prepare, which runs only when a table takes the request; the identifier
    // is there from construction.
    EXPECT_EQ(fresh.type(), 0);
}

// Owners react to an answer or a time-out by dropping the whole table.
TEST_F(StunRequestTest, CallbacksMayClearOrDestroyTheTable)
{
    TestRequest* answered = send(kStunBindingRequest);
    send(kStunBindingRequest);
    // Clear runs while MatchAnswer is still handling this request. Both requests must go exactly
    // once, and the call must still report the match.
    answered->onAnswer = [this] { table->Clear(); };
    RunFor(thread, clock, 10);
    const std::string wire = answer(answered->id(), kStunBindingResponse);
    EXPECT_TRUE(table->MatchAnswer(wire.data(), wire.size()));
    EXPECT_EQ(journal.destroyed, 2);

    TestRequest* timingOut = send(kStunBindingRequest);
    // Here the table is deleted from within its own time-out. The request was sent at 10, so that
    // comes at 9510.
    timingOut->onAnswer = [this] { table.reset(); };
    RunFor(thread, clock, 20000);
    EXPECT_EQ(journal.destroyed, 3);
    EXPECT_FALSE(table);
    EXPECT_EQ(journal.events.back(), "timeout@9510");
}

// A request under an identifier already held replaces the old one, which goes
// at once and can no longer take the new one's place in the table.
TEST_F(StunRequestTest, ReplacingAnIdentifierDropsTheOldRequest)
{
    auto first = std::make_unique<StunMessage>();
    first->SetType(kStunBindingRequest);
    first->AssignTransactionId("shared-id-12");
    table->Send(std::make_unique<TestRequest>(journal, std::move(first)));
    RunFor(thread, clock, 5000);

    auto second = std::make_unique<StunMessage>();
    second->SetType(kStunBindingRequest);
    second->AssignTransactionId("shared-id-12");
    table->Send(std::make_unique<TestRequest>(journal, std::move(second)));
    EXPECT_EQ(journal.destroyed, 1);
    RunFor(thread, clock, 6000);  // past the first one's time-out
    EXPECT_TRUE(table->HasRequest("shared-id-12"));
    const std::string wire = answer("shared-id-12", kStunBindingResponse);
    EXPECT_TRUE(table->MatchAnswer(wire.data(), wire.size()));
    // The second request went out at 5000, 5100, 5300, 5700, 6500, 8100 and 9700, with the next
    // due at 11300. An answer at 11000 is therefore 1300 after the latest send.
    EXPECT_EQ(journal.events.back(), "response after 1300@11000");
}

}  // namespace
