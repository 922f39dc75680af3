// The Sony engine against the simulated a7S III on a virtual USB port, on the real clock:
//  - ListReadEachPoll: one poll's work on a connected body: the whole property list (0x9209)
//    read over USB and applied to the published settings, in ms;
//  - ApplySnapshot: the apply alone on an already parsed list (no USB), in µs;
//  - ShotToFile: the body's shutter button to the photo published in the save folder (the poll
//    waits of 250/500 ms included: a shot is found by the next poll);
//  - IdleCpu60s: CPU time of the connected, idle engine (polling every 500 ms) over 60 s.

#include "BenchSupport.h"

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"
#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoLog/Log.h"
#include "Platform/Clock.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"
#include "tools/ptp-camera-sim/SonyDialect.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>


using KivoPTPKit::SonyCameraManager;

namespace {

using KivoBench::runUntil;

QCoro::Task<> markDone(QCoro::Task<> task, bool* done)
{
    co_await std::move(task);
    *done = true;
}

class Rig {
public:
    Rig()
    {
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        SonyCameraManager::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures")));
        SonyCameraManager::autoApplyPresetsOnConnect = false;
        camera = KivoCameraSim::VirtualCamera::create(KivoCameraSim::makeSonyBody()->identity());
        dialect = KivoCameraSim::SonyDialect::install(*camera);
        browser = std::make_shared<Platform::DeviceBrowser>(service);
        SonyCameraManager::Environment env;
        env.clock = &Platform::Clock::system();
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = browser;
        engine = std::make_unique<SonyCameraManager>(env);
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

    QTemporaryDir home;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::NotificationCenter center;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::DeviceBrowser> browser;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<KivoCameraSim::SonyDialect> dialect;
    std::unique_ptr<SonyCameraManager> engine;
};

void ListReadEachPoll(benchmark::State& state)
{
    Rig rig;
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    rig.engine->stopSession(); // only the reads measured here touch the body
    for (auto _ : state) {
        bool done = false;
        QElapsedTimer t;
        t.start();
        markDone(rig.engine->refreshAllSettings(), &done);
        if (!runUntil([&] { return done; }, 5000)) {
            state.SkipWithError("the list read did not finish");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["props"] = double(rig.engine->props().size());
}

void ApplySnapshot(benchmark::State& state)
{
    Rig rig;
    const auto list = KivoPTPKit::SonyPropDesc::parseAll(KivoCameraSim::SonyDialect::a7SIIIPropertyList());
    for (auto _ : state) rig.engine->applyPropertySnapshot(list);
}

void ShotToFile(benchmark::State& state)
{
    Rig rig;
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    for (auto _ : state) {
        const int before = rig.engine->savedPhotoCount();
        QElapsedTimer t;
        t.start();
        rig.dialect->pressShutterButton(*rig.camera);
        if (!runUntil([&] { return rig.engine->savedPhotoCount() > before && !rig.engine->isDownloading(); }, 10000)) {
            state.SkipWithError("the shot was not saved");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}

void IdleCpu60s(benchmark::State& state)
{
    Rig rig;
    if (!rig.connect()) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    runUntil([] { return false; }, 5000); // past the short waits after connect
    for (auto _ : state) KivoBench::measureIdleMinute(state);
}

} // namespace

BENCHMARK(ListReadEachPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(ApplySnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShotToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(IdleCpu60s)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return KivoBench::benchMain(argc, argv); }
