// The archive viewer over a contact's archive of 100,000 messages in a real
// web view (offscreen): from opening to the first page shown, and a search
// for a text only the oldest message holds, from the request to the page
// showing it selected. Run as root it needs QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox.
#include "BenchArchiveAccount.h"
#include "WebViewBench.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatMessagesArchiveListViewController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AgentDataHolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using Desktop::ChatMessagesArchiveListViewController;

// Numbers run from 0 and the times rise with them, so message 0 is the oldest. The text searched
// for, "номер 0:", matches it alone, since no other number has a 0 straight after the space.
constexpr int kMessages = 100000;
const QString kPeer = QStringLiteral("friend@zorq.zu");

// The account, the manager and the peer come from the base. The destructor body runs before the
// base is torn down, so the shared application manager is cleared while the manager it points to
// still exists.
struct Archive : BenchArchiveAccount {
    Archive() : BenchArchiveAccount(kPeer)
    {
        manager.accounts << account.get();
        SetSharedApplicationManager(&manager);
        // Ten minutes apart, so that none groups with the one before; one append.
        account->journal().beginMessageGroup();
        for (int i = 0; i < kMessages; ++i) {
            Zorq::AgentChatMessage m;
            // One own message, then two of the peer's: 33,334 of the 100,000 are the account's
            // own. The last one, 99,999, lies about 694 days after the first.
            m.setContact(i % 3 == 0 ? account->selfContact() : &peer);
            m.setTime(Platform::Date::fromTimeIntervalSince1970(1.5e9 + 600.0 * i));
            m.setText(QStringLiteral("Сообщение номер %1: договорились встретиться в шесть у входа.").arg(i));
            account->history().addUserChatMessageToArchive(kPeer, m);
        }
        account->journal().endMessageGroup();
    }
    ~Archive() { SetSharedApplicationManager(nullptr); }
};

Archive& archive()
{
    // Filled on the first call and then kept for all three benchmarks. Each of them calls this
    // before its timed loop, so the filling is never measured.
    static Archive shared;
    return shared;
}

bool pageShown(ChatMessagesArchiveListViewController& list)
{
    return list.historyWasLoaded() && !list.isLoading();
}

std::unique_ptr<ChatMessagesArchiveListViewController> openList()
{
    // These outlive every list built on them. The first call in the process also pays for making
    // them.
    static DesktopShell shell;
    static Desktop::ChatMessagesServices messages;
    static Desktop::ChatArchiveServices services(shell);
    auto list = std::make_unique<ChatMessagesArchiveListViewController>(
        Desktop::ChatArchiveContext{{archive().manager, AgentDataHolder::shared(), messages}, services});
    list->resize(640, 480);
    list->show();
    // The list is handed back without waiting for its page; callers poll pageShown() for that.
    list->setContact(&archive().peer);
    list->awake();
    return list;
}

void BM_ArchiveFirstPage100k(benchmark::State& state)
{
    archive();
    for (auto _ : state) {
        auto list = openList();
        if (!WaitForEvents([&] { return pageShown(*list); }))
            state.SkipWithError("the page never showed");
        // Closing the list and handling the events this leaves behind stay off the clock, and the
        // next round starts without the old view.
        state.PauseTiming();
        list.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
// Wall time, because the web engine works in processes of its own, whose CPU time this process's
// clock does not see.
BENCHMARK(BM_ArchiveFirstPage100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ArchiveSearchOldest100k(benchmark::State& state)
{
    archive();
    for (auto _ : state) {
        state.PauseTiming();
        auto list = openList();
        WaitForEvents([&] { return pageShown(*list); });
        state.ResumeTiming();
        const QString found = list->findArchiveMessage(QStringLiteral("номер 0:"), true, true);
        // Shown when the block is in the page and marked; one question at a time.
        auto marked = std::make_shared<std::optional<bool>>(false);
        // marked has three states: false lets the next poll ask, empty means an answer is still
        // due, true ends the wait. It starts as false so that the first poll with a shown page
        // asks.
        WaitForEvents([&] {
            if (!pageShown(*list) || !marked->has_value())
                return false;
            if (**marked)
                return true;
            marked->reset();
            // The answer arrives in a later event, possibly after the wait has given up, so the
            // callback holds its own share of marked.
            list->messagesView()->page()->runJavaScript(
                QStringLiteral("document.querySelector('#%1 .zorqFound') !== null").arg(found),
                [marked](const QVariant& v) { *marked = v.toBool(); });
            return false;
        });
        // A question still unanswered when the wait ends counts as not shown.
        if (found.isEmpty() || !marked->value_or(false))
            state.SkipWithError("the oldest message was not shown");
        state.PauseTiming();
        list.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ArchiveSearchOldest100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The walk alone, without the page: every message's text tested.
void BM_ArchiveSearchWalk100k(benchmark::State& state)
{
    const std::unique_ptr<Zorq::AgentChatMessagesList> list = archive().account->history().getUserChatFullArchive(kPeer);
    for (auto _ : state) {
        // The walk starts at the newest message, position 99,999, and must end at 0, so it cannot
        // stop early.
        const qint64 found = ChatMessagesArchiveListViewController::findMessagePosition(
            *list, list->count() - 1, true, QStringLiteral("номер 0:"), true);
        if (found != 0)
            state.SkipWithError("the oldest message was not found");
    }
}
BENCHMARK(BM_ArchiveSearchWalk100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunWebViewBenchmarks(argc, argv);
}
