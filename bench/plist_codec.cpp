// Reading and writing a ~10 MB binary property list of contact records,
// this codec side by side with libplist's plist_from_bin / plist_to_bin.
#include "Platform/Plist.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdlib>

using namespace Platform;

namespace {

// Contact records with the short keys of the stored form: mostly ASCII ids,
// some Cyrillic nicknames, numbers, dates, a flag and an avatar hash.
const QByteArray& contactsFile()
{
    // Encoded once, on first use, and shared by all four benchmarks. Each of them asks for it
    // before its loop, so generating the records stays out of the timings.
    static const QByteArray bytes = [] {
        PlistArray contacts;
        const int count = 37500;
        contacts.reserve(count);
        for (int i = 0; i < count; ++i) {
            PlistDictionary c;
            c.insert(QStringLiteral("e"), QStringLiteral("user%1@mail%2.example.ru").arg(i).arg(i % 7));
            // Every third record, starting with 0, gets the Cyrillic nickname.
            c.insert(QStringLiteral("n"), i % 3 ? QStringLiteral("Nick number %1").arg(i) : QStringLiteral("Контакт %1").arg(i));
            // The product is unsigned and wraps at 32 bits, which scatters the values while
            // keeping them the same on each run. For i = 1 it is 0x9E3779B1, and the mask leaves
            // 0x217881.
            c.insert(QStringLiteral("f"), (i * 2654435761u) & 0x69FECD);
            c.insert(QStringLiteral("g"), i % 12);
            c.insert(QStringLiteral("s"), i % 5);
            c.insert(QStringLiteral("t"), PlistValue::date(700000000.0 + i * 37.123456789));
            // Adding 1000000 keeps the number at seven digits up to the last record, 1037499, so
            // all phones have the same length.
            c.insert(QStringLiteral("p"), QStringLiteral("+7916%1").arg(1000000 + i));
            c.insert(QStringLiteral("u"), QStringLiteral("status_%1").arg(i % 40));
            c.insert(QStringLiteral("d"), QStringLiteral("Status text of contact %1, a little longer").arg(i));
            c.insert(QStringLiteral("v"), i % 2 == 0);
            // The hex constant does not fit a signed 64-bit type, so the product is unsigned and
            // wraps. Its digits are padded with zeros on the right to 16 characters: record 0
            // gives sixteen zeros, record 1 gives 9e3779b97f4a7c15.
            c.insert(QStringLiteral("a"), QByteArray::number(qint64(i) * 0x9E3779B97F4A7C15ll, 16).leftJustified(16, '0'));
            contacts.append(std::move(c));
        }
        return Plist::writeBinary(PlistDictionary{{QStringLiteral("contacts"), contacts}});
    }();
    return bytes;
}

void ReadOurs(benchmark::State& state)
{
    const QByteArray& bytes = contactsFile();
    for (auto _ : state) {
        Plist::ReadResult r = Plist::readBinary(bytes);
        if (!r.ok())
            state.SkipWithError(qPrintable(r.error));
        benchmark::DoNotOptimize(r.value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
}

void ReadLibplist(benchmark::State& state)
{
    const QByteArray& bytes = contactsFile();
    for (auto _ : state) {
        // Starts as null so that the check below can tell when no tree came back.
        plist_t root = nullptr;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
        if (!root)
            state.SkipWithError("libplist could not read the file");
        // Freeing the tree is timed here, just as ReadOurs destroys its result at the end of each
        // iteration.
        plist_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void WriteOurs(benchmark::State& state)
{
    // Parsed once before the loop, which then times the writing alone.
    const PlistValue value = Plist::readBinary(contactsFile()).value;
    for (auto _ : state) {
        QByteArray out = Plist::writeBinary(value);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate is based on the size of the source file, not of the output, and WriteLibplist does
    // the same, so the two figures compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * contactsFile().size());
}

void WriteLibplist(benchmark::State& state)
{
    plist_t root = nullptr;
    plist_from_bin(contactsFile().constData(), uint32_t(contactsFile().size()), &root);
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t length = 0;
        // The library allocates the buffer and leaves it to the caller, so each pass must free it
        // or memory would grow with the iterations.
        plist_to_bin(root, &out, &length);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    // Every pass writes from this one tree, so it can be freed only after the loop.
    plist_free(root);
    state.SetBytesProcessed(int64_t(state.iterations()) * contactsFile().size());
}

}  // namespace

BENCHMARK(ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibplist)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteLibplist)->Unit(benchmark::kMillisecond);
