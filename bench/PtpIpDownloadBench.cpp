// Downloads one 100 MB object over loopback PTP/IP from the camera simulator, running in a
// child process of its own, and reports the throughput and the downloader's peak memory.
// The object is generated on the fly by the simulator, so the memory counted is the host's:
// the transport must hold the object once (well under twice its size).

#include <benchmark/benchmark.h>

#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoPTPKit/PTP/PTPIPTransport.h"
#include "Platform/Clock.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr quint64 kObjectSize = 100ull * 1000 * 1000;

struct Simulator {
    pid_t pid = -1;
    quint16 port = 0;
    quint32 handle = 0;
};

// The simulator in a child process; its port and the object's handle come back through a pipe.
Simulator startSimulator() {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int argc = 1;
        char name[] = "ptpip-sim";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        auto camera = KivoCameraSim::VirtualCamera::create();
        const auto handles = camera->fillCard(1, kObjectSize);
        KivoCameraSim::PtpIpServer server(camera);
        if (!server.listen() || handles.isEmpty()) ::_exit(1);
        const quint32 answer[2] = {server.port(), handles[0]};
        if (::write(fds[1], answer, sizeof answer) != sizeof answer) ::_exit(1);
        ::close(fds[1]);
        ::_exit(app.exec());
    }
    ::close(fds[1]);
    quint32 answer[2] = {0, 0};
    const bool ok = ::read(fds[0], answer, sizeof answer) == sizeof answer;
    ::close(fds[0]);
    if (!ok) return {};
    return {pid, quint16(answer[0]), answer[1]};
}

template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    auto drive = [](QCoro::Task<T> t, std::optional<T>* out, std::exception_ptr* err, QEventLoop* l) -> QCoro::Task<> {
        try {
            out->emplace(co_await std::move(t));
        } catch (...) {
            *err = std::current_exception();
        }
        l->quit();
    };
    drive(std::move(task), &result, &error, &loop);
    if (!result && !error) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

qint64 peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

void PtpIpDownload(benchmark::State& state) {
    const Simulator simulator = startSimulator();
    if (simulator.pid <= 0) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        KivoPTPKit::PTPIPTransport transport(KivoPTPKit::PTPIPTransport::Configuration(
            QStringLiteral("127.0.0.1"), simulator.port,
            KivoPTPKit::PTPIPClientIdentity(QByteArray(16, '\x42'), QStringLiteral("Bench (Linux)"))));
        run(transport.open());
        run(transport.transact(0x1002, {1}, std::nullopt));
        const qint64 baseline = residentBytes();
        qint64 downloaded = 0;
        for (auto _ : state) {
            const auto reply = run(transport.transact(0x1009, {simulator.handle}, std::nullopt));
            if (quint64(reply.data.size()) != kObjectSize) {
                state.SkipWithError("short download");
                break;
            }
            downloaded += reply.data.size();
        }
        state.SetBytesProcessed(downloaded);
        const qint64 peak = peakResidentBytes();
        state.counters["object_MB"] = double(kObjectSize) / 1e6;
        state.counters["peak_rss_MB"] = double(peak) / 1e6;
        state.counters["baseline_rss_MB"] = double(baseline) / 1e6;
        state.counters["peak_over_object"] = double(peak - baseline) / double(kObjectSize);
        transport.close();
    }
    ::kill(simulator.pid, SIGTERM);
    ::waitpid(simulator.pid, nullptr, 0);
}

} // namespace

BENCHMARK(PtpIpDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

BENCHMARK_MAIN();
