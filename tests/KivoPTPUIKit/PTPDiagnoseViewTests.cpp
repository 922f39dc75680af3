// The Canon diagnose bench: its rules and tables, and the view over the Canon engine and a
// simulated Canon EOS body (every expert row reaching the wire, the transcript, screenshots).

#include "KivoCore/ImageHelpers.h"
#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPUIKit/PTPDiagnosePresenter.h"
#include "KivoPTPUIKit/CapturedPhotosPagerSheet.h"
#include "KivoPTPUIKit/PTPDiagnoseView.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PlainTextLabels.h"
#include "TestSupport/PointerClicks.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace KivoPTPUIKit;
using P = PTPDiagnosePresenter;

TEST(DiagnosePresenter, HandleRule)
{
    const QList<std::pair<QString, std::optional<quint32>>> cases = {
        {" 42\n", 42u},         {"10", 10u},           {"1a", 0x1Au},         {"0X2A", 0x2Au},
        {"ff", 255u},           {"FFFFFFFF", 0xFFFFFFFFu}, {"4294967296", std::nullopt}, {"0x100000000", std::nullopt},
        {"0x", std::nullopt},   {"", std::nullopt},    {"+7", 7u},            {"-0", 0u},
        {"-1", std::nullopt},   {"zz", std::nullopt},  {"0x0000002A", 0x2Au},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(P::expertHandle(text), expected) << text.toStdString();
}

TEST(DiagnosePresenter, CardStatusAndTitle)
{
    using KivoPTPKit::CardSlot;
    CardSlot none{1, false, {}, {}, {}};
    EXPECT_EQ(P::cardStatusText(none), QStringLiteral("no card"));
    CardSlot nearlyEmpty{1, true, 32'000'000'000ull, 31'990'000'000ull, QStringLiteral("EOS_DIGITAL")};
    EXPECT_EQ(P::cardStatusText(nearlyEmpty), *nearlyEmpty.capacityFullText() + QStringLiteral(" · empty"));
    EXPECT_EQ(P::cardTitle(nearlyEmpty), QStringLiteral("Card 1 · EOS_DIGITAL"));
    CardSlot edge{2, true, 64'000'000ull, 0ull, {}};
    EXPECT_TRUE(P::cardStatusText(edge).endsWith(QStringLiteral(" · empty")));
    EXPECT_EQ(P::cardTitle(edge), QStringLiteral("Card 2"));
    CardSlot used{2, true, 64'000'001ull, 0ull, {}};
    EXPECT_TRUE(P::cardStatusText(used).endsWith(*used.usedText()));
    CardSlot unknown{1, true, {}, 5ull, {}};
    EXPECT_EQ(P::cardStatusText(unknown), QStringLiteral("present"));
    CardSlot odd{1, true, 10ull, 20ull, {}};
    EXPECT_EQ(P::cardStatusText(odd), *odd.capacityFullText());
}

TEST(DiagnosePresenter, LiveStatusAndSize)
{
    using S = P::LiveState;
    struct Case {
        P::LiveFacts facts;
        S state;
        QString text, queue;
    };
    const QList<Case> cases = {
        {{true, true, true, true, 0}, S::downloading, "Downloading… (0 queued)", ""},
        {{true, false, true, true, 0}, S::live, "Live — polling every 1s", ""},
        {{true, false, true, true, 3}, S::live, "Live — polling every 1s", "(3 queued)"},
        {{false, false, true, false, 0}, S::partial, "Partial — poller=ON OFF", ""},
        {{false, false, false, false, 2}, S::idle, "Idle — tap ▶ to start", ""},
    };
    for (const auto& c : cases) {
        const auto status = P::liveStatus(c.facts);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.queueText, c.queue);
    }
    // The photo's own size, never its preview's; nothing until the file's size is known.
    const auto preview = std::make_shared<QImage>(1024, 683, QImage::Format_RGB32);
    EXPECT_EQ(P::sizeText(nullptr, QSize(6000, 4000)), QStringLiteral("—"));
    EXPECT_EQ(P::sizeText(preview, std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(P::sizeText(preview, QSize(6000, 4000)), QStringLiteral("6000×4000"));
    EXPECT_EQ(P::sizeText(std::make_shared<QImage>(640, 480, QImage::Format_RGB32), QSize(640, 480)), QStringLiteral("640×480"));
}

TEST(DiagnosePresenter, ThirtyTwoDebugButtons)
{
    QStringList titles;
    for (const auto& section : P::debugSections(5))
        for (const auto& row : section.rows)
            for (const auto& button : row) {
                EXPECT_NE(bool(button.async), bool(button.immediate)) << button.title.toStdString();
                titles << button.title;
            }
    EXPECT_EQ(titles.size(), 32);
    EXPECT_TRUE(titles.contains(QStringLiteral("Collect (5)")));
    EXPECT_EQ(titles.count(QStringLiteral("SD + SDRAM (=5)")), 1);
    EXPECT_TRUE(titles.contains(QString::fromUtf8("Auto-Poller \u25FC\uFE0E")));
}

TEST(DiagnosePresenter, TranscriptRowsNewestFirst)
{
    QList<KivoPTPKit::RawCommandResult> transcript;
    for (int i = 0; i < 9; ++i) {
        KivoPTPKit::RawCommandResult r;
        r.label = QString::number(i);
        r.opcode = 0x9116;
        r.responseCode = i == 8 ? 0x2019 : 0x2001;
        r.elapsedMs = i == 8 ? 1530.6 : 0.4;
        transcript.append(r);
    }
    const auto rows = P::transcriptRows(transcript);
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[0].mainLine, QStringLiteral("0x9116  8  →  0x2019 Device busy"));
    EXPECT_FALSE(rows[0].ok);
    EXPECT_EQ(rows[0].elapsedText, QStringLiteral("1531ms"));
    EXPECT_EQ(rows[7].mainLine, QStringLiteral("0x9116  1  →  0x2001 OK"));
    EXPECT_EQ(rows[7].elapsedText, QStringLiteral("0ms"));
}

TEST(DiagnosePresenter, VerboseSwitchSetsTheLevelForThisRunOnly)
{
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    EXPECT_FALSE(P::verboseLoggingIsOn());
    P::setVerboseLogging(true);
    EXPECT_EQ(KivoLog::Log::shared().minimumLevel(), KivoLog::LogLevel::debug);
    EXPECT_TRUE(P::verboseLoggingIsOn());
    P::setVerboseLogging(false);
    EXPECT_EQ(KivoLog::Log::shared().minimumLevel(), KivoLog::LogLevel::info);
    EXPECT_EQ(log.messages(QStringLiteral("diagnose")),
              (QStringList{"verbose logging ON (runtime only)", "verbose logging OFF (runtime only)"}));
}

namespace {

class DiagnoseBench : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        engine->autoStartSessionOnConnect = false;
        camera->setTransactionObserver([this](const KivoCameraSim::OperationRequest& r, const auto&) {
            QMutexLocker lock(&mutex);
            sent.append({r.opcode, QList<quint32>(r.parameters.begin(), r.parameters.end())});
        });
    }
    // The bench's Start runs the set-up and the poller and downloader that save a shot.
    ::testing::AssertionResult startSession(PTPDiagnoseView& view)
    {
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Start Session")) b->click();
        if (KivoTest::waitUntil([&] { return engine->isSessionRunning(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the session did not start: " << engine->debugLog().toStdString();
    }
    QList<std::pair<quint16, QList<quint32>>> takeSent()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(sent, {});
    }
    QMutex mutex;
    QList<std::pair<quint16, QList<quint32>>> sent;
};

// Lets queued redraws and the layouts they ask for happen.
void settle()
{
    KivoTest::processEventsFor(60);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The bench as the application's "diagnose" window shows it (560 × 720), with its debug group open.
void showAsTheApplicationDoes(PTPDiagnoseView& view)
{
    view.resize(560, 720);
    view.show();
    view.activateWindow();
    view.setShowAdvancedDebug(true);
    settle();
}

QPushButton* debugRow(PTPDiagnoseView& view, const char* name)
{
    auto* button = view.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    if (button) view.findChild<QScrollArea*>()->ensureWidgetVisible(button);  // the technician scrolls to it
    settle();
    return button;
}

void shoot(QWidget* w, const char* name)
{
    KivoTest::processEventsFor(50);
    w->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/diagnose-%1.png").arg(QLatin1String(name)));
}

} // namespace

TEST_F(DiagnoseBench, ApplicationBenchHasNoExpertGroup)
{
    PTPDiagnoseView view(engine.get(), false);
    view.setShowExpertCommands(true);
    view.show();
    for (auto* b : view.findChildren<QPushButton*>())
        EXPECT_FALSE(b->text().startsWith(QStringLiteral("Expert"))) << b->text().toStdString();
    EXPECT_TRUE(view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^expert-"))).isEmpty());
}

TEST_F(DiagnoseBench, ExpertRowsReachTheWireAndTheTranscript)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::processEventsFor(100);
    PTPDiagnoseView view(engine.get(), true);
    view.resize(560, 900);
    view.show();
    view.setShowAdvancedDebug(true);
    shoot(&view, "bench");
    view.setShowAdvancedDebug(false);
    view.setShowExpertCommands(true);

    quint32 handle = 0;
    for (quint32 h : camera->objectHandles())
        if (!camera->object(h)->isFolder()) handle = h;
    auto rows = view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^expert-")));
    ASSERT_EQ(rows.size(), 21);
    for (auto* b : rows) EXPECT_EQ(b->isEnabled(), !b->objectName().startsWith(QStringLiteral("expert-5-")) &&
                                                         !b->objectName().startsWith(QStringLiteral("expert-6-")));
    view.setExpertHandleText(QStringLiteral("0x%1").arg(handle, 0, 16));
    takeSent();
    int expectedEntries = 0;
    for (auto* b : rows) {
        SCOPED_TRACE(b->objectName().toStdString());
        ASSERT_TRUE(b->isEnabled());
        b->click();
        ++expectedEntries;
        ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->rawTranscript().size() == expectedEntries; }, 10000));
        const auto last = engine->rawTranscript().last();
        QList<std::pair<quint16, QList<quint32>>> wire;
        for (const auto& s : takeSent())
            if (s.first == last.opcode) wire.append(s);
        ASSERT_EQ(wire.size(), 1);
        EXPECT_EQ(wire[0].second, last.parameters);
    }
    auto* groups = view.findChild<QScrollArea*>();
    ASSERT_NE(groups, nullptr);
    KivoTest::processEventsFor(50);
    groups->verticalScrollBar()->setValue(groups->verticalScrollBar()->maximum());
    shoot(&view, "expert-transcript");

    QPushButton* copy = nullptr;
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Copy")) copy = b;
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), engine->rawTranscriptText());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("PTP raw transcript — Canon EOS R6\n")));
}

TEST_F(DiagnoseBench, ShutterLandsAPhotoAndDeviceInfoFillsTheStatus)
{
    ASSERT_TRUE(plugInAndConnect());
    PTPDiagnoseView view(engine.get(), false);
    view.show();
    view.setShowAdvancedDebug(true);
    auto* deviceInfo = view.findChild<QPushButton*>(QStringLiteral("debug-0-0-0"));
    ASSERT_NE(deviceInfo, nullptr);
    EXPECT_EQ(deviceInfo->text(), QStringLiteral("Device Info"));
    deviceInfo->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->debugLog().startsWith(QStringLiteral("DeviceInfo OK")); }, 10000));

    // The bench's Start runs the set-up and the poller and downloader that save the shot.
    QPushButton* startButton = nullptr;
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Start Session")) startButton = b;
    ASSERT_NE(startButton, nullptr);
    startButton->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->isSessionRunning(); }, 10000)) << engine->debugLog().toStdString();

    const int before = engine->savedPhotoCount();
    auto* shutter = view.findChild<QPushButton*>(QStringLiteral("shutter"));
    ASSERT_NE(shutter, nullptr);
    shutter->click();
    EXPECT_FALSE(shutter->isEnabled());
    EXPECT_TRUE(waitForSavedCount(before + 1));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return shutter->isEnabled(); }, 10000));
}

// The summary row "Size" gives the saved photo's pixel size from its file, not the preview's
// (at most 1024 pixels on the longer side): a body-size 6000 × 4000 JPEG reads 6000×4000.
TEST_F(DiagnoseBench, TheSizeRowGivesTheSavedPhotosOwnSize)
{
    KivoCameraSim::ObjectContent::setPictureSize(QSize(6000, 4000));
    const auto restore = qScopeGuard([] { KivoCameraSim::ObjectContent::setPictureSize({}); });
    ASSERT_TRUE(plugInAndConnect());
    PTPDiagnoseView view(engine.get(), false);
    view.show();
    EXPECT_EQ(view.sizeRowText(), QStringLiteral("—")) << "no photo yet";
    ASSERT_TRUE(startSession(view));
    dialect->pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1, 60000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }, 60000)) << "no preview";
    EXPECT_LE(std::max(engine->lastCapturedImage()->width(), engine->lastCapturedImage()->height()), 1024);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return view.sizeRowText() == QStringLiteral("6000×4000"); }, 10000))
        << view.sizeRowText().toStdString();
}

// A RAW photo ("Keep RAW files" on) is shown from its embedded preview, and the row gives that
// preview's pixel size, read from the CR3's headers, not "—".
TEST_F(DiagnoseBench, TheSizeRowOfARawPhotoGivesItsEmbeddedPreviewsSize)
{
    Engine::treatsRawAsPhoto = true;
    const auto keepRawOff = qScopeGuard([] { Engine::treatsRawAsPhoto = false; });
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::runTask(engine->setImageQuality(QStringLiteral("RAW")), 30000));
    PTPDiagnoseView view(engine.get(), false);
    view.show();
    ASSERT_TRUE(startSession(view));
    dialect->pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1, 60000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }, 60000)) << "no preview";
    const QString raw = engine->lastCapturedImageURL().toLocalFile();
    ASSERT_TRUE(raw.endsWith(QLatin1String(".cr3"), Qt::CaseInsensitive)) << raw.toStdString();
    // The preview itself, decoded whole: the picture whose size the row gives.
    const std::optional<QImage> preview = KivoCore::ImageHelpers::thumbnailImage(raw, std::nullopt);
    ASSERT_TRUE(preview && !preview->isNull());
    const QString expected = QStringLiteral("%1×%2").arg(preview->width()).arg(preview->height());
    EXPECT_TRUE(KivoTest::waitUntil([&] { return view.sizeRowText() == expected; }, 10000))
        << view.sizeRowText().toStdString() << ", expected " << expected.toStdString();
}

// A tap on the latest photo opens the pager on that photo's file, wherever the engine's list
// holds it: a file that lands in the save folder after the shot is listed first on the rescan.
TEST_F(DiagnoseBench, ThePagerOpensOnThePhotoTapped)
{
    ASSERT_TRUE(plugInAndConnect());
    PTPDiagnoseView view(engine.get(), false);
    view.show();
    ASSERT_TRUE(startSession(view));
    pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    const QList<QUrl> shot = engine->savedPhotoURLs();
    ASSERT_EQ(shot.size(), 1);

    QFile later(saveDir().filePath(QStringLiteral("IMG_later.jpg")));
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.write(CanonEngineTest::decodableJpeg(2000));
    later.close();
    ASSERT_TRUE(KivoTest::runTask(engine->rescanSaveFolder()));
    ASSERT_EQ(engine->savedPhotoURLs().size(), 2);

    view.openPreviewZoom();
    ASSERT_NE(view.previewZoomSheet(), nullptr);
    auto* pager = view.previewZoomSheet()->findChild<CapturedPhotosPagerSheet*>();
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(engine->savedPhotoURLs().value(pager->index()), shot[0])
        << "list " << engine->savedPhotoURLs().value(0).fileName().toStdString() << ", "
        << engine->savedPhotoURLs().value(1).fileName().toStdString();
    view.previewZoomSheet()->close();
}

// A shot saved whose preview cannot be decoded still counts: the photo box shows its file
// instead of "Captured images appear here" beside "1 JPEG".
TEST_F(DiagnoseBench, ASavedPhotoWithoutAPreviewShowsItsFile)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.undecodableShots = true;
    dialect->setOptions(options);
    ASSERT_TRUE(plugInAndConnect());
    PTPDiagnoseView view(engine.get(), false);
    view.resize(560, 900);
    view.show();
    KivoTest::processEventsFor(50);
    EXPECT_EQ(view.photoBox()->text(), QStringLiteral("Captured images appear here"));
    ASSERT_TRUE(startSession(view));
    dialect->pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1));
    KivoTest::processEventsFor(50);
    ASSERT_EQ(engine->lastCapturedImage(), nullptr);
    ASSERT_EQ(engine->savedPhotoURLs().size(), 1);
    EXPECT_TRUE(view.photoBox()->text().isEmpty());
    EXPECT_FALSE(view.photoBox()->pixmap().isNull());
    EXPECT_TRUE(KivoTest::toolTipShowsAsTyped(view.photoBox()->toolTip(), engine->savedPhotoURLs()[0].fileName()));
    shoot(&view, "saved-file-without-preview");
}

TEST_F(DiagnoseBench, TheModelsDestinationButtonsWriteTheirFixedValues)
{
    KivoPTPKit::CanonCamera model(KivoPTPKit::CanonCamera::SessionPolicy::hostManaged, *engine);
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    EXPECT_TRUE(KivoTest::runTask(model.debugSetCaptureDestCard()));
    EXPECT_TRUE(KivoTest::runTask(model.debugSetCaptureDestSDRAM()));
    EXPECT_TRUE(KivoTest::runTask(model.debugSetCaptureDestBothCard1()));
    EXPECT_TRUE(KivoTest::runTask(model.debugSetCaptureDestBoth()));
    EXPECT_EQ(log.messages(QStringLiteral("ptp.step")),
              (QStringList{"CaptureDestination set to 2 (SD card (Card2))", "CaptureDestination set to 4 (SDRAM/Host)",
                           "CaptureDestination set to 5 (SD + SDRAM (Card1 + Host))",
                           "CaptureDestination set to 6 (SD + SDRAM (Card2 + Host))"}));
    EXPECT_EQ(dialect->propertyValue(KivoCameraSim::CanonEOSDialect::captureDestination), 6u);
}

// Two rows clicked in turn where the technician sees them, in the application's window with the
// engine's own session running: the second command sent is the second row's. Nothing the first
// click brings (its answer, the engine's background ticks, the card rows) moves the rows.
TEST_F(DiagnoseBench, TwoRowsClickedInTurnSendTheirOwnCommands)
{
    engine->autoStartSessionOnConnect = true;
    ASSERT_TRUE(plugInAndConnect());
    PTPDiagnoseView view(engine.get(), false);
    showAsTheApplicationDoes(view);
    view.resize(480, 800);  // both rows in sight at once
    settle();
    QPushButton* second = debugRow(view, "debug-2-1-0");  // "SD + SDRAM (=5)", the row under
    QPushButton* first = debugRow(view, "debug-2-0-0");   // "SD (=2)"
    ASSERT_TRUE(first && second);
    const QPoint firstAt = KivoTest::centreInWindow(first), secondAt = KivoTest::centreInWindow(second);
    ASSERT_EQ(KivoTest::widgetAt(&view, secondAt), second);

    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    auto writes = [&] { return log.messages(QStringLiteral("ptp.step")).filter(QStringLiteral("CaptureDestination set to")); };
    KivoTest::clickAt(&view, firstAt);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return writes().size() == 1; }, 10000));
    KivoTest::processEventsFor(1500);  // answers and a tick of the session's collector
    settle();
    KivoTest::clickAt(&view, secondAt);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return writes().size() == 2; }, 10000));
    EXPECT_EQ(writes(),
              (QStringList{"CaptureDestination set to 2 (SD card (Card2))", "CaptureDestination set to 5 (SD + SDRAM (Card1 + Host))"}));
    EXPECT_EQ(dialect->propertyValue(KivoCameraSim::CanonEOSDialect::captureDestination), 5u);
    shoot(&view, "two-clicks");
}

// An error line, an answer of one line or three: the rows, the shutter and the photo buttons
// keep their places, so a second click on the same spot lands on the same control.
TEST_F(DiagnoseBench, ControlsStayPutWhileErrorsAndAnswersComeAndGo)
{
    PTPDiagnoseView view(engine.get(), false);
    showAsTheApplicationDoes(view);
    auto places = [&] {
        QList<QPoint> at;
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->isVisible()) at << b->mapTo(&view, QPoint(0, 0));  // a hidden one takes no click
        return at;
    };
    const QList<QPoint> before = places();
    view.findChild<QPushButton*>(QStringLiteral("shutter"))->click();  // no camera: the error line
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastErrorMessage().has_value(); }));
    settle();
    EXPECT_EQ(places(), before);
    view.findChild<QPushButton*>(QStringLiteral("debug-3-0-2"))->click();  // "Download: no camera connected"
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->debugLog().isEmpty(); }));
    settle();
    EXPECT_EQ(places(), before);
    engine->clearLastErrorMessage();
    settle();
    EXPECT_EQ(places(), before);
}

// Opening and closing the debug group, in the application's 560 × 720 window and 30 points
// shorter (a larger system font takes that much): what stands above the group (the photo box and
// its counts, the settings card, the live row with Start and Stop, the headers) and the shutter
// below keep their places, and the counts never overlap the photo box.
TEST_F(DiagnoseBench, OpeningTheDebugGroupMovesNothingAroundIt)
{
    for (const QSize size : {QSize(560, 720), QSize(560, 690)}) {
        SCOPED_TRACE(size.height());
        PTPDiagnoseView view(engine.get(), false);
        view.resize(size);
        view.show();
        settle();
        QList<QWidget*> outside;
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->isVisible()) outside << b;
        for (auto* l : view.findChildren<QLabel*>())
            if (l->isVisible()) outside << l;
        auto places = [&] {
            QList<QRect> at;
            for (QWidget* w : outside) at << QRect(w->mapTo(&view, QPoint(0, 0)), w->size());
            return at;
        };
        const QList<QRect> closed = places();
        view.setShowAdvancedDebug(true);
        settle();
        EXPECT_EQ(places(), closed);
        auto* photo = view.findChild<QLabel*>(QStringLiteral("benchPhoto"));
        auto* counts = view.findChild<QLabel*>(QStringLiteral("benchCounts"));
        ASSERT_TRUE(photo && counts);
        EXPECT_GE(counts->mapTo(&view, QPoint(0, 0)).y(), photo->mapTo(&view, QPoint(0, photo->height())).y());
        EXPECT_GE(counts->height(), counts->sizeHint().height());
        shoot(&view, size.height() == 720 ? "debug-group-open-720" : "debug-group-open-690");
        view.setShowAdvancedDebug(false);
        settle();
        EXPECT_EQ(places(), closed);
    }
}

// A button that has nothing to do says why on the bench's answer line, and the engine's own
// session ticking in the background does not wipe that answer a second later.
TEST_F(DiagnoseBench, AButtonWithNothingToDoSaysWhyAndTheAnswerStays)
{
    engine->autoStartSessionOnConnect = true;
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->isSessionRunning(); }, 10000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastPollHandles().isEmpty() && !engine->isDownloading(); }, 10000));
    PTPDiagnoseView view(engine.get(), false);
    showAsTheApplicationDoes(view);
    auto* answer = view.findChild<QLabel*>(QStringLiteral("benchAnswer"));
    ASSERT_NE(answer, nullptr);
    const struct {
        const char* row;
        QString says;
    } cases[] = {
        {"debug-3-0-2", "Download: no handles — poll first"},  // Download All
        {"debug-4-0-1", "DL Collected: list empty"},
        {"debug-4-0-0", "Collected: 0 unique handles [] (added 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        QPushButton* row = debugRow(view, c.row);
        ASSERT_NE(row, nullptr);
        KivoTest::clickAt(&view, KivoTest::centreInWindow(row));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return answer->text() == c.says; }, 10000)) << answer->text().toStdString();
        // Some polls of the session's collector later (each reads events two to four times) the
        // answer still stands.
        takeSent();
        int polls = 0;
        ASSERT_TRUE(KivoTest::waitUntil([&] {
            for (const auto& s : takeSent()) polls += s.first == 0x9116 ? 1 : 0;
            return polls >= 6;
        }, 15000));
        settle();
        EXPECT_EQ(answer->text(), c.says);
    }
}
