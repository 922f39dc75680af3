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
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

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
    // The hub is made before the logger is configured: its lines reach the console only.
    EXPECT_FALSE(log.contains(QString::fromUtf8("Save folder →")));
    EXPECT_FALSE(log.contains(QString::fromUtf8("launch: no Wi-Fi camera paired")));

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
    // The Wi-Fi dialler's launch decision is the hub's: on the console, before the file sink exists.
    EXPECT_TRUE(console.contains(QString::fromUtf8("[I] [ptp] launch: no Wi-Fi camera paired — USB only")));
}

TEST(ApplicationProcess, SimulatedCanonConnectsAndARemoteGrabImageLandsOnePhoto) {
#if !__has_include("KivoPTPKit/Canon/CanonCamera.h")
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

} // namespace

#endif
