// The Sony engine's contents-transfer mode against the simulated body: the switch with its
// census, the way back through a closed and reopened session, every failure going back, a body
// that does not come back, an unplug while waiting, and the census tick's activity lines.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "PTPRealData.h"
#include "SonyEngineTestAccess.h"
#include "SonyEngineTestSupport.h"

#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"

#include <QRegularExpression>
#include <QTimer>

using namespace KivoPTPKit;
using namespace SonyEngineTest;
using KivoCameraSim::SonyDialect;

namespace {

// Expected twice after a failed return: as the error text of the connection state and as the
// engine's last error message.
const QString kNoReturn = QStringLiteral("The Sony didn't come back from transfer mode \u2014 unplug and replug it");

// Tests build the card with makeCardBody, connect with connectAndPace, then call enter and leave.
// The order matters: connectAndPace attaches the camera that makeCardBody filled, and it clears
// the recorded requests, so wire() starts from a connected body.
class SonyTransfer : public Fixture {
protected:
    // A body with a card: two date folders, three JPEG + RAW pairs, the newest JPEG with a thumbnail.
    void makeCardBody(SonyDialect::Options options = {})
    {
        makeBody(options);
        KivoCameraSim::SimStorage sd;
        sd.description = QStringLiteral("SD");
        sd.volumeLabel = QStringLiteral("SONY");
        camera->addStorage(sd);
        // The two folders count as objects too: 2 folders and 3 pairs give the 8 handles that the
        // census tests expect.
        for (const char* name : {"100MSDCF", "101MSDCF"}) {
            KivoCameraSim::SimObject folder;
            folder.format = KivoCameraSim::Code::formatAssociation;
            folder.filename = QString::fromLatin1(name);
            camera->addObject(folder);
        }
        // Capture times run 10:01, 10:02, 10:03, so the last pass makes the newest picture.
        // newestJpeg is overwritten on each pass and ends as the handle of DSC00003.JPG.
        for (int i = 1; i <= 3; ++i) {
            const QDateTime taken(QDate(2024, 3, 5), QTime(10, i), QTimeZone::systemTimeZone());
            KivoCameraSim::SimObject jpeg;
            jpeg.filename = QStringLiteral("DSC0000%1.JPG").arg(i);
            jpeg.captureDate = taken;
            jpeg.content = KivoCameraSim::ObjectContent::jpeg(3 * 1048576, quint32(i));
            // The census fetches the thumbnail of the newest picture, so the third JPEG is the one
            // that needs a thumbnail.
            if (i == 3) jpeg.thumbnail = decodableJpeg(2500);
            newestJpeg = camera->addObject(jpeg);
            // The RAW begins as a copy of its JPEG. The handle goes back to 0 and the thumbnail is
            // cleared, so that it is added as an object of its own and without a preview.
            KivoCameraSim::SimObject raw = jpeg;
            raw.handle = 0;
            raw.format = SonyObject::rawFormat;
            raw.filename = QStringLiteral("DSC0000%1.ARW").arg(i);
            raw.thumbnail.clear();
            // The second also settles which file of a pair is newest: DSC00003.ARW is stamped
            // 10:02:59 and DSC00003.JPG 10:03:00, so the census must name the JPEG.
            raw.captureDate = taken.addSecs(-1); // written just before its JPEG
            raw.content = KivoCameraSim::ObjectContent::raw(1048576, quint32(i));
            camera->addObject(raw);
        }
    }

    // Plugs in and connects with the host's USB time limit; then the virtual clock moves one
    // sleeper at a time every few real milliseconds, so that a 100 ms wait slice cannot race
    // through its 20 s while the simulated body answers in real time.
    ::testing::AssertionResult connectAndPace(int transferTimeoutMs = 1500)
    {
        engine->startAutoMonitor();
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.transferTimeoutMs = transferTimeoutMs;
        attach.eventPollMs = 20;
        camera->attach(service, attach);
        // The connect has to be finished before the clock is taken over below; if it isn't, the
        // failure text is returned for the caller's ASSERT_TRUE to print.
        if (!KivoTest::waitUntil([this] { return engine->connectionState().isConnected(); }, 15000))
            return ::testing::AssertionFailure() << "the body did not connect";
        clock.setAutoAdvance(false);
        // Removes whatever an earlier call connected to the timer. Without this a second call
        // would leave two handlers, and each tick would move the clock by two deadlines.
        QObject::disconnect(&pacer, nullptr, nullptr, nullptr);
        QObject::connect(&pacer, &QTimer::timeout, &pacer, [this] { clock.advanceToNextDeadline(); });
        pacer.start(10);
        // Forgets the requests of the connect itself, so that wire() and count() report what the
        // test causes from here on.
        clearSeen();
        return ::testing::AssertionSuccess();
    }

    // A run that doesn't finish in time is recorded as a failure but still returns empty contents,
    // so callers check the number of lines before they index into them. A switch the engine gives
    // up still counts as a finished run, with the reason in its lines.
    SonyCardContents enter()
    {
        auto result = KivoTest::runTask(engine->reconnectInContentsTransfer(), 60000);
        EXPECT_TRUE(result);
        return result.value_or(SonyCardContents());
    }
    // An empty list has two sources: a run that didn't finish, which also records a failure, and
    // the engine's own answer when there is no transfer mode to leave.
    QStringList leave()
    {
        auto result = KivoTest::runTask(engine->reconnectForShooting(), 60000);
        EXPECT_TRUE(result);
        return result.value_or(QStringList());
    }
    // Keeps the requests that open or close a session or turn transfer mode on or off, in the
    // order sent. Parameters are decimal and joined by commas: 0x9210 with 1 and 1 becomes "0x9210
    // 1,1", and a request without parameters is the bare code, "0x1003".
    QStringList wire() const
    {
        QStringList out;
        for (const Seen& s : seen()) {
            if (s.opcode != 0x1002 && s.opcode != 0x1003 && s.opcode != 0x9210 && s.opcode != 0x9212) continue;
            QStringList params;
            for (quint32 p : s.parameters) params << QString::number(p);
            out << QString::asprintf("0x%04X", s.opcode) + (params.isEmpty() ? QString() : QLatin1Char(' ') + params.join(QLatin1Char(',')));
        }
        return out;
    }

    // A member of the derived class, so it is destroyed before anything Fixture holds and can't
    // tick into a fixture that is half torn down.
    QTimer pacer;
    quint32 newestJpeg = 0;
};

const QStringList kSwitchHead{
    QStringLiteral("listed: 0x9210 yes, 0x9212 yes"),
    QStringLiteral("closing the shooting session: CloseSession 0x1003"),
    QStringLiteral("close \u2192 OK"),
    QStringLiteral("opening a transfer session: 0x9210 [1, 1]"),
    QStringLiteral("open \u2192 OK"),
};

} // namespace

// Follows one successful switch from start to end: the returned lines in order, the census values,
// the engine's flags, the requests on the wire, and then a refused shot and a refused second
// switch.
TEST_F(SonyTransfer, FullSwitchReturnsTheCensusAndRefusesCapture)
{
    SonyDialect::Options options;
    // Three looks find no storage and the fourth does. The census line below, "after 1.5 s, 4
    // looks", therefore means half a second between looks, and it leaves time for the reading at
    // 1.0 s.
    options.emptyStorageLooks = 3;
    makeCardBody(options);
    ASSERT_TRUE(connectAndPace());
    // The model stands on the same engine, so the test can check that a change of the refusal text
    // in the engine also reaches the model's signal.
    KivoPTPKit::SonyCamera model(KivoPTPKit::SonyCamera::SessionPolicy::hostManaged, *engine);
    int refusalSignals = 0;
    QObject::connect(&model, &KivoPTPKit::PTPCameraManaging::shootingRefusalChanged, &context, [&] { ++refusalSignals; });
    EXPECT_EQ(engine->shootingRefusal(), std::nullopt);
    const SonyCardContents census = enter();

    const QStringList& lines = census.lines;
    // An assertion, not an expectation, because the fixed indexes below would read past the end of
    // a shorter list.
    ASSERT_GE(lines.size(), 20) << lines.join(QLatin1Char('\n')).toStdString();
    // The property snapshot comes first because it describes the body before the shooting session
    // is closed. The values may vary, so the pattern checks the codes and the layout.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^before: 0xD222=0x[0-9A-F]+\\(e\\d\\) 0xD1D4=.* 0xD256=")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines.mid(1, 5), kSwitchHead);
    EXPECT_EQ(lines[6], QStringLiteral("SDIO_Connect 1 \u2192 OK"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^DeviceInfo \u2192 OK: \\d+ opcodes, 4 events \\(0x1004 yes, 0x1007 yes, 0x9805 yes\\)$"))
                    .match(lines[8]).hasMatch())
        << lines[8].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SDIO_GetExtDeviceInfo \u2192 OK: version 300, \\d+ codes$")).match(lines[9]).hasMatch())
        << lines[9].toStdString();
    EXPECT_EQ(lines.mid(10, 3), (QStringList{QStringLiteral("SDIO_Connect 3 \u2192 OK"), QStringLiteral("transfer mode on: 0x9212 [1, 0]"),
                                             QStringLiteral("0x9212 \u2192 OK")}));

    // The tick's lines (the image-capture layer lists the card once StoreAdded arrives), then the
    // census's, then the closing line.
    const qsizetype censusAt = lines.indexOf(QRegularExpression(QStringLiteral("storage IDs: .*"))); // a whole-line match
    // More than 13 means at least one activity line was written while the storage was still
    // missing.
    ASSERT_GT(censusAt, 13);
    // How many activity lines there are, and in what order, depends on when events arrive. The
    // loop therefore checks that each line has one of the four known shapes and leaves their
    // sequence open.
    for (qsizetype i = 13; i < censusAt; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^(event 0x[0-9A-F]{4} .* at \\d+\\.\\d s|at \\d+\\.\\d s: 0xD222=.*"
                                                         "|ImageCaptureCore: \\d+ item\\(s\\) added at \\d+\\.\\d s"
                                                         "|ImageCaptureCore files: \\d+ \u2192 \\d+ at \\d+\\.\\d s)$"))
                        .match(lines[i]).hasMatch())
            << lines[i].toStdString();
    EXPECT_TRUE(lines.mid(13, censusAt - 13).indexOf(QRegularExpression(QStringLiteral("at 1\\.0 s: 0xD222=.*"))) >= 0);
    const QStringList expectedCensus{
        QStringLiteral("storage IDs: 0x00010001 after 1.5 s, 4 looks"),
        QStringLiteral("storage 0x00010001: 68.7 GB card, 34.4 GB free \u2014 SD 'SONY'"),
        QStringLiteral("date folders (0x9805): 2 \u2014 100MSDCF, 101MSDCF"),
        QStringLiteral("objects: 8 handles (0.0 s)"),
        QStringLiteral("kinds (8 of 8 read): JPEG 3 \u00B7 RAW 3 \u00B7 folder 2"),
        QString::asprintf("newest: DSC00003.JPG 20240305T100300 3.0 MB (handle 0x%08X, format 0x3801)", newestJpeg),
        QStringLiteral("thumbnail: 2 KB"), // 2,500 bytes in whole binary kilobytes, rounded down
        QStringLiteral("in transfer mode \u2014 press Back to shooting when done"),
    };
    // Compares up to the end of the list, so an extra line after the closing one would fail as
    // well.
    EXPECT_EQ(lines.mid(censusAt), expectedCensus);

    ASSERT_EQ(census.storages.size(), 1);
    EXPECT_EQ(census.storages[0].info->volumeLabel, QStringLiteral("SONY"));
    EXPECT_EQ(census.handleCount, 8);
    EXPECT_EQ(census.examined, 8);
    ASSERT_TRUE(census.newest);
    EXPECT_EQ(census.newest->handle, newestJpeg);
    EXPECT_EQ(census.thumbnail, decodableJpeg(2500));
    // The settled state after a switch: in transfer mode, no longer switching, the transfer
    // session open and the property polling stopped.
    EXPECT_TRUE(engine->isInContentsTransfer());
    EXPECT_FALSE(engine->isSwitchingContentsTransfer());
    EXPECT_TRUE(engine->transferSessionOpen());
    EXPECT_FALSE(engine->isPolling());
    EXPECT_EQ(dialect->mode(), SonyDialect::Mode::contentsTransfer);
    // The wire CloseSession leaves the image-capture layer's own session open.
    EXPECT_TRUE(camera->device()->hasOpenSession());
    // There is no 0x1002 between the close and 0x9210, because 0x9210 itself opens the transfer
    // session.
    EXPECT_EQ(wire(), (QStringList{QStringLiteral("0x1003"), QStringLiteral("0x9210 1,1"), QStringLiteral("0x9212 1,0")}));
    EXPECT_EQ(log.messages(QStringLiteral("sony.transfer")), lines);

    // Capture is refused while the body shows its card, and the operator reads it.
    EXPECT_EQ(engine->shootingRefusal(), QStringLiteral("In transfer mode — shots refused"));
    // The refused shot still finishes as a task. The refusal shows in the missing 0x9207 request,
    // in the error message and in the count added to the refusal text.
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 10000));
    EXPECT_EQ(count(0x9207), 0);
    EXPECT_TRUE(engine->lastErrorMessage()->contains(QStringLiteral("transfer mode")));
    EXPECT_EQ(engine->shootingRefusal(), QStringLiteral("In transfer mode — shots refused · 1 refused"));
    // The model catches up with the engine later, through the event loop, so its text is waited
    // for and not compared at once.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model.shootingRefusal() == engine->shootingRefusal(); }));
    // At least two changes are due: the refusal appearing with transfer mode, and the count added
    // by the refused shot.
    EXPECT_GE(refusalSignals, 2);
    // A second switch is refused.
    EXPECT_EQ(enter().lines, QStringList{QStringLiteral("connect: already in transfer mode")});
}

// The lists a body reports are written to the log but don't decide anything: with both operations
// missing from them, the same three requests go out and the switch succeeds.
TEST_F(SonyTransfer, ABodyThatDoesNotListTheTransferOperationsIsTriedAnyway)
{
    makeCardBody();
    // The RX100M7's own DeviceInfo and vendor list: neither names 0x9210 nor 0x9212.
    using KivoCameraSim::OperationReply;
    const QByteArray info = KivoTest::RealData::dataset(QStringLiteral("sony-dsc-rx100m7-ptpip-deviceinfo.hex"));
    const QByteArray vendor = KivoTest::RealData::dataset(QStringLiteral("sony-dsc-rx100m7-ptpip-9202.hex"));
    // The recorded replies must be in place before the connect, which already reads them: the
    // reported model checked below comes from the recording. The handlers hold their own copies of
    // the data.
    camera->registerOperation(0x1001, [info](auto&, const auto&) { return OperationReply::withData(info); });
    camera->registerOperation(0x9202, [vendor](auto&, const auto&) { return OperationReply::withData(vendor); });
    ASSERT_TRUE(connectAndPace());
    ASSERT_EQ(engine->reportedModel(), QStringLiteral("DSC-RX100M7"));
    const QStringList lines = enter().lines;
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines[1], QStringLiteral("listed: 0x9210 no, 0x9212 no"));
    EXPECT_EQ(lines.mid(2, 4), kSwitchHead.mid(1));
    EXPECT_EQ(lines[8], QStringLiteral("DeviceInfo \u2192 OK: 27 opcodes, 12 events (0x1004 yes, 0x1007 yes, 0x9805 yes)"));
    EXPECT_EQ(lines[9], QStringLiteral("SDIO_GetExtDeviceInfo \u2192 OK: version 300, 101 codes"));
    EXPECT_EQ(lines.last(), QStringLiteral("in transfer mode \u2014 press Back to shooting when done"));
    EXPECT_EQ(wire(), (QStringList{QStringLiteral("0x1003"), QStringLiteral("0x9210 1,1"), QStringLiteral("0x9212 1,0")}));
}

// Runs both directions through the model, then checks that the way back ends in a normal shooting
// session that can take and fetch a picture.
TEST_F(SonyTransfer, BackToShootingClosesAndReopensTheSession)
{
    makeCardBody();
    ASSERT_TRUE(connectAndPace());
    SonyCamera model(SonyCamera::SessionPolicy::autoStart, *engine);
    const auto census = KivoTest::runTask(model.reconnectInContentsTransfer(), 60000);
    ASSERT_TRUE(census && engine->isInContentsTransfer());
    const quint32 sessionsBefore = camera->sessionsOpened();
    // An event that arrives in transfer mode is kept by the engine. Waiting until it is in the
    // list makes sure that leaving finds it there and writes it with the mark "(leaving)".
    camera->postEvent(0x400C, {0x00010001});
    ASSERT_TRUE(KivoTest::waitUntil([this] { return !SonyEngineTestAccess::transferEvents(*engine).isEmpty(); }));
    // Requests and log lines of the way in are dropped here, so the comparisons below cover the
    // way back alone.
    clearSeen();
    log.clear();

    const auto back = KivoTest::runTask(model.reconnectForShooting(), 60000);
    ASSERT_TRUE(back);
    const QStringList expected{
        QStringLiteral("transfer mode off: 0x9212 [0, 1]"),
        QStringLiteral("0x9212 off \u2192 OK"),
        QStringLiteral("event 0x400C StorageInfoChanged (leaving)"),
        QStringLiteral("reconnecting for shooting: close + reopen the session"),
        QStringLiteral("back to shooting: reconnected \u2014 %1 properties, polling on").arg(engine->props().size()),
    };
    EXPECT_EQ(*back, expected);
    // The log holds two lines more than the returned list: the closed and the reopened session,
    // written between the fourth and the fifth returned line.
    EXPECT_EQ(log.messages(QStringLiteral("sony.transfer")),
              (QStringList{expected[0], expected[1], expected[2], expected[3],
                           QStringLiteral("session closed \u2014 reopening for shooting"),
                           QStringLiteral("session reopened (OpenSession 0x1002) \u2014 running the normal connect"), expected[4]}));
    // Transfer mode goes off while its session is still open, then the session is closed and a new
    // one opened. The comparison stops after three because the normal connect follows.
    EXPECT_EQ(wire().mid(0, 3), (QStringList{QStringLiteral("0x9212 0,1"), QStringLiteral("0x1003"), QStringLiteral("0x1002 1")}));
    EXPECT_EQ(camera->sessionsOpened(), sessionsBefore + 1);
    EXPECT_EQ(dialect->mode(), SonyDialect::Mode::shooting);
    EXPECT_FALSE(engine->isInContentsTransfer());
    EXPECT_FALSE(engine->transferSessionOpen());
    EXPECT_FALSE(engine->isReopeningForShooting());
    EXPECT_TRUE(engine->connectionState().isConnected());
    EXPECT_TRUE(engine->isPolling());
    EXPECT_TRUE(KivoTest::waitUntil([&model] { return !model.isInContentsTransfer(); }));
    EXPECT_TRUE(SonyEngineTestAccess::transferEvents(*engine).isEmpty());

    // Back in PC Remote mode: a shot is taken and fetched again.
    dialect->pressShutterButton(*camera);
    EXPECT_TRUE(waitForSaved(1));
    // Nothing left to leave.
    clearSeen();
    EXPECT_TRUE(leave().isEmpty());
    EXPECT_TRUE(wire().isEmpty());
}

// One way for a switch to go wrong, with the traces it must leave. The texts in failureLines are
// beginnings of lines, so "open failed: " matches whatever reason follows it.
struct FailedSwitch {
    const char* name;
    std::function<void(KivoCameraSim::VirtualCamera&)> fault;
    QStringList failureLines; // the lines from the failing step up to the way back, in order
    // True from the point where 0x9210 was accepted: even if the handshake fails before transfer
    // mode was turned on, the way back sends 0x9212 [0, 1].
    bool switchesOff;
};

// The rows follow the order of the switch. A failed CloseSession doesn't stop it: the engine still
// sends 0x9210, the body answers 0x201E because the old session is open, and that refusal starts
// the way back. Since the way back closes the session and connects again, a fault here must not
// last beyond the step it is meant for.
const FailedSwitch kFailedSwitches[] = {
    {"0x9210 refused", [](auto& c) { c.scriptAnswer(0x9210, 0x2005, 1); },
     {QStringLiteral("open \u2192 refused 0x2005"), QStringLiteral("the camera refused a transfer session \u2014 back to shooting")},
     false},
    {"CloseSession refused, so the open finds a session", [](auto& c) { c.scriptAnswer(0x1003, 0x2002, 1); },
     {QStringLiteral("close \u2192 refused 0x2002"), QStringLiteral("opening a transfer session: 0x9210 [1, 1]"),
      QStringLiteral("open \u2192 refused 0x201E"), QStringLiteral("the camera refused a transfer session \u2014 back to shooting")},
     false},
    {"CloseSession unanswered", [](auto& c) { c.scriptSilence(0x1003, 1); },
     {QStringLiteral("close failed: "), QStringLiteral("opening a transfer session: 0x9210 [1, 1]"),
      QStringLiteral("open \u2192 refused 0x201E"), QStringLiteral("the camera refused a transfer session \u2014 back to shooting")},
     false},
    {"0x9210 unanswered", [](auto& c) { c.scriptSilence(0x9210, 1); }, {QStringLiteral("open failed: ")}, false},
    {"the handshake fails", [](auto& c) { c.scriptSilence(0x9201, 1); },
     {QStringLiteral("open \u2192 OK"), QStringLiteral("handshake failed: ")}, true},
    {"0x9212 refused", [](auto& c) { c.scriptAnswer(0x9212, 0x2002, 1); },
     {QStringLiteral("0x9212 \u2192 refused 0x2002"), QStringLiteral("transfer mode refused \u2014 back to shooting")}, true},
    {"0x9212 unanswered", [](auto& c) { c.scriptSilence(0x9212, 1); }, {QStringLiteral("0x9212 failed: ")}, true},
    {"the census fails", [](auto& c) { c.scriptSilence(0x1004, 1); }, {QStringLiteral("probe failed: ")}, true},
};

// The parameter is an index into kFailedSwitches, not the row itself.
class SonyFailedSwitch : public SonyTransfer, public ::testing::WithParamInterface<int> {};

TEST_P(SonyFailedSwitch, GoesBackToShooting)
{
    const FailedSwitch& c = kFailedSwitches[GetParam()];
    SCOPED_TRACE(c.name);
    makeCardBody();
    ASSERT_TRUE(connectAndPace());
    // Set after the connect, so that the fault hits the switch and not the first handshake, which
    // uses some of the same operations.
    c.fault(*camera);
    const QStringList lines = enter().lines;
    const std::string all = lines.join(QLatin1Char('\n')).toStdString();
    qsizetype from = -1;
    for (const QString& line : c.failureLines) {
        // The texts contain brackets, so they are escaped, and the added ".*" lets a beginning
        // match a whole line. The search starts after the previous hit, which makes the order
        // count and not just the presence.
        const qsizetype at = lines.indexOf(QRegularExpression(QRegularExpression::escape(line) + QStringLiteral(".*")), from + 1);
        EXPECT_GT(at, from) << line.toStdString() << "\n" << all;
        from = at;
    }
    EXPECT_EQ(lines.contains(QStringLiteral("transfer mode off: 0x9212 [0, 1]")), c.switchesOff) << all;
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("back to shooting: reconnected \u2014 "))) << all;
    EXPECT_FALSE(lines.contains(QStringLiteral("in transfer mode \u2014 press Back to shooting when done")));
    EXPECT_FALSE(engine->isInContentsTransfer());
    EXPECT_FALSE(engine->transferSessionOpen());
    EXPECT_TRUE(engine->connectionState().isConnected());
    EXPECT_EQ(dialect->mode(), SonyDialect::Mode::shooting);
}

// The end of the range is exclusive: eight rows give the indexes 0 to 7, and a row added to the
// table is run without a change here.
INSTANTIATE_TEST_SUITE_P(EachStep, SonyFailedSwitch, ::testing::Range(0, int(std::size(kFailedSwitches))));

// A refusal during the census costs one piece of information and the switch stands. This is the
// counterpart of the unanswered 0x1004 in the table above, which ends the census and sends the
// body back to shooting.
TEST_F(SonyTransfer, RefusalsInsideTheCensusAreLinesNotFailures)
{
    makeCardBody();
    ASSERT_TRUE(connectAndPace());
    camera->scriptAnswer(0x1005, 0x2002, 1);
    camera->scriptAnswer(0x9805, 0x2019, 51);
    // One refused GetObjectInfo leaves 7 of 8 objects read. The missing one is a RAW, so the JPEG
    // count stays at 3 and the thumbnail step still has a picture to ask for.
    camera->scriptAnswer(0x1008, 0x2009, 1);
    camera->scriptAnswer(0x100A, 0x2019, 1);
    const SonyCardContents census = enter();
    for (const QString& line : {QStringLiteral("storage 0x00010001: GetStorageInfo \u2192 0x2002"),
                                QStringLiteral("date folders (0x9805): \u2192 0x2019"),
                                QStringLiteral("kinds (7 of 8 read): JPEG 3 \u00B7 RAW 2 \u00B7 folder 2"),
                                QStringLiteral("thumbnail: GetThumb \u2192 0x2019"),
                                QStringLiteral("in transfer mode \u2014 press Back to shooting when done")})
        EXPECT_TRUE(census.lines.contains(line)) << line.toStdString() << "\n" << census.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(census.lines.filter(QStringLiteral("GetObjectInfo 0x")).size(), 1);
    EXPECT_TRUE(engine->isInContentsTransfer());
    EXPECT_EQ(leave().last(), QStringLiteral("back to shooting: reconnected \u2014 %1 properties, polling on").arg(engine->props().size()));
}

TEST_F(SonyTransfer, ABodyThatDoesNotComeBackIsDisconnectedAfterTwentySeconds)
{
    SonyDialect::Options options;
    options.reopensAfterTransfer = false;
    makeCardBody(options);
    // The USB limit of 120 s is far above the 20 s being tested, so the engine's own limit ends
    // the wait and not a request timeout.
    ASSERT_TRUE(connectAndPace(120000)); // the silent OpenSession stays unanswered
    enter();
    ASSERT_TRUE(engine->isInContentsTransfer());
    // Measured on the virtual clock. Twenty seconds in slices of 100 ms are 200 steps, and at one
    // step per 10 ms of the pacer that takes about 2 s of real time, well within the limit leave()
    // allows.
    const qint64 start = clock.monotonicMs();
    const QStringList lines = leave();
    const qint64 waited = clock.monotonicMs() - start;
    EXPECT_GE(waited, 20000);
    // The 200 ms on top leave room for two slices, since the limit is noticed between slices and
    // not at the exact moment.
    EXPECT_LE(waited, 20200);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("back to shooting: no reconnect within 20 s \u2014 replug the camera"));
    EXPECT_EQ(engine->connectionState(), PTPConnectionState::error(kNoReturn));
    EXPECT_EQ(engine->lastErrorMessage(), kNoReturn);
    EXPECT_FALSE(engine->isInContentsTransfer());
    EXPECT_FALSE(engine->isReopeningForShooting());
    EXPECT_TRUE(log.messages(QStringLiteral("sony.transfer")).contains(QStringLiteral("disconnected while in transfer mode \u2014 state reset")));
}

// An unplug must end the wait for the reopened session early, with its own closing line and not
// the one for the 20 s limit.
TEST_F(SonyTransfer, UnplugWhileWaitingEndsTheWaitWithTheDroppedLine)
{
    SonyDialect::Options options;
    options.reopensAfterTransfer = false;
    makeCardBody(options);
    ASSERT_TRUE(connectAndPace(120000));
    enter();
    // Stays empty until the coroutine has finished, which is how the test tells waiting from done.
    // Shared ownership keeps the target alive if an assertion leaves the test while the coroutine
    // is still waiting.
    auto lines = std::make_shared<std::optional<QStringList>>();
    // Takes what it needs as parameters and captures nothing: parameters are copied into the
    // coroutine's frame, while captures would live in the lambda object.
    auto leaving = [](SonyCameraManager* e, std::shared_ptr<std::optional<QStringList>> out) -> QCoro::Task<> {
        *out = co_await e->reconnectForShooting();
    };
    auto task = leaving(engine.get(), lines);
    ASSERT_TRUE(KivoTest::waitUntil([this] { return engine->isReopeningForShooting(); }));
    // A second leave while the first waits.
    EXPECT_EQ(leave(), QStringList{QStringLiteral("back to shooting: already reconnecting")});
    pacer.stop(); // time stands still while the unplug goes through
    const qint64 unpluggedAt = clock.monotonicMs();
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([this] { return !engine->isReopeningForShooting(); }));
    // The engine has already dropped its flag, but the waiting coroutine sleeps on the stopped
    // clock and can't return before the pacer runs again.
    EXPECT_FALSE(lines->has_value());
    pacer.start(10);
    ASSERT_TRUE(KivoTest::waitUntil([&lines] { return lines->has_value(); }, 10000));
    // One slice at most: the wait notices the unplug when its current 100 ms sleep ends.
    EXPECT_LE(clock.monotonicMs() - unpluggedAt, 100);
    EXPECT_EQ((*lines)->last(),
              QStringLiteral("back to shooting: the connection dropped \u2014 replug the camera if it doesn't reconnect by itself"));
    EXPECT_FALSE(engine->isInContentsTransfer());
    EXPECT_FALSE(engine->connectionState().isConnected());
}

TEST_F(SonyTransfer, GuardsBeforeAnythingIsSent)
{
    // Asked before a body exists, so this covers the missing session. The single line is the whole
    // answer.
    EXPECT_EQ(enter().lines, QStringList{QStringLiteral("connect: no camera session")});
    EXPECT_TRUE(leave().isEmpty());
    EXPECT_FALSE(engine->isInContentsTransfer());

    SonyDialect::Options older;
    // Version 200 appears as "2" in the message, below the 3.00 the switch asks for.
    older.protocolVersion = 200;
    makeBody(older);
    ASSERT_TRUE(connectAndPace());
    EXPECT_EQ(enter().lines, QStringList{QStringLiteral("connect: needs protocol 3.00 (this body is 2) \u2014 not tried")});
    // An unknown version is treated like one that is too old: the switch isn't tried and the
    // message shows "?".
    SonyEngineTestAccess::clearProtocol(*engine);
    EXPECT_EQ(enter().lines, QStringList{QStringLiteral("connect: needs protocol 3.00 (this body is ?) \u2014 not tried")});
    EXPECT_TRUE(wire().isEmpty());
    EXPECT_FALSE(engine->isInContentsTransfer());
}

// Calls the tick directly with chosen times, so that what is written at which second can be
// checked without a real switch.
TEST_F(SonyTransfer, CensusTickWritesWhatHappenedMeanwhile)
{
    makeCardBody();
    ASSERT_TRUE(connectAndPace());
    engine->stopSession(); // no polls between the tick's own reads
    KivoTest::processEventsFor(50);
    clearSeen();
    // Carries the memory from tick to tick: the lines written so far, the marks at which
    // properties were read and the last file count.
    auto wait = std::make_shared<SonyCameraManager::TransferWait>();
    auto tick = [this, wait](double elapsed) { return KivoTest::runTask(engine->logTransferActivity(wait, elapsed), 20000); };

    // Queues three events and no added items. The first tick returns true with these; the later
    // ones have no events and return false, even the one with three added items.
    SonyEngineTestAccess::setTransferActivity(*engine, {0xC203, 0x4004, 0x4006}, 0);
    EXPECT_EQ(tick(0.5), true);
    SonyEngineTestAccess::setTransferActivity(*engine, {}, 3);
    EXPECT_EQ(tick(1.0), false);
    EXPECT_EQ(tick(4.9), false);
    // Properties are read once per mark, at 1 s and at 5 s. The tick at 4.9 s is too early for the
    // second and writes nothing; the one at 6.0 s makes up for it, so the line says 6.0 while the
    // mark stored is 5.
    EXPECT_EQ(tick(6.0), false);
    const QString snapshot = SonyCameraManager::transferSnapshot(engine->props());
    const QStringList expected{QStringLiteral("event 0xC203 Sony PropertyChanged at 0.5 s"),
                               QStringLiteral("event 0x4004 StoreAdded at 0.5 s"),
                               QStringLiteral("event 0x4006 event at 0.5 s"),
                               QStringLiteral("ImageCaptureCore files: \u2013 \u2192 0 at 0.5 s"),
                               QStringLiteral("ImageCaptureCore: 3 item(s) added at 1.0 s"),
                               QStringLiteral("at 1.0 s: ") + snapshot,
                               QStringLiteral("at 6.0 s: ") + snapshot};
    EXPECT_EQ(wait->lines, expected);
    EXPECT_EQ(wait->propsReadAt, (QSet<int>{1, 5}));
    EXPECT_EQ(wait->icc, 0);
    // Events and the item count are used up by the tick that writes them, so the next tick doesn't
    // report them again.
    EXPECT_TRUE(SonyEngineTestAccess::transferEvents(*engine).isEmpty());
    EXPECT_EQ(SonyEngineTestAccess::transferItemsAdded(*engine), 0);
    // One 0x9209 request for each of the two snapshots, which holds because polling was stopped at
    // the start.
    EXPECT_EQ(count(0x9209), 2);
}

// Two signs must stay distinct in a snapshot: a dash for a code the body didn't report, and a
// question mark for a reported value that isn't shown in hex, here a negative number and a string.
// The enabled state follows in brackets whenever the code was reported.
TEST(SonyTransferSnapshot, ItemsOfTheSixCodes)
{
    auto desc = [](quint16 code, PTPValue value, quint8 enabled) {
        SonyPropDesc d;
        d.code = code;
        d.current = std::move(value);
        d.isEnabled = enabled;
        return d;
    };
    // The snapshot has a fixed order and names a code even without a value, so this tail is the
    // same for both cases below.
    const QString missing = QStringLiteral("0xD1D4=\u2013 0xD1D5=\u2013 0xD248=\u2013 0xD249=\u2013 0xD256=\u2013");
    EXPECT_EQ(SonyCameraManager::transferSnapshot({{0xD222, desc(0xD222, PTPValue::fromUInt8(0x11), 1)}}),
              QStringLiteral("0xD222=0x11(e1) ") + missing);
    EXPECT_EQ(SonyCameraManager::transferSnapshot({}), QStringLiteral("0xD222=\u2013 ") + missing);
    EXPECT_EQ(SonyCameraManager::transferSnapshotItem(0xD249, {{0xD249, desc(0xD249, PTPValue::fromInt8(-1), 2)}}),
              QStringLiteral("0xD249=?(e2)"));
    EXPECT_EQ(SonyCameraManager::transferSnapshotItem(0xD248, {{0xD248, desc(0xD248, PTPValue::fromString(QStringLiteral("x")), 0)}}),
              QStringLiteral("0xD248=?(e0)"));
}

#endif
