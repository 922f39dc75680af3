// What every quit of the application does last, whatever asked for it (SIGTERM, the menu, the
// session's end): the log file holds everything the application counted.

#include "KivoLog/Log.h"
#include "KivoLog/RotatingFileLogSink.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>

namespace {

// A camera link floods its event lines and the application quits a second after the flood,
// before it has been quiet long enough for its last summary: the log file still accounts for
// every event, as a line of its own or in a summary.
TEST(Quit, EveryEventTheLinksCountedIsInTheLogFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto& log = KivoLog::Log::shared();
    const auto previousSinks = log.sinks();
    const auto previousLevel = log.minimumLevel();
    auto file = std::make_shared<KivoLog::RotatingFileLogSink>(folder.path(), QStringLiteral("kivo"), 5'000'000, 2);
    log.setSinks({file});
    log.setMinimumLevel(KivoLog::LogLevel::debug);
    const auto restore = qScopeGuard([&] {
        log.setSinks(previousSinks);
        log.setMinimumLevel(previousLevel);
    });

    Platform::VirtualClock clock;
    KivoPTPKit::EventLineSummary lines(QStringLiteral("ptpip"), &clock);
    // 100 events a second for 3 s.
    constexpr int flood = 300;
    for (int i = 0; i < flood; ++i) {
        lines.note(0x4006, {0xD101});
        clock.advance(std::chrono::milliseconds(10));
    }
    clock.advance(std::chrono::seconds(1));
    KivoTest::processEventsFor(0);

    KivoPtpCamera::KivoPtpCameraApp::finishForQuit();

    QFile written(file->allLogFiles().value(0));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << written.fileName().toStdString();
    const QString text = QString::fromUtf8(written.readAll());
    const qsizetype eventLines = text.count(QStringLiteral("event 0x4006 params=0x0000D101"));
    qint64 summarised = 0;
    const QRegularExpression summary(QStringLiteral("event 0x4006 ×([0-9,]+) in [0-9.]+ s$"),
                                     QRegularExpression::MultilineOption);
    for (auto it = summary.globalMatch(text); it.hasNext();) summarised += it.next().captured(1).remove(QLatin1Char(',')).toLongLong();
    EXPECT_EQ(eventLines, 1);
    EXPECT_EQ(eventLines + summarised, flood) << text.toStdString();
}

} // namespace
