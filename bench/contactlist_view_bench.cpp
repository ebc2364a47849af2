// The contact-list view over 10,000 contacts in 5 accounts: a keystroke that
// filters the list by two letters and lays the outline out again, and the
// painting of one screen of rows, with and without avatars.
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"
#include "Platform/UserDefaults.h"

#include "bench/ContactTreeAccounts.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// A windowless application and a core without accounts: the tree reads the
// benchmark's lists, every account question answers "none".
struct Setting {
    Setting()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "contactlist_view_bench";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        app.setDataHolder(std::make_unique<AgentDataHolder>(*defaults));
        benchtree::accounts();
        KeyboardLanguageUtils::setLayoutsProvider([] { return QStringList{QStringLiteral("us"), QStringLiteral("ru")}; });
    }

    QTemporaryDir dir;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<Platform::UserDefaults> defaults;
    ApplicationManager app;
};

Setting& setting()
{
    static Setting shared;
    return shared;
}

double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

std::unique_ptr<ContactListViewController> makeList(bool groups, bool avatars)
{
    AgentDataHolder& prefs = setting().app.dataHolder();
    prefs.setUseContactGroups(groups);
    prefs.setDivideByAccounts(groups);
    prefs.setShowAvatars(avatars);
    static DesktopShell shell;
    static ContactMenuServices menus;
    static VOIPSession calls;
    auto list =
        std::make_unique<ContactListViewController>(Desktop::PaneContext{setting().app, shell, menus, calls}, nullptr);
    list->setAvatarRequester([](const QString&, int) {});
    list->awakeFromNib();
    list->view()->resize(320, 800);
    list->view()->show();
    return list;
}

// Typing two letters into the search field of the grouped main list: the
// tree rebuilt and filtered, the outline reset and laid out, the first row
// selected. Clearing the search again is not timed.
void BM_ContactListFilterTwoLetters(benchmark::State& state)
{
    const auto list = makeList(true, true);
    for (auto _ : state) {
        list->filterContacts(QStringLiteral("ka"));
        list->listView()->doItemsLayout();
        benchmark::DoNotOptimize(list->model()->rowCount());
        state.PauseTiming();
        list->filterContacts(QString());
        state.ResumeTiming();
    }
    list->filterContacts(QStringLiteral("ka"));
    state.counters["rows"] = list->model()->rowCount();
}
BENCHMARK(BM_ContactListFilterTwoLetters)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

// One screen (800 points) of contact rows of the flat list, each row's cell
// filled and painted.
void BM_ContactListPaintScreen(benchmark::State& state)
{
    const bool avatars = state.range(0) != 0;
    const auto list = makeList(false, avatars);
    QWidget* viewport = list->listView()->viewport();
    QImage canvas(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        viewport->render(&canvas);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    state.counters["rows"] = double(list->listView()->visibleItems().size());
}
BENCHMARK(BM_ContactListPaintScreen)
    ->ArgName("avatars")
    ->Arg(0)
    ->Arg(1)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
