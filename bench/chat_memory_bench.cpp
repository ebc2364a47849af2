// Chats open one after another in one window, each its message list in a real
// web view (offscreen) on a page of its own, the newest in front, as the chat
// tabs hold them: the resident memory of this process
// and of every process it started (the web engine's zygote and renderers)
// once 1 and once 10 chats have shown their pages, and the time from opening
// the tenth chat to its page shown. Counters: rss_MB sums the processes'
// resident sets, pss_MB their proportional shares (shared pages counted
// once), processes how many there are. Run as root it needs
// QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox.
#include "BenchArchiveAccount.h"
#include "WebViewBench.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMultiHash>
#include <QStackedWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Desktop::ChatMessagesListViewController;

constexpr int kMessagesPerChat = 30;

// Kilobytes of one "Key:  N kB" line of a /proc file, 0 when absent.
qint64 procKilobytes(const QString& path, const QByteArray& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// This process and all its descendants, by their parents in /proc.
QList<qint64> processTree()
{
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The command name in parentheses may hold spaces: the fields follow the last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    QList<qint64> tree{qint64(getpid())};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree << children.values(tree[i]);
    return tree;
}

struct Memory {
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    int processes = 0;
};

Memory measure()
{
    Memory memory;
    for (qint64 pid : processTree()) {
        memory.rssKb += procKilobytes(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
        memory.pssKb += procKilobytes(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
        ++memory.processes;
    }
    return memory;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One account with ten contacts, each with a short recent history.
struct Chats : BenchArchiveAccount {
    std::vector<Zorq::AgentContact> contacts;

    Chats() : BenchArchiveAccount(QStringLiteral("friend0@zorq.zu"))
    {
        manager.accounts << account.get();
        manager.dataHolder().setLoadChatHistoryToDialog(true);
        SetSharedApplicationManager(&manager);
        for (int c = 0; c < 10; ++c) {
            Zorq::AgentContact contact = peer;
            contact.setEmail(QStringLiteral("friend%1@zorq.zu").arg(c));
            for (int i = 0; i < kMessagesPerChat; ++i) {
                auto m = std::make_unique<Zorq::AgentChatMessage>();
                m->setContact(i % 2 ? account->selfContact() : &contact);
                m->setTime(Platform::Date::fromTimeIntervalSince1970(1.5e9 + 600.0 * i));
                m->setText(QStringLiteral("Сообщение %1: договорились встретиться в шесть у входа.").arg(i));
                account->addUserChatMessageToHistory(contact.getId(), std::move(m));
            }
            contacts.push_back(contact);
        }
    }
    ~Chats() { SetSharedApplicationManager(nullptr); }
};

Chats& chats()
{
    static Chats shared;
    return shared;
}

void BM_OpenChats(benchmark::State& state)
{
    const int count = int(state.range(0));
    chats();
    Desktop::ChatMessagesServices services;
    for (auto _ : state) {
        auto window = std::make_unique<QStackedWidget>();
        window->resize(640, 480);
        window->show();
        double lastMs = 0;
        for (int c = 0; c < count; ++c) {
            QElapsedTimer timer;
            timer.start();
            auto* list = new ChatMessagesListViewController({chats().manager, AgentDataHolder::shared(), services}, window.get());
            window->addWidget(list);
            window->setCurrentWidget(list);
            list->setContact(&chats().contacts[size_t(c)]);
            list->awake();
            if (!WaitForEvents([&] { return list->historyWasLoaded() && !list->isLoading(); })) {
                state.SkipWithError("a chat page never showed");
                return;
            }
            lastMs = double(timer.nsecsElapsed()) / 1e6;
        }
        // The engine's processes settle after the last page.
        settle(1500);
        const Memory memory = measure();
        state.counters["rss_MB"] = double(memory.rssKb) / 1024.0;
        state.counters["pss_MB"] = double(memory.pssKb) / 1024.0;
        state.counters["processes"] = memory.processes;
        state.counters["last_chat_ms"] = lastMs;
        window.reset();
        // Their renderers go before the next count is measured.
        settle(3000);
    }
}
BENCHMARK(BM_OpenChats)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return RunWebViewBenchmarks(argc, argv);
}
