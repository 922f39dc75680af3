// Save-folder statistics and the capture pipeline report over a real Canon engine.
#include "CanonEngineTestSupport.h"
#include "KivoLog/Log.h"
#include "KivoLog/RotatingFileLogSink.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "TestSupport/FakeCamera.h"
#include "TestSupport/LogCapture.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"

#include <QLocale>

namespace {

using KivoPTPKit::CaptureSaveHealth;

// Puts a CaptureSaveHealth on top of the Canon engine fixture, with a fixed clock and a real log
// file, so that whole report texts can be compared.
class CaptureHealthTest : public CanonEngineTest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // Needs the engine that Fixture::SetUp() has made. The last callback replaces the clock,
        // which keeps the "Generated:" line constant.
        health = std::make_unique<CaptureSaveHealth>([] { return Engine::saveDirectory(); }, center, engine.get(),
                                                     [] { return generated; });
        // Name, version, build and platform, in that order; the report prints them as "App: v1.4
        // (77)" and in its title and "Platform:" line.
        health->setReportIdentity({QStringLiteral("KivoPtpCamera"), QStringLiteral("1.4"), QStringLiteral("77"),
                                   QStringLiteral("Debian GNU/Linux 12 (bookworm)")});
        ASSERT_TRUE(QDir().mkpath(Engine::saveDirectory()));
        engine->ptpScratchOrphanURLs();  // the engine notes the folder readable before the log starts
        logFile = std::make_shared<KivoLog::RotatingFileLogSink>(QDir(home.path()).filePath("Logs"), QStringLiteral("kivo"),
                                                                 1 << 20, 2);
        // Installed last, so that lines logged during the setup above stay out of the report's log
        // tail.
        KivoLog::Log::shared().setSinks({logFile});
    }
    // Taken down in reverse: logging stops first, then `health` goes while the engine it points to
    // still exists, and the fixture comes last.
    void TearDown() override {
        KivoLog::Log::shared().setSinks({});
        health.reset();
        Fixture::TearDown();
    }
    // Without `appVersion` the "App:" line comes from the report identity; with it, the given text
    // takes that place.
    QString report(std::optional<QString> appVersion = std::nullopt,
                   QList<CaptureSaveHealth::PipelineReportSection> extra = {}) {
        // The report's tail is read from the log file, so lines still buffered in the sink have to
        // be written out first.
        logFile->flush();
        return KivoTest::runTask(health->buildPipelineReport(appVersion, extra)).value_or(QString());
    }
    // The lines between a heading and the next blank line.
    static QStringList section(const QString& text, const QString& heading) {
        const QStringList all = text.split(u'\n');
        QStringList out;
        // A missing heading gives indexOf() -1, so `i` starts at 0 and the loop never runs: the
        // result is an empty list, not the text's first lines.
        for (qsizetype i = all.indexOf(heading) + 1; i > 0 && i < all.size() && !all[i].isEmpty(); ++i) out << all[i];
        return out;
    }
    // Local time, as the report prints it, so the expected "09:26:53" holds in whatever time zone
    // the test runs.
    static inline const QDateTime generated = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
    std::shared_ptr<KivoLog::RotatingFileLogSink> logFile;
    // The save folder must exist already. A failed assertion leaves only this helper, not the
    // calling test. The file is closed, and so fully written, when `file` goes out of scope.
    void put(const QString& name, qsizetype size) {
        QFile file(QDir(Engine::saveDirectory()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    std::unique_ptr<CaptureSaveHealth> health;
};

TEST_F(CaptureHealthTest, StatisticsCountPhotosAndRawSideFilesByTheRawSwitch) {
    EXPECT_EQ(health->scratchStats(), CaptureSaveHealth::ScratchStats{});
    EXPECT_EQ(health->rawStats(), CaptureSaveHealth::ScratchStats{});
    put("a.JPG", 100);
    put("b.jpg", 20);
    put("c.CR3", 3000);
    put("d.mov", 4);
    put("x.jpeg", 5);  // only "jpg" marks a photo
    put(".hidden.jpg", 6);

    const auto photos = health->scratchStats();
    const auto raws = health->rawStats();
    EXPECT_EQ(photos.count, 2);
    EXPECT_EQ(photos.totalBytes, 120);
    EXPECT_EQ(raws.count, 2);
    EXPECT_EQ(raws.totalBytes, 3004);
    // The creation date is the birth time or none, never the modification time.
    const QDateTime born = QFileInfo(QDir(Engine::saveDirectory()).filePath("b.jpg")).birthTime();
    // Not every file system records a birth time, so the expectation follows what this one reports
    // for b.jpg.
    if (born.isValid()) EXPECT_TRUE(photos.newest.has_value());
    else EXPECT_FALSE(photos.newest.has_value());

    // Turning the switch on moves c.CR3 over to the photos: 120 + 3000 = 3120 bytes there, and
    // only the 4 bytes of d.mov remain as a side file.
    Engine::treatsRawAsPhoto = true;
    EXPECT_EQ(health->scratchStats().count, 3);
    EXPECT_EQ(health->scratchStats().totalBytes, 3120);
    EXPECT_EQ(health->rawStats().count, 1);
    EXPECT_EQ(health->rawStats().totalBytes, 4);
    // The switch is static and outlives this test's engine. The checks above are EXPECTs, which do
    // not return early, so a failing one cannot skip this reset.
    Engine::treatsRawAsPhoto = false;
}

TEST_F(CaptureHealthTest, AReportWithoutExtrasIsTheFixedSectionsOnly) {
    const QString folder = Engine::saveDirectory();
    // Neither an error nor a download line, so the log tail has to say that nothing matched even
    // though the log is not empty.
    KivoLog::Log::shared().info(QStringLiteral("camera"), QStringLiteral("nothing that matches"));
    // The full text is compared, so a changed heading, blank line or order in the report shows up
    // here.
    const QString expected = QStringList{
        "=== KivoPtpCamera Capture Pipeline Report ===",
        "Generated: 2026-03-14 09:26:53",
        "App: v1.4 (77)",
        "Platform: Debian GNU/Linux 12 (bookworm)",
        "",
        "--- Camera ---",
        "State: disconnected",
        "Model: none",
        "Card backup slot: off",
        "Lifetime saved-photo count this launch: 0",
        "",
        "--- Save Path ---",
        "Folder: " + folder,
        "Writable: YES",
        "Photos not saved: none",
        "",
        "--- Stranded Photos (scratch folder) ---",
        "Count: 0",
        "",
        "--- RAW side-files (scratch folder) ---",
        "Count: 0  Total: Zero KB",
        "",
        "--- Recent capture activity (log tail) ---",
        "(no matching lines in current log)",
    }.join(u'\n');
    EXPECT_EQ(report(), expected);
    ASSERT_TRUE(health->lastProbe().has_value());
    // Building a report runs a probe of its own, which is where its "Writable:" line gets a fresh
    // answer.
    EXPECT_EQ(health->lastProbe()->trigger, QStringLiteral("report"));
}

// The report names what the operator reads on the panel about photos not saved: the whole
// count with its reason, and photos found gone from the camera until the next save.
TEST_F(CaptureHealthTest, TheReportNamesThePhotosNotSaved) {
    // This camera, not the fixture's engine, supplies the backlog. It is a local that `health`
    // outlives, hence watchSaves(nullptr) at the end.
    KivoTest::FakeCamera camera;
    health->watchSaves(&camera);
    const struct {
        int count;
        std::optional<QString> reason;
        QString line;
    } cases[] = {
        {3, QStringLiteral("Not saving — disk full"), QStringLiteral("Photos not saved: Not saving — disk full · 3 photos waiting")},
        {1, QStringLiteral("could not be downloaded — left on the camera"),
         QStringLiteral("Photos not saved: could not be downloaded — left on the camera · 1 photo waiting")},
        {0, QStringLiteral("1 photo lost — gone from the camera"), QStringLiteral("Photos not saved: 1 photo lost — gone from the camera")},
        {0, std::nullopt, QStringLiteral("Photos not saved: none")},
    };
    // The cases run on one camera in turn, so each also replaces the previous state. A count above
    // zero adds "· N photos waiting", with the singular for 1; a count of zero leaves the reason
    // alone, or "none" without a reason.
    for (const auto& c : cases) {
        camera.setSaveBacklog(c.count, c.reason);
        const QStringList lines = section(report(), QStringLiteral("--- Save Path ---"));
        EXPECT_TRUE(lines.contains(c.line)) << lines.join(u'\n').toStdString();
    }
    health->watchSaves(nullptr);
}

// A probe after a failure says what failed: the body's transfers (the save folder never took
// part) or a save; held photos landing while a new shot queues behind them are no failure, and
// when only photos the body held for an earlier connection waited, their landing says so
// instead of "saves resumed".
TEST_F(CaptureHealthTest, TheProbeAfterAFailureSaysWhatFailed) {
    using KivoPTPKit::SaveBacklog;
    KivoTest::FakeCamera camera;
    KivoTest::LogCapture log;
    int probes = 0;
    QObject counting; // goes before `probes`, and its connection with it
    QObject::connect(health.get(), &CaptureSaveHealth::lastProbeChanged, &counting, [&] { ++probes; });
    health->watchSaves(&camera);
    // The steps form one sequence, and the expected trigger depends on what came before. The first
    // fall to 0 follows a disk failure, so it reads "saves resumed" although catching up came
    // between. The second follows catching up only, so it names the earlier connection. In the
    // last run a failure interrupts the catching up, and "saves resumed" is right again.
    const struct {
        int count;
        std::optional<QString> reason;
        std::optional<QString> trigger; // none: no probe
    } steps[] = {
        {1, SaveBacklog::leftOnCameraReason(), QStringLiteral("transfer failure — photo left on the camera")},
        {3, QStringLiteral("Not saving — disk full"), QStringLiteral("save failure")},
        {2, SaveBacklog::catchingUpReason(), std::nullopt},
        {3, SaveBacklog::catchingUpReason(), std::nullopt},
        {0, std::nullopt, QStringLiteral("saves resumed")},
        {2, SaveBacklog::catchingUpReason(), std::nullopt},
        {1, SaveBacklog::catchingUpReason(), std::nullopt},
        {0, std::nullopt, QStringLiteral("photos of an earlier connection saved")},
        {1, SaveBacklog::catchingUpReason(), std::nullopt},
        {2, QStringLiteral("Not saving — disk full"), QStringLiteral("save failure")},
        {0, std::nullopt, QStringLiteral("saves resumed")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.count);
        // Read before the backlog changes, so a probe that ends at once is counted as well.
        const int before = probes;
        camera.setSaveBacklog(step.count, step.reason);
        if (step.trigger) {
            ASSERT_TRUE(KivoTest::waitUntil([&] { return probes > before; }));
            EXPECT_EQ(health->lastProbe()->trigger, *step.trigger);
            EXPECT_TRUE(log.contains(QStringLiteral("save-path probe PASS (") + *step.trigger + QStringLiteral(")")));
        } else {
            // There is no signal to wait for when nothing should happen, so the event loop runs
            // for 200 ms to give an unwanted probe time to show.
            KivoTest::processEventsFor(200);
            EXPECT_EQ(probes, before);
        }
    }
    health->watchSaves(nullptr);
}

// The untitled top section follows the "Platform:" line directly, without a blank line or heading.
// The bottom one stands just above the log tail and keeps its heading even with no lines.
TEST_F(CaptureHealthTest, ExtraSectionsGoAboveAndBelowTheFixedOnes) {
    using Section = CaptureSaveHealth::PipelineReportSection;
    const QStringList lines =
        report(QStringLiteral("KivoPtpCamera 1.4 (77) abc123"),
               {Section{QString(), {"top one", "top two"}, Section::Placement::top},
                Section{QStringLiteral("Upload"), {}, Section::Placement::bottom}})
            .split(u'\n');
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines.mid(2, 5), (QStringList{"App: KivoPtpCamera 1.4 (77) abc123",
                                            "Platform: Debian GNU/Linux 12 (bookworm)", "top one", "top two", ""}));
    const qsizetype tail = lines.indexOf("--- Recent capture activity (log tail) ---");
    // indexOf() gives -1 for a missing heading; this stops the test before mid() is asked for the
    // three lines above it.
    ASSERT_GE(tail, 3);
    EXPECT_EQ(lines.mid(tail - 3, 3), (QStringList{"", "--- Upload ---", ""}));
}

// Tests both sides of the limit. 20 photos give the count line and 20 names, 21 lines in all; 21
// photos give the count line, 20 names and the remainder line, 22 in all.
TEST_F(CaptureHealthTest, FileListsStopAtTwentyWithARemainderLine) {
    for (const int n : {20, 21}) {
        SCOPED_TRACE(n);
        // Clears the previous round's files, which would otherwise add to this round's count.
        QDir(Engine::saveDirectory()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Engine::saveDirectory()));
        for (int i = 0; i < n; ++i) put(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), 2048);
        put("A.CR3", 10);
        const QString text = report();
        const QStringList photos = section(text, "--- Stranded Photos (scratch folder) ---");
        ASSERT_EQ(photos.size(), n == 20 ? 21 : 22);
        EXPECT_EQ(photos.first(), "Count: " + QString::number(n));
        // The line starts with two spaces, so splitting at single spaces gives two empty fields
        // and then the name at index 2. The name is taken from the report because the test does
        // not rely on the order of the list.
        const QString name = photos[1].section(u' ', 2, 2);
        const QFileInfo first(QDir(Engine::saveDirectory()).filePath(name));
        ASSERT_TRUE(first.exists()) << photos[1].toStdString();
        // The same fallback as in the statistics: a file without a birth time is listed with "?"
        // in place of a date.
        const QString born = first.birthTime().isValid()
            ? QLocale().toString(first.birthTime().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            : QStringLiteral("?");
        EXPECT_EQ(photos[1], "  " + name + "  2 KB  " + born);
        // Compares two truths: the remainder line must be last with 21 photos and must not be last
        // with 20.
        EXPECT_EQ(photos.last() == "  … and 1 more", n == 21) << photos.last().toStdString();
        const QStringList raws = section(text, "--- RAW side-files (scratch folder) ---");
        ASSERT_EQ(raws.size(), 2);
        EXPECT_EQ(raws[0], "Count: 1  Total: 10 bytes");
        EXPECT_TRUE(raws[1].startsWith("  A.CR3  10 bytes  ")) << raws[1].toStdString();
    }
}

// Holds as root too: a regular file where the save folder should be.
TEST_F(CaptureHealthTest, AnUnreadableSaveFolderIsNamedInTheReport) {
    QDir(Engine::saveDirectory()).removeRecursively();
    QFile blocker(Engine::saveDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString text = report();
    // Listing a path that is a regular file fails with ENOTDIR; its number is taken from the
    // system header, not written out.
    const QString notDir = "POSIX#" + QString::number(ENOTDIR);
    EXPECT_EQ(section(text, "--- Stranded Photos (scratch folder) ---"), QStringList{"Count: UNREADABLE — " + notDir});
    // Only the photo section names the error; the RAW section of the same report shows an ordinary
    // zero count.
    EXPECT_EQ(section(text, "--- RAW side-files (scratch folder) ---"),
              QStringList{"Count: 0  Total: Zero KB"});
    // value(1) is the line after "Folder:". It gives an empty string if the section is too short,
    // so the check fails without an index out of range.
    EXPECT_TRUE(section(text, "--- Save Path ---").value(1).startsWith("Writable: NO — POSIX#")) << text.toStdString();
}

// Each round logs one error, one download line and one ordinary line, so 40 of the 60 lines match
// and the newest 25 are kept. Counting matches from 0, those are 15 to 39: number 15 is "saved 7",
// 16 is "failure 8" and 39 is "saved 19".
TEST_F(CaptureHealthTest, TheLogTailKeepsTheNewestErrorAndDownloadLines) {
    auto& log = KivoLog::Log::shared();
    for (int i = 0; i < 20; ++i) {
        log.error(QStringLiteral("camera"), QStringLiteral("failure %1").arg(i));
        log.info(QStringLiteral("ptp.download"), QStringLiteral("saved %1 — done").arg(i));
        log.info(QStringLiteral("camera"), QStringLiteral("ordinary %1").arg(i));
    }
    const QStringList tail = section(report(), "--- Recent capture activity (log tail) ---");
    ASSERT_EQ(tail.size(), 25);
    EXPECT_TRUE(tail.first().contains("[ptp.download]") && tail.first().endsWith("saved 7 — done")) << tail.first().toStdString();
    EXPECT_TRUE(tail.last().contains("[ptp.download]") && tail.last().endsWith("saved 19 — done")) << tail.last().toStdString();
    EXPECT_TRUE(tail[1].contains("[E]") && tail[1].endsWith("failure 8")) << tail[1].toStdString();
}

TEST_F(CaptureHealthTest, TheReportNamesTheConnectedSimulatedCanon) {
    ASSERT_TRUE(plugInAndConnect());
    // The four lines are the state, the model, the card backup slot and the saved-photo count; a
    // connection changes the first two without adding any.
    const QStringList camera = section(report(), "--- Camera ---");
    ASSERT_EQ(camera.size(), 4);
    EXPECT_EQ(camera[0], "State: connected");
    EXPECT_EQ(camera[1], "Model: " + engine->cameraName() + " (" + engine->cameraManufacturer() + ")");
    EXPECT_TRUE(camera[1].contains("Canon EOS R6")) << camera[1].toStdString();
}

// A window that starts inside a three-byte character still yields its lines.
TEST(RecentLogLines, AWindowCutInsideACharacterKeepsItsLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("current.log");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray dash = "—";  // three bytes in UTF-8
    // Marked [I], so the "[E]" filter below drops every filler line and only the last line of the
    // file can come back.
    const QByteArray filler = "2026-03-14 09:00:00.000 [I] [camera] " + QByteArray(100, 'x') + dash + '\n';
    QByteArray body;
    while (body.size() < 131072 + 1000) body += filler;
    // The lone 0xFF byte is never valid UTF-8. It sits in the wanted line itself, so decoding must
    // replace it and still keep the rest of the line.
    body += "2026-03-14 09:00:01.000 [E] [camera] lost \xff byte " + dash + " end\n";
    // Pad after a dash so that the window's first byte is that dash's second byte.
    const qsizetype dashAt = body.indexOf(dash, body.size() - 131073);
    ASSERT_GE(dashAt, 0);
    // The padding makes the body exactly dashAt + 131073 bytes long. A window of the last 131072
    // bytes then begins at dashAt + 1, the dash's second byte. If the dash already stands 131073
    // bytes before the end, the padding is empty.
    body.insert(dashAt + dash.size(), QByteArray(dashAt + 131073 - body.size(), 'y'));
    // Confirms the setup: in UTF-8 a byte whose top two bits are 10 continues a character and
    // cannot begin one.
    ASSERT_EQ(quint8(body[body.size() - 131072]) & 0xC0, 0x80);
    file.write(body);
    file.close();
    const QStringList lines = CaptureSaveHealth::recentLogLines(path, {"[E]"}, 25);
    ASSERT_EQ(lines.size(), 1);
    // EF BF BD is U+FFFD, the replacement character, standing where the 0xFF byte was; the dash
    // after it comes through whole.
    EXPECT_EQ(lines[0], QString::fromUtf8("2026-03-14 09:00:01.000 [E] [camera] lost \xEF\xBF\xBD byte — end"));
    // A log file that does not exist gives no lines rather than an error.
    EXPECT_TRUE(CaptureSaveHealth::recentLogLines(dir.filePath("missing.log"), {"[E]"}, 25).isEmpty());
}

// The path is never created. The file still counts as 1, adds 0 bytes and sets no newest date, so
// a file that vanishes between listing and asking does not spoil the statistics.
TEST(ScratchStatsOf, AFileThatCannotBeAskedCountsWithNoSizeAndNoDate) {
    QTemporaryDir dir;
    const auto stats = CaptureSaveHealth::statsOf({QUrl::fromLocalFile(dir.filePath("gone.jpg"))});
    EXPECT_EQ(stats, (CaptureSaveHealth::ScratchStats{1, 0, std::nullopt}));
}

} // namespace
