// Decoding the server's contact list: 10,000 contacts with every field of the
// full mask, Cyrillic nicknames, phones and nested sets. The target is well
// under 10 ms per list on one core.
#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/TextConversion.h"
#include "ImClient/VeskMessageTypes.h"
#include "tests/ImClient/ConnectionTestSupport.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

using imctest::lps;
using imctest::u32;

// QString counts 16-bit units, hence two bytes for each. The bytes are in the host's order and are
// copied, so a temporary string may be passed.
QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QByteArray contactListBody(int contacts)
{
    // The 20 announces the groups that follow: it must equal the limit of the next loop, and the i
    // % 20 below keeps every contact within those groups.
    QByteArray body = u32(0) + u32(20) + lps("us") + lps(Qeb::kContactMaskLetters);
    for (int g = 0; g < 20; ++g)
        body += u32(0) + lps(utf16(QStringLiteral("Группа %1").arg(g)));
    for (int i = 0; i < contacts; ++i) {
        // Every seventh contact gets the flag and the groups are filled in turn: contact 21 has
        // 0x100000 and group 1, contact 27 has 0 and group 7.
        body += u32(i % 7 == 0 ? 0x100000 : 0) + u32(std::uint32_t(i % 20));
        body += lps(QByteArray("contact") + QByteArray::number(i) + "@zorq.test");
        body += lps(utf16(QStringLiteral("Контакт номер %1").arg(i)));
        // The comparison becomes a number: 1 for every fifth contact, 0 for the others.
        body += u32(i % 5 == 0) + u32(1) + lps("+79161234567,+74951234567") + lps("status_chat");
        body += lps(utf16(QStringLiteral("Свободен"))) + lps(utf16(QStringLiteral("поговорим?")));
        body += u32(0x4810) + lps("client=win 5.9");
        body += u32(std::uint32_t(i)) + u32(1) + u32(1300000000);
        // Empty strings are still written, because the fields are told apart only by their
        // position.
        body += lps(utf16(QStringLiteral("Пост"))) + lps({}) + lps({});
        // A set nested in one string: a count of 2 and two strings of its own, all wrapped in an
        // outer length. Two contacts in three carry an empty string instead.
        body += lps(i % 3 == 0 ? u32(2) + lps("geo-point") + lps("55.75") : QByteArray());
    }
    return body;
}

// Built on the first call and shared from then on. Both benchmarks fetch it before their timed
// loop, so building it is not measured.
const QByteArray& tenThousand()
{
    static const QByteArray body = contactListBody(10000);
    return body;
}

void BM_DecodeContactList(benchmark::State& state)
{
    const QByteArray& body = tenThousand();
    for (auto _ : state) {
        // A new list in each iteration, so that allocating and destroying its contacts counts as
        // part of the decoding.
        Qeb::ContactList list;
        const bool ok = list.decode(reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size()));
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(list.contacts().data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeContactList)->Unit(benchmark::kMillisecond);

// From the socket's bytes: framing, the body copy and both readers.
struct ListReader final : ImConnectionDelegate {
    explicit ListReader(Qeb::AgentConnection& c) : conn(c) {}
    void onMessageReceived(IMC::ImMessage*) override
    {
        // The same body goes through one of two readers, chosen before anything is fed. A list
        // that fails to read adds nothing to the count.
        if (records) {
            Qeb::ContactListRecords r;
            count += conn.readContactList(r) ? r.contacts.size() : 0;
        } else {
            Qeb::ContactList list;
            count += conn.readContactList(list) ? list.contacts().size() : 0;
        }
    }
    Qeb::AgentConnection& conn;
    bool records = false;
    std::size_t count = 0;
};

void BM_ReceiveContactList(benchmark::State& state)
{
    // The whole list is one packet and is fed in a single call, unlike the 64 KiB reads of the
    // small-packet benchmark.
    const QByteArray packet = imctest::packet(Qeb::VESK_CS_CONTACT_LIST2, tenThousand());
    Qeb::AgentConnection conn;
    ListReader reader(conn);
    // Argument 0 measures ContactList and 1 measures ContactListRecords; the label set below names
    // the choice in the output.
    reader.records = state.range(0) != 0;
    conn.addDelegate(&reader);
    Qeb::AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
    for (auto _ : state)
        Qeb::AgentConnectionProbe::feed(conn, packet);
    benchmark::DoNotOptimize(reader.count);
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel(reader.records ? "byte records" : "decoded records");
}
BENCHMARK(BM_ReceiveContactList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
