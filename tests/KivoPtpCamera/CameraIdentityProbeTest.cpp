// The camera identity probe and window against simulated bodies on the virtual USB port (a
// Nikon and a Canon, the Canon also driven by the Canon engine behind the vendor router), and
// against a scripted device for the replies no simulated body gives.

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/Identity/CameraIdentityProbe.h"
#include "KivoPtpCamera/Identity/CameraIdentityView.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/BannerBinding.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/DialogPanelViews.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPTPKit/RouterTestEngines.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPtpCamera/CameraSession.h"
#include "SimulatedEngine.h"
#include "TestSupport/PlainTextLabels.h"
#include "tools/ptp-camera-sim/NikonDialect.h"
#include "tools/ptp-camera-sim/PhoneDialect.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

using KivoPtpCamera::CameraIdentityProbe;
using KivoPtpCamera::CameraIdentityView;
using Found = CameraIdentityProbe::Found;

namespace {

// The refusal note word for word. The tests compare it with the probe's session note, the window's
// label and caption, and a line of the text report, so a changed wording has to be changed here
// too.
const QString refused = QStringLiteral("Refused — the app is connected to a camera. Disconnect it first.");

// The Canon engine as the router sees it.
class CanonAdapter final : public KivoPTPKit::RoutedEngine {
public:
    // Keeps a reference and owns nothing: the engine belongs to the base fixture and has to be
    // alive whenever the router calls through this adapter.
    explicit CanonAdapter(KivoPTPKit::CanonCameraManager& engine) : m_engine(engine) {}
    KivoPTPKit::CameraVendor vendor() const override { return KivoPTPKit::CameraVendor::canon; }
    KivoPTPKit::PTPCameraManaging& camera() override { return m_engine; }
    // Sets a flag on the engine and does nothing else here; taking up a camera that is already
    // listed goes through connectDiscoveredDevice below.
    void setConnectionEnabled(bool enabled) override { m_engine.connectionEnabled = enabled; }
    void connectDiscoveredDevice() override { m_engine.connectDiscoveredDevice(); }

private:
    KivoPTPKit::CanonCameraManager& m_engine;
};

// Writes a picture for people to look at. The image is compared with nothing; a failed save is
// reported with EXPECT, so the calling test carries on.
void saveScreenshot(QWidget& widget, const QString& name, QSize size = QSize(520, 420))
{
    widget.resize(size);
    // The resize has to be laid out before the grab, or the picture could show the old
    // arrangement.
    QApplication::processEvents();
    const QString dir = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(widget.grab().save(dir + QLatin1Char('/') + name));
}

// Puts two simulated bodies on one service while the router knows a single engine. One body is
// therefore the application's camera and the other is just listed. A test may hand the probe over
// to a view, and TearDown copes with both cases.
class IdentityOnSimulator : public CanonEngineTest::Fixture {
protected:
    // The base SetUp comes first because the engine and the defaults dereferenced below come from
    // it. The probe is created but not started: plugInBoth starts it, or the view does when it is
    // shown.
    void SetUp() override
    {
        Fixture::SetUp();
        adapter = std::make_unique<CanonAdapter>(*engine);
        router = std::make_unique<KivoPTPKit::CameraVendorRouter>(std::vector<KivoPTPKit::RoutedEngine*>{adapter.get()}, *defaults);
        // This body is made here but stays off the port until a test attaches it, which lets a
        // test look at the empty list first.
        nikon = KivoCameraSim::makeNikonBody();
        probe = new CameraIdentityProbe(service, clock, *router);
    }
    // The order matters: the view goes first because it deletes the probe it owns, and the probe
    // goes before the router it was given. At most one of the two pointers still leads to the
    // probe, so it is deleted once.
    void TearDown() override
    {
        delete view;
        view = nullptr;
        delete probe;   // null once a view owns it
        probe = nullptr;
        // A test may have unplugged the body itself or never attached it, so the state is checked
        // first.
        if (nikon->isPlugged()) nikon->unplug();
        router.reset();
        Fixture::TearDown();
    }
    // Nikon first, then the Canon through the engine; both listed by the probe.
    ::testing::AssertionResult plugInBoth()
    {
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.eventPollMs = 20;
        nikon->attach(service, attach);
        probe->start();
        if (!KivoTest::waitUntil([&] { return probe->found().size() == 1; }))
            return ::testing::AssertionFailure() << "the Nikon was not listed";
        // A failed connection is passed on unchanged, with the base fixture's own message.
        if (auto connected = plugInAndConnect(); !connected) return connected;
        if (!KivoTest::waitUntil([&] { return probe->found().size() == 2; }))
            return ::testing::AssertionFailure() << "the Canon was not listed";
        return ::testing::AssertionSuccess();
    }
    // Looks the record up again at each call. The list must not be empty, since targetIndex then
    // gives -1, which at() does not accept; with no camera of the engine's make listed, this would
    // return the id of the first record.
    QUuid canonID() const { return probe->found().at(CameraIdentityView::targetIndex(probe->found())).id; }

    std::unique_ptr<CanonAdapter> adapter;
    std::unique_ptr<KivoPTPKit::CameraVendorRouter> router;
    std::shared_ptr<KivoCameraSim::VirtualCamera> nikon;
    CameraIdentityProbe* probe = nullptr;
    CameraIdentityView* view = nullptr;
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
};

} // namespace

// Asks for the serial twice: first while the engine holds the body, which must leave the body
// untouched, then after the release, which must run through to the engine getting its camera back.
TEST_F(IdentityOnSimulator, RefusedWhileTheEngineHoldsTheCanonAndProbedAfterTheRelease)
{
    ASSERT_TRUE(plugInBoth());
    const QList<Found> found = probe->found();
    EXPECT_EQ(found[0].name, "Z 8");
    EXPECT_FALSE(found[0].isCanon);
    EXPECT_EQ(found[1].name, "Canon EOS R6");
    EXPECT_TRUE(found[1].isCanon);
    EXPECT_EQ(found[1].vendorID, 0x04A9);
    EXPECT_EQ(CameraIdentityView::targetIndex(found), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("found Canon EOS R6 serial=0123456789AB persistentID=sim-04a9:32b4-0123456789AB")));

    // The count already includes the engine's own session, so the checks below compare with this
    // value and not with zero.
    const quint32 sessionsBefore = camera->sessionsOpened();
    probe->reReadSerial(canonID());
    EXPECT_EQ(probe->record(canonID())->sessionNote, refused);
    EXPECT_FALSE(probe->probingID());
    // The refusal is set at once, but a session opened by mistake would reach the body a little
    // later. These 50 ms give it time to show up in the count.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(camera->sessionsOpened(), sessionsBefore);

    probe->releaseAppCamera();
    // Two things have to come true: the engine reports no connection, and the body itself has no
    // session left. The first alone does not show that the body is free for the probe.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->isAppCameraConnected() && !camera->device()->hasOpenSession(); }, 10000))
        << "the engine did not let the body go";
    clock.setAutoAdvance(false);   // the limit stays far off: the answer comes first
    probe->reReadSerial(canonID());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }, 10000)) << "the probe never finished";
    const Found* canon = probe->record(canonID());
    EXPECT_EQ(canon->serialAfterOpen, "0123456789AB");
    EXPECT_EQ(canon->ptpSerial, "0123456789AB");
    EXPECT_EQ(canon->ptpModel, "Canon EOS R6");
    EXPECT_EQ(canon->sessionNote, "PTP GetDeviceInfo — serial resolved.");
    ASSERT_TRUE(canon->ptpCapabilities);
    EXPECT_TRUE(canon->ptpCapabilities->startsWith(QString::fromUtf8("GetDevicePropValue(0x1015): ")));
    // The vendor range starts above 0xCFFF, so 0xD000 is the lowest code accepted. The loop also
    // passes on an empty list; the exact filtering is checked with the scripted device further
    // down.
    for (quint16 code : canon->canonPropCodes) EXPECT_GT(code, 0xCFFF);
    EXPECT_GT(camera->sessionsOpened(), sessionsBefore);
    // The probe closes its session; then the engine takes its camera again by itself.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("session closed on Canon EOS R6")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("app camera taken back (probe session closed)")));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return camera->device()->hasOpenSession(); }, 10000))
        << "the application stayed without its camera";
    EXPECT_TRUE(log.contains(QStringLiteral("connectDiscoveredDevice — reconnecting to already-discovered Canon EOS R6")));
    // With 1 session before, the probe makes it 2 and the engine's return makes it 3. The check is
    // for at least that many, so an extra reconnect does not fail it.
    EXPECT_GE(camera->sessionsOpened(), sessionsBefore + 2);   // the probe's, then the engine's again
    for (const char* line : {"opening session on Canon EOS R6 to re-read serial", "post-open serial for Canon EOS R6 = 0123456789AB",
                             "sending PTP GetDeviceInfo (0x1001)", "GetDeviceInfo → manufacturer=Canon Inc. model=Canon EOS R6"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    // The Nikon record was never touched.
    EXPECT_FALSE(probe->record(found[0].id)->sessionNote);
}

// Adds a third body that the router has no engine for. It must be listed like the others without
// disturbing the engine's connection or the target index, and must leave the list when unplugged.
TEST_F(IdentityOnSimulator, EveryStillImageCameraIsListedWhateverItsMake)
{
    ASSERT_TRUE(plugInBoth());
    // A camera of a make no engine drives (a phone's Still Image interface here).
    auto phone = KivoCameraSim::makePhoneBody();
    phone->attach(service);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return probe->found().size() == 3; })) << "the third camera was not listed";
    const Found& other = probe->found().at(2);
    EXPECT_EQ(other.vendorID, 0x05AC);
    EXPECT_FALSE(other.isCanon);
    // The engines still pick only their own make.
    EXPECT_TRUE(probe->isAppCameraConnected());
    EXPECT_EQ(CameraIdentityView::targetIndex(probe->found()), 1);
    phone->unplug();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return probe->found().size() == 2; }));
}

// Checks the state twice: at the limit, when the probe has ended with no serial, and after the
// late reply, when the serial and the note are filled in although no probe is running any more.
TEST_F(IdentityOnSimulator, ALateAnswerGetsTheTimeLimitNoteAndIsStillApplied)
{
    ASSERT_TRUE(plugInBoth());
    probe->releaseAppCamera();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->isAppCameraConnected() && !camera->device()->hasOpenSession(); }, 10000));
    // The body answers GetDeviceInfo only after the 6 s limit has passed on the virtual clock.
    camera->scriptDelay(0x1001, std::chrono::milliseconds(400));
    // The id is kept because the record must be found again after the probe has ended, when
    // probingID no longer gives it.
    const QUuid id = canonID();
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("GetDeviceInfo timed out — closing session")); }, 10000));
    EXPECT_EQ(probe->record(id)->sessionNote, "No PTP response after 6s — closing session. Probably not a real camera.");
    EXPECT_FALSE(probe->probingID());
    EXPECT_FALSE(probe->record(id)->ptpSerial);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return probe->record(id)->ptpSerial.has_value(); }, 10000)) << "the late reply was dropped";
    EXPECT_EQ(probe->record(id)->sessionNote, "PTP GetDeviceInfo — serial resolved.");
    // Removes the scripted delay, so that the engine's reconnect below gets its answers at the
    // normal pace.
    camera->clearFaults();
    // The probe's session was closed at the limit; the engine has its camera again.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("app camera taken back (probe session closed)")); }, 10000))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return camera->device()->hasOpenSession(); }, 10000));
}

// Covers a release with no probe after it: there is no probe session whose end could give the
// camera back, so stop() has to do it.
TEST_F(IdentityOnSimulator, ClosingTheWindowAfterAReleaseGivesTheCameraBackToTheApplication)
{
    ASSERT_TRUE(plugInBoth());
    probe->releaseAppCamera();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->isAppCameraConnected() && !camera->device()->hasOpenSession(); }, 10000));
    EXPECT_TRUE(probe->hasReleasedAppCamera());
    // Nothing takes it back while the window is open and no probe ran.
    KivoTest::processEventsFor(200);
    EXPECT_FALSE(camera->device()->hasOpenSession());
    probe->stop();
    EXPECT_TRUE(log.contains(QStringLiteral("app camera taken back (identity window closed)")));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return camera->device()->hasOpenSession(); }, 10000)) << "still untethered";
    EXPECT_TRUE(log.contains(QStringLiteral("connectDiscoveredDevice — reconnecting to already-discovered Canon EOS R6")));
    EXPECT_FALSE(probe->hasReleasedAppCamera());
    // A second close changes nothing.
    probe->start();
    probe->stop();
    EXPECT_EQ(log.lines().filter(QStringLiteral("app camera taken back")).size(), 1);
}

// Walks the window through its states in the order a user meets them: empty, held by the
// application, released, probed, copied, hidden and shown again. Each step builds on the state
// left by the one before.
TEST_F(IdentityOnSimulator, WindowFollowsTheEngineAndScreenshots)
{
    view = new CameraIdentityView(probe);
    // Cleared at once so that TearDown does not delete a probe the view already deletes. From here
    // on p is the way to reach it.
    probe = nullptr;   // the view owns it
    CameraIdentityProbe* p = view->probe();
    view->show();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return p->isBrowsing(); }));
    EXPECT_EQ(view->countText(), "0");
    EXPECT_FALSE(view->copyAllButton()->isEnabled());
    EXPECT_FALSE(view->probePanelShown());
    EXPECT_TRUE(view->emptyStateShown());
    saveScreenshot(*view, QStringLiteral("camera-identity-empty.png"));

    KivoCameraSim::VirtualCamera::AttachOptions attach;
    attach.eventPollMs = 20;
    nikon->attach(service, attach);
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view->cardCount() == 2 && p->isAppCameraConnected(); }));
    // The wait above ends as soon as the cards exist and the engine is connected; this lets
    // updates still queued for the view arrive before its texts are read.
    QApplication::processEvents();
    EXPECT_EQ(view->countText(), "2");
    EXPECT_FALSE(view->emptyStateShown());
    EXPECT_EQ(view->probePanelButton()->text(), "1 · Disconnect app camera");
    EXPECT_EQ(view->probePanelCaption(), "app is holding the camera — release it first");
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(view->cardReReadButton(i)->isEnabled());
        EXPECT_TRUE(view->cardHasDisconnectRow(i));
    }
    // A probe that slipped in while the engine was connected is refused and shown in orange.
    p->reReadSerial(p->found()[1].id);
    QApplication::processEvents();
    ASSERT_TRUE(view->cardNoteLabel(1));
    EXPECT_EQ(view->cardNoteLabel(1)->text(), refused);
    EXPECT_EQ(view->cardNoteLabel(1)->palette().color(QPalette::WindowText), QColor(255, 149, 0));
    saveScreenshot(*view, QStringLiteral("camera-identity-refused.png"));

    view->probePanelButton()->click();   // "1 · Disconnect app camera"
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view->probePanelButton()->text() == "2 · Probe serial (opens a session)"; }, 10000));
    // Releasing the camera does not clear the last note: the caption still shows the refusal until
    // the next probe replaces it.
    EXPECT_EQ(view->probePanelCaption(), refused);
    EXPECT_TRUE(view->cardReReadButton(0)->isEnabled());
    EXPECT_FALSE(view->cardHasDisconnectRow(1));
    // The button's text changed with the engine's state; the body's session is waited for
    // separately so that the probe below starts on a free body.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !camera->device()->hasOpenSession(); }, 10000));
    // Stops the clock from jumping ahead, which could otherwise reach the 6 s limit before the
    // body's reply came in.
    clock.setAutoAdvance(false);
    view->probePanelButton()->click();   // probes the Canon, the panel's target
    ASSERT_TRUE(KivoTest::waitUntil([&] { return p->found()[1].ptpSerial.has_value() && !p->probingID(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(view->probePanelCaption(), "PTP GetDeviceInfo — serial resolved.");
    saveScreenshot(*view, QStringLiteral("camera-identity-two-cameras.png"), QSize(520, 760));

    view->copyAll();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, CameraIdentityView::copyAllText(p->found()));
    // Two blocks are joined by one blank line, so a double line break occurs once. More would mean
    // an empty line inside a block or a separator too many.
    EXPECT_EQ(copied.count(QStringLiteral("\n\n")), 1);
    EXPECT_FALSE(copied.endsWith(QLatin1Char('\n')));

    // Leaving the screen stops the browse; coming back lists the cameras anew under new ids.
    const QUuid before = p->found()[0].id;
    view->hide();
    EXPECT_FALSE(p->isBrowsing());
    view->show();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return p->found().size() == 2; }));
    // Same position, new id: an id kept from before the window was hidden must not be expected to
    // find a record afterwards.
    EXPECT_NE(p->found()[0].id, before);

    // Unplugging the Nikon drops its record; the Canon's stays.
    nikon->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return p->found().size() == 1; }));
    EXPECT_EQ(p->found()[0].name, "Canon EOS R6");
}

// The factory counts its calls. The second opening must find the window that is already there and
// bring it forward without asking for another probe, which would have nobody to own it.
TEST(CameraIdentityPanel, OpeningTwiceBringsTheWindowForwardWithItsList)
{
    Platform::ImageCaptureService service;
    Platform::VirtualClock clock;
    Platform::UserDefaults defaults(KivoTest::tempHome() + QStringLiteral("/identity-panel.ini"));
    KivoPTPKit::CameraVendorRouter router({}, defaults);
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    int made = 0;
    auto make = [&] {
        ++made;
        return new CameraIdentityProbe(service, clock, router);
    };
    KivoPtpCamera::openCameraIdentityPanel(make);
    KivoPtpCamera::openCameraIdentityPanel(make);
    EXPECT_EQ(made, 1);
    QWidget* window = KivoPtpCamera::AuxiliaryPanel::window(QStringLiteral("cameraIdentity"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Camera Identity");
    EXPECT_EQ(window->minimumSize(), QSize(420, 300));
    EXPECT_EQ(log.messages(QStringLiteral("auxpanel")).filter(QStringLiteral("cameraIdentity already open — ordering front")).size(), 1);
    KivoPtpCamera::AuxiliaryPanel::close(QStringLiteral("cameraIdentity"));
    // The close leaves the window to a deferred delete, and no event loop is running here to carry
    // it out. Sending those events now makes the window go away while the local service, clock and
    // router given to its probe still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(KivoPtpCamera::AuxiliaryPanel::window(QStringLiteral("cameraIdentity")));
}

namespace {

// A device whose session and GetDeviceInfo replies the test scripts: the replies no simulated
// body gives (nothing at all, a dataset in the response container, an error), and no reply.
class ScriptedDevice final : public Platform::CameraDevice {
public:
    using CameraDevice::CameraDevice;
    std::optional<Platform::ImageCaptureError> openError;
    // When false, a command is counted and recorded but its completion is not called, which is how
    // a camera that stays silent is played.
    bool answers = true;
    QByteArray inData, response;
    std::optional<Platform::ImageCaptureError> replyError;
    // Counts requests, not results: an open that fails still adds to opens, and a close is counted
    // before the session state changes.
    int opens = 0, closes = 0, commands = 0;

    void requestOpenSession() override
    {
        ++opens;
        // The answer is posted, not given inside the request, so the caller has returned before it
        // hears anything. The QPointer covers a device destroyed in between.
        postToGuiThread([self = QPointer<ScriptedDevice>(this)] {
            if (!self) return;
            // The state is set before the signal, so a listener that looks at hasOpenSession sees
            // the session open. With openError set the state is left as it was. An already open
            // session is answered in the same way.
            if (!self->openError) self->setSessionState(true, {QStringLiteral("ptpPassThrough")});
            emit self->didOpenSession(self->openError);
        });
    }
    void requestCloseSession(CloseCompletion completion) override
    {
        ++closes;
        // State first, then the signal, then the completion. The completion runs even if the
        // device has gone meanwhile, so a caller waiting for it is not left hanging; an empty one
        // is skipped.
        postToGuiThread([self = QPointer<ScriptedDevice>(this), completion] {
            if (self) {
                self->setSessionState(false, {});
                emit self->didCloseSession(std::nullopt);
            }
            if (completion) completion(std::nullopt);
        });
    }
    void requestSendPTPCommand(QByteArray command, std::optional<QByteArray>, PTPCompletion completion,
                               std::shared_ptr<Platform::DataSink>) override
    {
        ++commands;
        lastCommand = command;
        // The reply is copied when the command is sent. Changing inData, response or replyError
        // afterwards affects the next command and not the one already posted.
        if (answers) postToGuiThread([completion, in = inData, out = response, e = replyError] { completion(in, out, e); });
    }
    void requestDeleteFiles(Platform::CameraFileList, DeleteCompletion) override {}
    void requestThumbnail(std::shared_ptr<Platform::CameraFile>) override {}
    void requestDownload(std::shared_ptr<Platform::CameraFile>, Platform::CameraFile::DownloadOptions,
                         Platform::CameraFile::DownloadCompletion) override {}
    // Opens the session directly, without a request and without adding to opens, so that the probe
    // meets a session it did not ask for.
    void openForEngine() { setSessionState(true, {}); }
    QByteArray lastCommand;
};

// One scripted device and a router without engines, so no application camera can cause a refusal.
// The device goes by ids alone: name, serial and persistent id are left out on purpose for the
// discovery test.
class IdentityOnScriptedDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::CameraDevice::Description d;
        d.usbVendorID = 0x04A9;
        d.usbProductID = 0x3299;
        d.usbLocationID = 0x01140000;
        device = std::make_shared<ScriptedDevice>(d);
        service.addDevice(device);
        probe = std::make_unique<CameraIdentityProbe>(service, clock, router);
        probe->start();
        // The id below is read from the first record, so the listing has to be complete; the
        // ASSERT leaves SetUp before an empty list could be indexed.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return probe->found().size() == 1; }));
        id = probe->found()[0].id;
    }
    // The id must still be listed, because a missing record would be a null pointer here. Each
    // call looks it up again, so the tests see the current values.
    const Found& record() const { return *probe->record(id); }

    // Members are destroyed in reverse order, so the probe goes before the device, service, router
    // and clock it works with, and the router before its defaults. Keep the probe declared after
    // them.
    Platform::VirtualClock clock;
    Platform::UserDefaults defaults{KivoTest::tempHome() + QStringLiteral("/identity-scripted.ini")};
    KivoPTPKit::CameraVendorRouter router{{}, defaults};
    Platform::ImageCaptureService service;
    std::shared_ptr<ScriptedDevice> device;
    std::unique_ptr<CameraIdentityProbe> probe;
    QUuid id;
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
};

// Builds a GetDeviceInfo dataset by hand in the PTP layout, little-endian and without padding. The
// reader finds each field by its position, so the order of the lines below is part of the format.
QByteArray sampleDataset(const QList<quint16>& operations, const QList<quint16>& properties, const QString& serial)
{
    QByteArray b;
    // Low byte first: 0x1015 becomes the bytes 15 10. The 32-bit helper sends its low half first
    // in the same way.
    auto u16 = [&](quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v)); u16(quint16(v >> 16)); };
    // A 32-bit count followed by the 16-bit codes; an empty list is four zero bytes.
    auto array = [&](const QList<quint16>& codes) { u32(quint32(codes.size())); for (quint16 c : codes) u16(c); };
    // A string is one count byte, which includes the closing zero, then 16-bit units. "SN42" gives
    // the count 5 and ten more bytes, 11 in all. An empty string is a single zero byte with no
    // terminator. As the count is one byte, at most 254 characters fit.
    auto text = [&](const QString& t) {
        if (t.isEmpty()) { b.append('\0'); return; }
        b.append(char(t.size() + 1));
        for (QChar c : t) u16(c.unicode());
        u16(0);
    };
    u16(100); u32(11); u16(100); text({}); u16(0);
    // The operations are the first of five arrays and the properties the third; the empty ones
    // still have to be written, or everything after them would shift.
    array(operations); array({}); array(properties); array({}); array({});
    text(QStringLiteral("Canon Inc.")); text(QStringLiteral("Canon EOS 5D")); text(QStringLiteral("1-1.0")); text(serial);
    return b;
}

} // namespace

// Missing values must show as fixed words rather than blanks: "(unnamed)" in the record, "nil" in
// the log. Hex numbers are printed without leading zeros, so 0x01140000 is logged as 0x1140000.
TEST_F(IdentityOnScriptedDevice, DiscoveryOfAnUnnamedCameraWithoutSerial)
{
    EXPECT_EQ(record().name, "(unnamed)");
    EXPECT_FALSE(record().serial);
    EXPECT_FALSE(record().persistentID);
    EXPECT_TRUE(log.contains(QStringLiteral("found (unnamed) serial=nil persistentID=nil locationID=0x1140000 vid=0x4a9")));
}

// Sends the same request against a table of replies and checks the note, the log line and the one
// close for each. Afterwards it looks at the bytes sent and at the summary made from the
// capability lists.
TEST_F(IdentityOnScriptedDevice, RepliesAndTheirNotes)
{
    struct Case {
        const char* what;
        QByteArray inData, response;
        // Holds just the message; the loop wraps it in an error with the timeout code. When unset,
        // the reply counts as a success whatever bytes it carries.
        std::optional<QString> error;
        QString note;
        QString logLine;
    };
    // The properties lie on both sides of the limit: 0x5001 and 0xCFFF must be left out, 0xD001
    // and 0xD002 kept. The dataset is 117 bytes long, so the case that puts it in the response
    // logs "0 + 117 bytes".
    const QByteArray caps = sampleDataset({0x1001, 0x1015}, {0x5001, 0xCFFF, 0xD001, 0xD002}, QStringLiteral("SN42"));
    const Case cases[] = {
        {"0 + 0 bytes", {}, {}, std::nullopt, "PTP GetDeviceInfo returned no data.", "[identity] GetDeviceInfo returned no data"},
        {"a dataset only in the response container", {}, caps, std::nullopt, "PTP GetDeviceInfo — serial resolved.",
         "[identity] GetDeviceInfo returned 0 + " + QString::number(caps.size()) + " bytes"},
        {"an empty serial number", sampleDataset({}, {}, {}), {}, std::nullopt,
         "PTP GetDeviceInfo parsed, but SerialNumber was empty.", "[identity] GetDeviceInfo → manufacturer=Canon Inc."},
        {"bytes that are no dataset", QByteArray(5, '\x01'), QByteArray(12, '\x02'), std::nullopt,
         "PTP GetDeviceInfo reply could not be read.",
         "[identity] GetDeviceInfo → manufacturer=? model=? version=? serial=nil (5 bytes)"},
        {"an error", {}, {}, QStringLiteral("The camera did not answer in time."),
         "PTP GetDeviceInfo failed — The camera did not answer in time.",
         "[identity] GetDeviceInfo failed: The camera did not answer in time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a line from an earlier case, such as the session close awaited at the end,
        // would satisfy the checks of the next one.
        log.clear();
        device->inData = c.inData;
        device->response = c.response;
        device->replyError.reset();
        if (c.error) device->replyError = Platform::ImageCaptureError{Platform::ImageCaptureError::Code::timeout, *c.error};
        const int closes = device->closes;
        probe->reReadSerial(id);
        // Read before any event has run: the probe sets this note within the call itself.
        EXPECT_EQ(record().sessionNote, QString::fromUtf8("Opening session…"));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
        EXPECT_EQ(record().sessionNote, c.note);
        EXPECT_FALSE(log.lines().filter(c.logLine).isEmpty()) << log.lines().join('\n').toStdString();
        // The close has been requested by the time the probe counts as finished, but its answer
        // comes later. That is why the last check of the loop waits for the log line, so that the
        // next case starts with the session closed.
        EXPECT_EQ(device->closes, closes + 1);
        EXPECT_TRUE(log.contains(QStringLiteral("post-open serial for camera = nil")));
        EXPECT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("session closed on camera")); }));
    }
    // The command sent is the 12-byte GetDeviceInfo container.
    EXPECT_EQ(device->lastCommand.toHex(), "0c00000001000110" "00000000");
    // The dataset's capabilities: 0x1015 listed, two vendor-range codes (0xCFFF is not one).
    device->inData = caps;
    device->response.clear();
    // The last case of the table left an error set, which would otherwise make this probe fail as
    // well.
    device->replyError.reset();
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
    EXPECT_EQ(record().ptpCapabilities, QString::fromUtf8("GetDevicePropValue(0x1015): supported · 2 Canon vendor properties"));
    EXPECT_EQ(record().canonPropCodes, (QList<quint16>{0xD001, 0xD002}));
    EXPECT_EQ(record().ptpSerial, "SN42");
    // Without 0x1015 among the operations the text turns to "NOT supported", and a single vendor
    // code needs the singular "property".
    device->inData = sampleDataset({0x1001}, {0xD001}, QStringLiteral("SN42"));
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
    EXPECT_EQ(record().ptpCapabilities, QString::fromUtf8("GetDevicePropValue(0x1015): NOT supported · 1 Canon vendor property"));
}

// Three situations that differ in who owns the session: no session at all, one that was open
// already, and one that is closing while the probe asks. The number of closes shows whether the
// probe told them apart.
TEST_F(IdentityOnScriptedDevice, OpenFailureAndAnEnginesSessionLeftOpen)
{
    device->openError = Platform::ImageCaptureError{Platform::ImageCaptureError::Code::deviceInUse, QStringLiteral("Another program holds the camera.")};
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
    EXPECT_EQ(record().sessionNote, "Open failed — Another program holds the camera.");
    // After a failed open there is nothing to talk to and nothing to close, so neither a command
    // nor a close may reach the device.
    EXPECT_EQ(device->commands, 0);
    EXPECT_EQ(device->closes, 0);

    // A session the probe did not open (an engine's) answers at once and stays open.
    device->openError.reset();
    device->openForEngine();
    device->inData = sampleDataset({}, {}, QStringLiteral("SN1"));
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
    EXPECT_EQ(record().ptpSerial, "SN1");
    EXPECT_EQ(device->closes, 0);
    EXPECT_TRUE(device->hasOpenSession());

    // The engine's close is on its way when the probe asks (the device still reports the engine's
    // session): the session that answers the open is the probe's own, and the probe closes it.
    device->requestCloseSession({});
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
    EXPECT_EQ(device->closes, 2);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !device->hasOpenSession(); }));
}

TEST_F(IdentityOnScriptedDevice, NoAnswerWithinSixSecondsOnTheClock)
{
    device->answers = false;
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return device->commands == 1; }));
    EXPECT_EQ(record().sessionNote, QString::fromUtf8("Session opened — USB serial nil; asking the camera over PTP…"));
    // One millisecond short of the limit the probe must still be running; the single millisecond
    // after it makes 6000 and ends it.
    clock.advance(std::chrono::milliseconds(5999));
    EXPECT_EQ(probe->probingID(), id);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }));
    EXPECT_EQ(record().sessionNote, "No PTP response after 6s — closing session. Probably not a real camera.");
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[identity] GetDeviceInfo timed out — closing session")));
    EXPECT_EQ(device->closes, 1);
    // A probe released while its limit runs leaves nothing behind.
    probe->reReadSerial(id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return device->commands == 2; }));
    // Destroys the probe with its limit still pending. The clock then goes past 6 s and events are
    // processed, so a callback left behind by the probe would get its chance to run here.
    probe.reset();
    clock.advance(std::chrono::milliseconds(7000));
    QApplication::processEvents();
}

TEST(CameraIdentityTexts, ReportBlocksAndCopyAll)
{
    Found never;
    never.name = "Canon EOS R6";
    // An empty serial is not the same as a missing one: the report prints nothing after the colon
    // here, while the unset serial of the second record prints "nil — not reported".
    never.serial = "";
    never.persistentID = "sim-04a9:32b4-0123456789AB";
    never.locationID = 0x00100001;
    never.vendorID = 0x04A9;
    never.productID = 0x32B4;
    never.isCanon = true;
    EXPECT_EQ(CameraIdentityView::reportBlock(never),
              QString::fromUtf8("Canon EOS R6\n"
                                "  body serial   : \n"
                                "  serial (open) : not probed yet\n"
                                "  serial (PTP)  : —\n"
                                "  model  (PTP)  : —\n"
                                "  ptp caps      : —\n"
                                "  canon props   : —\n"
                                "  session note  : —\n"
                                "  persistent ID : sim-04a9:32b4-0123456789AB\n"
                                "  usb location  : 0x100001  (port, not the camera)\n"
                                "  vendor/product: 0x4a9/0x32b4"));
    Found refusedOne;
    refusedOne.name = "Z 8";
    refusedOne.vendorID = 0x04B0;
    refusedOne.productID = 0x0450;
    // The note marks this record as asked. With a note and no serial from the open session the
    // report says "not exposed over USB"; without a note, as in the first record, it says "not
    // probed yet".
    refusedOne.sessionNote = refused;
    refusedOne.canonPropCodes = {0xD001, 0xD1A0};
    const QStringList lines = CameraIdentityView::reportBlock(refusedOne).split('\n');
    // The name and ten value lines. Indexing the lines below relies on this count, hence the
    // ASSERT.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[1], QString::fromUtf8("  body serial   : nil — not reported"));
    EXPECT_EQ(lines[2], QString::fromUtf8("  serial (open) : nil — not exposed over USB"));
    EXPECT_EQ(lines[6], "  canon props   : 0xd001 0xd1a0");
    EXPECT_EQ(lines[7], "  session note  : " + refused);
    EXPECT_EQ(lines[8], QString::fromUtf8("  persistent ID : nil — not reported"));

    EXPECT_EQ(CameraIdentityView::copyAllText({}), "");
    EXPECT_EQ(CameraIdentityView::copyAllText({never, refusedOne}),
              CameraIdentityView::reportBlock(never) + "\n\n" + CameraIdentityView::reportBlock(refusedOne));
    // On screen an empty serial is "not reported"; the panel targets the first Canon, else the first.
    EXPECT_EQ(CameraIdentityView::valueRows(never)[0].value, "");
    EXPECT_EQ(CameraIdentityView::targetIndex({refusedOne, never}), 1);
    EXPECT_EQ(CameraIdentityView::targetIndex({refusedOne, refusedOne}), 0);
    // -1 stands for an empty list, so a caller has to check the result before using it as an
    // index.
    EXPECT_EQ(CameraIdentityView::targetIndex({}), -1);
    EXPECT_TRUE(CameraIdentityView::isWarningNote("Open failed — x"));
    EXPECT_FALSE(CameraIdentityView::isWarningNote("Opening session…"));
}

namespace {

// The identity window in the application: the probe over the hub's router, whose Canon engine is
// the observable model over the simulated body (as the application routes it), beside fake
// Nikon and Sony engines; the panel's banner and the Camera tab's vendor picker watch the same hub.
class IdentityInTheApplication : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        KivoPtpCamera::FloatingHostPanel::registerPanelPieces();
        // Gives the session a getter and a setter over the fixture's saveFolder, so the folder
        // choice stays in memory.
        KivoPtpCamera::CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                                              [this](const QString& f) { saveFolder = f; }};
        // The session owns the engines this function returns. The lambda keeps pointers into the
        // fixture, so the session has to end before the fixture's members do.
        session = std::make_unique<KivoPtpCamera::CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            auto canon = std::make_unique<PanelTesting::SimulatedCanonEngine>(*engine);
            // Taken before the adapter is moved into the list. The move hands over the pointer and
            // leaves the object in place, so the model stays valid for as long as the session
            // keeps its engines.
            model = &canon->model();
            engines.push_back(std::move(canon));
            engines.push_back(std::make_unique<RouterTesting::FakeEngine>(KivoPTPKit::CameraVendor::nikon, &journal));
            engines.push_back(std::make_unique<RouterTesting::FakeEngine>(KivoPTPKit::CameraVendor::sony, &journal));
            return engines;
        });
        // The window is the parent of the banner, the binding and the picker, yet TearDown deletes
        // them itself. Qt takes a deleted child off its parent's list, so the window does not
        // delete them again.
        banner = new KivoPTPUIKit::CameraBannerView(nullptr, 0, 0, std::nullopt, std::nullopt, &window);
        binding = new KivoPtpCamera::BannerBinding(*session, banner, &window);
        picker = new KivoPtpCamera::CameraVendorSection(*session, &window);
        // The probe's reply limit runs on real time, as in the application: the engine's clock
        // jumps ahead whenever the GUI thread idles, and on a busy machine it did so past the
        // limit while the body's USB thread was still answering, leaving no serial.
        probe = new CameraIdentityProbe(service, Platform::Clock::system(), session->router());
    }
    // Users go before what they use: the probe, picker and binding before the session, the binding
    // before its banner. The session ends before the base fixture takes down the engine that the
    // session's adapter wraps.
    void TearDown() override
    {
        delete probe;
        delete picker;
        delete binding;
        delete banner;
        session.reset();
        Fixture::TearDown();
    }
    // The banner's line, then the picker's title and subtitle.
    QString shown() const
    {
        return banner->statusText() + " | " + picker->shownTitle() + " / " + picker->shownSubtitle();
    }

    QWidget window;
    QString saveFolder;
    QStringList journal;
    std::unique_ptr<KivoPtpCamera::CameraSession> session;
    KivoPTPKit::CanonCamera* model = nullptr;
    KivoPTPUIKit::CameraBannerView* banner = nullptr;
    KivoPtpCamera::BannerBinding* binding = nullptr;
    KivoPtpCamera::CameraVendorSection* picker = nullptr;
    CameraIdentityProbe* probe = nullptr;
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
};

} // namespace

// While the application's camera is released to the identity window, the panel's banner and the
// Camera tab's vendor picker both say that the engine is searching; after the probe, and after a
// second release when the window closes, the application's camera model is connected again.
TEST_F(IdentityInTheApplication, BannerAndPickerAgreeWhileReleasedAndTheModelReconnects)
{
    probe->start();
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected() && probe->found().size() == 1; }));
    QApplication::processEvents();
    EXPECT_EQ(shown(), "Canon EOS R6 | Automatic / Connected — Canon EOS R6");

    probe->releaseAppCamera();
    // The body and the model report the release separately; both must be through before the texts
    // are compared.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !camera->device()->hasOpenSession() && !model->connectionState().isConnected(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(shown(), QString::fromUtf8("< Searching for Camera… > | Automatic / Waiting for a camera"));
    probe->reReadSerial(probe->found()[0].id);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !probe->probingID(); }, 10000));
    EXPECT_EQ(probe->found()[0].ptpSerial, "0123456789AB") << probe->found()[0].sessionNote.value_or(QString()).toStdString();
    // The probe closed its session: the application's model connects again by itself.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected(); }, 10000))
        << "the application stayed without its camera";
    QApplication::processEvents();
    EXPECT_EQ(shown(), "Canon EOS R6 | Automatic / Connected — Canon EOS R6");

    // The vendor picked, a second release holds (the engine's own close is no probe's) until the
    // window closes.
    session->router().select(KivoPTPKit::CameraVendorSelection::canon);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected(); }, 10000));
    probe->releaseAppCamera();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !camera->device()->hasOpenSession() && !model->connectionState().isConnected(); }, 10000));
    KivoTest::processEventsFor(200);
    EXPECT_FALSE(camera->device()->hasOpenSession()) << "the release was undone at once";
    EXPECT_EQ(shown(), QString::fromUtf8("< Searching for Canon Camera… > | Canon / No camera detected"));
    probe->stop();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected(); }, 10000))
        << "the application stayed without its camera";
    QApplication::processEvents();
    EXPECT_EQ(shown(), "Canon EOS R6 | Canon / Canon EOS R6");
    // One take-back for the probe's closed session and one for the closed window. A third would
    // mean that the second release had been undone early.
    EXPECT_EQ(log.lines().filter(QStringLiteral("app camera taken back")).size(), 2);
}

// What a device reports (its name, serial, persistent id) and what a host's dialog names (a
// camera, a preset, a file) shows as typed in the identity window and the panel's dialogs.
TEST(PlainText, IdentityWindowAndHostDialogsShowNamesAsTyped)
{
    const QString name = KivoTest::markupName();
    Platform::CameraDevice::Description d;
    // The three prefixes keep the values apart, so each can be looked for in the window by itself
    // although all contain the same markup.
    d.name = "EOS " + name;
    d.usbVendorID = 0x04A9;
    d.usbProductID = 0x3299;
    d.serialNumberString = "SN " + name;
    d.persistentIDString = "id " + name;
    Platform::ImageCaptureService service;
    service.addDevice(std::make_shared<ScriptedDevice>(d));
    Platform::VirtualClock clock;
    Platform::UserDefaults defaults{KivoTest::tempHome() + QStringLiteral("/identity-plain.ini")};
    KivoPTPKit::CameraVendorRouter router{{}, defaults};
    // The view owns the probe and is declared after the service, clock and router, so it is
    // destroyed before them when the test ends.
    CameraIdentityView view(new CameraIdentityProbe(service, clock, router));
    view.show();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view.cardCount() == 1; }));
    for (const QString& text : {"EOS " + name, "SN " + name, "id " + name})
        EXPECT_TRUE(KivoTest::showsAsPlainText(view, text)) << text.toStdString();
    saveScreenshot(view, QStringLiteral("camera-identity-markup-name.png"));

    // The dialogs get empty callbacks since no button is pressed. The prompt also receives the
    // name as its third argument, next to the title and the message.
    KivoPtpCamera::MessagePanelView message(name, "Saved to " + name, {});
    KivoPtpCamera::ConfirmPanelView confirm(name, "Delete " + name + "?", QStringLiteral("Delete"), true, {});
    KivoPtpCamera::TextPromptPanelView prompt(name, "Rename " + name, name, QStringLiteral("Rename"), {});
    // Title and message both name it: every label that does reads it as plain text.
    for (QWidget* dialog : std::initializer_list<QWidget*>{&message, &confirm, &prompt})
        EXPECT_TRUE(KivoTest::showsAsPlainText(*dialog, name));
    saveScreenshot(confirm, QStringLiteral("confirm-dialog-markup-name.png"), QSize(360, 160));
}
