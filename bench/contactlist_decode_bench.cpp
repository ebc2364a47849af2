// Decoding the server's contact list by both readers (the decoded form and
// the client's byte records). A full list: 10,000 contacts with every field of
// the full mask, Cyrillic nicknames, phones and nested sets (the target is well
// under 10 ms per list on one core). Hostile lists of 60 KB to 1 MB: masks
// whose letters read nothing cost no body bytes, so a body holds half a
// million one-byte records under a mask of half a million letters. The masks
// must cost nothing: each such shape takes no longer than the one-letter-mask
// list of one-byte records of the same size. Beside them, a plain list of the
// same size (far fewer, larger records); the whole client's time against it is
// in contactlist_client_bench. The decoded form keeps the records' bytes and
// decodes an entry when it is read: "held_bytes_per_body_byte" is what a
// decoded list holds per byte of its body (at most 5 for one-byte records).
#include "ContactListShapes.h"

#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/VeskMessageTypes.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

using namespace clshapes;

const QByteArray& tenThousand()
{
    static const QByteArray body = contactListBody(10000);
    return body;
}

void BM_DecodeContactList(benchmark::State& state)
{
    const QByteArray& body = tenThousand();
    for (auto _ : state) {
        Qeb::ContactList list;
        const bool ok = list.decode(reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size()));
        benchmark::DoNotOptimize(ok);
        // Entries are decoded when read: every one is read.
        for (const Qeb::AgentContact& c : list.contacts())
            benchmark::DoNotOptimize(c.status);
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
        if (records) {
            Qeb::ContactListRecords r;
            count += conn.readContactList(r) ? r.groups.size() + r.contacts.size() : 0;
        } else {
            Qeb::ContactList list;
            count += conn.readContactList(list) ? list.groups().size() + list.contacts().size() : 0;
        }
    }
    Qeb::AgentConnection& conn;
    bool records = false;
    std::size_t count = 0;
};

void BM_ReceiveContactList(benchmark::State& state)
{
    const QByteArray packet = imctest::packet(Qeb::VESK_CS_CONTACT_LIST2, tenThousand());
    Qeb::AgentConnection conn;
    ListReader reader(conn);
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

// Either reader on a body of the shape: the decoded form, or the byte records
// the client reads (through the connection, from the socket's bytes).
void BM_DecodeShape(benchmark::State& state)
{
    const auto shape = Shape(state.range(0));
    const QByteArray body = shapedBody(shape, int(state.range(1)));
    const bool records = state.range(2) != 0;
    const QByteArray packet = imctest::packet(Qeb::VESK_CS_CONTACT_LIST2, body);
    Qeb::AgentConnection conn;
    ListReader reader(conn);
    reader.records = true;
    conn.addDelegate(&reader);
    Qeb::AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
    std::size_t entries = 0;
    std::size_t heldBytes = 0;
    for (auto _ : state) {
        if (records) {
            reader.count = 0;
            Qeb::AgentConnectionProbe::feed(conn, packet);
            entries = reader.count;
        } else {
            const std::size_t before = mallinfo2().uordblks;
            Qeb::ContactList list;
            const bool ok = list.decode(reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size()));
            heldBytes = mallinfo2().uordblks - before;
            entries = ok ? list.groups().size() + list.contacts().size() : 0;
            for (const Qeb::AgentContact& c : list.contacts())
                benchmark::DoNotOptimize(c.status);
        }
    }
    if (entries == 0)
        state.SkipWithError("the list did not read");
    state.counters["entries"] = double(entries);
    if (!records)
        state.counters["held_bytes_per_body_byte"] = double(heldBytes) / double(body.size());
    state.SetBytesProcessed(state.iterations() * body.size());
    state.SetLabel(std::string(kShapeNames[shape]) + (records ? ", byte records" : ", decoded"));
}

void shapeArguments(benchmark::internal::Benchmark* b)
{
    for (int records : {0, 1})
        for (int size : {60 << 10, 200 << 10, 1 << 20})
            for (int shape = 0; shape < kShapes; ++shape)
                b->Args({shape, size, records});
}
BENCHMARK(BM_DecodeShape)->Apply(shapeArguments)->Unit(benchmark::kMillisecond);

}  // namespace
