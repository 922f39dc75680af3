// The built application started as a child process (offscreen, with a home, settings, log and
// save folders of its own and a private session bus): start-up, remote shutter and SIGTERM.
#ifdef KIVO_APP_BINARY

#include "ApplicationProcess.h"
#include "ShellTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Sends one grab-image request per sender, back to back over one bus connection, as a remote
// app firing twice does: the second reaches the application while the first capture runs, however
// slowly the machine starts processes.
bool sendGrabImages(const QString& busAddress, const QStringList& senders) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    bool sent = true;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("grab-sender"));
        if (!bus.isConnected()) return false;
        for (const QString& sender : senders) {
            QDBusMessage signal = QDBusMessage::createSignal(
                QStringLiteral("/com/quenfold/Kivo"), QStringLiteral("com.quenfold.Kivo.DistributedNotifications"),
                QStringLiteral("KivoNikonAppNotification"));
            const QMap<QString, QString> info{{QStringLiteral("action"), QStringLiteral("grabimage")},
                                              {QStringLiteral("senderApp"), sender}};
            signal << QVariant::fromValue(info);
            sent = bus.send(signal) && sent;
        }
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("grab-sender"));
    return sent;
}

// The lines of the log file whose category is "app", without their timestamps.
QStringList bannerLines(const QString& log) {
    QStringList out;
    for (const QString& line : log.split('\n'))
        if (line.contains(" [I] [app] ")) out << line.section(" [I] [app] ", 1);
    return out;
}

TEST(ApplicationProcess, StartsWithBannerAndTidiedSettingsAndEndsInOrderOnSigterm) {
    ShellTesting::PrivateBus bus;
    ShellTesting::ApplicationProcess app(bus.address());
    app.seedSettings("[General]\nprefNikonBenchPreview=true\nprefPTPConnectionMethod=wifi\n"
                     "prefPTPWiFiCameraHost=192.0.2.1\nprefPTPWiFiCameraMenu=1\nprefMiniSize=mini2\n");
    ASSERT_TRUE(app.start());
    const QString lastStartupLine = bus.address().isEmpty() ? QStringLiteral("session start")
                                                            : QStringLiteral("Listening for KivoNikonAppNotification");
    ASSERT_TRUE(app.waitForLog(lastStartupLine, 20000))
        << app.log().toStdString() << "\nconsole:\n" << app.process().readAll().toStdString();

    const QString log = app.log();
    const QStringList banner = bannerLines(log);
    ASSERT_GE(banner.size(), 7) << log.toStdString();
    EXPECT_EQ(banner[0], QString(72, QChar(0x2550)));
    EXPECT_TRUE(banner[1].contains("KivoPtpCamera session start"));
    EXPECT_TRUE(banner[2].startsWith(QString::fromUtf8("═══  KivoPtpCamera v")));
    EXPECT_TRUE(banner[3].contains(QString::fromUtf8(" — pid=") + QString::number(app.process().processId())));
    EXPECT_EQ(banner[4], QString::fromUtf8("═══  logLevel=Verbose (all)"));
    EXPECT_EQ(banner[5], QString::fromUtf8("═══  logFolder=") + app.logFolder());
    EXPECT_EQ(banner[6], banner[0]);
    // The hub is made after the logger is configured: its start-up lines reach the file too, after
    // the banner.
    EXPECT_GT(log.indexOf(QString::fromUtf8("Save folder →")), log.lastIndexOf(banner[6]));
    EXPECT_TRUE(log.contains(QString::fromUtf8("launch: no Wi-Fi camera paired")));

    EXPECT_TRUE(KivoTest::waitUntil([&] { return !ShellTesting::ApplicationProcess::read(app.configFile()).contains("prefPTP"); },
                                    5000)) << "the obsolete keys are still in the settings";
    const QString settings = ShellTesting::ApplicationProcess::read(app.configFile());
    EXPECT_FALSE(settings.contains("prefNikonBenchPreview"));
    EXPECT_TRUE(settings.contains("prefMiniSize=mini2"));

    QElapsedTimer timer;
    timer.start();
    ::kill(app.process().processId(), SIGTERM);
    // "At once": no confirmation and no wait for a camera, which the log lines below show; the
    // time bound leaves a loaded machine room for an ASan process's own exit.
    ASSERT_TRUE(app.process().waitForFinished(10000)) << "still running after SIGTERM";
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    const QString after = app.log();
    EXPECT_TRUE(after.contains(QString::fromUtf8("[I] [appdel] terminateWithoutConfirm: SIGTERM → terminating immediately")));
    EXPECT_TRUE(after.contains(QString::fromUtf8("[I] [appdel] applicationShouldTerminate: bypass on → terminateNow")));
    EXPECT_FALSE(after.contains("requestCloseConfirm"));
    const QString console = QString::fromUtf8(app.process().readAll());
    EXPECT_TRUE(console.contains("Caught Terminated ... terminating."));
    // The watchdog child ends with the application, without a complaint about it.
    EXPECT_FALSE(console.contains("QProcess: Destroyed while process")) << console.toStdString();
    // The first run lists the save folder only after making it: no error line.
    EXPECT_FALSE(after.contains("scratch folder unreadable")) << after.toStdString();
    EXPECT_FALSE(console.contains("scratch folder unreadable")) << console.toStdString();
    // The Wi-Fi dialler's launch decision is the hub's: on the console as well.
    EXPECT_TRUE(console.contains(QString::fromUtf8("[I] [ptp] launch: no Wi-Fi camera paired — USB only")));
}

// What stands at the settings path is not a settings file: the application starts all the same
// (a pipe would block its first read), says why in its log, and leaves the path as it was (a
// save would replace a device node at the end of a link, and the store chmodded a directory).
// The application's data folder is its owner's only.
TEST(ApplicationProcess, SettingsThatAreNoRegularFileLeaveTheStartAndThePathAlone) {
    ShellTesting::PrivateBus bus;
    struct Case {
        const char* name;
        std::function<bool(const QString& folder, const QString& path)> make;
        const char* kind;
    };
    const Case cases[] = {
        {"pipe", [](const QString&, const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; },
         "a named pipe"},
        {"directory", [](const QString&, const QString& path) { return QDir().mkdir(path); }, "a directory"},
        {"link to a character device", [](const QString& folder, const QString& path) {
             // A node like /dev/zero in the test's own folder: the real /dev is never at risk.
             const QString node = folder + "/zero-like";
             return ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 5)) == 0 && QFile::link(node, path);
         }, "a character device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A simulated body: its connection opens the presets, which live in the data folder.
        ShellTesting::ApplicationProcess app(bus.address(), QStringLiteral("canon"));
        const QString folder = QFileInfo(app.configFile()).path();
        QDir().mkpath(folder);
        if (!c.make(folder, app.configFile())) {
            std::printf("[ note ] %s: not possible on this machine (%s), case skipped\n", c.name, std::strerror(errno));
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(app.configFile()).constData(), &before), 0);
        ASSERT_TRUE(app.start());
        const QString line = QStringLiteral("[E] [settings] settings not read or saved: ") + app.configFile() +
                             QStringLiteral(" is ") + QString::fromLatin1(c.kind) + QStringLiteral(" — running with the defaults");
        ASSERT_TRUE(app.waitForLog(line, 20000)) << app.log().toStdString() << app.process().readAll().toStdString();
        ASSERT_TRUE(app.waitForLog(QStringLiteral("watchdog auto-relaunch requested"), 20000));
        const QByteArray dataFolder = QFile::encodeName(app.root() + "/.local/share/KivoPtpCamera");
        struct stat data {};
        ASSERT_TRUE(KivoTest::waitUntil([&] { return ::stat(dataFolder.constData(), &data) == 0; }, 20000))
            << app.log().toStdString();
        EXPECT_EQ(data.st_mode & 0777, 0700u);

        ::kill(app.process().processId(), SIGTERM);
        ASSERT_TRUE(app.process().waitForFinished(10000));
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(app.configFile()).constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "replaced or chmodded";
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
}

// The instance that comes back too often gives up on being relaunched; its log must not claim
// that something still watches it.
TEST(ApplicationProcess, TheInstanceThatGivesUpAfterACrashLoopArmsNoRelaunch) {
    ShellTesting::PrivateBus bus;
    ShellTesting::ApplicationProcess app(bus.address());
    {
        QDir().mkpath(QFileInfo(app.configFile()).path());
        QSettings settings(app.configFile(), QSettings::IniFormat);
        const QDateTime now = QDateTime::currentDateTime();
        settings.setValue(QStringLiteral("recentLaunchDates"),
                          QVariantList{now.addSecs(-8), now.addSecs(-6), now.addSecs(-4), now.addSecs(-2)});
    }
    ASSERT_TRUE(app.start({QStringLiteral("--autorelaunched")}));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("watchdog NOT armed — crash-loop escape (4 relaunches / 30s): no automatic relaunch"), 20000))
        << app.log().toStdString();
    const QString log = app.log();
    EXPECT_TRUE(log.contains(QStringLiteral("[E] [appdel] Crash-loop escape: 4 auto-relaunches in")));
    EXPECT_FALSE(log.contains(QStringLiteral("watchdog auto-relaunch requested")));
    EXPECT_TRUE(ShellTesting::childrenOf(app.process().processId()).isEmpty()) << "a watchdog child runs";
}

// An X server of the test's own (Xvfb on a display it picks), where the pointer and keys are
// driven with xdotool; empty when either is missing.
class XDisplay {
public:
    XDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb.isEmpty() || m_xdotool.isEmpty()) return;
        m_server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(5000)) return;
        QByteArray number;
        if (!KivoTest::waitUntil([&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n');
            }, 10000))
            return;
        if (number.trimmed().isEmpty()) return;
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XDisplay() {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
    QString name() const { return m_name; }
    bool xdotool(const QStringList& arguments) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        run.setProcessEnvironment(env);
        run.start(m_xdotool, arguments);
        return run.waitForFinished(5000) && run.exitCode() == 0;
    }
    bool click(QPoint at, int button) {
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
    }

private:
    QProcess m_server;
    QString m_xdotool;
    QString m_name;
};

// The numbers of the first match of `pattern` in the log, once it is written.
QList<int> numbersOf(ShellTesting::ApplicationProcess& app, const QString& pattern) {
    const QRegularExpression re(pattern);
    QList<int> numbers;
    const bool found = KivoTest::waitUntil([&] {
        const auto match = re.match(app.log());
        if (!match.hasMatch()) return false;
        for (int i = 1; i <= match.lastCapturedIndex(); ++i) numbers << match.captured(i).toInt();
        return true;
    }, 20000);
    return found ? numbers : QList<int>();
}

TEST(ApplicationProcess, QuitFromTheMenuAsksAndThePillQuitsOrRelaunches) {
    const QString started = QStringLiteral("applicationDidFinishLaunching: created + showed FloatingHostPanel");
    for (const bool relaunch : {false, true}) {
        SCOPED_TRACE(relaunch ? "Quit and Relaunch" : "Quit");
        XDisplay display;
        if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        ShellTesting::ApplicationProcess app({});
        QProcessEnvironment env = app.process().processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.name());
        app.process().setProcessEnvironment(env);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForLog(started, 20000)) << app.log().toStdString();
        const QList<int> strip = numbersOf(app, QStringLiteral(R"(rebuildPanel for mini1 DONE frame=\{\{(-?\d+), (-?\d+)\}, \{(\d+), (\d+)\}\})"));
        ASSERT_EQ(strip.size(), 4) << app.log().toStdString();

        // The menu's "Quit" (the strip's context menu on a desktop without a tray; its last entry)
        // never ends the application: it asks.
        ASSERT_TRUE(display.click(QPoint(strip[0] + strip[2] / 2, strip[1] + strip[3] / 2), 3));
        KivoTest::processEventsFor(300);
        ASSERT_TRUE(display.xdotool({"key", "Up", "Return"}));
        const QList<int> pill = numbersOf(app, QStringLiteral(R"(showConfirmPanel: size=\{(\d+), (\d+)\} origin=\((-?\d+),(-?\d+)\))"));
        ASSERT_EQ(pill.size(), 4) << app.log().toStdString();
        EXPECT_TRUE(app.log().contains(QString::fromUtf8("applicationShouldTerminate: posting requestCloseConfirm → terminateCancel")));
        EXPECT_EQ(app.process().state(), QProcess::Running);

        // The pill's two right-hand buttons: "Quit" at its right end, "Quit and Relaunch" before it.
        const QPoint quit(pill[2] + pill[0] - 30, pill[3] + pill[1] / 2);
        const QPoint relaunchButton(pill[2] + pill[0] - 115, pill[3] + pill[1] / 2);
        const qint64 pid = app.process().processId();
        ASSERT_TRUE(display.click(relaunch ? relaunchButton : quit, 1));
        ASSERT_TRUE(app.process().waitForFinished(10000)) << "still running after the pill's choice";
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.process().exitCode(), 0);
        const QString console = QString::fromUtf8(app.process().readAll());
        EXPECT_FALSE(console.contains("QProcess: Destroyed while process")) << console.toStdString();
        EXPECT_TRUE(app.log().contains(QString::fromUtf8("applicationShouldTerminate: bypass on → terminateNow")));
        if (relaunch) {
            // A fresh instance comes up and holds the lock; it is not counted as a duplicate.
            qint64 fresh = 0;
            const bool back = KivoTest::waitUntil([&] {
                fresh = app.lockHolder();
                return fresh != pid && ShellTesting::isRunning(fresh) && app.log().count(started) == 2;
            }, 30000);
            struct End {
                qint64& pid;
                ~End() { ShellTesting::endWithoutRelaunch(pid); }
            } end{fresh};
            ASSERT_TRUE(back) << app.log().toStdString();
            EXPECT_TRUE(app.log().contains(QString::fromUtf8("check: relaunch sentinel present → skip")));
            EXPECT_FALSE(app.log().contains("duplicate detected"));
        } else {
            // An orderly quit: the watchdog brings nothing back.
            KivoTest::processEventsFor(1500);
            EXPECT_EQ(app.log().count(started), 1);
            EXPECT_FALSE(ShellTesting::isRunning(app.lockHolder()));
        }
    }
}

TEST(ApplicationProcess, SimulatedCanonConnectsAndARemoteGrabImageLandsOnePhoto) {
#if !__has_include("KivoPTPKit/Canon/Engine/CanonCamera.h")
    GTEST_SKIP() << "this build has no Canon engine yet";
#endif
    ShellTesting::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ShellTesting::ApplicationProcess app(bus.address(), QStringLiteral("canon"));
    ASSERT_TRUE(app.start());
    // The save-folder probe runs on every Canon connection: the connected state has been reached.
    ASSERT_TRUE(app.waitForLog("save-path probe PASS (camera connect)", 30000)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog("Listening for KivoNikonAppNotification", 5000)) << app.log().toStdString();
    const QStringList before = app.photos();

    ASSERT_TRUE(sendGrabImages(bus.address(), {QStringLiteral("first"), QStringLiteral("second")}));
    ASSERT_TRUE(app.waitForLog(QString::fromUtf8("grabimage from first — shutter call returned"), 20000))
        << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QString::fromUtf8("grabimage from second DROPPED — a capture is already in flight")));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return app.photos().size() == before.size() + 1; }, 15000))
        << app.photos().join(", ").toStdString();
    KivoTest::processEventsFor(1500);
    EXPECT_EQ(app.photos().size(), before.size() + 1) << app.photos().join(", ").toStdString();

    // The quit's own speed is the SIGTERM test's subject; here a loaded machine may take longer.
    ::kill(app.process().processId(), SIGTERM);
    EXPECT_TRUE(app.process().waitForFinished(15000));
}

TEST(ApplicationProcess, SimulatedNikonConnectsAndARemoteGrabImageLandsOnePhoto) {
    ShellTesting::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ShellTesting::ApplicationProcess app(bus.address(), QStringLiteral("nikon"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForLog("connected: Nikon Z 8", 30000)) << app.log().toStdString();
    // The router makes the connected make the active one; a request before that finds no camera.
    ASSERT_TRUE(app.waitForLog("while Nikon is connected", 5000)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog("Listening for KivoNikonAppNotification", 5000)) << app.log().toStdString();
    // The application leaves the body operable: no host control is asked for.
    EXPECT_TRUE(app.log().contains("host control NOT requested")) << app.log().toStdString();
    const QStringList before = app.photos();

    ASSERT_TRUE(sendGrabImages(bus.address(), {QStringLiteral("first")}));
    ASSERT_TRUE(app.waitForLog(QString::fromUtf8("grabimage from first — shutter call returned"), 20000))
        << app.log().toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return app.photos().size() == before.size() + 1; }, 15000))
        << app.photos().join(", ").toStdString();
    ASSERT_FALSE(app.photos().isEmpty());
    EXPECT_TRUE(app.photos().last().endsWith("_FFFF0001.jpg")) << app.photos().join(", ").toStdString();

    // The quit's own speed is the SIGTERM test's subject; here a loaded machine may take longer.
    ::kill(app.process().processId(), SIGTERM);
    EXPECT_TRUE(app.process().waitForFinished(15000));
}

TEST(ApplicationProcess, SimulatedSonyConnectsAndARemoteGrabImageLandsOnePhoto) {
    ShellTesting::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ShellTesting::ApplicationProcess app(bus.address(), QStringLiteral("sony"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForLog("connected: Sony ILCE-7SM3", 30000)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog("while Sony is connected", 5000)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog("Listening for KivoNikonAppNotification", 5000)) << app.log().toStdString();
    const QStringList before = app.photos();

    ASSERT_TRUE(sendGrabImages(bus.address(), {QStringLiteral("first")}));
    ASSERT_TRUE(app.waitForLog(QString::fromUtf8("grabimage from first — shutter call returned"), 20000))
        << app.log().toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return app.photos().size() == before.size() + 1; }, 15000))
        << app.photos().join(", ").toStdString();
    EXPECT_TRUE(app.log().contains("release sent (AF, focus 0x2)")) << app.log().toStdString();

    // The quit's own speed is the SIGTERM test's subject; here a loaded machine may take longer.
    ::kill(app.process().processId(), SIGTERM);
    EXPECT_TRUE(app.process().waitForFinished(15000));
}

// Started three times in one home with the simulated Sony: the first start seeds the body's
// preset, each later one writes it back at the connect. The body takes every write, so no start
// logs an error.
TEST(ApplicationProcess, SimulatedSonyStartedAgainAndAgainLogsNoError) {
    ShellTesting::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const ShellTesting::ApplicationProcess home(bus.address(), QStringLiteral("sony"));
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        ShellTesting::ApplicationProcess app(bus.address(), QStringLiteral("sony"), &home);
        ASSERT_TRUE(app.start());
        const QString applied = start == 1 ? QStringLiteral("Seeded 'default Sony ILCE-7SM3' preset")
                                           : QStringLiteral("[preset] Image size \u2192 ");
        ASSERT_TRUE(KivoTest::waitUntil([&] { return app.log().count(applied) == (start == 1 ? 1 : start - 1); }, 60000))
            << app.log().toStdString();
        ::kill(app.process().processId(), SIGTERM);
        EXPECT_TRUE(app.process().waitForFinished(15000));
    }
    const QString log = home.log();
    EXPECT_EQ(log.count(QStringLiteral("Auto-applying 'default Sony ILCE-7SM3'")), 2);
    EXPECT_EQ(log.count(QStringLiteral("aperture: f/4.5 \u2192 f/4.5 (sent OK)")), 2);
    QStringList errors;
    for (const QString& line : log.split('\n'))
        if (line.contains(QStringLiteral(" [E] "))) errors << line;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace

#endif
