// The request helper against the HTTP test peer (avatar_server.py, its
// "loader" service): answers of any status reach `success`, a request no
// server answers reaches `failure`, and nothing reaches a context that is gone.
#include "Platform/AsyncRequest.h"
#include "support/TestPeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

struct Outcome {
    bool success = false;
    QByteArray data;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

class AsyncRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = peer.start(QStringLiteral("avatar_server.py"), {QStringLiteral("--service"), QStringLiteral("loader")})
                   .value(QStringLiteral("port"))
                   .toInt();
        ASSERT_GT(port, 0);
    }
    QNetworkRequest request(const QString& path, int atPort = 0) const
    {
        return QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(atPort ? atPort : port).arg(path)));
    }
    // Runs one request to its end; no outcome when neither callback came.
    std::optional<Outcome> run(const QNetworkRequest& r, const QByteArray& verb = "GET", QObject* context = nullptr)
    {
        std::optional<Outcome> outcome;
        Platform::asyncRequest(network, r, verb, {}, context ? context : &owner,
                               {[&](const QByteArray& data, const QNetworkReply& reply) {
                                    outcome = Outcome{true, data,
                                                      reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()};
                                },
                                [&](const QByteArray& data, QNetworkReply::NetworkError error) {
                                    outcome = Outcome{false, data, 0, error};
                                }});
        wait([&] { return outcome.has_value(); });
        return outcome;
    }
    static void wait(const std::function<bool()>& done, int ms = 20000)
    {
        const QDeadlineTimer deadline(zztest::limitMs(ms));
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    zztest::TestPeer peer;
    int port = 0;
    QNetworkAccessManager network;
    QObject owner;
};

TEST_F(AsyncRequestTest, AnswersOfAnyStatusSucceedAndUnansweredRequestsFail)
{
    // A port nobody listens on: bound and never listening for the whole test,
    // where one given back could be taken by another test's server.
    QTcpSocket closed;
    ASSERT_TRUE(closed.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    const int closedPort = closed.localPort();
    struct Case {
        const char* name;
        QNetworkRequest request;
        QByteArray verb;
        bool success;
        int status;
        QByteArray data;
        QNetworkReply::NetworkError error;
    };
    const Case cases[] = {
        {"body", request(QStringLiteral("/body/hello")), "GET", true, 200, "hello", QNetworkReply::NoError},
        {"empty", request(QStringLiteral("/empty")), "GET", true, 200, "", QNetworkReply::NoError},
        // The server's answer, not a failure: the caller reads the status.
        {"not found", request(QStringLiteral("/status/404")), "GET", true, 404, {}, QNetworkReply::NoError},
        {"server error", request(QStringLiteral("/status/503")), "GET", true, 503, {}, QNetworkReply::NoError},
        {"refused", request(QStringLiteral("/body/x"), closedPort), "GET", false, 0, "",
         QNetworkReply::ConnectionRefusedError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Outcome> outcome = run(c.request, c.verb);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->success, c.success);
        EXPECT_EQ(outcome->status, c.status);
        if (!c.data.isNull()) {
            EXPECT_EQ(outcome->data, c.data);
        }
        EXPECT_EQ(outcome->error, c.error);
    }
    // A time-out is the caller's to set; it ends as a failure.
    QNetworkRequest slow = request(QStringLiteral("/slow/3000/late"));
    slow.setTransferTimeout(200);
    const std::optional<Outcome> timedOut = run(slow);
    ASSERT_TRUE(timedOut);
    EXPECT_FALSE(timedOut->success);
    EXPECT_EQ(timedOut->error, QNetworkReply::OperationCanceledError);
}

TEST_F(AsyncRequestTest, ACallbackThatThrowsStopsThereAndAGoneContextHearsNothing)
{
    int calls = 0;
    Platform::asyncRequest(network, request(QStringLiteral("/body/one")), "GET", {}, &owner,
                           {[&](const QByteArray&, const QNetworkReply&) {
                                ++calls;
                                throw std::runtime_error("from the callback");
                            },
                            {}});
    wait([&] { return calls > 0; });
    EXPECT_EQ(calls, 1);

    // Gone while the answer is on its way: no callback, and the request ends.
    auto context = std::make_unique<QObject>();
    bool called = false;
    const auto record = [&](auto&&...) { called = true; };
    Platform::asyncRequest(network, request(QStringLiteral("/slow/300/late")), "GET", {}, context.get(),
                           {record, record});
    context.reset();
    // A later request on the same manager still runs: the first one is not left holding it.
    EXPECT_TRUE(run(request(QStringLiteral("/body/after"))));
    wait([] { return false; }, 500);
    EXPECT_FALSE(called);
}

}  // namespace
