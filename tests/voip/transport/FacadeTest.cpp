// The call's transport facade: what the params file switches on, the choice
// of implementation, and how events become notifications and deliveries.
#include "voip/transport/JTransport.h"
#include "voip/transport/JTransportCore.h"
#include "voip/transport/JTransportFromFile.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/TCPServer.h"
#include "voip/transport/TransportChannel.h"
#include "voip/transport/TransportInfo.h"
#include "voip/transport/VoIPParams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Plays both receiver roles and records calls in order, so tests can compare whole sequences. Of a
// packet it keeps only the channel name and length, as in "audio_rtp:3".
class Notifications final : public IReceiveNtf, public IReceivePkt {
public:
    void ReceiveNtf(int code, void*) override { codes.push_back(code); }
    void ReceivePkt(const char*, unsigned long length, const std::string* channel) override
    {
        packets.push_back(*channel + ":" + std::to_string(length));
    }
    std::vector<int> codes;
    std::vector<std::string> packets;
};

// A channel whose writable flag is fixed at construction, handed to the event callbacks to stand
// for either state. It carries no data.
class FakeChannel final : public cricket::TransportChannel {
public:
    explicit FakeChannel(bool writable) : TransportChannel("audio_rtp", "") { SetWritableFlag(writable); }
    int SendPacket(const char*, size_t) override { return -1; }
    int SetOption(int, int) override { return 0; }
    int GetError() override { return 0; }
};

// The network scope and the loaded params are process-wide, so the fixture sets them around each
// test. Params must be called before the transport is constructed, because the constructor applies
// them to the JTransportPrm it is given.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override { JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope()); }
    void TearDown() override
    {
        // Loading an empty object keeps one test's settings from reaching the next. It runs here
        // because the temporary directory still exists during TearDown.
        Params("{}");
        JTransportCore::SetNetworkScope({});
    }
    void Params(const QString& json)
    {
        QFile file(dir.filePath("voip.tolvane.txt"));
        // Truncating matters when a test's longer JSON is followed by the short "{}", which would
        // otherwise leave a tail of the old text.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json.toUtf8());
        // Closing flushes the text to disk before the loader opens the file by name.
        file.close();
        ASSERT_TRUE(LoadVoIPParams(file.fileName().toUtf8().constData()));
    }

    QTemporaryDir dir;
};

TEST_F(FacadeTest, ParamsFileOpensThePerCallLogs)
{
    QDir(dir.path()).mkdir("logs");
    Params(QString(R"({"logMode": 1, "logPath": "%1"})").arg(dir.filePath("logs")));
    JTransportPrm prm;
    // Taken before construction, since the constructor may change prm. This file sets no logPref,
    // so the value still names the logs.
    const std::string prefix = prm.logPref;
    {
        JTransport transport("", prm, false);
        EXPECT_EQ(prm.logMode, 1);
        EXPECT_EQ(prm.rtpDumpMode, 0);
        EXPECT_EQ(prm.logPath, dir.filePath("logs").toStdString());
    }
    for (const char* suffix : {"_audio.log", "_video.log"}) {
        const QString path = dir.filePath("logs/" + QString::fromStdString(prefix) + suffix);
        struct stat info {};
        ASSERT_EQ(::stat(path.toUtf8().constData(), &info), 0) << path.toStdString();
        // The mask removes the file type from st_mode. What remains must be 0600: read and write
        // for the owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(FacadeTest, ParamsFileChoosesPlayback)
{
    Params(R"({"rtpDumpMode": 3, "logPref": "x"})");
    JTransportPrm prm;
    JTransport transport("", prm, false);
    EXPECT_EQ(prm.rtpDumpMode, 3);
    EXPECT_EQ(prm.logPref, "x");
    // The implementation is chosen in the constructor, so its dynamic type shows the choice
    // without playing anything.
    EXPECT_NE(dynamic_cast<JTransportFromFile*>(transport.implementation()), nullptr);
}

TEST_F(FacadeTest, EventsBecomeNotificationsAndDeliveries)
{
    JTransportPrm prm;
    prm.rtpDumpMode = 0;
    prm.logMode = 0;
    JTransport transport("", prm, false);
    Notifications ntf;
    transport.SetNtfReceiver(&ntf);
    ASSERT_TRUE(transport.CreateChannel("audio_rtp", &ntf));
    EXPECT_EQ(transport.FindReceiver("audio_rtp"), &ntf);
    EXPECT_EQ(transport.FindReceiver("video_rtp"), nullptr);
    const std::string audio = "audio_rtp";
    // An empty packet counts as done and returns 0 even though the channel is not writable; two
    // bytes do reach that check and fail.
    EXPECT_EQ(transport.SendPkt("x", 0, &audio), 0);
    EXPECT_EQ(transport.SendPkt("xx", 2, &audio), -1);  // not writable

    // The tests call the event methods as an implementation would, so no network traffic is
    // needed.
    IJTransport& impl = *transport.implementation();
    impl.PacketReceived("audio_rtp", "abc", 3);
    impl.PacketReceived("video_rtp", "abcd", 4);  // no receiver: dropped
    EXPECT_EQ(ntf.packets, std::vector<std::string>{"audio_rtp:3"});

    FakeChannel idle(false), working(true);
    const cricket::Candidate none;
    // Six calls yield four codes: the first two add nothing, the writable channel gives the first
    // code, the idle one the second, and the playback events the rest.
    impl.RouteChanged(&idle, none, none);  // not writable: nothing
    impl.RouteChanged(nullptr, none, none);
    impl.RouteChanged(&working, none, none);
    impl.ChannelWritableChanged(&idle);
    impl.PlaybackStreamEnded(true);
    impl.PlaybackStreamStarted(false, 42);
    EXPECT_EQ(ntf.codes, (std::vector<int>{kNtfChannelWritable, kNtfChannelNotWritable, kNtfPlaybackStreamEnded,
                                           kNtfPlaybackStreamStarted}));

    transport.RemoveAllCallbacks();
    impl.ChannelWritableChanged(&working);
    EXPECT_EQ(ntf.codes.size(), 4u);
    transport.DestroyChannel("audio_rtp");
    // The name has no receiver any more, so the packet is dropped and the count stays at 1.
    impl.PacketReceived("audio_rtp", "abc", 3);
    EXPECT_EQ(ntf.packets.size(), 1u);
}

TEST_F(FacadeTest, StatisticsLimitBothWays)
{
    // The monitor settings are shared by the whole process. They are put back at the end, after
    // the inner block has destroyed the transport that used them.
    const TCPServer::Settings saved = TCPServer::MonitorSettings();
    TCPServer::SetMonitorSettings({"127.0.0.1:0", 2});
    {
        JTransportPrm prm;
        prm.rtpDumpMode = 0;
        prm.logMode = 0;
        JTransport transport("", prm, true);
        Notifications ntf;
        ASSERT_TRUE(transport.CreateChannel("audio_rtp", &ntf));
        transport.SetOutgoingRateLimit("audio_rtp", 1000);  // a bucket of 500 to 600 bytes
        transport.SetIncomingRateLimit("audio_rtp", 1000);
        const std::string audio = "audio_rtp";
        // 700 bytes exceed even a full bucket, while the 100 sent later fit.
        const std::string big(700, 'x');
        ::testing::internal::CaptureStdout();
        // An unwritable channel returns -1 as well, so the result alone proves little; the printed
        // line shows that the limit stopped it.
        EXPECT_EQ(transport.SendPkt(big.data(), big.size(), &audio), -1);
        transport.implementation()->PacketReceived("audio_rtp", big.data(), big.size());
        transport.implementation()->PacketReceived("audio_rtp", big.data(), 100);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("transport[ audio_rtp]: skip packet sending (700 bytes)"), std::string::npos) << printed;
        EXPECT_NE(printed.find("transport[ audio_rtp]: drop packet (700 bytes)"), std::string::npos) << printed;
        EXPECT_EQ(ntf.packets, std::vector<std::string>{"audio_rtp:100"});

        std::vector<RateInfo> infos;
        transport.statistics()->GetRateInfos(&infos);
        ASSERT_EQ(infos.size(), 1u);
        // The "All" counters include what the limit refused, the "Admitted" ones do not. Outgoing
        // gives 1 and 0 packets; incoming gives 2 packets, of which only the 100 bytes passed.
        EXPECT_EQ(infos[0].outAll.packets, 1u);
        EXPECT_EQ(infos[0].outAdmitted.packets, 0u);
        EXPECT_EQ(infos[0].inAll.packets, 2u);
        EXPECT_EQ(infos[0].inAdmitted.bytes, 100u);
    }
    TCPServer::SetMonitorSettings(saved);
}

}  // namespace
