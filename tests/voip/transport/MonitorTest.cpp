// The TCP monitor and the reports of the statistics, seen by clients on
// loopback.
#include "voip/transport/TCPServer.h"
#include "voip/transport/TransportInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

using cricket::Candidate;
using talk_base::SocketAddress;

namespace {

// Steady time, so a change of the system clock does not move the deadlines.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A monitoring client: framed packets behind a 2-byte big-endian length.
class Client {
public:
    explicit Client(int port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        // The outcome is kept for the test to check, since gtest's fatal assertions cannot be used
        // in a constructor.
        connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(_fd); }

    void Send(const std::string& packet)
    {
        std::string framed;
        // High byte first: the 6 bytes of "from a" are preceded by 0 and 6. Two bytes limit a
        // packet to 65535 bytes.
        framed.push_back(static_cast<char>(packet.size() >> 8));
        framed.push_back(static_cast<char>(packet.size()));
        framed += packet;
        ASSERT_EQ(::send(_fd, framed.data(), framed.size(), 0), static_cast<ssize_t>(framed.size()));
    }

    // The next packet, or none within `ms` (also when the server closed).
    std::optional<std::string> Next(int ms)
    {
        // One deadline covers all reads, so a packet that trickles in cannot stretch the wait.
        const int64_t deadline = NowMs() + ms;
        // The first test guards the second: Length() reads two bytes that must already be there.
        while (_buffer.size() < 2 || _buffer.size() < 2 + Length()) {
            const int64_t left = deadline - NowMs();
            pollfd p{_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return std::nullopt;
            // A read may bring part of a packet or several at once; what is left over stays in the
            // buffer for the next call.
            _buffer.append(chunk, static_cast<size_t>(got));
        }
        std::string packet = _buffer.substr(2, Length());
        _buffer.erase(0, 2 + Length());
        return packet;
    }

    bool connected = false;

private:
    // The casts keep bytes from 0x80 up from turning negative; 0x01 0x2C gives 256 + 44 = 300.
    size_t Length() const { return (size_t(uint8_t(_buffer[0])) << 8) | uint8_t(_buffer[1]); }
    int _fd;
    std::string _buffer;
};

// The server reports port 0 until it listens. Gives up after 200 waits of 5 ms, about a second,
// and then returns 0, which the callers assert against.
int WaitListening(const TCPServer& server)
{
    for (int i = 0; i < 200 && server.ListeningPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.ListeningPort();
}

// A client's connect can succeed before the server has counted it, hence the wait. It ends without
// an error after about a second.
void WaitClients(const TCPServer& server, size_t count)
{
    for (int i = 0; i < 200 && server.ClientCount() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(TCPMonitor, RelaysBetweenClientsAndCapsThem)
{
    // Port 0 lets the system pick a free one, so the test does not depend on a fixed port.
    TCPServer server(nullptr, SocketAddress("127.0.0.1", 0), 2);
    const int port = WaitListening(server);
    ASSERT_GT(port, 0);
    server.Send("gone", 4);  // nobody listens yet: returns at once, nothing kept

    Client a(port), b(port);
    ASSERT_TRUE(a.connected && b.connected);
    // Both must be counted before the third connects, or it could take one of the two places.
    WaitClients(server, 2);
    Client c(port);  // over the cap: closed at once
    EXPECT_FALSE(c.Next(500).has_value());

    a.Send("from a");
    // This is the first packet b gets, which also shows that "gone" was not queued for later
    // clients.
    EXPECT_EQ(b.Next(1000), std::optional<std::string>("from a"));
    // A relayed packet does not come back to its sender, while the server's own report below
    // reaches both.
    EXPECT_FALSE(a.Next(200).has_value());
    server.Send("report", 6);
    EXPECT_EQ(a.Next(1000), std::optional<std::string>("report"));
    EXPECT_EQ(b.Next(1000), std::optional<std::string>("report"));
}

TEST(TCPMonitor, SecondServerWaitsForThePort)
{
    auto first = std::make_unique<TCPServer>(nullptr, SocketAddress("127.0.0.1", 0), 2);
    const int port = WaitListening(*first);
    ASSERT_GT(port, 0);
    TCPServer second(nullptr, SocketAddress("127.0.0.1", port), 2);
    // Gives the second server time to try the taken port, so that the zero below means waiting and
    // not a slow start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(second.ListeningPort(), 0);
    first.reset();
    // Allows up to 3 s for the second server to take the port once it is free.
    for (int i = 0; i < 300 && second.ListeningPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(second.ListeningPort(), port);
}

RateInfo RouteRate(const char* name, int port)
{
    RateInfo info;
    info.name = name;
    info.local = Candidate(name, "udp", SocketAddress("127.0.0.1", port), 1, "", "", "local", "lo", 0);
    info.remote = Candidate(name, "udp", SocketAddress("127.0.0.1", port + 1), 1, "", "", "local", "lo", 1);
    return info;
}

TEST(MonitorReports, Layouts)
{
    const std::string rate = BuildRateReport(7, {RouteRate("audio_rtp", 4000)}, RTCPStatPair{});
    EXPECT_EQ(rate.size(), 121u);
    // Byte 4 holds the 7 passed in, byte 5 the kind of report (1 for rates, 0 for routes) and
    // bytes 6 to 9 the number of entries. Lengths are given explicitly because the literals
    // contain zeros.
    EXPECT_EQ(rate.substr(0, 12), std::string("\0\0\0\0\x07\x01\0\0\0\x01\0\x09", 12));

    const std::string route = BuildRouteReport(9, {RouteRate("audio_rtcp", 4002), RouteRate("audio_rtp", 4000)});
    EXPECT_EQ(route.substr(0, 10), std::string("\0\0\0\0\x09\0\0\0\0\x02", 10));
    // 0x0a is the length of the name, 10. The literal is split because the escape would otherwise
    // take the following "a" as another hex digit. Length and name fill 11 bytes, so the next
    // field starts at 21, and its port 0x0fa2 is 4002.
    EXPECT_EQ(route.substr(10, 11), std::string("\x0a" "audio_rtcp", 11));
    // type, protocol, network name, IP, port, generation
    EXPECT_EQ(route.substr(21, 22), std::string("\x05" "local" "\x03" "udp" "\x02" "lo" "\x7f\0\0\x01\x0f\xa2\0\0\0\0", 22));
}

class TransportInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are static and so shared with other tests: they are saved here and put back
        // in TearDown. They are replaced before the test body builds its TransportInfo.
        saved = TCPServer::MonitorSettings();
        TCPServer::SetMonitorSettings({"127.0.0.1:0", 4});
    }
    void TearDown() override { TCPServer::SetMonitorSettings(saved); }
    TCPServer::Settings saved;
};

TEST_F(TransportInfoTest, ReportsRunWhileAChannelIsWritable)
{
    TransportInfo info(true);
    const int port = WaitListening(*info.monitor());
    ASSERT_GT(port, 0);
    EXPECT_TRUE(info.CheckIncoming("video_rtp", 100));  // no watcher yet
    info.AddChannel("audio_rtp");
    info.AddChannel("audio_rtcp");
    int encoded = 0;
    info.encoder().StatPacketReady.Connect([&](StatEnc::StatType, const char*, unsigned long) { ++encoded; });
    Client client(port);
    WaitClients(*info.monitor(), 1);

    EXPECT_FALSE(client.Next(300).has_value());  // nothing writable: no reports
    info.OnWritableChanged("audio_rtp", true);
    const auto first = client.Next(1000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[5], 0);  // route report first
    EXPECT_EQ(first->substr(10, 11), std::string("\x0a" "audio_rtcp", 11));  // name order
    // Rate reports follow, one a period: the first with the route report, so
    // three span two periods. Waited for, not counted in a window a loaded
    // machine may fill with fewer; the span allows one period of lateness.
    int rateReports = 0;
    const int64_t since = NowMs();
    while (rateReports < 3 && NowMs() < since + 10000) {
        // A wait without a packet is no failure here; the loop goes on until three reports or 10
        // s.
        if (auto next = client.Next(300); next && (*next)[5] == 1)
            ++rateReports;
    }
    EXPECT_EQ(rateReports, 3);
    EXPECT_GE(NowMs() - since, TransportInfo::kRateReportMs) << "no more than one a period";

    info.OnWritableChanged("video_rtp", true);  // no watcher: ignored
    info.OnWritableChanged("audio_rtp", false);
    // Reports sent before the stop may still be on their way: they are given time to arrive and
    // are drained, so that any packet after that would be a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (client.Next(50)) {
    }
    EXPECT_FALSE(client.Next(500).has_value());  // stopped
    EXPECT_GT(encoded, 0);  // header and channel records at least
}

}  // namespace
