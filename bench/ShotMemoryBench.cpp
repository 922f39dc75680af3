// The application as a photographer runs it for a long session: the built KivoPtpCamera process
// with a simulated Canon, Nikon or Sony body whose JPEGs have a real body's pixel size
// (KIVO_SIMULATED_PICTURE_SIZE=body), fired N times by the remote shutter request, one shot
// after the other. Per make it reports the application's resident memory once connected (before
// the first shot), after 100 shots, after the last shot and its peak over the shots, and the
// time from the request to the photo in the save folder.
//
// N is KIVO_BENCH_SHOTS (default 100). Each make runs once (one iteration): the reported
// time is the median shot-to-file time.

#include "TestSupport/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const makes[] = {"canon", "nikon", "sony"};

// A field of /proc/<pid>/status in MB; negative when unreadable.
double statusMB(qint64 pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return double(std::stoll(line.substr(key.size()))) / 1024.0;
    return -1;
}

// The application with a home, save folder and log of its own, on a private bus.
class App {
public:
    App(const QString& make, const QString& busAddress) : m_busAddress(busAddress)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString root = m_home.path();
        for (const auto& [name, sub] : std::vector<std::pair<const char*, QString>>{
                 {"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                 {"XDG_STATE_HOME", "/.local/state"}, {"XDG_CACHE_HOME", "/.cache"}, {"XDG_RUNTIME_DIR", "/run"},
                 {"XDG_PICTURES_DIR", "/Pictures"}}) {
            QDir().mkpath(root + sub);
            env.insert(QString::fromLatin1(name), root + sub);
        }
        QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
        env.insert("KIVO_SIMULATED_CAMERA", make);
        env.insert("KIVO_SIMULATED_PICTURE_SIZE", "body");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
    }
    ~App()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        // Its watchdog child goes first, so that nothing relaunches it.
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == pid()) ::kill(pid_t(entry.toLongLong()), SIGKILL);
        }
        ::kill(pid_t(pid()), SIGKILL);
        m_process.waitForFinished(5000);
    }

    bool start()
    {
        m_process.start(QStringLiteral(KIVO_APP_BINARY), {});
        return m_process.waitForStarted(10000);
    }
    qint64 pid() const { return m_process.processId(); }
    QString saveFolder() const { return m_home.path() + "/Pictures/KivoPtpCamera"; }

    // The log's new text since the last call.
    QString newLog()
    {
        QFile file(m_home.path() + "/.local/state/Kivo/Logs/KivoPtpCamera.log");
        if (!file.open(QIODevice::ReadOnly)) return {};
        if (file.size() < m_logOffset) m_logOffset = 0; // rotated
        file.seek(m_logOffset);
        const QByteArray bytes = file.readAll();
        m_logOffset += bytes.size();
        return QString::fromUtf8(bytes);
    }
    // Waits until the log has said each of `texts` (from now on, or said already when `seen`).
    bool waitForLog(QStringList texts, int timeoutMs, QString* seen = nullptr)
    {
        QElapsedTimer t;
        t.start();
        QString all = seen ? *seen : QString();
        while (t.elapsed() < timeoutMs) {
            all += newLog();
            texts.erase(std::remove_if(texts.begin(), texts.end(), [&](const QString& s) { return all.contains(s); }), texts.end());
            if (texts.isEmpty()) return true;
            QThread::msleep(20);
        }
        return false;
    }
    int photoCount() const { return int(QDir(saveFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).size()); }

    bool grabImage()
    {
        // Named after this bus: every make gets a bus of its own, and a name reused across
        // buses would hand back the first one's connection.
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("shot-memory-bench ") + m_busAddress);
        if (!bus.isConnected()) return false;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/quenfold/Kivo"),
                                                         QStringLiteral("com.quenfold.Kivo.DistributedNotifications"),
                                                         QStringLiteral("KivoNikonAppNotification"));
        signal << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("action"), QStringLiteral("grabimage")},
                                                             {QStringLiteral("senderApp"), QStringLiteral("bench")}});
        return bus.send(signal);
    }

private:
    QTemporaryDir m_home{QDir::tempPath() + "/kivo-shot-bench-XXXXXX"};
    QString m_busAddress;
    QProcess m_process;
    qint64 m_logOffset = 0;
};

int shotsWanted()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KIVO_BENCH_SHOTS", &ok);
    return ok && n > 0 ? n : 100;
}

void RemoteShots(benchmark::State& state)
{
    const QString make = QString::fromLatin1(makes[state.range(0)]);
    const int shots = shotsWanted();
    KivoTest::PrivateBus bus;
    if (bus.address().isEmpty()) {
        state.SkipWithError("no dbus-daemon for the remote shutter");
        return;
    }
    App app(make, bus.address());
    if (!app.start()) {
        state.SkipWithError("the application did not start");
        return;
    }
    // Connected and listening; the connect's own follow-ups (clock, card, presets) settle first.
    const QString held = QStringLiteral(" while ") + make.left(1).toUpper() + make.mid(1) + QStringLiteral(" is connected");
    if (!app.waitForLog({QStringLiteral("Listening for KivoNikonAppNotification"), held}, 60000)) {
        state.SkipWithError("the simulated body did not connect");
        return;
    }
    QThread::msleep(3000);
    const double connected = statusMB(app.pid(), "VmRSS:");
    // The process's own memory, without the library code and data pages it maps from files.
    const double connectedPrivate = statusMB(app.pid(), "RssAnon:");
    std::ofstream("/proc/" + std::to_string(app.pid()) + "/clear_refs") << "5"; // peak from here on

    std::vector<double> times;
    double after100 = -1;
    for (auto _ : state) {
        for (int i = 0; i < shots; ++i) {
            const int before = app.photoCount();
            QElapsedTimer t;
            t.start();
            if (!app.grabImage()) {
                state.SkipWithError("the remote shutter request could not be sent");
                return;
            }
            while (app.photoCount() == before && t.elapsed() < 30000) QThread::usleep(500);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            if (app.photoCount() == before) {
                static std::string lost;
                lost = "shot " + std::to_string(i + 1) + " did not land";
                state.SkipWithError(lost.c_str());
                return;
            }
            times.push_back(ms);
            // The next request is taken only once this release has returned.
            if (!app.waitForLog({QStringLiteral("shutter call returned")}, 30000)) {
                state.SkipWithError("the shutter call did not return");
                return;
            }
            if (i + 1 == 100) after100 = statusMB(app.pid(), "VmRSS:");
        }
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        state.SetIterationTime(sorted[sorted.size() / 2] / 1000.0);
        state.counters["shot_to_file_median_ms"] = sorted[sorted.size() / 2];
        state.counters["shot_to_file_p90_ms"] = sorted[sorted.size() * 9 / 10];
        state.counters["shot_to_file_max_ms"] = sorted.back();
    }
    // What stays once the last preview is shown and the application is idle again.
    QThread::msleep(3000);
    state.counters["shots"] = double(times.size());
    state.counters["rss_connected_MB"] = connected;
    if (after100 >= 0) state.counters["rss_after_100_MB"] = after100;
    state.counters["rss_final_MB"] = statusMB(app.pid(), "VmRSS:");
    state.counters["private_connected_MB"] = connectedPrivate;
    state.counters["private_final_MB"] = statusMB(app.pid(), "RssAnon:");
    state.counters["rss_peak_MB"] = statusMB(app.pid(), "VmHWM:");
    state.SetLabel(make.toStdString() + ", " + std::to_string(shots) + " shots");
}

} // namespace

BENCHMARK(RemoteShots)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The remote shutter's request carries its fields as a{ss}.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
