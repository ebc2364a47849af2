// The server's contact list through the whole client on the main thread:
// framing, the byte records, the client's groups and contacts, and the
// account's list replaced and stored. Hostile shapes of 60 KB to 1 MB (masks
// that cost nothing in body size, records of one byte) are timed against a
// plain list of the same size; the target is at most twice its time.
#include "BenchManager.h"
#include "ContactListShapes.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace clshapes;

void BM_ReceiveShape(benchmark::State& state)
{
    const auto shape = Shape(state.range(0));
    const QByteArray packet = imctest::packet(Qeb::VESK_CS_CONTACT_LIST2, shapedBody(shape, int(state.range(1))));

    // Logged in by hand: the redirect server takes the connection and never
    // answers, and the connection is put online.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    QebClientSettings settings;
    settings.connection.redirectHost = QStringLiteral("127.0.0.1");
    settings.connection.redirectPorts = {silent.serverPort(), silent.serverPort()};
    QebCommunicationManager::setDefaultSettings(settings);
    QebCommunicationManager::registerClientType();
    QTemporaryDir dir;
    BenchManager manager(dir.path());
    AccountConnection account(&manager, 0, QStringLiteral("bench"), QStringLiteral("1_0"),
                              dir.path() + QStringLiteral("/Accounts"), true);
    account.setUserName(QStringLiteral("me"));
    account.setUserDomain(QStringLiteral("zorq.zu"));
    account.setForcedUserPassword(QStringLiteral("secret"));
    auto& client = static_cast<QebCommunicationManager&>(*account.communicationManager());
    client.startCommunication();
    Qeb::AgentConnection* connection = client.agentConnection();
    if (!connection) {
        state.SkipWithError("no connection");
        return;
    }
    Qeb::AgentConnectionProbe::setState(*connection, IMC::ImConnection::Online);

    for (auto _ : state)
        Qeb::AgentConnectionProbe::feed(*connection, packet);
    state.counters["contacts"] = double(account.contactList()->users().count());
    state.SetBytesProcessed(state.iterations() * (packet.size() - 44));
    state.SetLabel(kShapeNames[shape]);
    client.stopCommunication(false);
    QebCommunicationManager::setDefaultSettings({});
}

void shapeArguments(benchmark::internal::Benchmark* b)
{
    for (int size : {60 << 10, 200 << 10, 1 << 20})
        for (int shape = 0; shape < kShapes; ++shape)
            b->Args({shape, size});
}
BENCHMARK(BM_ReceiveShape)->Apply(shapeArguments)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
