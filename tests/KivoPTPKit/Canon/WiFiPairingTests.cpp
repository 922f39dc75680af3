// The paired camera's record and the pairing controller's decision whether the Canon engine's
// Wi-Fi dialler runs.

#include "WiFiTestSupport.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// The settings entry that holds the whole record as JSON. Tests use it to plant records and to
// check that one is gone.
const QString key = QString::fromLatin1(WiFiPairedCamera::prefKey);

// A camera without an access point. Its ID has separators and capitals and its host has spaces
// around it, so tests can see that the record keeps both as given while the configuration made
// from it has them normalised.
WiFiPairedCamera venueCamera()
{
    return WiFiPairedCamera(QStringLiteral("0000000000000000000158D5-0A13:A80B"), QStringLiteral("EOS R6"), QStringLiteral("Canon EOS R6"),
                            QStringLiteral(" 127.0.0.5 "), QStringLiteral("computer"));
}
// A camera that runs its own network. The empty name makes displayName() fall back to the model,
// which is why the log lines expected below say "Canon EOS R8".
WiFiPairedCamera accessPointCamera()
{
    return WiFiPairedCamera(QStringLiteral("abcd"), QString(), QStringLiteral("Canon EOS R8"), QStringLiteral("127.0.0.2"),
                            QStringLiteral("smartphone"), WiFiAccessPoint(QStringLiteral("EOSR8-77"), QStringLiteral("hunter2-secret")),
                            QStringLiteral("KivoPtpCamera (Linux-AP)"));
}

// A keyring the test scripts: reads answer after `lateMs` of virtual time, with the pass phrase
// or, while `problem` is set, with that problem; writes succeed while `accepts`.
class ScriptedKeyring final : public PassphraseStore {
public:
    // The clock is kept by reference and must outlive the keyring and any read still waiting on
    // it.
    explicit ScriptedKeyring(Platform::Clock& clock) : m_clock(clock) {}
    // Tests may fill this directly, which bypasses write() and its accepts switch.
    QHash<QString, QString> items;
    // Looked at only after the delay, so a test can lock or unlock the keyring while a read is
    // under way.
    std::optional<QString> problem;
    qint64 lateMs = 0;
    bool accepts = true;
    int reads = 0;

    // The ssid is taken by value because the coroutine may be suspended on the clock long after
    // the caller's string has gone.
    QCoro::Task<Reading> read(QString ssid) override
    {
        // Counted before the wait, so a test can see that a read was started even though it has
        // not been answered.
        ++reads;
        if (lateMs > 0) co_await Platform::sleepFor(m_clock, std::chrono::milliseconds(lateMs));
        if (problem) co_return Reading{std::nullopt, problem};
        // A missing item gives neither a pass phrase nor a problem, which keeps "nothing stored"
        // apart from "could not be read".
        co_return Reading{items.contains(ssid) ? std::optional<QString>(items.value(ssid)) : std::nullopt, std::nullopt};
    }
    QCoro::Task<bool> write(QString ssid, QString passphrase) override
    {
        // A refused write leaves the items as they were and reports false, so the caller can tell
        // that the phrase was not kept.
        if (accepts) items.insert(ssid, passphrase);
        co_return accepts;
    }
    void remove(const QString& ssid) override { items.remove(ssid); }

private:
    Platform::Clock& m_clock;
};

// Gives each test a real engine and settings file, with a virtual clock and a scripted Wi-Fi link.
// Members are destroyed in reverse order, so the engine goes first, while the clock, notification
// centre and settings it points to still exist.
class WiFiPairing : public ::testing::Test {
protected:
    WiFiPairing()
    {
        // The environment receives plain pointers to the fixture's members, so the engine must not
        // outlive them.
        CanonCameraManager::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = &defaults;
        env.wifi = link;
        engine = std::make_unique<CanonCameraManager>(env);
    }
    // Stops a monitor that a test left running before the members it works with are destroyed.
    ~WiFiPairing() override { engine->stopWiFiMonitor(true); }

    // Whatever the dialler dials stays on loopback, at a port nobody listens on.
    std::unique_ptr<WiFiPairingController> controller()
    {
        auto c = std::make_unique<WiFiPairingController>(defaults, engine.get(), passphrases);
        c->dialPort = WiFiTesting::closedLoopbackPort();
        return c;
    }
    // Returns the raw bytes on disk, so a search for a pass phrase sees what was really written.
    // The sync comes first because changes may still be held in memory. A file that cannot be
    // opened reads as empty.
    QByteArray settingsFile()
    {
        defaults.sync();
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    // Declared after dir because its path comes from it. The file is removed together with the
    // directory.
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    // Needs the clock at construction, so it has to stay below it. The engine shares ownership,
    // and tests keep this pointer to set the search outcome and read the joins.
    std::shared_ptr<WiFiTesting::FakeWiFiLink> link = std::make_shared<WiFiTesting::FakeWiFiLink>(clock);
    std::shared_ptr<MemoryPassphraseStore> passphrases = std::make_shared<MemoryPassphraseStore>();
    std::unique_ptr<CanonCameraManager> engine;
};

} // namespace

// Saves a camera that has its own network, then checks the settings, the keyring and the log for
// the pass phrase, and finally that changing or clearing the record leaves no orphaned keyring
// item.
TEST_F(WiFiPairing, TheRecordRoundTripsWithItsPassPhraseInTheKeyringOnly)
{
    KivoTest::LogCapture log;
    const WiFiPairedCamera camera = accessPointCamera();
    camera.save(defaults, *passphrases);
    const QJsonObject stored = QJsonDocument::fromJson(defaults.data(key)).object();
    // toString() also gives an empty string if the field is missing, so this holds whether it is
    // stored empty or left out.
    EXPECT_EQ(stored.value(QStringLiteral("accessPoint")).toObject().value(QStringLiteral("passphrase")).toString(), QString());
    EXPECT_EQ(passphrases->find(QStringLiteral("EOSR8-77")), QStringLiteral("hunter2-secret"));
    EXPECT_FALSE(settingsFile().contains("hunter2"));
    WiFiPairedCamera asStored = camera;
    asStored.accessPoint->passphrase.clear();   // the keyring's to give
    // load() reads only the settings and has no access to the keyring, so the record comes back
    // with an empty pass phrase.
    EXPECT_EQ(WiFiPairedCamera::load(defaults), asStored);

    // Pairing through the controller writes the pass phrase neither to the settings nor the log.
    auto c = controller();
    c->pair(camera);
    EXPECT_FALSE(settingsFile().contains("hunter2"));
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();

    // A record on a camera network of another SSID drops the old item; clearing drops the rest.
    WiFiPairedCamera moved = camera;
    moved.accessPoint = WiFiAccessPoint(QStringLiteral("EOSR8-88"), QStringLiteral("other"));
    moved.save(defaults, *passphrases);
    // Keyring items are filed by SSID. Without this removal the item of the old network would stay
    // behind with no record pointing to it.
    EXPECT_FALSE(passphrases->find(QStringLiteral("EOSR8-77")));
    WiFiPairedCamera::clear(defaults, *passphrases);
    EXPECT_FALSE(passphrases->find(QStringLiteral("EOSR8-88")));
    EXPECT_FALSE(defaults.hasStoredValue(key));
    WiFiPairedCamera::clear(defaults, *passphrases);   // nothing stored: no error
}

TEST_F(WiFiPairing, StoredForms)
{
    const WiFiPairedCamera plain = venueCamera();
    // The exact key list shows that an absent access point and client name are left out, not
    // written as null. QJsonObject returns its keys sorted, hence the alphabetical order.
    EXPECT_EQ(QJsonDocument::fromJson(plain.toJson()).object().keys(),
              (QStringList{QStringLiteral("door"), QStringLiteral("host"), QStringLiteral("id"), QStringLiteral("model"), QStringLiteral("name")}));
    EXPECT_EQ(WiFiPairedCamera::fromJson(plain.toJson()), plain);
    // The door is required and the host must be a string. Unknown keys are ignored and a null
    // optional counts as absent, but an access point that is present must have its passphrase
    // field, even if empty.
    const struct {
        const char* json;
        bool reads;
    } cases[] = {
        {R"({"id":"a","name":"","model":"","host":"h"})", false},
        {R"({"id":"a","name":"","model":"","host":5,"door":"computer"})", false},
        {R"({"id":"a","name":"","model":"","host":"h","door":"computer","extra":1})", true},
        {R"({"id":"a","name":"","model":"","host":"h","door":"computer","accessPoint":null,"clientName":null})", true},
        {R"({"id":"a","name":"","model":"","host":"h","door":"computer","accessPoint":{"ssid":"x"}})", false},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WiFiPairedCamera::fromJson(c.json).has_value(), c.reads) << c.json;

    // A pass phrase stored in the record by an earlier version is used, then moved to the keyring.
    defaults.set(key, QByteArray(R"({"id":"a","name":"","model":"","host":"h","door":"Computer","accessPoint":{"ssid":"EOS","passphrase":"old"}})"));
    auto loaded = WiFiPairedCamera::load(defaults);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessPoint->passphrase, QStringLiteral("old"));
    // The door is compared with regard to case: "Computer" is not "computer", so it is read as the
    // smartphone mode.
    EXPECT_EQ(loaded->remoteMode(), WiFiRemoteMode::smartphone) << "door with a capital C";
    // Name and model are both empty here, so the fixed last fallback is used.
    EXPECT_EQ(loaded->displayName(), QStringLiteral("Wi-Fi camera"));
    // Saving is what moves the phrase: it goes to the keyring under the SSID, and the record is
    // written again without it.
    loaded->save(defaults, *passphrases);
    EXPECT_FALSE(settingsFile().contains("old"));
    EXPECT_EQ(WiFiPairedCamera::load(defaults)->accessPoint->passphrase, QString());
    EXPECT_EQ(passphrases->find(QStringLiteral("EOS")), QStringLiteral("old"));
    // The presence of an access point decides this, not its contents: one with no name or phrase
    // still counts.
    EXPECT_TRUE(WiFiPairedCamera(QStringLiteral("a"), {}, {}, {}, {}, WiFiAccessPoint()).isCameraAccessPoint());
    EXPECT_EQ(accessPointCamera().displayName(), QStringLiteral("Canon EOS R8"));
}

// The dialler runs only if a camera is paired, the gate is open and the vendor pick is not Nikon
// or Sony. A missing or unknown pick such as "leica" does not hold it back.
TEST_F(WiFiPairing, DecisionTable)
{
    const struct {
        bool paired;
        bool gate;
        const char* pick;   // null: no key
        bool dials;
    } cases[] = {
        {false, true, nullptr, false}, {true, false, "canon", false}, {true, true, "nikon", false}, {true, true, "sony", false},
        {true, true, "automatic", true}, {true, true, "canon", true},  {true, true, nullptr, true},  {true, true, "leica", true},
    };
    for (const auto& c : cases) {
        // The settings are shared by all rows, so a row without a pick must remove the key or it
        // would see the pick of the row before.
        if (c.pick) defaults.set(QStringLiteral("prefLastCameraVendor"), QString::fromLatin1(c.pick));
        else defaults.remove(QStringLiteral("prefLastCameraVendor"));
        const auto paired = c.paired ? std::optional<WiFiPairedCamera>(venueCamera()) : std::nullopt;
        const auto desired = WiFiPairingController::desiredConfiguration(paired, defaults, c.gate);
        EXPECT_EQ(desired.has_value(), c.dials) << c.paired << c.gate << (c.pick ? c.pick : "-");
        if (desired) {
            EXPECT_EQ(desired->host, QStringLiteral("127.0.0.5"));
            EXPECT_EQ(desired->cameraID, QStringLiteral("0000000000000000000158d50a13a80b"));
            EXPECT_EQ(desired->port, 15740);
            EXPECT_EQ(desired->remoteMode, WiFiRemoteMode::computer);
        }
    }
}

TEST_F(WiFiPairing, LaunchLinesAndChangesOfTheSettings)
{
    KivoTest::LogCapture log;
    auto nothing = controller();
    nothing->apply(QStringLiteral("launch"));
    nothing->apply(QStringLiteral("settings changed"));
    // Two calls but one line: with no camera paired, only the launch is worth a message, and later
    // settings changes stay silent.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("launch: no Wi-Fi camera paired — USB only")});

    accessPointCamera().save(defaults, *passphrases);
    // The pick is set before the controller exists, so the launch already finds the camera held
    // back.
    defaults.set(QStringLiteral("prefLastCameraVendor"), QStringLiteral("nikon"));
    log.clear();
    auto held = controller();
    held->observeDefaults();
    held->observeDefaults();
    held->apply(QStringLiteral("launch"));
    EXPECT_EQ(log.messages(QStringLiteral("ptp")),
              QStringList{QStringLiteral("launch: Wi-Fi camera Canon EOS R8 is paired but held (Nikon is the vendor pick) — USB only")});
    // Held means that the record is kept but nothing dials.
    EXPECT_FALSE(engine->isWiFiMonitorActive());

    log.clear();
    // Removing the pick lifts the hold. No call to apply() follows, so it must be the settings
    // observer that starts the dialler.
    defaults.remove(QStringLiteral("prefLastCameraVendor"));
    EXPECT_FALSE(engine->isWiFiMonitorActive()) << "the observer runs from the event loop, after the write";
    KivoTest::processEventsFor(10);
    EXPECT_TRUE(log.contains(QStringLiteral("settings changed: Wi-Fi camera Canon EOS R8 — dialling by ID beside USB (camera's own Wi-Fi "
                                            "EOSR8-77, smartphone door)")));
    // The expectation below dereferences this, so the test has to end here if no configuration was
    // set.
    ASSERT_TRUE(engine->wifiConfiguration());
    EXPECT_EQ(engine->wifiConfiguration()->accessPoint->passphrase, QString()) << "read from the keyring when the monitor joins";
    // The dialler just started logs its own first pass: its dial of the closed port fails on
    // real time, however long a busy machine takes, and then it waits for its next try on the
    // test's clock, which stands still. Only then is whatever follows the decision's doing.
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        return engine->connectionState().kind() == PTPConnectionState::Kind::error && clock.sleeperCount() > 0;
    })) << "the dialler's first pass did not end";
    log.clear();
    // A key that plays no part in the decision still sets off the observer, which must find the
    // same configuration and leave the dialler alone.
    defaults.set(QStringLiteral("prefSomethingElse"), 1);
    KivoTest::processEventsFor(10);
    EXPECT_TRUE(log.lines().isEmpty()) << "an unchanged decision touches nothing: " << log.lines().join('\n').toStdString();

    auto gated = controller();
    // The gate is a callback that is asked when the decision is made, so it can be replaced after
    // construction.
    gated->isEnabled = [] { return false; };
    // Stopped first, so that the next line logged comes from the closed gate and not from a
    // running dialler being shut down.
    engine->stopWiFiMonitor(false);
    log.clear();
    gated->apply(QStringLiteral("launch"));
    EXPECT_TRUE(log.contains(QStringLiteral("launch: Wi-Fi camera Canon EOS R8 is paired but the host gate is off — dialler stays off, USB only")));
}

TEST_F(WiFiPairing, PairForgetAndAFailedPairing)
{
    auto c = controller();
    c->apply(QStringLiteral("launch"));
    KivoTest::LogCapture log;
    int changes = 0;
    QObject::connect(c.get(), &WiFiPairingController::pairedCameraChanged, c.get(), [&] { ++changes; });
    WiFiPairedCamera camera = venueCamera();
    // A host of blanks is kept as it is in the record but counts as no host when dialling, hence
    // "host hint none" in the line expected below.
    camera.host = QStringLiteral("   ");
    // Whatever the record's write sets off finds the camera paired already.
    std::optional<std::optional<WiFiPairedCamera>> pairedWhenStored;
    // The optional is nested to tell two failures apart: an empty outer one means that the write
    // was never signalled, and an empty inner one that the signal came before the controller knew
    // its camera.
    QObject::connect(&defaults, &Platform::UserDefaults::changed, c.get(), [&](const QString& changed) {
        if (changed == key) pairedWhenStored = c->pairedCamera();
    });
    c->pair(camera);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pairedWhenStored, std::optional<std::optional<WiFiPairedCamera>>(camera));
    // Only the last 12 characters of the ID are logged, separators included. The run of four
    // spaces is the three-blank host plus the space before "door".
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi camera paired: EOS R6 (Canon EOS R6) id=…D5-0A13:A80B host=    door=computer")));
    EXPECT_TRUE(log.contains(QStringLiteral("paired: Wi-Fi camera EOS R6 — dialling by ID beside USB (venue Wi-Fi, host hint none, EOS Utility door)")));
    ASSERT_TRUE(engine->isWiFiMonitorActive());

    // A pairing by hand stops the dialler; settings changes meanwhile leave it stopped; a failed
    // pairing starts it again.
    c->stopDiallerForPairing();
    EXPECT_FALSE(engine->isWiFiMonitorActive());
    c->apply(QStringLiteral("settings changed"));
    EXPECT_FALSE(engine->isWiFiMonitorActive());
    // Ends the pause that began with the pairing by hand and decides again, with the earlier
    // camera still paired.
    c->pairingFailed();
    EXPECT_TRUE(engine->isWiFiMonitorActive());
    EXPECT_TRUE(log.contains(QStringLiteral("pairing failed: Wi-Fi camera EOS R6 — dialling by ID")));

    // Seen cameras: the paired one, or a stranger.
    EXPECT_FALSE(c->pairedIsOnNetwork());
    // Nothing has been found by a search yet, so neither the paired camera nor a stranger is
    // reported.
    EXPECT_FALSE(c->strangerSeen());

    log.clear();
    c->forget();
    EXPECT_FALSE(c->pairedCamera());
    EXPECT_FALSE(defaults.hasStoredValue(key));
    // The exact list fixes the order: the camera is forgotten first, and the dialler is stopped as
    // a result of that.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")),
              (QStringList{QStringLiteral("Wi-Fi camera forgotten (was EOS R6) — USB only"),
                           QStringLiteral("forgotten: stopping the Wi-Fi dialler — USB only"), QStringLiteral("Wi-Fi monitor stopped")}));
    log.clear();
    // Forgetting twice is harmless. The dialler is already off, so the two lines about stopping do
    // not appear again.
    c->forget();
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("Wi-Fi camera forgotten (was none) — USB only")});
}

// A stranger is reported only while the paired camera is not among those seen, so another camera
// beside the paired one raises no notice.
TEST_F(WiFiPairing, StrangersAndThePairedCameraOnTheNetwork)
{
    const QString pairedID = QStringLiteral("0000000000000000000158d50a13a80b");
    // The first camera is a stranger, the second is the paired one with its ID written as a UUID.
    // The stranger comes first so that stopping at the first entry would give the wrong answer.
    link->outcome.cameras = {{QStringLiteral("127.0.0.7"), QStringLiteral("ff"), QStringLiteral("WFT"), std::nullopt, std::nullopt},
                             {QStringLiteral("127.0.0.8"), QStringLiteral("00000000-0000-0000-0001-58d50a13a80b"), QStringLiteral("WFT"),
                              std::nullopt, std::nullopt}};
    auto c = controller();
    c->pair(WiFiPairedCamera(pairedID, QStringLiteral("R6"), {}, {}, QStringLiteral("computer")));
    // The search runs from the event loop, so its results have to arrive before the questions
    // below mean anything.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->wifiCamerasSeen().size() == 2; }));
    EXPECT_TRUE(c->pairedIsOnNetwork());
    EXPECT_FALSE(c->strangerSeen());

    c->forget();
    // The ID "abc" matches neither camera, so both are strangers now and the first in the list is
    // the one reported.
    c->pair(WiFiPairedCamera(QStringLiteral("abc"), QStringLiteral("R5"), {}, {}, QStringLiteral("computer")));
    EXPECT_FALSE(c->pairedIsOnNetwork());
    ASSERT_TRUE(c->strangerSeen());
    EXPECT_EQ(c->strangerSeen()->host, QStringLiteral("127.0.0.7"));
}

TEST_F(WiFiPairing, TheMonitorReadsThePassPhraseWhenItJoinsHoweverLateTheKeyringAnswers)
{
    // A "%1" in the network name stays as it is in the log lines.
    const QString ssid = QStringLiteral("EOS%1R8");
    WiFiPairedCamera camera = accessPointCamera();
    camera.accessPoint = WiFiAccessPoint(ssid, QStringLiteral("hunter2-secret"));
    // This fills the fixture's store, not the scripted keyring, which is why the item is added to
    // that one by hand below.
    camera.save(defaults, *passphrases);
    auto keyring = std::make_shared<ScriptedKeyring>(clock);
    keyring->items.insert(ssid, QStringLiteral("hunter2-secret"));
    // Each read takes 30 s of virtual time, so nothing is answered until the test advances the
    // clock.
    keyring->lateMs = 30000;
    keyring->problem = QStringLiteral("the keyring is locked");
    KivoTest::LogCapture log;

    WiFiPairingController c(defaults, engine.get(), keyring);
    c.dialPort = WiFiTesting::closedLoopbackPort();
    // The constructor starts one read by itself. It returns with that read pending, so the pass
    // phrase is still empty on the next line.
    EXPECT_EQ(keyring->reads, 1) << "asked without waiting for the answer";
    EXPECT_EQ(c.pairedCamera()->accessPoint->passphrase, QString());
    c.apply(QStringLiteral("launch"));
    // The monitor starts without waiting for the pending read, so a slow keyring cannot hold up
    // the launch.
    ASSERT_TRUE(engine->isWiFiMonitorActive());

    // Locked: the join fails with the reason and is tried again later.
    clock.advance(std::chrono::milliseconds(30000));
    // The second read belongs to the join. It has to be under way before the clock moves again, or
    // that advance would pass before its delay began.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return keyring->reads >= 2; }));
    clock.advance(std::chrono::milliseconds(30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        return log.contains(QStringLiteral("Wi-Fi monitor: not on EOS%1R8 (attempt 1) — Could not join EOS%1R8: its password is kept "
                                           "in the keyring, which could not be read (the keyring is locked).; next try in 2 s"));
    }));
    // The link was never asked to join: without a readable pass phrase the attempt ends before it
    // gets that far.
    EXPECT_TRUE(link->joined.isEmpty());

    // Unlocked meanwhile: the next attempt, late answer and all, joins with the pass phrase.
    keyring->problem.reset();
    // A retry needs the 2 s pause and then the 30 s answer, about 16 steps of 2 s; 40 steps leave
    // room. Events are processed between steps so that a woken task can start its next wait before
    // the clock moves on.
    for (int i = 0; i < 40 && link->joined.isEmpty(); ++i) {
        clock.advance(std::chrono::milliseconds(2000));
        KivoTest::processEventsFor(5);
    }
    // value(0) gives an empty string if no join took place, so the check fails cleanly where an
    // index would be out of range.
    ASSERT_EQ(link->joinPassphrases.value(0), QStringLiteral("hunter2-secret"));
    EXPECT_EQ(link->joined.value(0), ssid);
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
}

TEST_F(WiFiPairing, APassPhraseInTheSettingsFileMovesIntoTheKeyringOnlyOnceItIsKept)
{
    // A record as it was stored with the pass phrase in clear. The network name and phrase are
    // those of accessPointCamera().
    const QByteArray oldForm =
        R"({"id":"abcd","name":"","model":"Canon EOS R8","host":"127.0.0.2","door":"smartphone","accessPoint":{"ssid":"EOSR8-77","passphrase":"hunter2-secret"}})";
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "the keyring keeps it" : "the keyring refuses");
        // Planted again in each round, because the round with the accepting keyring removes the
        // phrase from the record.
        defaults.set(key, oldForm);
        auto keyring = std::make_shared<ScriptedKeyring>(clock);
        keyring->accepts = accepts;
        KivoTest::LogCapture log;
        // Constructing the controller is enough to start the move. It finishes through the event
        // loop, hence the short wait below.
        WiFiPairingController c(defaults, engine.get(), keyring);
        KivoTest::processEventsFor(10);
        // If the keyring refuses, the record holds the only lasting copy, and deleting it would
        // lose the phrase.
        EXPECT_EQ(settingsFile().contains("hunter2-secret"), !accepts) << "a clear copy goes only once the keyring holds it";
        EXPECT_EQ(keyring->items.value(QStringLiteral("EOSR8-77")), accepts ? QStringLiteral("hunter2-secret") : QString());
        ASSERT_TRUE(c.pairedCamera());
        // Whatever the keyring said, the controller holds the phrase in memory and can go on using
        // it.
        EXPECT_EQ(c.pairedCamera()->accessPoint->passphrase, QStringLiteral("hunter2-secret"));
        EXPECT_EQ(log.contains(QStringLiteral("keyring: the pass phrase of the camera network EOSR8-77 moved from the settings file "
                                              "into the keyring")),
                  accepts);
        for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
    }
}

TEST_F(WiFiPairing, AKeyringThatIsNotThereGivesTheJoinErrorWithItsReason)
{
    // A session bus of the test's own with no keyring on it.
    KivoTest::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is missing";
    // Saved before the variable is replaced, so that the end of the test can put it back.
    const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Set before the keyring store is made and used, so that its requests go to the empty bus and
    // not to the user's session.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    const std::shared_ptr<PassphraseStore> keyring = PassphraseStore::keyring();
    const QString ssid = QStringLiteral("EOSR8-absent");
    KivoTest::LogCapture log;

    // An empty result means that the read did not finish within the 30 s limit, which is different
    // from a read that finished with a problem.
    const auto reading = KivoTest::runTask(keyring->read(ssid), 30000);
    ASSERT_TRUE(reading) << "the read never ended";
    EXPECT_FALSE(reading->passphrase);
    ASSERT_TRUE(reading->problem) << "an absent keyring reads as a problem, not as an open network";
    EXPECT_FALSE(reading->problem->isEmpty());

    // Through the dialler: the join is not tried, and says why.
    WiFiPairedCamera camera = accessPointCamera();
    camera.accessPoint = WiFiAccessPoint(ssid, QString());
    // Written straight into the settings, not through save(), so the test itself puts no pass
    // phrase into the store before the dialler runs.
    defaults.set(key, camera.toJson());
    WiFiPairingController c(defaults, engine.get(), keyring);
    c.dialPort = WiFiTesting::closedLoopbackPort();
    c.apply(QStringLiteral("launch"));
    // The message repeats the very problem text read above, so the reason reaches the user
    // unchanged.
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] {
            return log.contains(QStringLiteral("Wi-Fi monitor: not on EOSR8-absent (attempt 1) — Could not join EOSR8-absent: its "
                                               "password is kept in the keyring, which could not be read (") +
                                *reading->problem + QStringLiteral(")."));
        },
        30000));
    EXPECT_TRUE(link->joined.isEmpty());

    // A pass phrase written meanwhile is refused by the keyring but kept for the run.
    EXPECT_EQ(KivoTest::runTask(keyring->write(ssid, QStringLiteral("s3cret-absent")), 30000), std::optional<bool>(false));
    // The refused phrase is still returned, by the same store object: the write reported false
    // because it was not kept for good, not because it was dropped.
    EXPECT_EQ(KivoTest::runTask(keyring->read(ssid))->passphrase, QStringLiteral("s3cret-absent"));
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
    // Ends the dialler while the private bus is still there and before the variable is changed
    // back.
    engine->stopWiFiMonitor(true);
    // qgetenv gives an empty value for an unset variable too, so an empty one is restored by
    // unsetting it.
    if (previous.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
}
