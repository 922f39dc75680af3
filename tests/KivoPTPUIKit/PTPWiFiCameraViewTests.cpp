// The Wi-Fi test panel: its rules and step log over the Canon engine's published state, and
// the panel itself finding, connecting and shooting the simulated Canon over PTP/IP on
// loopback (discovery aimed at the simulator's SSDP responder, never the multicast group).

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPUIKit/PTPDiagnoseView.h"
#include "KivoPTPUIKit/PTPWiFiCameraView.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTimer>
#include <QCoro/QCoroTimer>

namespace KivoPTPKit {
// Sets the engine's published state the way its own operations do, signals included.
class CanonEngineTestAccess {
public:
    // This goes through the engine's own setter, where setTransport, setName and setCards write
    // the field through assign() together with its change signal. Either way a panel connected to
    // the engine hears of the change as it would in a real session.
    static void setState(CanonCameraManager& e, PTPConnectionState s) { e.setConnectionState(std::move(s)); }
    static void setTransport(CanonCameraManager& e, std::optional<PTPTransportKind> kind)
    {
        e.assign(e.m_transportKind, kind, &CanonCameraManager::transportKindChanged);
    }
    static void setName(CanonCameraManager& e, QString name) { e.assign(e.m_cameraName, std::move(name), &CanonCameraManager::cameraNameChanged); }
    static void setStatus(CanonCameraManager& e, QString text) { e.setDebugLog(std::move(text)); }
    static void setError(CanonCameraManager& e, std::optional<QString> text) { e.setLastErrorMessage(std::move(text)); }
    static void setCards(CanonCameraManager& e, QList<CardSlot> cards) { e.assign(e.m_cardSlots, std::move(cards), &CanonCameraManager::cardSlotsChanged); }
    // Just the path is handed over, so the file need not exist.
    // EachArrivingPhotoNamesTheNewestFile relies on this to report a photo whose size cannot be
    // read.
    static void saved(CanonCameraManager& e, const QString& path) { e.m_saveFolder->noteSaved(QUrl::fromLocalFile(path), true); }
};
} // namespace KivoPTPKit

using namespace KivoPTPUIKit;
using P = PTPWiFiCameraPresenter;
using Access = KivoPTPKit::CanonEngineTestAccess;
using KivoPTPKit::DiscoveredWiFiCamera;
using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPTransportKind;
using Outcome = KivoPTPKit::CanonWiFiDiscovery::Outcome;
using Problem = KivoPTPKit::CanonWiFiDiscovery::Problem;

namespace {

// The three services cover the three answers of announcedDoor(): this one selects the computer
// door, kPhone selects the smartphone door, and kOther names neither menu and leaves the door as
// it was.
const QString kWFT = QStringLiteral("urn:schemas-canon-com:service:ICPO-WFTEOSSystemService:1");
const QString kPhone = QStringLiteral("urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1");
const QString kOther = QStringLiteral("urn:schemas-canon-com:service:ICPO-CameraControlAPIService:1");

DiscoveredWiFiCamera cameraAt(const char* host, const QString& service, std::optional<QString> model = std::nullopt)
{
    return {QString::fromLatin1(host), QStringLiteral("uuid-") + QString::fromLatin1(host), service, std::nullopt, std::move(model)};
}

// A search answers on a later turn of the event loop, as the real one does.
QCoro::Task<Outcome> answer(Outcome outcome)
{
    // A zero-length timer fires when control is back in the event loop. The caller therefore gets
    // to see the panel while it is still searching, which the checks straight after findCameras()
    // depend on. The outcome is taken by value so that it lives in the coroutine across the wait.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    co_return outcome;
}

// What a scripted search answered and when (virtual milliseconds).
struct SearchScript {
    // Answers are taken from the front, one per search, while askedAt and timeouts grow by one
    // entry per search. Comparing the lengths afterwards shows whether the panel searched more or
    // less often than scripted.
    QList<Outcome> outcomes;
    QList<qint64> askedAt;
    QList<double> timeouts;
};

// Step texts, error steps marked with a leading "!".
QStringList stepTexts(const P& panel)
{
    // The mark lets one string list check text, order and error flag together. A plain step
    // "Disconnected." stays as it is, while an error "Connection lost" becomes "!Connection lost".
    QStringList out;
    for (const auto& step : panel.steps()) out << (step.isError ? QStringLiteral("!") : QString()) + step.text;
    return out;
}

// The title must match exactly and is the one shown at this moment. The connect button reads
// "Connect", "Connecting…" or "Connected" depending on state, so a lookup with an outdated title
// returns null. Hidden buttons are found too, so visibility has to be checked separately.
QPushButton* buttonTitled(QWidget& root, const QString& title)
{
    for (auto* button : root.findChildren<QPushButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

// Resizing gives the file an exact length without any image content, which is enough for code that
// reads just name and size. EXPECT is used because ASSERT returns without a value and cannot be
// used in a function that returns one.
QString writeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(bytes));
    return path;
}

class WiFiTestPanel : public CanonEngineTest::Fixture {
protected:
    // The base setup has to run first, since the lines below already use the engine, the defaults
    // and the clock.
    void SetUp() override
    {
        Fixture::SetUp();
        // Starting from false makes the panel's own switching visible: connecting is expected to
        // turn the flag on and disconnecting to turn it off again.
        engine->autoStartSessionOnConnect = false;
        script = std::make_shared<SearchScript>();
        environment.defaults = defaults.get();
        environment.clock = &clock;
        // The lambda holds its own share of the script, so the script lives as long as any copy of
        // this function. Tests must change the contents through the pointer, as in *script = …;
        // pointing script at a new object would leave the search reading the old one.
        environment.search = [script = script, clock = &clock](double timeout) {
            script->askedAt << clock->monotonicMs();
            script->timeouts << timeout;
            // Once the queue is empty a search still gets an answer, a default Outcome. An
            // unplanned extra search therefore does not hang or crash the test but shows up as an
            // extra entry in askedAt.
            return answer(script->outcomes.isEmpty() ? Outcome{} : script->outcomes.takeFirst());
        };
    }

    // Calls appeared() as part of the setup, because a panel that is not shown ignores the
    // engine's changes. Tests that need another port or search set it in environment before they
    // build the panel.
    std::unique_ptr<P> makePanel()
    {
        auto panel = std::make_unique<P>(engine.get(), environment);
        panel->appeared();
        return panel;
    }

    // A port on loopback where nobody listens.
    static quint16 closedPort()
    {
        // Port 0 lets the system pick a free port. The probe is destroyed on return, after its
        // port number has been read, so the listener is gone by the time the caller connects and
        // the connection is refused.
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        return probe.serverPort();
    }

    std::shared_ptr<SearchScript> script;
    P::Environment environment;
};

} // namespace

TEST(WiFiTestPanelRules, DoorsAddressesAndRows)
{
    EXPECT_EQ(P::doorChoices(), (QList<std::pair<QString, QString>>{{"smartphone", "Connect to smartphone"},
                                                                     {"computer", "Remote control (EOS Utility)"}}));
    // The door names are case-sensitive, and whatever is not exactly "computer" falls back to the
    // smartphone door. That covers a missing setting, stored as "", as well as a damaged one such
    // as "Computer".
    const struct {
        QString door;
        QString title;
        KivoPTPKit::WiFiRemoteMode mode;
    } doors[] = {
        {"computer", "Remote control (EOS Utility)", KivoPTPKit::WiFiRemoteMode::computer},
        {"smartphone", "Connect to smartphone", KivoPTPKit::WiFiRemoteMode::smartphone},
        {"Computer", "Connect to smartphone", KivoPTPKit::WiFiRemoteMode::smartphone},
        {"", "Connect to smartphone", KivoPTPKit::WiFiRemoteMode::smartphone},
    };
    for (const auto& d : doors) {
        EXPECT_EQ(P::doorTitle(d.door), d.title) << d.door.toStdString();
        EXPECT_EQ(P::remoteMode(d.door), d.mode) << d.door.toStdString();
    }
    // A search keeps the door when the service names neither menu.
    EXPECT_EQ(P::announcedDoor(kPhone, "computer"), "smartphone");
    // A service that names a menu wins over the current door: the door was "smartphone" and
    // becomes "computer". With kOther the second argument comes back unchanged, whichever door it
    // is.
    EXPECT_EQ(P::announcedDoor(kWFT, "smartphone"), "computer");
    EXPECT_EQ(P::announcedDoor(kOther, "computer"), "computer");
    EXPECT_EQ(P::announcedDoor(kOther, "smartphone"), "smartphone");

    const QList<std::pair<QString, QString>> hosts = {
        {" \t192.168.1.20  ", "192.168.1.20"}, {"192.168.1.20", "192.168.1.20"}, {" \t ", ""}, {"\n10.0.0.1 ", "\n10.0.0.1"}};
    for (const auto& [typed, trimmed] : hosts) EXPECT_EQ(P::trimmedHost(typed), trimmed) << typed.toStdString();

    EXPECT_EQ(P::rowTitle(cameraAt("10.0.0.2", kWFT, QStringLiteral("EOS R5"))), "EOS R5");
    EXPECT_EQ(P::rowTitle(cameraAt("10.0.0.2", kWFT)), "Canon camera");
    EXPECT_EQ(P::rowDetail(cameraAt("10.0.0.2", kPhone)), "10.0.0.2 — Connect to smartphone");
    // A service without a known menu is shown by its raw name, so that the operator still sees
    // what the camera announced.
    EXPECT_EQ(P::rowDetail(cameraAt("10.0.0.2", kOther)), "10.0.0.2 — " + kOther);
}

TEST(WiFiStepLog, PhotoLinesLiveRowsAndTheVisibleTwelve)
{
    // Sizes are decimal megabytes with one decimal: 12,345,678 bytes are 12.345678 MB and print as
    // 12.3. The name "%1 tiny.JPG" makes sure that a placeholder inside a file name is not
    // replaced by the size. Zero bytes is a valid size, while an unknown size drops the name as
    // well.
    const struct {
        QString name;
        std::optional<qint64> bytes;
        QString line;
    } lines[] = {
        {"IMG_0001.JPG", 4'200'000, "Photo arrived: IMG_0001.JPG (4.2 MB)"},
        {"IMG_0002.CR3", 12'345'678, "Photo arrived: IMG_0002.CR3 (12.3 MB)"},
        {"%1 tiny.JPG", 0, "Photo arrived: %1 tiny.JPG (0.0 MB)"},
        {"IMG_0003.JPG", std::nullopt, "Photo arrived."},
    };
    for (const auto& l : lines) EXPECT_EQ(PTPWiFiStepLog::photoLine(l.name, l.bytes), l.line);

    QTemporaryDir dir;
    // The URL form reads the size from disk and must give the same line as the form above. A
    // missing file, a directory and no URL at all each end in the plain "Photo arrived."
    const QString file = writeFile(dir.filePath("IMG_0042.JPG"), 4'200'000);
    EXPECT_EQ(PTPWiFiStepLog::photoLine(QUrl::fromLocalFile(file)), "Photo arrived: IMG_0042.JPG (4.2 MB)");
    EXPECT_EQ(PTPWiFiStepLog::photoLine(QUrl::fromLocalFile(dir.filePath("gone.JPG"))), "Photo arrived.");
    EXPECT_EQ(PTPWiFiStepLog::photoLine(QUrl::fromLocalFile(dir.path())), "Photo arrived.");
    EXPECT_EQ(PTPWiFiStepLog::photoLine(std::nullopt), "Photo arrived.");

    using Row = PTPWiFiStepLog::LiveRow;
    // With no slots reported there is no Card row at all. Once slots are reported the row reads
    // "none" or "present", and a single filled slot is enough for "present", even when an empty
    // slot comes first.
    const KivoPTPKit::CardSlot empty{1, false, {}, {}, {}}, full{2, true, 64'000'000'000ull, 1ull, {}};
    EXPECT_EQ(PTPWiFiStepLog::liveRows("EOS R6", PTPTransportKind::wifi, {}),
              (QList<Row>{{"Camera", "EOS R6"}, {"Connection", "Wi-Fi"}}));
    EXPECT_EQ(PTPWiFiStepLog::liveRows("EOS R6", PTPTransportKind::wifi, {empty}).last(), (Row{"Card", "none"}));
    EXPECT_EQ(PTPWiFiStepLog::liveRows("EOS R6", PTPTransportKind::wifi, {empty, full}).last(), (Row{"Card", "present"}));

    PTPWiFiStepLog log;
    const QDateTime at(QDate(2026, 5, 4), QTime(14, 5, 9));
    // Thirteen steps are one more than the section shows. The log keeps all of them and leaves out
    // the oldest just for display, so the visible part runs from "2" to "13".
    for (int i = 1; i <= 13; ++i) log.append(at, QString::number(i), false);
    ASSERT_EQ(log.steps().size(), 13);
    const auto visible = log.visibleSteps();
    ASSERT_EQ(visible.size(), 12);
    EXPECT_EQ(visible.first().text, "2");
    EXPECT_EQ(visible.last().text, "13");
    // Both steps carry the same time, so an id derived from the timestamp alone would collide
    // here.
    EXPECT_NE(log.steps()[0].id, log.steps()[1].id);

    // The locale is passed in explicitly, which keeps the 24-hour and 12-hour results independent
    // of the machine running the test.
    EXPECT_EQ(PTPWiFiStepLog::timeText(at, QLocale(QLocale::German, QLocale::Germany)), "14:05:09");
    EXPECT_EQ(PTPWiFiStepLog::timeText(at, QLocale(QLocale::English, QLocale::UnitedStates)), "2:05:09 PM");
}

TEST_F(WiFiTestPanel, SearchesFillTheListTheAddressAndTheDoor)
{
    const QString looking = "Looking for Canon cameras on this network…";
    const QString waiting = "Waiting for local-network permission… asking again.";
    const QString nobody = "!No camera answered. Is the camera on its Wi-Fi waiting screen, on this same network?";
    const Problem permission{Problem::Kind::localNetworkPermission, 1};
    const Problem send{Problem::Kind::sendFailed, 51};
    const auto a = cameraAt("192.168.1.20", kPhone, QStringLiteral("EOS R6"));
    const auto b = cameraAt("192.168.1.21", kWFT);
    const auto c = cameraAt("10.0.0.5", kOther);
    const QString foundAB = "Found EOS R6 at 192.168.1.20 — Connect to smartphone, Canon at 192.168.1.21 — Remote control (EOS Utility).";
    const struct {
        const char* name;
        QString storedHost, storedDoor;   // empty door: none stored
        QList<Outcome> outcomes;
        int listed;
        QString host, door;
        QStringList steps;
    } cases[] = {
        {"two cameras, no address yet: the first is taken", "", "", {{{a, b}, {}}}, 2, "192.168.1.20", "smartphone", {looking, foundAB}},
        {"the stored address picks the second camera's door", "192.168.1.21", "", {{{a, b}, {}}}, 2, "192.168.1.21", "computer",
         {looking, foundAB, "Camera menu set to Remote control (EOS Utility) (from the camera's announcement)."}},
        {"a service naming neither menu keeps the door", "", "computer", {{{c}, {}}}, 1, "10.0.0.5", "computer",
         {looking, "Found Canon at 10.0.0.5 — " + kOther + "."}},
        {"no answer", "", "", {{}}, 0, "", "smartphone", {looking, nobody}},
        {"a send failure", "10.0.0.9", "", {{{}, send}}, 0, "10.0.0.9", "smartphone", {looking, "!" + send.operatorText()}},
        {"permission, then cameras", "", "", {{{}, permission}, {{b}, {}}}, 1, "192.168.1.21", "computer",
         {looking, waiting, "Found Canon at 192.168.1.21 — Remote control (EOS Utility).",
          "Camera menu set to Remote control (EOS Utility) (from the camera's announcement)."}},
        {"permission twice", "", "", {{{}, permission}, {{}, permission}}, 0, "", "smartphone",
         {looking, waiting, "!" + permission.operatorText()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one defaults store, and a search writes its findings there. Without this
        // removal the address found in one case would count as the stored address in the next.
        defaults->remove(P::lastHostKey);
        defaults->remove(P::doorKey);
        if (!c.storedHost.isEmpty()) defaults->set(P::lastHostKey, c.storedHost);
        // The script is refilled before the panel exists, and its two records are emptied so that
        // the counts below belong to this case alone.
        if (!c.storedDoor.isEmpty()) defaults->set(P::doorKey, c.storedDoor);
        *script = {c.outcomes, {}, {}};
        auto panel = makePanel();
        panel->findCameras();
        // The scripted answer waits for a later event loop turn, so these three checks are certain
        // to see the search still running.
        EXPECT_TRUE(panel->isDiscovering());
        EXPECT_EQ(panel->findTitle(), "Looking…");
        EXPECT_FALSE(panel->canFind());
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !panel->isDiscovering(); }));
        EXPECT_EQ(panel->findTitle(), "Find Cameras");
        EXPECT_EQ(panel->discovered().size(), c.listed);
        EXPECT_EQ(panel->host(), c.host);
        EXPECT_EQ(panel->doorRaw(), c.door);
        EXPECT_EQ(stepTexts(*panel), c.steps);
        // Each scripted outcome must be used exactly once. For "permission twice" that means two
        // searches and no third: the second refusal is reported as an error instead of being
        // retried.
        EXPECT_EQ(script->askedAt.size(), c.outcomes.size());
        for (double timeout : script->timeouts) EXPECT_EQ(timeout, 2.5);
        // The permission retry comes once, 2.5 s after the first answer.
        if (script->askedAt.size() == 2) {
            // The times come from the fixture's clock. The difference is a lower bound, since the
            // retry may start somewhat later than the 2.5 s pause.
            EXPECT_GE(script->askedAt[1] - script->askedAt[0], 2500);
        }
    }
}

TEST_F(WiFiTestPanel, ChoosingAFoundCameraSetsAddressAndDoorWithoutAStep)
{
    auto panel = makePanel();
    const struct {
        DiscoveredWiFiCamera camera;
        QString door;
    } rows[] = {{cameraAt("10.0.0.7", kPhone), "smartphone"}, {cameraAt("10.0.0.8", kWFT), "computer"},
                {cameraAt("10.0.0.9", kOther), "computer"}};
    for (const auto& r : rows) {
        // The stored door is put back before each row, so the "computer" rows cannot pass merely
        // because the store already said so. The last camera names neither menu and is still
        // expected to end on "computer".
        defaults->set(P::doorKey, QStringLiteral("smartphone"));
        panel->chooseCamera(r.camera);
        EXPECT_EQ(panel->host(), r.camera.host);
        EXPECT_EQ(panel->doorRaw(), r.door);
        EXPECT_TRUE(panel->isChosen(r.camera));
    }
    // Choosing is exclusive: after the last row the first camera no longer counts as chosen.
    EXPECT_FALSE(panel->isChosen(rows[0].camera));
    EXPECT_TRUE(panel->steps().isEmpty());
    // Both survive the panel.
    panel.reset();
    // A second presenter over the same defaults finds the last chosen address, which proves it was
    // stored and not just held in the panel that has been destroyed.
    EXPECT_EQ(P(engine.get(), environment).host(), "10.0.0.9");
}

TEST_F(WiFiTestPanel, AFreshPanelStartsIdle)
{
    auto panel = makePanel();
    EXPECT_EQ(panel->host(), "");
    EXPECT_EQ(panel->doorRaw(), "smartphone");
    EXPECT_FALSE(panel->canConnect());
    EXPECT_EQ(panel->connectTitle(), "Connect");
    EXPECT_FALSE(panel->showsDisconnect());
    EXPECT_TRUE(panel->canEditAddress());
    EXPECT_FALSE(panel->canUseCamera());
    EXPECT_TRUE(panel->steps().isEmpty());
    // The connect button depends on the trimmed address, so blanks count as no address at all.
    panel->setHost(QStringLiteral(" \t "));
    EXPECT_FALSE(panel->canConnect()) << "blanks only";
    panel->setHost(QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(panel->canConnect());
}

TEST_F(WiFiTestPanel, AFailedConnectReportsTheEnginesTextAndEnds)
{
    environment.port = closedPort();
    defaults->set(P::lastHostKey, QStringLiteral("  127.0.0.1\t"));
    defaults->set(P::doorKey, QStringLiteral("bogus"));
    // Capturing starts before the panel is built, so that the later comparison covers every
    // message the attempt writes.
    KivoTest::LogCapture log;
    auto panel = makePanel();
    panel->connectToHost();
    // These checks run before the event loop gets a turn, so connectToHost() must switch the panel
    // to its connecting state before it returns.
    EXPECT_TRUE(panel->isConnecting());
    EXPECT_EQ(panel->connectTitle(), "Connecting…");
    EXPECT_TRUE(panel->showsDisconnect());
    EXPECT_FALSE(panel->canEditAddress());
    EXPECT_FALSE(panel->canFind());
    EXPECT_TRUE(engine->autoStartSessionOnConnect);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !panel->isConnecting(); }, 15000));

    const QString first = "Connecting to 127.0.0.1 via Connect to smartphone… if the camera asks, press OK on the camera.";
    // This has to be an ASSERT because the next line reads the optional. The text is taken from
    // the engine rather than written out, so the test does not depend on the wording of the socket
    // error.
    ASSERT_TRUE(engine->lastErrorMessage().has_value());
    const QString failure = *engine->lastErrorMessage();
    EXPECT_EQ(engine->connectionState(), PTPConnectionState::error(failure));
    const QStringList steps = stepTexts(*panel);
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.first(), first);
    // The error state adds the text, and so does the error message while the attempt still runs.
    EXPECT_EQ(steps.mid(1), (QStringList{"!" + failure, "!" + failure}));
    EXPECT_EQ(panel->host(), "  127.0.0.1\t") << "the field keeps what was typed";
    EXPECT_TRUE(panel->canConnect());
    // The log receives the same texts as the steps but without the "!" mark, which exists only in
    // this test's helper.
    EXPECT_EQ(log.messages("ptpip.ui"), (QStringList{first, failure, failure}));
}

TEST_F(WiFiTestPanel, TheStepLogFollowsTheEngineOnlyOverWiFiAndWhileShown)
{
    // Built directly instead of through makePanel(), because the first part needs a panel that
    // exists but has not been shown.
    P panel(engine.get(), environment);
    Access::setTransport(*engine, PTPTransportKind::wifi);
    Access::setStatus(*engine, QStringLiteral("not shown yet"));
    EXPECT_TRUE(panel.steps().isEmpty());
    // The transport is cleared before the panel appears. Left on Wi-Fi, appearing could replay the
    // engine's state, and the empty log checked below would prove nothing.
    Access::setTransport(*engine, std::nullopt);

    panel.appeared();
    EXPECT_TRUE(panel.steps().isEmpty()) << "nothing on Wi-Fi to replay";
    // A USB body's changes pass by.
    Access::setTransport(*engine, PTPTransportKind::usb);
    Access::setName(*engine, QStringLiteral("Canon EOS R6"));
    Access::setState(*engine, PTPConnectionState::connected());
    Access::setError(*engine, QStringLiteral("Capture failed: busy"));
    Access::setStatus(*engine, QStringLiteral("Poll: 0 events"));
    Access::setState(*engine, PTPConnectionState::searching());
    EXPECT_TRUE(panel.steps().isEmpty());

    // Switching to Wi-Fi alone adds no step, and the disconnect line is held back as long as the
    // log is empty. After the first status text the move through searching and connecting does add
    // one "Camera disconnected."
    Access::setTransport(*engine, PTPTransportKind::wifi);
    Access::setState(*engine, PTPConnectionState::disconnected());
    EXPECT_TRUE(panel.steps().isEmpty()) << "an empty log gets no disconnect line";
    // An empty status text must not produce an empty step.
    Access::setStatus(*engine, QString());
    Access::setStatus(*engine, QStringLiteral("▶️ Auto session running — poller + downloader active"));
    Access::setState(*engine, PTPConnectionState::searching());
    Access::setState(*engine, PTPConnectionState::connecting());
    Access::setState(*engine, PTPConnectionState::connected());
    // The same error text was already set under USB. Clearing it first, which adds no step itself,
    // makes the next call a real change again.
    Access::setError(*engine, std::nullopt);
    Access::setError(*engine, QStringLiteral("Capture failed: busy"));
    Access::setState(*engine, PTPConnectionState::error(QStringLiteral("Connection lost")));
    // The connection shows 0 s because this panel never started an attempt that could be timed.
    EXPECT_EQ(stepTexts(panel), (QStringList{"▶️ Auto session running — poller + downloader active", "Camera disconnected.",
                                             "Paired and ready: Canon EOS R6 (0 s).", "!Capture failed: busy", "!Connection lost"}));

    panel.disappeared();
    Access::setStatus(*engine, QStringLiteral("while hidden"));
    EXPECT_EQ(panel.steps().size(), 5);
    // The state changes while the panel is hidden. Showing it again adds one line for the current
    // state, so the count goes from 5 to 6, while the status text set in the meantime is not made
    // up for.
    Access::setState(*engine, PTPConnectionState::connected());
    panel.appeared();
    EXPECT_EQ(panel.steps().last().text, "Paired and ready: Canon EOS R6 (0 s).") << "showing replays the state";
    EXPECT_EQ(panel.steps().size(), 6);
}

TEST_F(WiFiTestPanel, APanelOpenedOverAConnectedCameraSaysSoAtOnce)
{
    Access::setName(*engine, QStringLiteral("Canon EOS R6"));
    Access::setState(*engine, PTPConnectionState::connected());
    Access::setTransport(*engine, PTPTransportKind::usb);
    // This panel is a temporary and is gone at the end of the statement, so it does not follow the
    // changes below.
    EXPECT_TRUE(makePanel()->steps().isEmpty()) << "a USB body";
    Access::setTransport(*engine, PTPTransportKind::wifi);
    Access::setCards(*engine, {{1, true, 32'000'000'000ull, 1'000'000ull, {}}});
    auto panel = makePanel();
    EXPECT_EQ(stepTexts(*panel), QStringList{"Paired and ready: Canon EOS R6 (0 s)."});
    EXPECT_TRUE(panel->isWiFiConnected());
    EXPECT_EQ(panel->connectTitle(), "Connected");
    EXPECT_FALSE(panel->canConnect());
    EXPECT_FALSE(panel->canEditAddress());
    EXPECT_TRUE(panel->showsDisconnect());
    EXPECT_EQ(panel->liveRows(), (QList<PTPWiFiStepLog::LiveRow>{{"Camera", "Canon EOS R6"}, {"Connection", "Wi-Fi"}, {"Card", "present"}}));

    // The effects are checked without running the event loop: the step, the flag, the connection
    // state and the live rows must all have changed by the time the call returns.
    panel->disconnectCamera();
    EXPECT_EQ(panel->steps().last().text, "Disconnected.");
    EXPECT_FALSE(engine->autoStartSessionOnConnect);
    EXPECT_FALSE(panel->isWiFiConnected());
    EXPECT_TRUE(panel->liveRows().isEmpty());
}

TEST_F(WiFiTestPanel, EachArrivingPhotoNamesTheNewestFile)
{
    auto panel = makePanel();
    Access::setTransport(*engine, PTPTransportKind::wifi);
    const QDir dir = saveDir();
    // The save folder has to exist before writeFile() can create files in it, so a failure here
    // ends the test.
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
    Access::saved(*engine, writeFile(dir.filePath("IMG_0001.JPG"), 4'200'000));
    Access::saved(*engine, writeFile(dir.filePath("IMG_0002.JPG"), 12'345'678));
    Access::saved(*engine, dir.filePath("IMG_0003.JPG"));   // never written: no size
    EXPECT_EQ(stepTexts(*panel), (QStringList{"Photo arrived: IMG_0001.JPG (4.2 MB)", "Photo arrived: IMG_0002.JPG (12.3 MB)",
                                              "Photo arrived."}));
    EXPECT_EQ(panel->lastPhotoLine(), "Photo arrived.");

    // Not above the count at connect, or not over Wi-Fi: nothing.
    panel->photoCountChanged(0);
    Access::setTransport(*engine, PTPTransportKind::usb);
    // The file is real and would give a line over Wi-Fi. The count staying at 3 shows that the
    // transport alone decides.
    Access::saved(*engine, writeFile(dir.filePath("IMG_0004.JPG"), 1000));
    EXPECT_EQ(panel->steps().size(), 3);
}

TEST_F(WiFiTestPanel, AFreshScreenShowsTheIdleForm)
{
    PTPWiFiCameraView view(engine.get(), environment);
    view.resize(460, 900);
    view.show();
    // Gives the window a moment to handle its show and layout events before visibility and texts
    // are read.
    KivoTest::processEventsFor(20);
    EXPECT_EQ(view.windowTitle(), "Wi-Fi Camera");
    EXPECT_TRUE(view.findChild<QLineEdit*>()->text().isEmpty());
    EXPECT_EQ(view.findChild<QLineEdit*>()->placeholderText(), "Camera address, e.g. 192.168.68.56");
    EXPECT_EQ(view.findChild<QComboBox*>()->currentText(), "Connect to smartphone");
    // These lookups must stop the test on failure, since the checks below use the returned
    // pointers directly. "Disconnect" is included because the button exists from the start and is
    // merely hidden.
    for (const char* title : {"Find Cameras", "Connect", "Take Photo", "Disconnect"}) ASSERT_NE(buttonTitled(view, title), nullptr) << title;
    // The magnifier has no stand-in without an icon theme; these do.
    for (const char* title : {"Connect", "Take Photo", "Disconnect"}) EXPECT_FALSE(buttonTitled(view, title)->icon().isNull()) << title;
    EXPECT_TRUE(buttonTitled(view, "Find Cameras")->isEnabled());
    EXPECT_FALSE(buttonTitled(view, "Connect")->isEnabled());
    EXPECT_FALSE(buttonTitled(view, "Take Photo")->isEnabled());
    EXPECT_FALSE(buttonTitled(view, "Disconnect")->isVisible());
    bool nothingYet = false;
    for (auto* label : view.findChildren<QLabel*>())
        nothingYet |= label->isVisible() && label->text() == "Nothing yet.";
    EXPECT_TRUE(nothingYet);
    // The check is that the picture could be rendered and written. Its content is not compared
    // with anything.
    EXPECT_TRUE(view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/wifi-test-panel-idle.png")));

    // Typing stores the address and enables Connect; Return does not connect.
    auto* field = view.findChild<QLineEdit*>();
    field->insert(QStringLiteral("10.0.0.3 "));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The event is delivered straight to the field, so the result does not depend on the window
    // having the keyboard focus.
    QCoreApplication::sendEvent(field, &enter);
    KivoTest::processEventsFor(20);
    // The trailing blank is stored as typed, in line with the failed connect test, where trimming
    // applies to the connection and not to the field.
    EXPECT_EQ(defaults->string(P::lastHostKey), "10.0.0.3 ");
    EXPECT_TRUE(buttonTitled(view, "Connect")->isEnabled());
    EXPECT_TRUE(view.presenter().steps().isEmpty());

    // Thirteen steps: the section shows the last twelve, error steps in the error colour.
    QStringList added;
    for (int i = 1; i <= 13; ++i) {
        // The texts contain markup on purpose: a label that guessed its format would render the
        // tags in bold. The loop below checks that every such label is set to plain text.
        added << QStringLiteral("<b>step</b> %1").arg(i);
        view.presenter().addStep(added.last(), i == 13);
    }
    KivoTest::processEventsFor(20);
    // No camera is connected, so there are no live rows and the shown texts are exactly steps 2 to
    // 13. The presenter itself still holds thirteen.
    EXPECT_EQ(view.findChild<PTPWiFiStepLogView*>()->shownTexts(), added.mid(1));
    EXPECT_EQ(view.presenter().steps().size(), 13);
    bool errorRed = false, nothingYetGone = true;
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->text() == added.last()) errorRed = label->palette().color(QPalette::WindowText) == QColor(Qt::red);
        // A label may stay in the widget tree after it is no longer needed, so being visible is
        // the failure here, not merely being found.
        if (label->text() == "<b>step</b> 1" && label->isVisible()) ADD_FAILURE() << "the first step is still shown";
        if (label->text() == "Nothing yet." && label->isVisible()) nothingYetGone = false;
        if (label->text().startsWith("<b>")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(errorRed);
    EXPECT_TRUE(nothingYetGone);
}

TEST_F(WiFiTestPanel, FindsConnectsAndShootsTheSimulatedCanonOnLoopback)
{
    // Both simulators are declared before the view. Locals are destroyed in reverse order, so the
    // view goes away first, while its peers still exist.
    KivoCameraSim::PtpIpServer server(camera);
    ASSERT_TRUE(server.listen());
    KivoCameraSim::SsdpResponder responder;
    ASSERT_TRUE(responder.listen());
    environment.port = server.port();
    // Replaces the scripted search with the real one, aimed at the responder's port on loopback.
    // The port is captured by value, so the function does not refer to the responder itself.
    environment.search = [port = responder.port()](double timeout) {
        return KivoPTPKit::CanonWiFiDiscovery::searchDetailed(timeout, {QStringLiteral("127.0.0.1"), port});
    };
    PTPWiFiCameraView view(engine.get(), environment);
    P& panel = view.presenter();
    view.resize(460, 1180);
    view.show();

    buttonTitled(view, "Find Cameras")->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !panel.isDiscovering(); }, 15000));
    KivoTest::processEventsFor(20);
    const auto rows = view.findChildren<QPushButton*>(QStringLiteral("foundCamera"));
    // A failure here lists the steps, which usually tell why the search came back empty. It must
    // end the test because rows[0] is used next.
    ASSERT_EQ(rows.size(), 1) << stepTexts(panel).join('\n').toStdString();
    QStringList rowTexts;
    for (auto* label : rows[0]->findChildren<QLabel*>()) rowTexts << label->text();
    EXPECT_TRUE(rowTexts.contains("EOS R6")) << rowTexts.join('|').toStdString();
    EXPECT_TRUE(rowTexts.contains("127.0.0.1 — Remote control (EOS Utility)")) << rowTexts.join('|').toStdString();
    // No address was stored, so the search took this camera's address and its row is already
    // marked as chosen before anyone clicks it.
    EXPECT_NE(rows[0]->findChild<QLabel*>(QStringLiteral("checkmark")), nullptr);
    EXPECT_EQ(panel.host(), "127.0.0.1");
    EXPECT_EQ(view.findChild<QComboBox*>()->currentText(), "Remote control (EOS Utility)");
    EXPECT_TRUE(stepTexts(panel).contains("Camera menu set to Remote control (EOS Utility) (from the camera's announcement)."));
    EXPECT_TRUE(responder.requests().size() >= 1);
    rows[0]->click();
    EXPECT_EQ(panel.doorRaw(), "computer");

    buttonTitled(view, "Connect")->click();
    // Both conditions are needed: the checks below expect a live connection and a finished
    // attempt. The session starts as a separate step afterwards and gets its own wait.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return panel.isWiFiConnected() && !panel.isConnecting(); }, 30000))
        << stepTexts(panel).join('\n').toStdString();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->isSessionRunning(); }, 10000));
    KivoTest::processEventsFor(20);
    const QStringList connected = stepTexts(panel);
    EXPECT_TRUE(connected.contains("Connecting to 127.0.0.1 via Remote control (EOS Utility)… if the camera asks, press OK on the camera."));
    // The elapsed time depends on the machine, so the pattern accepts any whole number of seconds.
    // Exactly one match also shows that the connection was not announced twice.
    EXPECT_EQ(connected.filter(QRegularExpression("^Paired and ready: Canon EOS R6 \\(\\d+ s\\)\\.$")).size(), 1)
        << connected.join('\n').toStdString();
    EXPECT_TRUE(connected.contains("▶️ Auto session running — poller + downloader active"));
    EXPECT_EQ(buttonTitled(view, "Connected")->isEnabled(), false);
    EXPECT_TRUE(buttonTitled(view, "Disconnect")->isVisible());
    EXPECT_FALSE(view.findChild<QLineEdit*>()->isEnabled());

    // The panel's shutter, then the camera's own button (its photo made decodable for the preview).
    buttonTitled(view, "Take Photo")->click();
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return panel.lastPhotoLine().has_value(); }));
    // The name is read from the engine instead of being assumed, so the check ties the panel's
    // line to the file that was really saved.
    const QString firstName = engine->savedPhotoURLs().first().fileName();
    EXPECT_EQ(*panel.lastPhotoLine(), "Photo arrived: " + firstName + " (0.3 MB)");
    pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(2));
    // The line already has a value from the first photo, so waiting for a value would return at
    // once. The test waits for the text to differ instead.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return panel.lastPhotoLine() != "Photo arrived: " + firstName + " (0.3 MB)"; }));
    const QString secondName = engine->savedPhotoURLs().last().fileName();   // appended until the next rescan
    EXPECT_NE(secondName, firstName);
    EXPECT_EQ(*panel.lastPhotoLine(), "Photo arrived: " + secondName + " (0.3 MB)");
    EXPECT_EQ(stepTexts(panel).filter(QStringLiteral("Photo arrived")).size(), 2);
    EXPECT_TRUE(stepTexts(panel).contains("Taking a photo…"));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    KivoTest::processEventsFor(50);
    const QStringList shown = view.findChild<PTPWiFiStepLogView*>()->shownTexts();
    EXPECT_TRUE(shown.contains("Camera: Canon EOS R6")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("Connection: Wi-Fi"));
    // The upper limit is the visible steps plus the three possible live rows: Camera, Connection
    // and Card.
    EXPECT_LE(shown.size(), PTPWiFiStepLog::rowsShown + 3);
    // Delivers layout and update requests that are still queued, so that the saved picture shows
    // the final state.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/wifi-test-panel.png")));

    // The diagnose link pushes the bench with its raw commands over the same engine.
    QPushButton* diagnose = nullptr;
    // The link's text sits in a child label, so buttonTitled() cannot find it. The label's parent
    // is taken instead, and the cast gives null if that is not a button, which the ASSERT below
    // catches.
    for (auto* label : view.findChildren<QLabel*>(QStringLiteral("title")))
        if (label->text() == "Diagnose — one command at a time") diagnose = qobject_cast<QPushButton*>(label->parentWidget());
    ASSERT_NE(diagnose, nullptr);
    EXPECT_TRUE(diagnose->isEnabled());
    diagnose->click();
    ASSERT_NE(view.diagnoseView(), nullptr);
    EXPECT_TRUE(view.diagnoseView()->showsExpertCommands());
    EXPECT_EQ(view.windowTitle(), "Diagnose over Wi-Fi");
    // Taken while the bench is still open. Closing it counts as showing the form again, which
    // replays the state just as in the step log test, so the number must grow.
    const qsizetype before = panel.steps().size();
    view.closeDiagnose();
    EXPECT_EQ(view.diagnoseView(), nullptr);
    EXPECT_EQ(view.windowTitle(), "Wi-Fi Camera");
    EXPECT_GT(panel.steps().size(), before) << "showing the form again replays the connection";

    buttonTitled(view, "Disconnect")->click();
    KivoTest::processEventsFor(20);
    EXPECT_EQ(panel.steps().last().text, "Disconnected.");
    EXPECT_FALSE(engine->transportKind().has_value());
    // The address is still in the field, so a new attempt is possible at once, while the shutter
    // is off again without a camera.
    EXPECT_TRUE(buttonTitled(view, "Connect")->isEnabled());
    EXPECT_FALSE(buttonTitled(view, "Take Photo")->isEnabled());
}
