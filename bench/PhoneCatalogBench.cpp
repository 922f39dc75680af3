// The phone media browser over a full camera roll: how long a phone with 20,000 photos
// takes from selection to a listed catalog (session, catalog read over the virtual USB
// port, list rebuild), how much memory a screen full of thumbnails holds in the bounded
// cache, and the longest stall of the GUI thread's event loop meanwhile (none may pass 50 ms).
//
//   build/release/bench/bench_PhoneCatalogBench

#include "BenchMemory.h"
#include "KivoPTPKit/PhoneImport/ICCCameraManager.h"
#include "Platform/Clock.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/PhoneDialect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>

using KivoCameraSim::PhoneDialect;
using KivoPTPKit::ICCCameraManager;

namespace {

constexpr int rollSize = 20'000;
constexpr int sampleFiles = 7;
constexpr qint64 stallLimitMs = 50;

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] { if (done()) loop.quit(); });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    tick.start();
    if (!done()) loop.exec();
    return done();
}

// A phone with the sample card and `rollSize` more photos, plugged in and found.
struct Phone {
    Platform::ImageCaptureService service;
    std::shared_ptr<PhoneDialect> dialect;
    std::shared_ptr<KivoCameraSim::VirtualCamera> body = KivoCameraSim::makePhoneBody({}, &dialect);
    ICCCameraManager manager{service, Platform::Clock::system()};

    bool plugAndFind() {
        dialect->fillRoll(rollSize, 2'000'000);
        body->attach(service);
        manager.startSearching();
        return spinUntil([&] { return !manager.devices().isEmpty(); }, 10000);
    }
    bool selectAndList() {
        manager.select(manager.devices().first());
        return spinUntil([&] { return manager.items().size() == rollSize + sampleFiles; }, 600000);
    }
    ~Phone() {
        manager.deselect();
        body->unplug();
    }
};

void BM_PhoneCatalog20000(benchmark::State& state) {
    Phone phone;
    if (!phone.plugAndFind()) {
        state.SkipWithError("the simulated phone was not found");
        return;
    }
    qint64 worstStall = 0;
    double seconds = 0;
    for (auto _ : state) {
        KivoTest::EventLoopWatch watch;
        QElapsedTimer timer;
        timer.start();
        if (!phone.selectAndList()) {
            state.SkipWithError("the catalog was not listed");
            return;
        }
        seconds += double(timer.nsecsElapsed()) / 1e9;
        worstStall = std::max(worstStall, watch.longestStallMs());
    }
    state.counters["items"] = rollSize + sampleFiles;
    state.counters["list_s"] = seconds / double(state.iterations());
    state.counters["longest_stall_ms"] = double(worstStall);
    std::printf("PhoneCatalog: %d items listed in %.2f s, longest GUI stall %lld ms\n", rollSize + sampleFiles,
                seconds / double(state.iterations()), static_cast<long long>(worstStall));
    if (worstStall > stallLimitMs) state.SkipWithError("the GUI thread stalled for more than 50 ms");
}
BENCHMARK(BM_PhoneCatalog20000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Scrolling through the roll: thumbnails for `state.range(0)` items, decoded off the GUI
// thread into a cache bounded at 64 MiB of decoded pixels.
void BM_PhoneThumbnails(benchmark::State& state) {
    const int wanted = int(state.range(0));
    Phone phone;
    if (!phone.plugAndFind() || !phone.selectAndList()) {
        state.SkipWithError("the simulated phone did not list its roll");
        return;
    }
    qsizetype peakCache = 0;
    QObject::connect(&phone.manager, &ICCCameraManager::thumbnailsChanged, &phone.manager,
                     [&] { peakCache = std::max(peakCache, phone.manager.thumbnailCacheBytes()); });
    qint64 worstStall = 0;
    const long long residentBefore = KivoBench::residentBytes();
    for (auto _ : state) {
        KivoTest::EventLoopWatch watch;
        const int received = phone.manager.thumbnailReceiveCount();
        const auto items = phone.manager.items();
        for (int i = 0; i < wanted && i < items.size(); ++i) phone.manager.requestThumbnailIfNeeded(items[i]);
        if (!spinUntil([&] { return phone.manager.thumbnailReceiveCount() - received >= wanted; }, 600000)) {
            state.SkipWithError("the thumbnails did not arrive");
            return;
        }
        worstStall = std::max(worstStall, watch.longestStallMs());
        state.PauseTiming();
        phone.manager.setThumbnailCacheLimit(0);   // empty it for the next round
        phone.manager.setThumbnailCacheLimit(64 << 20);
        state.ResumeTiming();
    }
    state.counters["thumbnails"] = wanted;
    state.counters["peak_cache_MB"] = double(peakCache) / (1 << 20);
    state.counters["resident_growth_MB"] = double(KivoBench::peakResidentBytes() - residentBefore) / (1 << 20);
    state.counters["longest_stall_ms"] = double(worstStall);
    std::printf("PhoneThumbnails: %d thumbnails, peak cache %.1f MiB, longest GUI stall %lld ms\n", wanted,
                double(peakCache) / (1 << 20), static_cast<long long>(worstStall));
    if (worstStall > stallLimitMs) state.SkipWithError("the GUI thread stalled for more than 50 ms");
}
BENCHMARK(BM_PhoneThumbnails)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
