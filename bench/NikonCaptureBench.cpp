// The Nikon capture road against the simulated Nikon body on a virtual USB port, on the real
// clock:
//  - ShotToFile: the body's shutter button to the photo published in the save folder;
//  - Nef60MB: a 60 MB NEF from the start of its transfer to the file on disk, in MB/s, with
//    the growth of the process's peak resident memory while it lands;
//  - IdleCpu60s: CPU time of the connected, idle engine over 60 s.
//
// The engine waits on purpose: the poll loop sleeps 100 ms after a pass with events and
// 100, 250 or 500 ms while the body is quiet. That wait is taken out of the reported time:
// the time of a shot is the GetEvent pass that finds it plus the download (from the engine's
// own downloading signal to the published file); "total_ms" reports it with the wait.

#include "BenchSupport.h"
#include "BenchMemory.h"

#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "KivoLog/Log.h"
#include "Platform/Clock.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "tools/ptp-camera-sim/NikonDialect.h"
#include "tools/ptp-camera-sim/ObjectContent.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>


using KivoPTPKit::NikonCameraManager;

namespace {

class Rig {
public:
    explicit Rig(KivoCameraSim::NikonDialect::Options options)
    {
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        NikonCameraManager::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures")));
        NikonCameraManager::autoApplyPresetsOnConnect = false;
        camera = KivoCameraSim::makeNikonBody(options, &dialect);
        browser = std::make_shared<Platform::DeviceBrowser>(service);
        NikonCameraManager::Environment env;
        env.clock = &Platform::Clock::system();
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = browser;
        engine = std::make_unique<NikonCameraManager>(env);
        engine->autoStartSessionOnConnect = true;
    }

    ~Rig()
    {
        engine->disconnect();
        engine.reset();
        if (camera->isPlugged()) camera->unplug();
        runUntil([] { return false; }, 50);
    }

    bool connect() { return KivoBench::attachAndConnect(*engine, *camera, service); }

    template <typename Pred>
    static bool runUntil(Pred done, int timeoutMs) { return KivoBench::runUntil(done, timeoutMs); }

    // Milliseconds of one empty GetEvent exchange (the cost of one poll pass), averaged.
    double getEventMs()
    {
        const auto controller = engine->controller();
        if (!controller) return -1;
        QElapsedTimer t;
        t.start();
        constexpr int n = 10;
        for (int i = 0; i < n; ++i) {
            bool done = false;
            poll(controller, &done);
            if (!runUntil([&] { return done; }, 5000)) return -1;
        }
        return double(t.nsecsElapsed()) / 1e6 / n;
    }

    static QCoro::Task<> poll(std::shared_ptr<KivoPTPKit::NikonCameraController> controller, bool* done)
    {
        try {
            co_await controller->getEvents();
        } catch (const std::exception&) {
        }
        *done = true;
    }

    QTemporaryDir home;
    Platform::NotificationCenter center;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::DeviceBrowser> browser;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<KivoCameraSim::NikonDialect> dialect;
    std::unique_ptr<NikonCameraManager> engine;
};

// When the download began and when the file was published, from the engine's signals.
struct Stamps {
    QElapsedTimer timer;
    double downloading = -1, published = -1;
    QList<QMetaObject::Connection> connections;

    void watch(NikonCameraManager& engine, bool rawSide)
    {
        timer.start();
        connections << QObject::connect(&engine, &NikonCameraManager::isDownloadingChanged, [this, &engine] {
            if (downloading < 0 && engine.isDownloading()) downloading = ms();
        });
        auto done = [this] { if (published < 0) published = ms(); };
        if (rawSide)
            connections << QObject::connect(&engine, &NikonCameraManager::savedRawURLsChanged, done);
        else
            connections << QObject::connect(&engine, &NikonCameraManager::savedPhotoCountChanged, done);
    }
    ~Stamps()
    {
        for (const auto& c : connections) QObject::disconnect(c);
    }
    double ms() const { return double(timer.nsecsElapsed()) / 1e6; }
};

void ShotToFile(benchmark::State& state)
{
    KivoCameraSim::NikonDialect::Options options;
    options.jpegSize = 8'000'000;
    Rig rig(options);
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    const double pass = rig.getEventMs();
    double total = 0, work = 0;
    for (auto _ : state) {
        const int before = rig.engine->savedPhotoCount();
        Stamps stamps;
        stamps.watch(*rig.engine, false);
        rig.dialect->pressShutterButton();
        if (!Rig::runUntil([&] { return rig.engine->savedPhotoCount() > before; }, 30000) || stamps.downloading < 0) {
            state.SkipWithError("the photo did not land");
            return;
        }
        // One GetEvent pass finds the shot; before it the loop was sleeping on purpose.
        const double shotWork = pass + (stamps.published - stamps.downloading);
        state.SetIterationTime(shotWork / 1000.0);
        total += stamps.published;
        work += shotWork;
        Rig::runUntil([&] { return !rig.engine->isDownloading(); }, 5000);
    }
    state.SetBytesProcessed(state.iterations() * qint64(options.jpegSize));
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["fixed_waits_ms"] = benchmark::Counter(total - work, benchmark::Counter::kAvgIterations);
    state.counters["getevent_ms"] = pass;
}

void Nef60MB(benchmark::State& state)
{
    constexpr quint64 size = 60'000'000;
    KivoCameraSim::NikonDialect::Options options;
    options.quality = 4; // NEF
    options.sdramContent = [](quint32 number) { return KivoCameraSim::ObjectContent::generated(size, number); };
    Rig rig(options);
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    double total = 0, peakGrowth = 0;
    for (auto _ : state) {
        const auto before = rig.engine->savedRawURLs().size();
        Stamps stamps;
        stamps.watch(*rig.engine, true);
        KivoBench::resetPeak();
        const long long resident = KivoBench::residentBytes();
        rig.dialect->pressShutterButton();
        if (!Rig::runUntil([&] { return rig.engine->savedRawURLs().size() > before; }, 60000) || stamps.downloading < 0) {
            const QByteArray why = ("the NEF did not land; error " + rig.engine->lastErrorMessage().value_or(QString())).toUtf8();
            state.SkipWithError(why.constData());
            return;
        }
        peakGrowth = std::max(peakGrowth, double(KivoBench::peakResidentBytes() - resident));
        state.SetIterationTime((stamps.published - stamps.downloading) / 1000.0);
        total += stamps.published;
        Rig::runUntil([&] { return !rig.engine->isDownloading(); }, 5000);
    }
    state.SetBytesProcessed(state.iterations() * qint64(size));
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["MB_per_s"] = benchmark::Counter(double(size) / 1048576.0 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_MB"] = peakGrowth / 1048576.0;
}

void IdleCpu60s(benchmark::State& state)
{
    Rig rig({});
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    Rig::runUntil([] { return false; }, 6000); // past the back-off to the 500 ms pace
    for (auto _ : state) KivoBench::measureIdleMinute(state);
}

} // namespace

BENCHMARK(ShotToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Nef60MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(IdleCpu60s)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return KivoBench::benchMain(argc, argv); }
