// Own-protocol framing and parsing of a stream of small packets, building
// packets, and the cost of the LPS operations.
#include "tests/ImClient/ConnectionTestSupport.h"

#include <benchmark/benchmark.h>

namespace {

using imctest::lps;
using imctest::packet;
using imctest::u32;

// A body as most online traffic looks: a u32 and a short string.
QByteArray smallBody()
{
    // Reader takes the fields out in this same order, the u32 before the string, so a change here
    // needs the same change there.
    return u32(0x12345678) + lps("user@zorq.test");
}

// Parses each message straight from the connection's current body and ignores the pointer it is
// handed. The sum ties every parsed field to a result that is used after the loop.
struct Reader final : ImConnectionDelegate {
    explicit Reader(Qeb::AgentConnection& c) : conn(c) {}
    void onMessageReceived(IMC::ImMessage*) override
    {
        auto& body = conn.currentBody();
        sum += body.readUInt32LE();
        sum += body.readLps()->length();
    }
    // Held by reference, so the connection has to outlive the reader; the benchmark declares it
    // first for that reason.
    Qeb::AgentConnection& conn;
    std::uint64_t sum = 0;
};

// Incoming: bytes arrive in 64 KiB reads, are framed, dispatched and parsed.
void BM_FrameAndParseSmallPackets(benchmark::State& state)
{
    const int perRun = 10000;
    QByteArray stream;
    for (int i = 0; i < perRun; ++i)
        stream += packet(0x2000, smallBody(), std::uint32_t(i));
    Qeb::AgentConnection conn;
    Reader reader(conn);
    conn.addDelegate(&reader);
    // Sets the state directly, since no login exchange is played here.
    Qeb::AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
    const qsizetype chunk = 64 * 1024;
    for (auto _ : state) {
        // Chunks are cut by size alone, so a packet can straddle two feeds and the connection must
        // join its halves. The last chunk is shorter, as mid() stops at the end, and each
        // iteration ends on a packet boundary, ready for the stream to start over.
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            Qeb::AgentConnectionProbe::feed(conn, stream.mid(at, chunk));
    }
    benchmark::DoNotOptimize(reader.sum);
    state.SetItemsProcessed(state.iterations() * perRun);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_FrameAndParseSmallPackets)->Unit(benchmark::kMillisecond);

// Outgoing: a packet with header space, body, stamped header.
void BM_BuildSmallPackets(benchmark::State& state)
{
    Qeb::AgentConnection conn;
    // Built once outside the timed loop; 14 is the length of the text without its terminator.
    const TolvaneByteStream id = [] {
        TolvaneByteStream s;
        s.writeBytes("user@zorq.test", 14);
        return s;
    }();
    for (auto _ : state) {
        Qeb::VeskByteStream p(true);
        p.writeUInt32LE(0x12345678);
        p.writeLps(&id);
        benchmark::DoNotOptimize(conn.fillHeader(p, 0x1011));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSmallPackets);

void BM_WriteLps(benchmark::State& state)
{
    const QByteArray value(int(state.range(0)), 'x');
    Qeb::VeskByteStream s;
    for (auto _ : state) {
        // Without this the stream would grow by another 100 strings in every iteration.
        s.clear();
        for (int i = 0; i < 100; ++i)
            s.writeLps(value.constData(), std::uint32_t(value.size()));
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_WriteLps)->Arg(16)->Arg(1024);

void BM_ReadLps(benchmark::State& state)
{
    const QByteArray value(int(state.range(0)), 'x');
    Qeb::VeskByteStream source;
    for (int i = 0; i < 100; ++i)
        source.writeLps(value.constData(), std::uint32_t(value.size()));
    Qeb::VeskByteStream s;
    for (auto _ : state) {
        // Reading uses the strings up, so each iteration refills the stream first. That copy is
        // timed too, spread over 100 reads.
        s.assign(source);
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(s.readLps());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ReadLps)->Arg(16)->Arg(1024);

}  // namespace
