// The socket pump waits in its poll for sockets, the thread's next message
// and posts from other threads: a post from elsewhere wakes it, its own
// re-posting does not (or it would spin), and a datagram is heard on the
// thread.
#include "voip/base/Thread.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/SocketPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

using namespace talk_base;

namespace {

class Callback final : public MessageHandler {
public:
    explicit Callback(std::function<void()> f) : _f(std::move(f)) {}
    void OnMessage(Message*) override { _f(); }

private:
    std::function<void()> _f;
};

struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    void Set()
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return done; });
    }
};

}  // namespace

TEST(SocketPump, OnlyPostsFromOtherThreadsWakeThePoll)
{
    Thread thread;
    std::atomic<int> wakeUps{0};
    thread.SetWakeUp([&] { ++wakeUps; });
    thread.Start();
    Latch ran;
    Callback reposts([&] { ran.Set(); });
    Callback own([&] { thread.Post(&reposts); });
    thread.Post(&own);
    ran.Wait();
    EXPECT_EQ(wakeUps.load(), 1);  // the post from here, not the one the handler made
    thread.SetWakeUp(nullptr);
    thread.PostDelayed(1, &reposts);
    EXPECT_EQ(wakeUps.load(), 1);
    thread.Stop();
}

TEST(SocketPump, HearsADatagramAndAnswersPostsWhileItWaits)
{
    Thread thread;
    thread.Start();
    SocketDispatcher dispatcher;
    PacketSocketFactory factory(dispatcher);
    SocketPump pump(&thread, &dispatcher);
    AsyncPacketSocket* socket = nullptr;
    Invoke(thread, [&] { socket = factory.CreateUdpSocket(SocketAddress("127.0.0.1", 0), 0, 0); });
    ASSERT_NE(socket, nullptr);
    Latch heard;
    std::string text;
    socket->SignalReadPacket.Connect([&](AsyncPacketSocket*, const char* data, size_t size, const SocketAddress&) {
        text.assign(data, size);
        heard.Set();
    });
    pump.Start();
    // Work sent to the thread while it polls runs and returns.
    Invoke(thread, [&] { socket->SendTo("ping", 4, socket->GetLocalAddress()); });
    heard.Wait();
    EXPECT_EQ(text, "ping");
    Invoke(thread, [&] { pump.Stop(); delete socket; });
    thread.Stop();
}
