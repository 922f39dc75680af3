// kivo-camera-sim: one simulated camera body served over PTP/IP on a loopback address until
// SIGINT or SIGTERM. The first line on standard output names the address and port it listens
// on (the port matters when 0 asked for a free one); each transaction is logged to standard
// error.

#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/SimulatorSettings.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM arrive through a descriptor that the event loop watches, so the server
// stops from the loop (connections closed, the port released) rather than inside a handler.
// Blocked before any thread exists, so that every thread leaves them to the descriptor.
int stopSignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0 || ::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return fd;
}

} // namespace

int main(int argc, char* argv[]) {
    const int stopFd = stopSignalDescriptor();
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);

    const QStringList arguments = app.arguments().mid(1);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h")) ||
        arguments.contains(QLatin1String("--help-all"))) {
        QTextStream(stdout) << KivoCameraSim::simulatorUsage();
        return 0;
    }
    const auto parsed = KivoCameraSim::parseSimulatorArguments(arguments);
    if (const auto* error = std::get_if<QString>(&parsed)) {
        err << "kivo-camera-sim: " << *error << "\n\n" << KivoCameraSim::simulatorUsage();
        return 2;
    }
    const auto settings = std::get<KivoCameraSim::SimulatorSettings>(parsed);
    auto camera = KivoCameraSim::makeSimulatedBody(settings);
    if (settings.logTransactions) {
        camera->setTransactionObserver([](const KivoCameraSim::OperationRequest& request,
                                          const std::optional<KivoCameraSim::OperationReply>& reply) {
            QTextStream(stderr) << KivoCameraSim::describeTransaction(request, reply) << Qt::endl;
        });
    }

    KivoCameraSim::PtpIpServer server(camera);
    if (settings.logTransactions) {
        QObject::connect(&server, &KivoCameraSim::PtpIpServer::hostGreeted, &app, [](const QString& name) {
            QTextStream(stderr) << "host \"" << name << "\" connected: a new link, any earlier session is over" << Qt::endl;
        });
    }
    if (!server.listen(settings.address, settings.port)) {
        err << "kivo-camera-sim: cannot listen on " << settings.address.toString() << ':' << settings.port << '\n';
        return 1;
    }
    const auto id = camera->identity();
    QTextStream out(stdout);
    out << "kivo-camera-sim: " << id.model << " listening on " << settings.address.toString() << ':' << server.port()
        << Qt::endl;
    err << "card: " << settings.objects << " shot(s), JPEG ";
    if (settings.pictureSize.isValid())
        err << settings.pictureSize.width() << 'x' << settings.pictureSize.height() << " px";
    else
        err << settings.jpegSize << " B";
    if (settings.rawSize) err << ", RAW " << settings.rawSize << " B";
    err << Qt::endl;

    // Without the descriptor the signals keep their default action: the program ends at once.
    std::unique_ptr<QSocketNotifier> stop;
    if (stopFd >= 0) {
        stop = std::make_unique<QSocketNotifier>(stopFd, QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &app, [stopFd] {
            signalfd_siginfo info{};
            while (::read(stopFd, &info, sizeof info) == sizeof info) {}
            QCoreApplication::quit();
        });
    }
    const int status = app.exec();
    server.disconnectAll();
    return status;
}
