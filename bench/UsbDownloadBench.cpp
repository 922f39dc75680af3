// Download speed and memory of the USB image-capture layer: a 100 MB object streamed from
// the simulated camera through the pipe, the PTP framing and the device worker into a
// file. Reports MB/s and the peak resident memory that the download added; the copy must
// stream, so that growth stays far below the object's size.
//
//   build/release/bench/bench_UsbDownloadBench

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

using KivoCameraSim::VirtualCamera;
using Platform::CameraDevice;
using Platform::CameraFile;

namespace {

constexpr quint64 objectSize = 100ull << 20;

// Resident memory high-water mark of the process, in bytes.
qint64 peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
qint64 residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
// Starts a new high-water mark at the current resident size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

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

void BM_UsbDownload100MB(benchmark::State& state) {
    Platform::ImageCaptureService service;
    auto camera = VirtualCamera::create();
    camera->fillCard(1, objectSize);
    auto device = camera->attach(service);
    bool ready = false;
    QObject::connect(device.get(), &CameraDevice::didBecomeReadyWithCompleteContentCatalog, device.get(), [&] { ready = true; });
    device->requestOpenSession();
    if (!spinUntil([&] { return ready; }, 10000) || device->mediaFiles().isEmpty()) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
