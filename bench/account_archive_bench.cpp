// One contact's full chat archive as an account keeps it: 100,000 messages
// appended one by one (each serialised and written as a record), then the
// whole file read back into grouped messages, as the archive viewer asks.
#include "BenchArchiveAccount.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kMessages = 100000;
const QString kPeer = QStringLiteral("friend@zorq.zu");

// Each instance has its own scratch folder, so its archive starts empty.
struct Fixture : BenchArchiveAccount {
    Fixture() : BenchArchiveAccount(kPeer) {}

    // Alternating senders, a message every 40 s, so some group as follow-ups.
    Zorq::AgentChatMessage message(int i)
    {
        // Message 0 is mine, 1 and 2 are the peer's, 3 is mine again: the peer's come in pairs 40
        // s apart. Ids start at 1, so the last of 100,000 messages has id 100000.
        Zorq::AgentChatMessage m;
        const bool mine = i % 3 == 0;
        m.setContact(mine ? account->selfContact() : &peer);
        m.contacts().add(new Zorq::AgentContact(mine ? peer : *account->selfContact()));
        m.setTime(Platform::Date::fromTimeIntervalSince1970(1.6e9 + 40.0 * i));
        m.setText(QStringLiteral("Сообщение номер %1: договорились встретиться в шесть у входа.").arg(i));
        m.setIdFromNumber(uint32_t(i + 1));
        return m;
    }

    // Messages are built inside the loop, so the append benchmark's time includes making them.
    void append(int count)
    {
        for (int i = 0; i < count; ++i)
            account->history().addUserChatMessageToArchive(kPeer, message(i));
    }

    QString archivePath() const { return account->accountStorageFileName(kPeer + QStringLiteral(".zorq")); }
};

void BM_ArchiveAppend100k(benchmark::State& state)
{
    for (auto _ : state) {
        // Setting up the account is kept off the clock, and so is the file size query below.
        state.PauseTiming();
        Fixture f;
        state.ResumeTiming();
        f.append(kMessages);
        state.PauseTiming();
        state.counters["file_MB"] = double(QFileInfo(f.archivePath()).size()) / 1e6;
        state.ResumeTiming();
    }
    // The rate is inverted into time per message: 100,000 messages in 2 s are 50,000 a second,
    // hence 0.00002 s, or 20 microseconds, each.
    state.counters["us_per_message"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ArchiveAppend100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ArchiveRead100k(benchmark::State& state)
{
    Fixture f;
    // Filled once before the timed loop; every iteration then reads the same file.
    f.append(kMessages);
    qsizetype total = 0;
    for (auto _ : state) {
        const std::unique_ptr<Zorq::AgentChatMessagesList> list = f.account->history().getUserChatFullArchive(kPeer);
        total = list->totalCount();
        benchmark::DoNotOptimize(total);
    }
    // Catches lost and duplicated messages alike, judging by the last iteration's count.
    if (total != kMessages)
        state.SkipWithError("messages lost on the way");
    state.counters["messages"] = double(total);
}
BENCHMARK(BM_ArchiveRead100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // A folder already given in the environment wins over the built-in default.
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    // Created before the benchmarks run, so it outlives every account they build.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
