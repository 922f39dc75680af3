/*
 * Feeds capture requests to a RemoteShutterListener, directly through handle() or as signals on a
 * private D-Bus, and checks what reaches the camera. A request is a map with an action and a
 * sender; it releases the shutter of the router's camera if the action is known, the camera is
 * connected and no capture is running. The outcome is read from the engine's release count,
 * isCapturing() and the captured log lines. A simulated release stays open until finishRelease(),
 * and the listener notices its end through the event loop, so tests wait for isCapturing() to turn
 * false before they send the next request.
 */
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/RemoteShutterListener.h"
#include "Platform/UserDefaults.h"
#include "ShellTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <QDBusMessage>
#include <QFile>
#include <QDBusMetaType>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPtpCamera;
using KivoPTPKit::CameraVendor;
using KivoPTPKit::PTPConnectionState;

namespace {

class RemoteShutterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A defaults file in a fresh temporary folder keeps the user's stored camera choice out of
        // the router.
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        canon = std::make_unique<ShellTesting::ShutterEngine>(CameraVendor::canon, &journal);
        router = std::make_unique<KivoPTPKit::CameraVendorRouter>(std::vector<KivoPTPKit::RoutedEngine*>{canon.get()},
                                                                  *defaults);
        lines = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("remote"));
        // The log is shared by the whole process, so the sink set here receives what the listener
        // writes. The debug level below lets the ignored requests through as well.
        KivoLog::Log::shared().setSinks({lines});
        KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::debug);
        canon->name = QStringLiteral("Canon EOS R");
    }
    void TearDown() override {
        // The shared log outlives the fixture; without this, later tests would go on writing to
        // this test's sinks.
        KivoLog::Log::shared().setSinks({});
        KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::info);
    }
    // An empty sender is left out of the map altogether, which the listener reports as "unknown".
    static QVariantMap request(const QString& action, const QString& sender = QString()) {
        QVariantMap info{{QStringLiteral("action"), action}};
        if (!sender.isEmpty()) info.insert(QStringLiteral("senderApp"), sender);
        return info;
    }

    // Members are destroyed in reverse order, and the order here relies on it: the router holds a
    // plain pointer to canon, and canon was given a pointer to journal, so each must go before
    // what it points to.
    QTemporaryDir dir;
    std::unique_ptr<Platform::UserDefaults> defaults;
    QStringList journal;
    std::unique_ptr<ShellTesting::ShutterEngine> canon;
    std::unique_ptr<KivoPTPKit::CameraVendorRouter> router;
    std::shared_ptr<RouterTesting::CapturingSink> lines;
};

TEST_F(RemoteShutterTest, ActionIsTrimmedAndCaseFoldedOtherActionsAreIgnored) {
    RemoteShutterListener listener(*router, QDBusConnection(QString()));
    canon->setState(PTPConnectionState::connected());
    // Trimming and lower-casing turn " GrabImage\n" into "grabimage", and the log shows that form.
    // The sender keeps its capitals.
    listener.handle(request(QStringLiteral(" GrabImage\n"), QStringLiteral("Studio")));
    EXPECT_EQ(canon->releases, 1);
    EXPECT_EQ(lines->messages(), QStringList{"grabimage from Studio — firing shutter on Canon EOS R"});
    // The release has begun but not returned, so the capture counts as running.
    EXPECT_TRUE(listener.isCapturing());
    canon->finishRelease();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !listener.isCapturing(); })) << "the capture never ended";
    EXPECT_EQ(lines->messages().last(), "grabimage from Studio — shutter call returned");

    lines->clear();
    listener.handle(request(QStringLiteral("  Snap ")));
    listener.handle({});
    // Values that are not strings count as missing: the log shows '' and "unknown", not 5 and 7.
    listener.handle({{QStringLiteral("action"), 5}, {QStringLiteral("senderApp"), 7}});
    EXPECT_EQ(lines->messages(), (QStringList{"Ignoring KivoNikonAppNotification from unknown — unhandled action 'snap'",
                                              "Ignoring KivoNikonAppNotification from unknown — unhandled action ''",
                                              "Ignoring KivoNikonAppNotification from unknown — unhandled action ''"}));
    EXPECT_EQ(canon->releases, 1);
}

TEST_F(RemoteShutterTest, RequestsWithoutAConnectedCameraAreDroppedWithTheState) {
    RemoteShutterListener listener(*router, QDBusConnection(QString()));
    struct Case { PTPConnectionState state; QString text; };
    // In the error case the message is quoted in the log with its inner quotes escaped, so its end
    // stays clear: USB "busy" appears as error("USB \"busy\"").
    for (const Case& c : std::vector<Case>{{PTPConnectionState::searching(), "searching"},
                                          {PTPConnectionState::disconnected(), "disconnected"},
                                          {PTPConnectionState::connecting(), "connecting"},
                                          {PTPConnectionState::error("USB \"busy\""), "error(\"USB \\\"busy\\\"\")"}}) {
        canon->setState(c.state);
        // Cleared after the state change, so the list holds just what this request logs.
        lines->clear();
        listener.handle(request(QStringLiteral("grabimage")));
        EXPECT_EQ(lines->errorMessages(),
                  QStringList{"grabimage from unknown DROPPED — camera not connected (state: " + c.text + ")"});
    }
    EXPECT_EQ(canon->releases, 0);
}

TEST_F(RemoteShutterTest, ASecondRequestDuringTheReleaseIsDroppedAndALaterOneFires) {
    RemoteShutterListener listener(*router, QDBusConnection(QString()));
    canon->setState(PTPConnectionState::connected());
    listener.handle(request(QStringLiteral("grabimage"), QStringLiteral("A")));
    // B arrives while A's release is still open. It is dropped, not queued: the next release below
    // comes from C.
    listener.handle(request(QStringLiteral("grabimage"), QStringLiteral("B")));
    EXPECT_EQ(canon->releases, 1);
    EXPECT_EQ(lines->errorMessages(), QStringList{"grabimage from B DROPPED — a capture is already in flight"});
    canon->finishRelease();
    // Without this wait C could be dropped like B, since the end of A's capture is noticed a
    // little later.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !listener.isCapturing(); })) << "the capture never ended";
    listener.handle(request(QStringLiteral("grabimage"), QStringLiteral("C")));
    EXPECT_EQ(canon->releases, 2);
    canon->finishRelease();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !listener.isCapturing(); })) << "the capture never ended";
}

TEST_F(RemoteShutterTest, TheDocumentedDBusSignalFiresOnceAndStartTwiceListensOnce) {
    ShellTesting::PrivateBus bus;
    // Without a bus daemon there is no address, and the test is skipped instead of failing.
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    RemoteShutterListener listener(*router, bus.connection());
    listener.start();
    listener.start();
    ASSERT_TRUE(listener.isListening());
    EXPECT_EQ(lines->messages(), (QStringList{"Listening for KivoNikonAppNotification (action=grabimage)",
                                              "start() ignored — already observing"}));
    canon->setState(PTPConnectionState::connected());

    // Exactly the command the README gives to other programs.
    QProcess send;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the child's session bus at the private one. The rest of the environment is kept, so
    // the program is still found through PATH.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    send.setProcessEnvironment(env);
    send.start(QStringLiteral("dbus-send"),
               {"--session", "--type=signal", "/com/quenfold/Kivo",
                "com.quenfold.Kivo.DistributedNotifications.KivoNikonAppNotification",
                "dict:string:string:action,grabimage,senderApp,dbus-send"});
    ASSERT_TRUE(send.waitForFinished(5000));
    // Exit code 0 tells only that the signal was sent; the wait below shows that it arrived and
    // fired.
    EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return canon->releases == 1; }, 5000)) << "the shutter was not released";
    EXPECT_TRUE(lines->messages().contains("grabimage from dbus-send — firing shutter on Canon EOS R"));

    // A request on another path is not ours; the same request on our path, sent after it on the
    // same connection (the bus keeps their order), fires: so the first one arrived and was ignored.
    canon->finishRelease();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !listener.isCapturing(); })) << "the capture never ended";
    // Qt D-Bus can send a string-to-string map only once the type is registered, so this must come
    // before the first send.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // The path doubles as the sender's name, so the log tells which of the two requests fired.
    for (const QString& path : {QStringLiteral("/elsewhere"), RemoteShutterListener::objectPath}) {
        QDBusMessage request = QDBusMessage::createSignal(path, RemoteShutterListener::interfaceName,
                                                          RemoteShutterListener::notificationName);
        request << QVariant::fromValue(QMap<QString, QString>{{"action", "grabimage"}, {"senderApp", path}});
        ASSERT_TRUE(bus.connection().send(request)) << bus.connection().lastError().message().toStdString();
    }
    EXPECT_TRUE(KivoTest::waitUntil([&] { return canon->releases == 2; }, 5000)) << "the request on our path was lost";
    KivoTest::processEventsFor(100);
    EXPECT_EQ(canon->releases, 2);
    // The count alone would not prove it: had the first request fired, the second would have been
    // dropped during that capture, and the count would still be 2.
    EXPECT_FALSE(lines->messages().join('\n').contains("grabimage from /elsewhere"));
    EXPECT_TRUE(lines->messages().contains(QStringLiteral("grabimage from ") + RemoteShutterListener::objectPath +
                                           QStringLiteral(" — firing shutter on Canon EOS R")));
}

TEST_F(RemoteShutterTest, AHugeSenderIsCutAndItsDirectionControlsEscapedInTheLogFile) {
    ShellTesting::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    auto file = std::make_shared<KivoLog::RotatingFileLogSink>(dir.filePath(QStringLiteral("logs")), QStringLiteral("Kivo"),
                                                               5'000'000, 5);
    // Two sinks see the same messages: the one in memory keeps the text after cutting, the file
    // also shows the escaping.
    KivoLog::Log::shared().setSinks({lines, file});
    RemoteShutterListener listener(*router, bus.connection());
    listener.start();
    ASSERT_TRUE(listener.isListening());
    canon->setState(PTPConnectionState::connected());

    // A right-to-left override near the start would show the rest of the line reversed.
    const QString start = QStringLiteral("Studio \u202Egpj.exe ");
    // Fills the sender up to exactly 120,000 characters. The start takes 16 of them, the override
    // counting as one.
    const QString sender = start + QString(120000 - start.size(), QLatin1Char('x'));
    const QString action = QString(120000, QLatin1Char('z'));
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // The unknown action goes first and the bus keeps the order, so once the shutter is released
    // both requests have been handled.
    for (const QString& what : {action, QStringLiteral("grabimage")}) {
        QDBusMessage request = QDBusMessage::createSignal(RemoteShutterListener::objectPath, RemoteShutterListener::interfaceName,
                                                          RemoteShutterListener::notificationName);
        request << QVariant::fromValue(QMap<QString, QString>{{"action", what}, {"senderApp", sender}});
        ASSERT_TRUE(bus.connection().send(request)) << bus.connection().lastError().message().toStdString();
    }
    EXPECT_TRUE(KivoTest::waitUntil([&] { return canon->releases == 1; }, 5000)) << "the shutter was not released";

    // 300 characters are kept and the rest is counted: 120,000 − 300 = 119,700. Sender and action
    // are cut separately, each with its own count.
    const QString kept = sender.left(300) + QStringLiteral("…(+119,700 characters cut)");
    // Skips the first message, the one start() wrote. The override character is still in these
    // texts, as only the file escapes it.
    EXPECT_EQ(lines->messages().mid(1),
              (QStringList{"Ignoring KivoNikonAppNotification from " + kept + " — unhandled action '" + action.left(300) +
                               "…(+119,700 characters cut)'",
                           "grabimage from " + kept + " — firing shutter on Canon EOS R"}));

    // The file is read back next, so pending lines must be written out first.
    file->flush();
    QFile written(dir.filePath(QStringLiteral("logs/Kivo.log")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    const QStringList fileLines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line each for start(), the ignored request and the fired one. The index below needs the
    // third to exist.
    ASSERT_EQ(fileLines.size(), 3);
    // The cut is counted before the escaping: 300 − 16 = 284 x's remain, although the one override
    // character takes six in the file.
    EXPECT_TRUE(fileLines[2].endsWith(" [I] [remote] grabimage from Studio \\u202egpj.exe " + QString(300 - start.size(), QLatin1Char('x')) +
                                      "…(+119,700 characters cut) — firing shutter on Canon EOS R"))
        << fileLines[2].toStdString();
    EXPECT_FALSE(text.contains(QChar(0x202E)));
    // Three cut texts of 300 characters plus the wording around them stay well under this limit,
    // while the two requests carried 360,000 characters.
    EXPECT_LT(text.size(), 2000);
    canon->finishRelease();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !listener.isCapturing(); })) << "the capture never ended";
}

} // namespace
