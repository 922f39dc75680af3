// What the log window costs off the GUI thread: reading the tail of a full 5 MB log (the
// rotation size, so the largest current file there is) and filtering the 5,000 lines it keeps,
// by level and by a search text. Both run on the thread pool in the application; these figures
// say how long the "Reading log…" badge shows and how soon a typed search settles.

#include "KivoUIKit/LogFileReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace KivoUIKit;

namespace {

// Lines as the logger writes them, levels mixed like a busy capture session.
QByteArray logBytes(qint64 size)
{
    static const char* messages[] = {"GetEvent 0x9116 → OK, 3 records, 212 bytes", "download IMG_0421.CR3 28,311,552 bytes",
                                     "poll idle 250 ms", "capture destination 4 applied — AvailableShots=999"};
    static const char levels[] = {'D', 'I', 'D', 'E'};
    QByteArray bytes;
    bytes.reserve(size + 200);
    for (qint64 i = 0; bytes.size() < size; ++i)
        bytes += QByteArray("2024-03-05 12:00:00.000 [") + levels[i % 4] + "] [ptp] " + messages[i % 4] + " #" +
                 QByteArray::number(i) + '\n';
    return bytes;
}

struct LogFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Kivo.log"));
    explicit LogFile(qint64 size)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(logBytes(size));
    }
};

void BM_TailOfFull5MBLog(benchmark::State& state)
{
    LogFile file(5'000'000);
    for (auto _ : state) {
        const LogFileContents contents = LogFileReader::read(file.path, false);
        benchmark::DoNotOptimize(contents.lines.size());
    }
    state.SetBytesProcessed(state.iterations() * 5'000'000);
}
BENCHMARK(BM_TailOfFull5MBLog)->Unit(benchmark::kMillisecond);

void BM_WholeFull5MBLog(benchmark::State& state)
{
    LogFile file(5'000'000);
    for (auto _ : state) benchmark::DoNotOptimize(LogFileReader::read(file.path, true).lines.size());
    state.SetBytesProcessed(state.iterations() * 5'000'000);
}
BENCHMARK(BM_WholeFull5MBLog)->Unit(benchmark::kMillisecond);

void BM_Filter5000Lines(benchmark::State& state)
{
    LogFile file(5'000'000);
    const QList<LogLine> lines = LogFileReader::read(file.path, false).lines;
    const QString search = state.range(0) ? QStringLiteral("img_0421") : QString();
    for (auto _ : state)
        benchmark::DoNotOptimize(LogFileReader::filter(lines, true, true, state.range(0) == 0, search).size());
    state.SetItemsProcessed(state.iterations() * lines.size());
}
// 0: debug lines off, no search; 1: every level, a search text in the wrong case.
BENCHMARK(BM_Filter5000Lines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
