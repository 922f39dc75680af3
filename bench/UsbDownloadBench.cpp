// Download speed and memory of the USB image-capture layer: a 100 MB object streamed from
// the simulated camera through the pipe, the PTP framing and the device worker into a
// file, and the engines' road (session and pass-through transport) into memory and into the
// photo file writer. Reports MB/s and the peak resident memory that the download added; a
// streamed copy must stay far below the object's size.
//
//   build/release/bench/bench_UsbDownloadBench

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"
#include "BenchMemory.h"
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "Platform/PhotoFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <QCoro/QCoroTask>

using KivoCameraSim::VirtualCamera;
using Platform::CameraDevice;
using Platform::CameraFile;

namespace {

constexpr quint64 objectSize = 100ull << 20;
constexpr qint64 streamedGrowthLimit = 16 << 20;

using KivoBench::peakResidentBytes;
using KivoBench::residentBytes;
using KivoBench::resetPeak;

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

// A simulated camera with one object of `objectSize` on its card, attached, its session open.
struct OpenCamera {
    Platform::ImageCaptureService service;
    std::shared_ptr<VirtualCamera> camera = VirtualCamera::create();
    std::shared_ptr<CameraDevice> device;

    bool open(benchmark::State& state) {
        camera->fillCard(1, objectSize);
        device = camera->attach(service);
        bool ready = false;
        QObject::connect(device.get(), &CameraDevice::didBecomeReadyWithCompleteContentCatalog, device.get(),
                         [&] { ready = true; });
        device->requestOpenSession();
        if (spinUntil([&] { return ready; }, 10000) && !device->mediaFiles().isEmpty()) return true;
        state.SkipWithError("the simulated camera did not open");
        return false;
    }
};

void BM_UsbDownload100MB(benchmark::State& state) {
    OpenCamera open;
    if (!open.open(state)) return;
    auto& camera = open.camera;
    auto& device = open.device;
    const std::shared_ptr<CameraFile> file = device->mediaFiles().first();
    QTemporaryDir folder;
    qint64 worstGrowth = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        resetPeak();
        bool finished = false;
        std::optional<Platform::ImageCaptureError> error;
        file->requestDownload({folder.path(), QStringLiteral("bench.jpg"), true},
                              [&](std::optional<QString>, std::optional<Platform::ImageCaptureError> e) {
                                  error = e;
                                  finished = true;
                              });
        if (!spinUntil([&] { return finished; }, 120000) || error) {
            state.SkipWithError(error ? qPrintable(error->description) : "the download did not finish");
            return;
        }
        worstGrowth = std::max(worstGrowth, peakResidentBytes() - before);
        state.PauseTiming();
        if (QFileInfo(QDir(folder.path()).filePath(QStringLiteral("bench.jpg"))).size() != qint64(objectSize))
            state.SkipWithError("the downloaded file has the wrong size");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(objectSize));
    state.counters["MB_per_s"] = benchmark::Counter(double(objectSize) / (1 << 20) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["peak_growth_MB"] = double(worstGrowth) / (1 << 20);
    state.counters["growth_of_object"] = double(worstGrowth) / double(objectSize);
    if (worstGrowth >= qint64(objectSize))
        state.SkipWithError("the download held the object in memory");
    camera->unplug();
}
BENCHMARK(BM_UsbDownload100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The engines' USB road: GetObject through the session and the pass-through transport.
// Before the streaming writer the data phase came back whole in memory ("InMemory"); now it
// goes to the photo file as it arrives ("ToFile").
template <typename T>
std::optional<T> await(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    auto drive = [](QCoro::Task<T> t, std::optional<T>* out, bool* flag) -> QCoro::Task<> {
        try {
            out->emplace(co_await std::move(t));
        } catch (...) {
        }
        *flag = true;
    };
    drive(std::move(task), &result, &done);
    spinUntil([&] { return done; }, 120000);
    return result;
}

void engineRoad(benchmark::State& state, bool toFile) {
    OpenCamera open;
    if (!open.open(state)) return;
    auto& camera = open.camera;
    auto& device = open.device;
    const quint32 handle = device->mediaFiles().first()->objectHandle();
    KivoPTPKit::PTPSession session(std::make_shared<KivoPTPKit::ICCTransport>(device.get()));
    QTemporaryDir folder;
    qint64 worstGrowth = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        resetPeak();
        quint64 got = 0;
        if (!toFile) {
            const auto response = await(session.send(0x1009, {handle}));
            got = response ? quint64(response->data.size()) : 0;
        } else {
            auto file = std::make_shared<Platform::PhotoFileWriter>(folder.path());
            const auto response = await(session.sendInto(0x1009, {handle}, file));
            got = file->size();
            if (!response || !file->finish(QStringLiteral("bench.jpg"), objectSize, Platform::PhotoFileWriter::OnCollision::replace).ok())
                got = 0;
        }
        worstGrowth = std::max(worstGrowth, peakResidentBytes() - before);
        if (got != objectSize) {
            state.SkipWithError("short download");
            return;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(objectSize));
    state.counters["MB_per_s"] = benchmark::Counter(double(objectSize) / (1 << 20) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["peak_growth_MB"] = double(worstGrowth) / (1 << 20);
    // Streamed to its file, a download's memory does not grow with the object.
    if (toFile && worstGrowth >= streamedGrowthLimit) state.SkipWithError("the streamed download grew past 16 MiB");
    camera->unplug();
}

void BM_UsbEngineDownload100MBInMemory(benchmark::State& state) { engineRoad(state, false); }
BENCHMARK(BM_UsbEngineDownload100MBInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_UsbEngineDownload100MBToFile(benchmark::State& state) { engineRoad(state, true); }
BENCHMARK(BM_UsbEngineDownload100MBToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
