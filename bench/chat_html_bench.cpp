// The chat page builder at the sizes it meets: a page of 1,000 messages (the
// most the archive list shows at once) and an export of 100,000 messages, whose
// extra peak memory over what the list itself takes is reported.
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using Processor = Desktop::ChatDialogMessagesViewProcessor;

// A /proc/self/status value in kB ("VmRSS", "VmHWM"); 0 when unreadable.
double statusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon is compared too, so a key matches a whole name only. For "VmRSS:   1234 kB"
        // stod skips the blanks, stops at the unit and gives 1234.
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stod(line.substr(key.size() + 1));
    }
    return 0;
}

// The peak resident size starts again from the current one.
void resetPeak()
{
    // The temporary stream closes at the end of the statement, so the write is done before the
    // caller goes on. If the file cannot be written nothing is reported, and the peak keeps
    // counting from earlier.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The account context and the filled messages point at the contacts in here, so a fixture must
// stay where it is and outlive its lists. Both benchmarks declare it before the list for that
// reason.
struct Fixture {
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    AgentDataHolder holder{defaults};
    Zorq::AgentContact peer;
    Zorq::AgentContact self;
    Desktop::ChatAccountContext account;

    Fixture()
    {
        holder.setShowSmiles(true);
        peer.setEmail(QStringLiteral("friend@zorq.zu"));
        // The angle brackets make the name need escaping as well as the texts.
        peer.setNickname(QStringLiteral("Друг <friend>"));
        self.setEmail(QStringLiteral("me@zorq.zu"));
        account.selfContact = &self;
    }

    // Alternating senders; links, a smile and characters to escape in each.
    void fill(Zorq::AgentChatMessagesList& list, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* m = new Zorq::AgentChatMessage;
            m->setContact(i % 3 == 0 ? &self : &peer);
            // Ids are hexadecimal and start at 1: message 0 gets "1", message 999 gets "3e8".
            m->setId(QString::number(i + 1, 16));
            m->setTime(Platform::Date::fromTimeIntervalSince1970(1.6e9 + 40.0 * i));
            m->setText(QStringLiteral("Сообщение %1: see www.example.com/page?a=1&b=2 "
                                      "<SMILE>id=smile alt=':smile:'</SMILE> or write to a@b.cd \"ok\"")
                           .arg(i));
            list.append(m);
        }
    }
};

void BM_ChatPage1000(benchmark::State& state)
{
    Fixture f;
    Zorq::AgentChatMessagesList list;
    f.fill(list, 1000);
    qsizetype size = 0;
    for (auto _ : state) {
        const QString page = Processor::buildChatMessagesHtml(&f.peer, f.account, list, nullptr, 0, 1000, 100, true,
                                                              true, false, {}, false);
        size = page.size();
        benchmark::DoNotOptimize(size);
    }
    // A QString holds two bytes per character, so this is the page's size in memory: 512
    // characters make 1 kB.
    state.counters["page_kB"] = double(size) * 2 / 1024;
}
BENCHMARK(BM_ChatPage1000)->Unit(benchmark::kMillisecond);

void BM_Export100k(benchmark::State& state)
{
    Fixture f;
    Zorq::AgentChatMessagesList list;
    f.fill(list, 100000);
    const QString path = f.dir.filePath(QStringLiteral("export.html"));
    double extraPeakMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Read with the list already in memory, so the list is not part of the extra peak. With
        // 200,000 kB before and a peak of 302,400 kB the result is 100 MB.
        const double before = statusKb("VmRSS");
        resetPeak();
        state.ResumeTiming();
        const QString error =
            Processor::exportChatMessagesHtml(&f.peer, f.account, list, 0, 100000, false, false, path);
        state.PauseTiming();
        // A null string means success; otherwise it holds the error text.
        if (!error.isNull())
            state.SkipWithError(error.toStdString().c_str());
        // Each round overwrites the last, so the counter shows the second of the two.
        extraPeakMb = (statusKb("VmHWM") - before) / 1024;
        state.ResumeTiming();
    }
    // Millions of bytes here, while the two memory counters divide kB by 1024. The file lies in
    // the fixture's directory and must be measured before that goes.
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["extra_peak_MB"] = extraPeakMb;
    // This is the resident size of the whole process after the exports, with the list still held.
    state.counters["list_MB"] = statusKb("VmRSS") / 1024;
}
BENCHMARK(BM_Export100k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    // No widgets are made here, so the core application is enough and no display platform has to
    // be chosen.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
