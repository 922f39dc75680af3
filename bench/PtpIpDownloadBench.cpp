// Downloads one 100 MB object over loopback PTP/IP from the camera simulator, running in a
// child process of its own, and reports the throughput and how much the downloader's peak
// resident memory grew. "PtpIpDownload" collects the data phase in memory (the transport must
// hold it once); "PtpIpDownloadToFile" is the engines' road, the data phase read straight into
// the photo file writer, whose growth must not depend on the object's size. Beside them, the
// simulator's raw send rate: the same object through the simulator's data path into a plain TCP
// drain, with no protocol on either end; project_over_raw is the share of that rate the
// project's download reaches (near 1: the simulator is not what limits it).

#include <benchmark/benchmark.h>

#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "BenchMemory.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "Platform/Clock.h"
#include "Platform/PhotoFileWriter.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include "KivoPTPKit/Transport/PTPIPChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr quint64 kObjectSize = 100ull * 1000 * 1000;

struct Simulator {
    pid_t pid = -1;
    quint16 port = 0;
    quint32 handle = 0;
    quint16 rawPort = 0;   // sends the object's bytes, unframed, to whoever connects
};

// The simulator's side of the raw drain: its in-data byte path, then wait until the drain hangs up.
QCoro::Task<> sendRaw(std::shared_ptr<KivoPTPKit::PTPIPChannel> channel, std::shared_ptr<KivoCameraSim::ObjectContent> content) {
    try {
        const auto size = qint64(content->size());
        // Named values: g++ 12 destroys a temporary inside a co_await expression twice.
        const auto reply = KivoCameraSim::OperationReply::withStream(content, 0, quint64(size));
        const qint64 pieceSize = KivoCameraSim::PtpIpServer::Options{}.dataPieceSize;
        co_await KivoCameraSim::PtpIpServer::sendDataBytes(channel, reply, size, pieceSize);
        co_await channel->receiveExactly(1, std::nullopt);
    } catch (const std::exception&) {
    }
    channel->cancel();
}

// MB/s of one plain TCP read of the whole object from the raw port; 0 when it came short.
double rawDrainRate(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QElapsedTimer timer;
    timer.start();
    quint64 received = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::vector<char> buffer(1 << 20);
        while (received < kObjectSize) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received += quint64(n);
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ::close(fd);
    return received == kObjectSize ? double(kObjectSize) / 1e6 / seconds : 0;
}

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
        QTcpServer raw;
        if (!server.listen() || handles.isEmpty() || !raw.listen(QHostAddress::LocalHost, 0)) ::_exit(1);
        const auto content = camera->object(handles[0])->content;
        QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&raw, content] {
            while (QTcpSocket* socket = raw.nextPendingConnection()) {
                socket->setParent(nullptr);
                sendRaw(KivoPTPKit::PTPIPChannel::adopt(socket, &Platform::Clock::system()), content);
            }
        });
        const quint32 answer[3] = {server.port(), handles[0], raw.serverPort()};
        if (::write(fds[1], answer, sizeof answer) != sizeof answer) ::_exit(1);
        ::close(fds[1]);
        ::_exit(app.exec());
    }
    ::close(fds[1]);
    quint32 answer[3] = {0, 0, 0};
    const bool ok = ::read(fds[0], answer, sizeof answer) == sizeof answer;
    ::close(fds[0]);
    if (!ok) return {};
    return {pid, quint16(answer[0]), answer[1], quint16(answer[2])};
}

// One simulator for every benchmark, forked once before this process has any thread (a
// fork taken later, with Qt's threads running, may inherit a held lock).
Simulator& sharedSimulator() {
    static Simulator simulator = startSimulator();
    return simulator;
}

void stopSimulator() {
    Simulator& simulator = sharedSimulator();
    if (simulator.pid <= 0) return;
    ::kill(simulator.pid, SIGTERM);
    ::waitpid(simulator.pid, nullptr, 0);
    simulator.pid = -1;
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

void download(benchmark::State& state, bool toFile) {
    const Simulator& simulator = sharedSimulator();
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
        QTemporaryDir folder;
        const long long baseline = KivoBench::residentBytes();
        long long worstGrowth = 0;
        qint64 downloaded = 0;
        QElapsedTimer downloading;
        qint64 downloadNanoseconds = 0;
        for (auto _ : state) {
            const long long before = KivoBench::residentBytes();
            KivoBench::resetPeak();
            quint64 got = 0;
            downloading.start();
            if (toFile) {
                auto file = std::make_shared<Platform::PhotoFileWriter>(folder.path());
                run(transport.transactInto(0x1009, {simulator.handle}, std::nullopt, file));
                got = file->size();
                if (!file->finish(QStringLiteral("bench.jpg"), kObjectSize, Platform::PhotoFileWriter::OnCollision::replace).ok())
                    got = 0;
            } else {
                got = quint64(run(transport.transact(0x1009, {simulator.handle}, std::nullopt)).data.size());
            }
            downloadNanoseconds += downloading.nsecsElapsed();
            worstGrowth = std::max(worstGrowth, KivoBench::peakResidentBytes() - before);
            if (got != kObjectSize) {
                state.SkipWithError("short download");
                break;
            }
            downloaded += qint64(got);
        }
        state.SetBytesProcessed(downloaded);
        state.counters["MB_per_s"] = benchmark::Counter(double(downloaded) / (1 << 20), benchmark::Counter::kIsRate);
        state.counters["object_MB"] = double(kObjectSize) / 1e6;
        state.counters["baseline_rss_MB"] = double(baseline) / (1 << 20);
        state.counters["peak_growth_MB"] = double(worstGrowth) / (1 << 20);
        state.counters["growth_of_object"] = double(worstGrowth) / double(kObjectSize);
        // Streamed to its file, a download's memory does not grow with the object.
        if (toFile && worstGrowth >= 16ll << 20) state.SkipWithError("the streamed download grew past 16 MiB");
        double raw = 0;
        for (int i = 0; i < 3; ++i) raw = std::max(raw, rawDrainRate(simulator.rawPort));
        const double project = downloadNanoseconds ? double(downloaded) * 1e3 / double(downloadNanoseconds) : 0;
        state.counters["project_MBps"] = project;
        state.counters["sim_raw_MBps"] = raw;
        state.counters["project_over_raw"] = raw > 0 ? project / raw : 0;
        transport.close();
    }
}

void PtpIpDownload(benchmark::State& state) { download(state, false); }
void PtpIpDownloadToFile(benchmark::State& state) { download(state, true); }

} // namespace

BENCHMARK(PtpIpDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PtpIpDownloadToFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

int main(int argc, char** argv) {
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")
    sharedSimulator();
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")
    stopSimulator();
#endif
    return 0;
}
