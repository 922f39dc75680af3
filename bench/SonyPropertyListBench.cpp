// Cost of what a Sony body's every poll pays: parsing the whole property list (0x9209, the
// 9 KB list of a real a7S III) and running the change log over it. A steady body costs one
// snapshot and one pass over the codes and writes no line; the logger stays at info level,
// as in normal use.

#include "KivoLog/Log.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDiff.h"
#include "Platform/Clock.h"
#include "tools/ptp-camera-sim/SonyDialect.h"

#include <benchmark/benchmark.h>

using namespace KivoPTPKit;

namespace {

const QByteArray& a7SIIIList()
{
    static const QByteArray list = KivoCameraSim::SonyDialect::a7SIIIPropertyList();
    return list;
}

void parseList(benchmark::State& state)
{
    const QByteArray& data = a7SIIIList();
    for (auto _ : state) {
        auto dump = SonyPropDesc::parseAllDetailed(data, SonyCameraController::cardSlotCodes());
        benchmark::DoNotOptimize(dump);
    }
    state.counters["props"] = double(SonyPropDesc::parseAll(data).size());
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(parseList);

void snapshotAndChanges(benchmark::State& state)
{
    const auto props = SonyPropDesc::parseAll(a7SIIIList());
    const auto before = SonyPropDiff::snapshot(props);
    for (auto _ : state) {
        const auto after = SonyPropDiff::snapshot(props);
        auto changes = SonyPropDiff::changes(before, after);
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(snapshotAndChanges);

// What the controller does after each read: parse summary, card-slot bytes, change log.
void parseAndLogSteadyBody(benchmark::State& state)
{
    KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::info);
    SonyCameraController controller(std::make_shared<PTPSession>(nullptr), Platform::Clock::system());
    const QByteArray& data = a7SIIIList();
    for (auto _ : state) {
        auto dump = SonyPropDesc::parseAllDetailed(data, SonyCameraController::cardSlotCodes());
        controller.parseAllProperties(dump);
        controller.logPropertyChanges(dump.props);
        benchmark::DoNotOptimize(dump);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(parseAndLogSteadyBody);

} // namespace

BENCHMARK_MAIN();
