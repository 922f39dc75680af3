// The caller's cost of logging: a call the minimum level filters out, and a written line
// through the console and rotating file sinks as the application sets them up. The file
// sink writes and syncs on its own thread, so the written line's cost is formatting and
// queueing; the last benchmark shows the disk wait that the caller is spared.

#include "KivoLog/Log.h"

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

} // namespace

BENCHMARK_MAIN();
