// The Canon capture road against the simulated body on a virtual USB port, on the real
// clock:
//  - ShotToFile: the body's shutter button to the photo published in the save folder;
//  - TakePictureToFile: takePicture() to the photo published;
//  - Raw60MB: a 60 MB RAW from the start of its transfer to the file on disk, in MB/s;
//  - IdleCpu60s: CPU time of the connected, idle engine over 60 s.
//
// The engine waits on purpose along the road: the collector polls once a second, a poll
// burst pauses 250 ms before its second pass, the downloader looks at its queue every
// 100 ms. Those fixed waits are taken out of the reported time: the time of each shot
// is the work of the road (the GetEvent passes that find the shot, the release, the
// transfer, the write and the preview), measured from the engine's own signals; the
// end-to-end time with the waits is reported beside it ("total_ms").

#include "BenchSupport.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/Clock.h"
#include "tools/ptp-camera-sim/CanonEOSDialect.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <QCoro/QCoroTask>


using KivoPTPKit::CanonCameraManager;

namespace {

class Rig {
public:
    explicit Rig(KivoCameraSim::CanonEOSDialect::Options options)
    {
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        CanonCameraManager::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures")));
        CanonCameraManager::autoApplyPresetsOnConnect = false;
        KivoCameraSim::VirtualCamera::Identity identity;
        identity.usbVendorID = 0x04A9;
        camera = KivoCameraSim::VirtualCamera::create(identity);
        camera->fillCard(2, 1 << 20);
        dialect = KivoCameraSim::CanonEOSDialect::install(*camera, options);
        browser = std::make_shared<Platform::DeviceBrowser>(service);
        CanonCameraManager::Environment env;
        env.clock = &Platform::Clock::system();
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = browser;
        engine = std::make_unique<CanonCameraManager>(env);
        engine->autoStartSessionOnConnect = true;
    }

    ~Rig()
    {
        engine->disconnect();
        engine.reset();
        if (camera->isPlugged()) camera->unplug();
        spinFor(50);
    }

    bool connect() { return KivoBench::attachAndConnect(*engine, *camera, service); }

    template <typename Pred>
    static bool runUntil(Pred done, int timeoutMs) { return KivoBench::runUntil(done, timeoutMs); }

    // Milliseconds of one GetEvent exchange with the body (request, event records, parse), the
    // cost of one poll pass, averaged; negative when the body did not answer.
    double getEventMs()
    {
        const auto controller = engine->controller();
        if (!controller) return -1;
        QElapsedTimer t;
        t.start();
        constexpr int n = 10;
        for (int i = 0; i < n; ++i) {
            bool done = false, answered = false;
            runTask(pollOnce(controller, &answered), &done);
            if (!runUntil([&] { return done; }, 5000) || !answered) return -1;
        }
        return double(t.nsecsElapsed()) / 1e6 / n;
    }

    static QCoro::Task<> pollOnce(std::shared_ptr<KivoPTPKit::CanonCameraController> controller, bool* answered)
    {
        try {
            co_await controller->pollEvents(false);
            *answered = true;
        } catch (const std::exception&) {
        }
    }

    static QCoro::Task<> runTask(QCoro::Task<> task, bool* done)
    {
        co_await std::move(task);
        *done = true;
    }

    static void spinFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QTemporaryDir home;
    Platform::NotificationCenter center;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::DeviceBrowser> browser;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<KivoCameraSim::CanonEOSDialect> dialect;
    std::unique_ptr<CanonCameraManager> engine;
};

KivoCameraSim::CanonEOSDialect::Options jpegOptions()
{
    KivoCameraSim::CanonEOSDialect::Options o;
    o.jpegSize = 8'000'000;
    return o;
}

// When the shot's handle reached the transfer queue, when its download began and when it
// was published, from the engine's own signals (milliseconds of one timer).
struct Stamps {
    QElapsedTimer timer;
    double queued = -1, downloading = -1, published = -1;
    QList<QMetaObject::Connection> connections;

    void watch(CanonCameraManager& engine, bool rawSide)
    {
        timer.start();
        connections << QObject::connect(&engine, &CanonCameraManager::lastPollHandlesChanged, [this, &engine] {
            if (queued < 0 && !engine.lastPollHandles().isEmpty()) queued = ms();
        });
        connections << QObject::connect(&engine, &CanonCameraManager::isDownloadingChanged, [this, &engine] {
            if (downloading < 0 && engine.isDownloading()) downloading = ms();
        });
        auto done = [this] { if (published < 0) published = ms(); };
        if (rawSide)
            connections << QObject::connect(&engine, &CanonCameraManager::savedRawURLsChanged, done);
        else
            connections << QObject::connect(&engine, &CanonCameraManager::savedPhotoCountChanged, done);
    }
    ~Stamps()
    {
        for (const auto& c : connections) QObject::disconnect(c);
    }
    double ms() const { return double(timer.nsecsElapsed()) / 1e6; }
};

void ShotToFile(benchmark::State& state)
{
    Rig rig(jpegOptions());
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    const double pass = rig.getEventMs();
    if (pass < 0) {
        state.SkipWithError("the simulated body did not answer GetEvent");
        return;
    }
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
        // The burst that finds the shot makes two GetEvent passes; the rest is waiting for
        // the collector's tick, the burst's pause and the downloader's look at its queue.
        const double shotWork = 2 * pass + (stamps.published - stamps.downloading);
        state.SetIterationTime(shotWork / 1000.0);
        total += stamps.published;
        work += shotWork;
        Rig::runUntil([&] { return !rig.engine->isDownloading(); }, 5000);
    }
    state.SetBytesProcessed(state.iterations() * qint64(jpegOptions().jpegSize));
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["fixed_waits_ms"] = benchmark::Counter(total - work, benchmark::Counter::kAvgIterations);
    state.counters["getevent_ms"] = pass;
}

void TakePictureToFile(benchmark::State& state)
{
    Rig rig(jpegOptions());
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    // The release's own handle wait finds the shot; the collector stays out of the way.
    rig.engine->debugStopHandleCollector();
    double total = 0, work = 0;
    for (auto _ : state) {
        const int before = rig.engine->savedPhotoCount();
        Stamps stamps;
        stamps.watch(*rig.engine, false);
        bool released = false;
        Rig::runTask(rig.engine->takePicture(), &released);
        if (!Rig::runUntil([&] { return released && rig.engine->savedPhotoCount() > before; }, 30000) || stamps.queued < 0) {
            state.SkipWithError("the photo did not land");
            return;
        }
        // Release and the handle wait's burst up to the queue, less the burst's 250 ms
        // pause; then the transfer, write and preview.
        const double shotWork = (stamps.queued - 250.0) + (stamps.published - stamps.downloading);
        state.SetIterationTime(shotWork / 1000.0);
        total += stamps.published;
        work += shotWork;
    }
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["fixed_waits_ms"] = benchmark::Counter(total - work, benchmark::Counter::kAvgIterations);
}

void Raw60MB(benchmark::State& state)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.rawSize = 60'000'000;
    Rig rig(options);
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    // RAW only, so each shot is one 60 MB file.
    const QString rawLabel = QStringLiteral("RAW");
    if (!rig.engine->imageQualityOptions().contains(rawLabel)) {
        state.SkipWithError("the body offers no RAW-only quality");
        return;
    }
    bool set = false;
    Rig::runTask(rig.engine->setImageQuality(rawLabel), &set);
    Rig::runUntil([&] { return set; }, 5000);
    double total = 0;
    for (auto _ : state) {
        const auto before = rig.engine->savedRawURLs().size();
        Stamps stamps;
        stamps.watch(*rig.engine, true);
        rig.dialect->pressShutterButton();
        if (!Rig::runUntil([&] { return rig.engine->savedRawURLs().size() > before; }, 60000) || stamps.downloading < 0) {
            const QByteArray why = ("the RAW did not land; error " + rig.engine->lastErrorMessage().value_or(QString())).toUtf8();
            state.SkipWithError(why.constData());
            return;
        }
        state.SetIterationTime((stamps.published - stamps.downloading) / 1000.0);
        total += stamps.published;
        Rig::runUntil([&] { return !rig.engine->isDownloading(); }, 5000);
    }
    state.SetBytesProcessed(state.iterations() * qint64(options.rawSize));
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["MB_per_s"] = benchmark::Counter(double(options.rawSize) / 1048576.0 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void IdleCpu60s(benchmark::State& state)
{
    Rig rig(jpegOptions());
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    Rig::runUntil([] { return false; }, 500); // settle after the connect
    for (auto _ : state) KivoBench::measureIdleMinute(state);
}

} // namespace

BENCHMARK(ShotToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(TakePictureToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Raw60MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(IdleCpu60s)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return KivoBench::benchMain(argc, argv); }
