// Rebuilding the merged contact list of all accounts and the contact-list
// tree, as the contact-list window does after every list change and every
// keystroke in its search field: 10,000 contacts in 5 accounts.
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include "bench/ContactTreeAccounts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using benchtree::accounts;

// On a shared machine the fastest repetition is the one least disturbed.
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

void BM_MergedSortedContacts(benchmark::State& state)
{
    const Zorq::CompositeContactList& merged = *accounts().compositeContactList();
    for (auto _ : state) {
        const auto contacts = merged.createSortedContacts(nullptr, uint32_t(state.range(0)), false);
        benchmark::DoNotOptimize(contacts->count());
    }
}
BENCHMARK(BM_MergedSortedContacts)
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

// Tree shapes: 0 flat, 1 groups, 2 groups divided by accounts, 3 divided by accounts.
void configure(ContactOutlineListViewDataHolder& holder, int64_t shape)
{
    holder.setUseContactGroups(shape == 1 || shape == 2);
    holder.setDivideByAccounts(shape >= 2);
    holder.setUseLastMsgTimeSort(true);
}

void BM_TreeRebuild(benchmark::State& state)
{
    accounts();
    ContactOutlineListViewDataHolder holder;
    configure(holder, state.range(0));
    for (auto _ : state) {
        holder.updateData();
        benchmark::DoNotOptimize(holder.numberOfChildrenOfItem(nullptr));
    }
}
BENCHMARK(BM_TreeRebuild)->ArgName("shape")->DenseRange(0, 3)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

// A keystroke in the search field: the rebuild, two re-typings through the
// keyboard layouts, and the match over every contact.
void BM_TreeFilterTwoLetters(benchmark::State& state)
{
    accounts();
    KeyboardLanguageUtils::setLayoutsProvider([] { return QStringList{QStringLiteral("us"), QStringLiteral("ru")}; });
    ContactOutlineListViewDataHolder flat;
    flat.filterContacts(QStringLiteral("ka"));
    state.counters["matches"] = flat.numberOfChildrenOfItem(nullptr);
    ContactOutlineListViewDataHolder holder;
    configure(holder, state.range(0));
    for (auto _ : state) {
        holder.filterContacts(QStringLiteral("ka"));
        benchmark::DoNotOptimize(holder.numberOfChildrenOfItem(nullptr));
    }
    KeyboardLanguageUtils::setLayoutsProvider({});
}
BENCHMARK(BM_TreeFilterTwoLetters)
    ->ArgName("shape")
    ->DenseRange(0, 3)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
