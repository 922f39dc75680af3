// The caller's cost of logging: a call the minimum level filters out, and a written line
// through the console and rotating file sinks as the application sets them up. The file
// sink writes and syncs on its own thread, so the written line's cost is formatting and
// queueing; the third benchmark shows the disk wait that the caller is spared, the last
// what a flood of a million event lines costs: the queue's peak, the quit's flush, the files.

#include "BenchMemory.h"
#include "KivoLog/Log.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace KivoLog;

namespace {

const QString category = QStringLiteral("ptp");
const QString message = QStringLiteral("GetEvent 0x9116 → OK, 3 records, 212 bytes");

struct DiscardedConsole {
    std::FILE* devNull = std::fopen("/dev/null", "w");
    ~DiscardedConsole() { std::fclose(devNull); }
};

void BM_FilteredOutCall(benchmark::State& state) {
    DiscardedConsole console;
    Log log;
    log.setSinks({std::make_shared<ConsoleLogSink>(console.devNull)});
    log.setMinimumLevel(LogLevel::info);
    for (auto _ : state) log.debug(category, message);
}
BENCHMARK(BM_FilteredOutCall);

// The file sink's folder is on tmpfs when there is one, so its writer keeps pace and the
// figure is the steady state. Against a real disk a burst that outruns the disk's syncs
// waits in the queue; the caller still does not wait, but the growing queue's memory then
// shows up in the figure.
QString fastFolderTemplate() {
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm + QStringLiteral("/kivo-logbench-XXXXXX")
                                                                 : QString();
}

void BM_WrittenLineConsoleAndFile(benchmark::State& state) {
    DiscardedConsole console;
    const QString fast = fastFolderTemplate();
    QTemporaryDir dir = fast.isEmpty() ? QTemporaryDir() : QTemporaryDir(fast);
    auto file = std::make_shared<RotatingFileLogSink>(dir.path(), QStringLiteral("Kivo"), 5'000'000, 5);
    Log log;
    log.setSinks({std::make_shared<ConsoleLogSink>(console.devNull), file});
    for (auto _ : state) log.info(category, message);
    state.SetItemsProcessed(state.iterations());
    // Lines still queued when the sink goes are dropped: the disk's pace is not measured here.
    log.setSinks({});
}
BENCHMARK(BM_WrittenLineConsoleAndFile);

// What a caller would pay if it waited for the line to reach the disk.
void BM_FileLineWaitingForDisk(benchmark::State& state) {
    QTemporaryDir dir;
    RotatingFileLogSink file(dir.path(), QStringLiteral("Kivo"), 5'000'000, 5);
    const LogEntry entry{QDateTime::currentDateTime(), LogLevel::info, category, message, QStringLiteral("LogBench.cpp"), 1};
    for (auto _ : state) {
        file.write(entry);
        file.flush();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLineWaitingForDisk);

// A million debug event lines into the file sink as the application sets it up (5 files of
// 5,000,000 bytes, on the disk of the temporary folder), then the bounded flush of a quit.
void BM_FloodOfAMillionLines(benchmark::State& state) {
    constexpr qint64 lines = 1'000'000;
    for (auto _ : state) {
        QTemporaryDir dir;
        auto file = std::make_shared<RotatingFileLogSink>(dir.path(), QStringLiteral("Kivo"), 5'000'000, 5);
        Log log;
        log.setMinimumLevel(LogLevel::debug);
        log.setSinks({file});
        const long long residentBefore = KivoBench::residentBytes();
        KivoBench::resetPeak();
        for (qint64 i = 0; i < lines; ++i)
            log.debug(QStringLiteral("ptpip"), QStringLiteral("event 0x4006 params 0x%1 0x0 0x0").arg(i, 0, 16));
        QElapsedTimer quit;
        quit.start();
        const bool allWritten = file->flushWithin(std::chrono::seconds(2));
        state.counters["quit_ms"] = double(quit.elapsed());
        state.counters["all_written"] = allWritten ? 1 : 0;
        const FileSinkQueueStats stats = file->queueStats();
        state.counters["peak_queue_bytes"] = double(stats.peakQueuedBytes);
        state.counters["peak_queue_memory"] = double(stats.peakMemoryBytes);
        state.counters["queue_memory_after"] = double(stats.memoryBytes);
        state.counters["dropped_lines"] = double(stats.droppedLines);
        state.counters["batches"] = double(stats.batchesWritten);
        state.counters["peak_rss_growth"] = double(KivoBench::peakResidentBytes() - residentBefore);
        state.counters["files_bytes"] = double(file->totalSize());
        state.counters["files"] = double(file->allLogFiles().size());
        log.setSinks({});
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_FloodOfAMillionLines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
