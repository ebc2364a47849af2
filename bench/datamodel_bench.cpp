// Building an account's contact list of 10,000 contacts from its stored form
// (the bytes of the per-account file) and saving it back, as an account does
// at start-up and after every change of its list.
#include "CoreLogic/DataModel/AgentContactList.h"

#include "Platform/Plist.h"
#include "Platform/PlistValue.h"

#include <benchmark/benchmark.h>

namespace {

// Times three paths over one synthetic list: reading it in, writing it out, and the round trip.
// storedList() fills a list through the model's setters and flattens it to a binary plist, and
// load() turns such bytes back into a list. Each benchmark prepares its input before its timed
// loop, so the cost of building the sample stays out of the figures.
constexpr int kContacts = 10000;
constexpr int kGroups = 20;
const QString kAccount = QStringLiteral("1_0");

// A list like a large real one: groups, contacts with phones and client
// identification, every fourth with a profile, some conferences.
QByteArray storedList()
{
    Zorq::AgentContactList list;
    list.setAccountId(kAccount);
    for (int g = 0; g < kGroups; ++g) {
        Zorq::AgentContactGroup group;
        group.setId(QString::number(g));
        group.setName(QStringLiteral("Group %1").arg(g));
        group.setIndex(uint8_t(g + 1));
        list.addGroup(&group);
    }
    for (int i = 0; i < kContacts; ++i) {
        Zorq::AgentContact c;
        c.setEmail(QStringLiteral("user%1@zorq.zu").arg(i));
        c.setNickname(QStringLiteral("Пользователь %1").arg(i));
        c.setGroupId(QString::number(i % kGroups));
        // Zero-padded to ten digits in base 10, so contact 0 gets 0000000001. The phone number
        // below pads to seven, so contact 42 gets 79160000042.
        c.setContactNumber(QStringLiteral("%1").arg(i + 1, 10, 10, QLatin1Char('0')));
        c.setPhonesString(QStringLiteral("7916%1").arg(i, 7, 10, QLatin1Char('0')));
        c.setUserAgent(QStringLiteral("client=\"zorqwin\" version=\"5.%1\"").arg(i % 10));
        // Gives 200 conferences. The members are the next two contacts' addresses; the last
        // conference, 9950, names 9951 and 9952, so both still belong to contacts in the list.
        if (i % 50 == 0) {
            c.setFlags(Zorq::kContactFlagConference);
            c.setConferenceMembers({QStringLiteral("user%1@zorq.zu").arg(i + 1), QStringLiteral("user%1@zorq.zu").arg(i + 2)});
        }
        if (i % 4 == 0) {
            c.contactInfo()->setEmail(c.email());
            c.contactInfo()->setFirstName(QStringLiteral("Имя"));
            c.contactInfo()->setBirthday(Platform::Date::fromTimeIntervalSinceReferenceDate(-600000000.0 - i));
            // Month and day are set apart from the birthday and not derived from it. The day stays
            // within 1 to 28, which exists in every month: contact 100 gets month 5, day 17.
            c.contactInfo()->setBirthMonth(1 + i % 12);
            c.contactInfo()->setBirthDayOfMonth(1 + i % 28);
        }
        list.addOrUpdateContact(&c);
    }
    return Platform::Plist::writeBinary(list.toDictionary());
}

void load(Zorq::AgentContactList& list, const QByteArray& bytes)
{
    const Platform::Plist::ReadResult stored = Platform::Plist::read(bytes);
    list.setAccountId(kAccount);
    list.fromDictionary(stored.value.toDictionary());
}

void BM_LoadContactList(benchmark::State& state)
{
    const QByteArray bytes = storedList();
    for (auto _ : state) {
        // A fresh list in each pass makes every load start empty; its construction and destruction
        // are timed too.
        Zorq::AgentContactList list;
        load(list, bytes);
        benchmark::DoNotOptimize(list.users().count());
    }
    state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadContactList)->Unit(benchmark::kMillisecond);

void BM_SaveContactList(benchmark::State& state)
{
    Zorq::AgentContactList list;
    load(list, storedList());
    for (auto _ : state) {
        const QByteArray bytes = Platform::Plist::writeBinary(list.toDictionary());
        benchmark::DoNotOptimize(bytes.size());
    }
}
BENCHMARK(BM_SaveContactList)->Unit(benchmark::kMillisecond);

void BM_LoadAndSaveContactList(benchmark::State& state)
{
    const QByteArray bytes = storedList();
    for (auto _ : state) {
        Zorq::AgentContactList list;
        load(list, bytes);
        const QByteArray saved = Platform::Plist::writeBinary(list.toDictionary());
        // Compares lengths only, and does so inside the timed loop, where it costs next to
        // nothing.
        if (saved.size() != bytes.size())
            state.SkipWithError("the saved list differs in size from the stored one");
    }
}
BENCHMARK(BM_LoadAndSaveContactList)->Unit(benchmark::kMillisecond);

}  // namespace
