// Framing and connection-level handling of the own protocol, fed directly
// without a socket.
#include "ConnectionTestSupport.h"

#include "Platform/StringTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <stdexcept>

using namespace imctest;
using Qeb::AgentConnectionProbe;

namespace {

// Pairs a connection with a recorder already attached, so a test can push bytes in and look at
// what observers were told. The recorder is given the connection's address, hence conn is declared
// before it.
struct Fed {
    Qeb::AgentConnection conn;
    Recorder rec{&conn};
    // Online is the default because packets are passed on to observers in that state; the tests of
    // the login phase ask for LoggingIn instead.
    Fed(int state = IMC::ImConnection::Online)
    {
        conn.addDelegate(&rec);
        // The state is forced through the probe, with no socket and no login exchange. It leaves
        // no entry in rec.states, so the tables below can expect an empty list when a packet
        // changes nothing.
        AgentConnectionProbe::setState(conn, state);
    }
};

}  // namespace

TEST(Framing, WaitsForTheWholeHeaderAndBody)
{
    Fed o;
    // The header takes 44 bytes and the body 3, so the packet is 47 bytes long. The cuts at 10 and
    // at 44 fall inside the header and exactly between header and body.
    const QByteArray p = packet(0x2000, "xyz", 7);
    AgentConnectionProbe::feed(o.conn, p.left(10));
    EXPECT_TRUE(o.rec.packets.empty());
    // Bytes 10 to 43 complete the header. The first 10 must have been kept from the previous call,
    // otherwise these would be taken for the start of a packet.
    AgentConnectionProbe::feed(o.conn, p.mid(10, 34));
    EXPECT_TRUE(o.rec.packets.empty()) << "header held, body missing";
    AgentConnectionProbe::feed(o.conn, p.mid(44));
    ASSERT_EQ(o.rec.packets.size(), 1u);
    EXPECT_EQ(o.rec.packets[0].type, 0x2000u);
    EXPECT_EQ(o.rec.packets[0].seq, 7u);
    EXPECT_EQ(o.rec.packets[0].body, "xyz");
}

TEST(Framing, TwoPacketsInOneReadInOrderAndGarbageSkippedInFourByteSteps)
{
    Fed o;
    // The four leading bytes are no packet start, so the reader steps over them and finds the
    // first header at offset 4. The two bytes at the end are the beginning of the little-endian
    // mark 0xDEADBEEF, as sent on the wire (EF BE AD DE); they must stay in the buffer as a
    // possible next header and yield no third packet.
    AgentConnectionProbe::feed(o.conn, QByteArray("\x01\x02\x03\x04", 4) + packet(0x2001, "a") + packet(0x2002)
                                           + QByteArray("\xEF\xBE", 2));
    ASSERT_EQ(o.rec.packets.size(), 2u);
    EXPECT_EQ(o.rec.packets[0].type, 0x2001u);
    EXPECT_EQ(o.rec.packets[1].type, 0x2002u);
    EXPECT_TRUE(o.rec.packets[1].body.isEmpty());
    // Skipped garbage and an unfinished header are both silent: neither is reported as a fault.
    EXPECT_TRUE(o.rec.errors.empty());
}

TEST(Framing, PacketsReachObserversOnlyWhileOnline)
{
    Fed o(IMC::ImConnection::LoggingIn);
    AgentConnectionProbe::feed(o.conn, packet(0x2000));
    EXPECT_TRUE(o.rec.packets.empty());
}

TEST(ConnectionMessages, PingPeriodsFromTheServer)
{
    // One message that carries a period, the state it arrives in, and the interval the connection
    // must hold afterwards.
    struct Case {
        std::uint32_t type;
        int state;
        std::uint32_t period;
        double interval;
    };
    // Five is the lower bound: 3 and 0 are raised to 5.0, 5 stays, and 6 is the first value taken
    // as it is. No upper bound shows up to 120. The row with 15.0 gives the interval a new
    // connection starts with, since a hello answer outside the login phase leaves it alone.
    const Case cases[] = {
        {Qeb::VESK_CS_HELLO_ACK, IMC::ImConnection::LoggingIn, 3, 5.0},
        {Qeb::VESK_CS_HELLO_ACK, IMC::ImConnection::LoggingIn, 5, 5.0},
        {Qeb::VESK_CS_HELLO_ACK, IMC::ImConnection::LoggingIn, 6, 6.0},
        {Qeb::VESK_CS_HELLO_ACK, IMC::ImConnection::LoggingIn, 30, 30.0},
        {Qeb::VESK_CS_HELLO_ACK, IMC::ImConnection::Online, 30, 15.0},  // consumed, changes nothing
        {Qeb::VESK_CS_CONNECTION_PARAMS, IMC::ImConnection::Online, 0, 5.0},
        {Qeb::VESK_CS_CONNECTION_PARAMS, IMC::ImConnection::Online, 120, 120.0},
    };
    for (const auto& c : cases) {
        // A new connection for each row keeps the interval set by one row from passing for the
        // result of the next.
        Fed o(c.state);
        AgentConnectionProbe::feed(o.conn, packet(c.type, u32(c.period)));
        EXPECT_DOUBLE_EQ(o.conn.pingInterval(), c.interval) << std::hex << c.type << " " << std::dec << c.period;
        // These messages are used up by the connection itself, even when they change nothing, and
        // so do not appear among the observers' packets.
        EXPECT_TRUE(o.rec.packets.empty());
    }
}

TEST(ConnectionMessages, LogoutAndRefusalTexts)
{
    // An empty error means that no error may be reported at all; states lists every state change
    // the recorder saw, in order.
    struct Case {
        int state;
        QByteArray packet;
        QString error;
        bool invalidLogin;
        std::vector<int> states;
    };
    // Reasons 0x10 and 0x11 share one text and cause two state changes, while reason 0 has its own
    // text and causes one. A logout during login and a refusal once online are ignored: no error,
    // no change. The expected texts of the logouts are bare keys because no localizer is set here.
    // The refusal text comes from the server as six Windows-1251 bytes and must arrive as six
    // Cyrillic letters.
    const Case cases[] = {
        {IMC::ImConnection::Online, packet(Qeb::VESK_CS_LOGOUT, u32(0x10)), "ErrorLoggedOutByServerDoubleLogin",
         false, {6, 0}},
        {IMC::ImConnection::Online, packet(Qeb::VESK_CS_LOGOUT, u32(0x11)), "ErrorLoggedOutByServerDoubleLogin",
         false, {6, 0}},
        {IMC::ImConnection::Online, packet(Qeb::VESK_CS_LOGOUT, u32(0)), "ErrorLoggedOutByServerUnkReason", false, {6}},
        {IMC::ImConnection::LoggingIn, packet(Qeb::VESK_CS_LOGOUT, u32(0x10)), "", false, {}},
        {IMC::ImConnection::LoggingIn, packet(Qeb::VESK_CS_LOGIN_REJ, lps("\xCE\xF8\xE8\xE1\xEA\xE0")),
         QStringLiteral("Ошибка"), true, {6}},
        {IMC::ImConnection::Online, packet(Qeb::VESK_CS_LOGIN_REJ, lps("late")), "", false, {}},
    };
    for (const auto& c : cases) {
        Fed o(c.state);
        AgentConnectionProbe::feed(o.conn, c.packet);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(o.rec.errors.empty());
        } else {
            // Asserting the count first stops the test before errors[0] is read from an empty
            // list.
            ASSERT_EQ(o.rec.errors.size(), 1u) << c.error.toStdString();
            EXPECT_EQ(o.rec.errors[0].text, c.error);
            EXPECT_EQ(o.rec.errors[0].invalidLogin, c.invalidLogin);
        }
        // Checked for the ignored packets too, where the list must be empty.
        EXPECT_EQ(o.rec.states, c.states) << c.error.toStdString();
    }
}

TEST(Localization, FormatsFillPlaceholdersAndMissingKeysKeepDetails)
{
    // The localizer is shared by all connections, so it is replaced here and cleared again at the
    // end of the test. This one knows a single key and hands any other back unchanged.
    IMC::ImConnection::setLocalizer([](const QString& key) {
        return key == QLatin1String("ErrorInternalMessaging") ? QStringLiteral("Internal error: %@ (%@)") : key;
    });
    // Plain %@ marks take the arguments in order: the first becomes boom, the second ctx.
    EXPECT_EQ(IMC::ImConnection::localizedFormat("ErrorInternalMessaging", {"boom", "ctx"}),
              "Internal error: boom (ctx)");
    // Numbered marks pick arguments by position, so a translation may reorder them: %2$@ takes b
    // and comes out first.
    IMC::ImConnection::setLocalizer([](const QString&) { return QStringLiteral("%2$@ / %1$@"); });
    EXPECT_EQ(IMC::ImConnection::localizedFormat("X", {"a", "b"}), "b / a");
    // With no localizer there is no format to fill. The key is then followed by a colon and the
    // details, joined with semicolons, so nothing of the fault is lost.
    IMC::ImConnection::setLocalizer(nullptr);
    EXPECT_EQ(IMC::ImConnection::localizedFormat("ErrorInternalMessaging", {"boom", "ctx"}),
              "ErrorInternalMessaging: boom; ctx");
}

// The user reads a fault whole in their language; what failed, in English,
// goes to the log only.
TEST(Localization, FaultsAreToldFromTheTablesAndLoggedAsTheyAre)
{
    const Platform::StringTable russian =
        Platform::StringTable::load(zztest::sourceDir() + QStringLiteral("/Resources/Strings/ru/Localizable.strings"));
    // A key missing from the table falls back to itself, so a gap in the translation would show up
    // as a raw key in the comparison below.
    IMC::ImConnection::setLocalizer([&](const QString& key) { return russian.value(key).value_or(key); });
    QStringList logged;
    IMC::ImConnection::setDiagnosticLog([&](const QString& line) { logged << line; });
    // The first row has no handler, as the announced length is refused at the header and no
    // observer gets to run. Its length, 2147483632, is far above the cap of 0x1000000. The other
    // two rows fail inside the observer: a short read gets a text of its own, and any other
    // runtime error the general one, with its what() text kept for the log.
    const struct {
        QByteArray bytes;
        std::function<void()> handler;  // what the observer does with the packet
        QString shown;
        const char* log;
    } cases[] = {
        {packet(0x2000, {}, 1, 2147483632u), {},
         QStringLiteral("Внутренняя ошибка (приём заголовка входящего пакета): сервер объявил пакет длиной 2147483632 байт"),
         "packet body of 2147483632 bytes announced (receiving incoming message header)"},
        {packet(0x2000), [] { throw ShortReadError(12); },
         QStringLiteral("Внутренняя ошибка (обработка входящего пакета): пакет сервера оборвался раньше своих данных"),
         "(processing incoming message)"},
        {packet(0x2000), [] { throw std::runtime_error("boom"); },
         QStringLiteral("Внутренняя ошибка (обработка входящего пакета): пакет сервера не удалось прочитать"),
         "boom (processing incoming message)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // The log list outlives the loop pass, so it is emptied to make the count of one below
        // belong to this row.
        logged.clear();
        Fed o;
        // The exception leaves the observer in the middle of feed; the connection has to catch it
        // and turn it into one error and one log line.
        o.rec.onPacket = [&](Qeb::AgentConnection&) { c.handler(); };
        AgentConnectionProbe::feed(o.conn, c.bytes);
        ASSERT_EQ(o.rec.errors.size(), 1u);
        EXPECT_EQ(o.rec.errors[0].text, c.shown);
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(QLatin1String(c.log))) << logged[0].toStdString();
    }
    // Both hooks hold references to locals of this test, so they are taken out before those locals
    // go away.
    IMC::ImConnection::setDiagnosticLog({});
    IMC::ImConnection::setLocalizer(nullptr);
}

TEST(Header, StampingAndSequence)
{
    // The counter and the header template belong to the class, not to one connection. Both are
    // reset so that packets stamped by earlier tests don't shift the expected numbers.
    Qeb::AgentConnection::setSequenceCounter(0);
    Qeb::AgentConnection::resetHeaderTemplate();
    Qeb::AgentConnection conn;
    // The stream made with true keeps room for the header in front: the value written next ends up
    // at offset 44, and fillHeader stamps the bytes before it in place.
    Qeb::VeskByteStream p(true);
    p.writeUInt32LE(0xAABBCCDD);
    EXPECT_EQ(conn.fillHeader(p, 0x1234), 1u) << "the first packet of the process carries 1";
    const QByteArray bytes(reinterpret_cast<const char*>(p.data()), p.length());
    // Five little-endian words: mark, protocol version, sequence number, type and length. The
    // length is 4, the body alone, without the 44 header bytes.
    EXPECT_EQ(bytes.left(20), u32(0xDEADBEEF) + u32(0x00010016) + u32(1) + u32(0x1234) + u32(4));
    EXPECT_EQ(bytes.mid(20, 24), QByteArray(24, '\0')) << "local address unknown yet";
    EXPECT_EQ(bytes.mid(44), u32(0xAABBCCDD));

    struct Step {
        std::uint32_t counter;
        std::uint32_t next;
    };
    // The number grows up to and including 0x800000 and then restarts at 0, not at 1. A counter
    // already beyond that limit, such as 0xFFFFFFFF, also gives 0.
    for (const Step s : {Step{0x7FFFFE, 0x7FFFFF}, Step{0x7FFFFF, 0x800000}, Step{0x800000, 0}, Step{0xFFFFFFFF, 0}}) {
        Qeb::AgentConnection::setSequenceCounter(s.counter);
        // The same stream is stamped again and again; each call overwrites the header and leaves
        // the body where it is.
        EXPECT_EQ(conn.fillHeader(p, 1), s.next) << std::hex << s.counter;
    }
    // A stored last message id moves the counter forward, never back.
    Qeb::AgentConnection::setSequenceCounter(5);
    // From 5 the seed lifts the counter to 0x1234, so the next packet gets 0x1235. The later seed
    // of 3 is lower and is ignored, so counting goes on with 0x1236.
    conn.seedSequence(0x1234);
    EXPECT_EQ(conn.fillHeader(p, 1), 0x1235u);
    conn.seedSequence(3);
    EXPECT_EQ(conn.fillHeader(p, 1), 0x1236u);

    EXPECT_EQ(Qeb::headerFrom(0x7F000001), 0x0100007Fu);
    EXPECT_EQ(Qeb::headerFromPort(0x1234), 0x3412u);
}

TEST(RedirectReply, Table)
{
    struct Case {
        QByteArray reply;
        QString host;
        std::uint32_t port;  // 0: refused
    };
    // The port is read up to the first character that is no digit, so "80x" gives 80 and a
    // trailing line end does no harm. It must lie between 1 and 65535: 70000 is refused and not
    // cut to 16 bits, which would give 4464, and the twenty nines must not overflow into a valid
    // number. The host is taken as it stands, line end included, as the last row shows.
    const Case cases[] = {
        {"192.0.2.1:2041\r\n", "192.0.2.1", 2041},
        {"host.example:443", "host.example", 443},
        {"h: 80x", "h", 80},
        {"h:65535", "h", 65535},
        {"192.0.2.1:0", "", 0},
        {"192.0.2.1", "", 0},
        {"h:65536", "", 0},
        {"h:70000", "", 0},
        {"h:-5", "", 0},
        {"h:99999999999999999999", "", 0},
        {"h:", "", 0},
        {"A\r\n", "", 0},
        {"A", "", 0},
        {":", "", 0},
        {"\r\n", "", 0},
        {"h\r\n:80", "h\r\n", 80},
    };
    for (const auto& c : cases) {
        const auto target = Qeb::parseRedirectReply(c.reply);
        if (c.port == 0) {
            EXPECT_FALSE(target.has_value()) << c.reply.toStdString();
            continue;
        }
        ASSERT_TRUE(target.has_value()) << c.reply.toStdString();
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
    }
}

TEST(ConnectionBase, StaleTimersIdleDisconnectAndSendingBeforeOnline)
{
    Qeb::AgentConnection conn;
    Recorder rec(&conn);
    conn.addDelegate(&rec);
    conn.disconnect();
    EXPECT_TRUE(rec.states.empty()) << "disconnecting an idle connection tells nobody";

    QObject timerParent;
    // This timer was not started by the connection, which has none running. It stands for one that
    // fires after its attempt was given up.
    ImConnectionNotifier stale(&conn, ImConnectionNotifier::ConnectTimeout, 100.0, &timerParent);
    conn.onConnectTimeout(&stale);
    conn.onReconnectDelay(&stale, true);
    conn.tryConnect(&stale);
    conn.onPingTimer(&stale);
    EXPECT_EQ(conn.state(), IMC::ImConnection::Idle);
    EXPECT_TRUE(rec.states.empty()) << "a timer that is not the current one never acts";

    Qeb::VeskByteStream p(true);
    // The first send is asked to wait its turn, the second to go out at once. They fail for
    // different reasons, and neither may leave the connection in its writing state.
    AgentConnectionProbe::setState(conn, IMC::ImConnection::LoggingIn);
    EXPECT_FALSE(conn.send(p, false)) << "queued packets wait for the online state";
    EXPECT_FALSE(conn.send(p, true)) << "no socket to write to";
    EXPECT_FALSE(conn.isWriting());
    EXPECT_FALSE(conn.send(TolvaneByteStream(), true));
}

TEST(ConnectionBase, NoInternetFailsTheAttemptWithoutASocket)
{
    // An observer that answers the connectivity question with a definite no and remembers which
    // host it was asked about.
    struct Offline final : ImConnectionDelegate {
        std::optional<bool> isInternetConnectionAvailable(const QString& host) override
        {
            asked = host;
            return false;
        }
        QString asked;
    } offline;
    Qeb::AgentConnection conn;
    Recorder rec(&conn);
    conn.addDelegate(&rec);
    conn.addDelegate(&offline);
    conn.connect();
    EXPECT_EQ(offline.asked, QStringLiteral("vesk.zorq.zu"));
    // Two changes are seen: the attempt begins, then fails. Observers therefore learn of the
    // failure as they would for a real attempt.
    EXPECT_EQ(rec.states, (std::vector<int>{1, 6}));
    EXPECT_EQ(conn.socketHandle(), -1);
}

TEST(LoginParameters, TextsAndTheirEncodings)
{
    Qeb::AgentConnection conn;
    conn.setStatus(1);
    // An empty URI must not reset the status, while a filled one, as below, switches it from 1 to
    // 4.
    conn.setSpecStatusUri(QString());
    EXPECT_EQ(conn.userInfo().status, 1u) << "clearing the URI keeps the status";
    conn.setSpecStatusUri(QStringLiteral("status_away"));
    EXPECT_EQ(conn.userInfo().status, 4u);
    EXPECT_EQ(conn.userInfo().spec_status_uri.length(), 11u);
    // Titles take two bytes per character, so "Ab" is 4 bytes long, while the URI above takes one
    // byte per character: 11 for 11.
    conn.setStatusTitle(QStringLiteral("Ab"));
    EXPECT_EQ(conn.userInfo().status_title.length(), 4u);
    conn.setStatusTitle(QString());
    EXPECT_EQ(conn.userInfo().status_title.length(), 0u);
    // The last character has no place in the single-byte Cyrillic encoding, so the call returns
    // false and raises a flag. The next password converts, clears the flag and takes 6 bytes for 6
    // letters.
    EXPECT_FALSE(conn.setPassword(QStringLiteral("пароль密")));
    EXPECT_TRUE(conn.userInfo().unconvertibleCredentials);
    EXPECT_TRUE(conn.setPassword(QStringLiteral("пароль")));
    EXPECT_FALSE(conn.userInfo().unconvertibleCredentials);
    EXPECT_EQ(conn.userInfo().password.length(), 6u);
}

// A long read is handed over in groups of a bounded size, so that what the
// observers do per group (store, then acknowledge) goes out in steady steps.
TEST(Framing, ALongReadIsHandedOverInBoundedGroups)
{
    // Notes how many packets the recorder held each time a group ended, which makes the group
    // borders visible. The rec pointer must be set before any bytes are fed.
    struct GroupEnds final : ImConnectionDelegate {
        const Recorder* rec = nullptr;
        std::vector<size_t> at;
        void onReceivedPacketsHandled() override { at.push_back(rec->packets.size()); }
    };
    Fed o;
    GroupEnds ends;
    ends.rec = &o.rec;
    o.conn.addDelegate(&ends);
    QByteArray burst;
    for (int i = 0; i < 300; ++i)
        burst += packet(0x2000);
    AgentConnectionProbe::feed(o.conn, burst);
    // 300 packets split into 128, 128 and a rest of 44. The short last group is closed as well, so
    // its packets don't wait for the next read.
    EXPECT_EQ(ends.at, (std::vector<size_t>{128, 256, 300}));
    // ends is destroyed before o, so it is detached first and the connection keeps no pointer to a
    // dead observer.
    o.conn.removeDelegate(&ends);
}
