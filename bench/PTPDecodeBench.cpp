// Decoding cost of the PTP readers: a 1,000-entry object-handle array (GetObjectHandles) and
// a DeviceInfo dataset of a large body. The "allocs" counter is heap allocations per
// decode (counted in builds without sanitizers): it stays a small constant, the result's own
// storage, whatever the number of elements.

#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "PTPWire/PTPEncoder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<long> allocationCount{0};
}

extern "C" void* malloc(size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
#define KIVO_COUNTS_ALLOCATIONS 1
#endif

using namespace KivoPTPKit;

namespace {

long allocations()
{
#ifdef KIVO_COUNTS_ALLOCATIONS
    return allocationCount.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

QByteArray objectHandles(int count)
{
    PTPEncoder e;
    e.writeUInt32(quint32(count));
    for (int i = 0; i < count; ++i) e.writeUInt32(0x90000000u + quint32(i));
    return e.takeData();
}

// Shaped like a full-frame body's answer: 170 operations, 19 events, 5 properties, the
// format lists and the four texts.
QByteArray deviceInfo()
{
    PTPEncoder e;
    e.writeUInt16(100);
    e.writeUInt32(6);
    e.writeUInt16(100);
    e.writeString(QString());
    e.writeUInt16(0);
    const auto codes = [&e](int count, quint16 first) {
        e.writeUInt32(quint32(count));
        for (int i = 0; i < count; ++i) e.writeUInt16(quint16(first + i));
    };
    codes(170, 0x9001);
    codes(19, 0xC181);
    codes(5, 0xD402);
    codes(1, 0x3801);
    codes(12, 0x3000);
    e.writeString(QStringLiteral("Canon Inc."));
    e.writeString(QStringLiteral("Canon EOS R"));
    e.writeString(QStringLiteral("3-1.8.0"));
    e.writeString(QStringLiteral("36f2378d151f4f6db3af5463e6b6d575"));
    return e.takeData();
}

// Times `decode` over `data` and reports its heap allocations per run.
template <typename Decode>
void measure(benchmark::State& state, const QByteArray& data, Decode decode)
{
    long allocs = 0;
    for (auto _ : state) {
        const long before = allocations();
        auto result = decode(data);
        allocs += allocations() - before;
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocs"] = benchmark::Counter(double(allocs), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * data.size());
}

void objectHandleArray(benchmark::State& state)
{
    measure(state, objectHandles(1000), [](const QByteArray& data) { return PTPDecoder(data).readUInt32Array(); });
}
BENCHMARK(objectHandleArray);

// The same array through the tagged-value reader, for comparison.
void objectHandleArrayAsValues(benchmark::State& state)
{
    measure(state, objectHandles(1000),
            [](const QByteArray& data) { return PTPDecoder(data).readArray(PTPDataType::uint32); });
}
BENCHMARK(objectHandleArrayAsValues);

void deviceInfoDataset(benchmark::State& state)
{
    measure(state, deviceInfo(), [](const QByteArray& data) { return PTPDeviceInfo::parse(data); });
}
BENCHMARK(deviceInfoDataset);

} // namespace

BENCHMARK_MAIN();
