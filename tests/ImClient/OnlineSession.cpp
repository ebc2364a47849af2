#include "OnlineSession.h"
#include "support/TestSupport.h"

#include <QTest>

namespace imctest {

OnlineSession::OnlineSession()
{
    Qeb::AgentConnection::resetHeaderTemplate();
    conn.addDelegate(&rec);
}

OnlineSession::~OnlineSession()
{
    // rec is destroyed before conn, so it is taken off here; otherwise conn would hold a dangling
    // pointer during its own teardown.
    conn.removeDelegate(&rec);
    conn.disconnect();
}

bool OnlineSession::start(const QString& script)
{
    if (!server.start({QStringLiteral("--session"), script}))
        return false;
    Qeb::AgentConnectionSettings settings;
    settings.redirectHost = QStringLiteral("127.0.0.1");
    settings.redirectPorts = {server.redirectPort(0), server.redirectPort(1)};
    conn.setSettings(settings);
    conn.setTimings({2.0, 0.3});
    conn.setLogin(QStringLiteral("user@zorq.test"));
    conn.setPassword(QStringLiteral("secret"));
    conn.connect();
    return waitFor([&] { return conn.state() == IMC::ImConnection::Online; });
}

bool OnlineSession::waitFor(const std::function<bool()>& done, int ms)
{
    return zztest::waitFor(done, ms);
}

}  // namespace imctest
