#pragma once
// What the capture benches share: CPU time of the thread and the process, running the GUI
// thread until a condition holds, and the main() that gives each bench its own home folders.

#include "KivoLog/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

namespace KivoBench {

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

inline double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs the GUI thread until `done`; false after `timeoutMs`.
template <typename Pred>
bool runUntil(Pred done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake; // the loop sleeps until an event comes; this one comes every 20 ms at least
    wake.start(20);
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Starts the engine's device monitor and plugs the simulated body in (its events every 20 ms);
// true once the engine reports it connected.
template <typename Engine, typename Camera, typename Service>
bool attachAndConnect(Engine& engine, Camera& camera, Service& service)
{
    engine.startAutoMonitor();
    typename Camera::AttachOptions attach;
    attach.eventPollMs = 20;
    camera.attach(service, attach);
    return runUntil([&engine] { return engine.connectionState().isConnected(); }, 20000);
}

// Runs the GUI thread for 60 s with nothing but the engine waking it; fills the CPU counters.
inline void measureIdleMinute(benchmark::State& state)
{
    const double thread0 = threadCpuMs();
    const double process0 = processCpuMs();
    QEventLoop idle; // the engine alone decides when the thread wakes
    QTimer::singleShot(60'000, &idle, &QEventLoop::quit);
    idle.exec();
    state.counters["engine_thread_cpu_ms"] = threadCpuMs() - thread0;
    state.counters["process_cpu_ms"] = processCpuMs() - process0;
    state.counters["cpu_share_of_60s_pct"] = (processCpuMs() - process0) / 60'000.0 * 100.0;
}

// main() of a bench: private home and XDG folders, quiet logs (KIVO_BENCH_LOG for info).
inline int benchMain(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_STATE_HOME", home.filePath(QStringLiteral("state")).toUtf8());
    QCoreApplication app(argc, argv);
    KivoLog::Log::shared().setMinimumLevel(qEnvironmentVariableIsSet("KIVO_BENCH_LOG") ? KivoLog::LogLevel::info
                                                                                       : KivoLog::LogLevel::error);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace KivoBench
