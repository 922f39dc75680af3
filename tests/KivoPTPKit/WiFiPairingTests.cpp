// The paired camera's record and the pairing controller's decision whether the Canon engine's
// Wi-Fi dialler runs.

#include "WiFiTestSupport.h"

#include "KivoPTPKit/Canon/CanonCameraManager.h"
#include "KivoPTPKit/WiFiPairing.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// The tests use this key to reach the stored JSON directly, past save and load.
const QString key = QString::fromLatin1(WiFiPairedCamera::prefKey);

// A camera on a shared network, so it has no access point. The ID mixes capitals, a dash and a
// colon, and the host is padded with blanks, which makes the record serve as input for the
// clean-up checked in DecisionTable.
WiFiPairedCamera venueCamera()
{
    return WiFiPairedCamera(QStringLiteral("0000000000000000000158D5-0A13:A80B"), QStringLiteral("EOS R6"), QStringLiteral("Canon EOS R6"),
                            QStringLiteral(" 127.0.0.5 "), QStringLiteral("computer"));
}
// The counterpart with its own network. The name is empty, so displayName has to fall back to the
// model, and the SSID is the name under which the store keeps the pass phrase.
WiFiPairedCamera accessPointCamera()
{
    return WiFiPairedCamera(QStringLiteral("abcd"), QString(), QStringLiteral("Canon EOS R8"), QStringLiteral("127.0.0.2"),
                            QStringLiteral("smartphone"), WiFiAccessPoint(QStringLiteral("EOSR8-77"), QStringLiteral("hunter2-secret")),
                            QStringLiteral("KivoPtpCamera (Linux-AP)"));
}

// A real engine over a virtual clock, a scripted link and settings in a temporary directory, so no
// state carries over from one test to the next. Controllers hold a bare pointer to the engine; the
// tests keep them as locals, which go before the fixture does.
class WiFiPairing : public ::testing::Test {
protected:
    WiFiPairing()
    {
        CanonCameraManager::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = &defaults;
        env.wifi = link;
        engine = std::make_unique<CanonCameraManager>(env);
    }
    ~WiFiPairing() override { engine->stopWiFiMonitor(true); }

    // Whatever the dialler dials stays on loopback, at a port nobody listens on.
    std::unique_ptr<WiFiPairingController> controller()
    {
        auto c = std::make_unique<WiFiPairingController>(defaults, engine.get(), passphrases);
        c->dialPort = WiFiTesting::closedLoopbackPort();
        return c;
    }
    // Syncs first, so that values still held in memory reach the file before it is read. A file
    // that can't be opened gives an empty array.
    QByteArray settingsFile()
    {
        defaults.sync();
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    // Built from dir, and link is built from clock, so these members must stay declared after the
    // ones they use.
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<WiFiTesting::FakeWiFiLink> link = std::make_shared<WiFiTesting::FakeWiFiLink>(clock);
    std::shared_ptr<MemoryPassphraseStore> passphrases = std::make_shared<MemoryPassphraseStore>();
    // Declared last so that it is destroyed first: the environment handed it the addresses of
    // clock, center and defaults, which must outlive it.
    std::unique_ptr<CanonCameraManager> engine;
};

} // namespace

TEST_F(WiFiPairing, TheRecordRoundTripsWithItsPassPhraseInTheKeyringOnly)
{
    KivoTest::LogCapture log;
    const WiFiPairedCamera camera = accessPointCamera();
    camera.save(defaults, *passphrases);
    const QJsonObject stored = QJsonDocument::fromJson(defaults.data(key)).object();
    // A missing key and an empty string both compare equal to QString() here, so the check holds
    // for either stored form.
    EXPECT_EQ(stored.value(QStringLiteral("accessPoint")).toObject().value(QStringLiteral("passphrase")).toString(), QString());
    EXPECT_EQ(passphrases->read(QStringLiteral("EOSR8-77")), QStringLiteral("hunter2-secret"));
    EXPECT_FALSE(settingsFile().contains("hunter2"));
    EXPECT_EQ(WiFiPairedCamera::load(defaults, *passphrases), camera);

    // Pairing through the controller writes the pass phrase neither to the settings nor the log.
    auto c = controller();
    c->pair(camera);
    EXPECT_FALSE(settingsFile().contains("hunter2"));
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();

    // A record on a camera network of another SSID drops the old item; clearing drops the rest.
    WiFiPairedCamera moved = camera;
    // Only the access point differs from the record saved before. Without the clean-up in save,
    // the pass phrase of EOSR8-77 would stay in the store with no record naming it.
    moved.accessPoint = WiFiAccessPoint(QStringLiteral("EOSR8-88"), QStringLiteral("other"));
    moved.save(defaults, *passphrases);
    EXPECT_FALSE(passphrases->read(QStringLiteral("EOSR8-77")));
    WiFiPairedCamera::clear(defaults, *passphrases);
    EXPECT_FALSE(passphrases->read(QStringLiteral("EOSR8-88")));
    EXPECT_FALSE(defaults.hasStoredValue(key));
    WiFiPairedCamera::clear(defaults, *passphrases);   // nothing stored: no error
}

TEST_F(WiFiPairing, StoredForms)
{
    const WiFiPairedCamera plain = venueCamera();
    // QJsonObject returns its keys sorted, hence the alphabetical list. The comparison is exact,
    // so an unset access point or client name must leave no key behind, not even a null one.
    EXPECT_EQ(QJsonDocument::fromJson(plain.toJson()).object().keys(),
              (QStringList{QStringLiteral("door"), QStringLiteral("host"), QStringLiteral("id"), QStringLiteral("model"), QStringLiteral("name")}));
    EXPECT_EQ(WiFiPairedCamera::fromJson(plain.toJson()), plain);
    // A missing door, a host that isn't a string, an access point without its pass phrase and text
    // that isn't JSON each reject the whole record. Unknown keys are ignored, and null for an
    // optional part reads as absent.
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
    // The store is still empty in this test, so the pass phrase can come only from the record.
    auto loaded = WiFiPairedCamera::load(defaults, *passphrases);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessPoint->passphrase, QStringLiteral("old"));
    // The door is matched with regard to case: "Computer" isn't "computer", and a door that
    // doesn't match falls back to smartphone.
    EXPECT_EQ(loaded->remoteMode(), WiFiRemoteMode::smartphone) << "door with a capital C";
    // With both name and model empty, the fixed text is the last fallback.
    EXPECT_EQ(loaded->displayName(), QStringLiteral("Wi-Fi camera"));
    loaded->save(defaults, *passphrases);
    EXPECT_FALSE(settingsFile().contains("old"));
    EXPECT_EQ(WiFiPairedCamera::load(defaults, *passphrases)->accessPoint->passphrase, QStringLiteral("old"));
    // Having an access point at all is what counts, even one with an empty SSID.
    EXPECT_TRUE(WiFiPairedCamera(QStringLiteral("a"), {}, {}, {}, {}, WiFiAccessPoint()).isCameraAccessPoint());
    EXPECT_EQ(accessPointCamera().displayName(), QStringLiteral("Canon EOS R8"));
}

TEST_F(WiFiPairing, DecisionTable)
{
    // Dialling needs a paired camera, an open gate and a vendor pick that doesn't name another
    // supported maker. Nikon and Sony hold it back; a missing pick or an unknown one such as
    // "leica" does not.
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
        // The settings live on between rows, so a row without a pick must remove the key, or the
        // "canon" of the row before would still apply.
        if (c.pick) defaults.set(QStringLiteral("prefLastCameraVendor"), QString::fromLatin1(c.pick));
        else defaults.remove(QStringLiteral("prefLastCameraVendor"));
        const auto paired = c.paired ? std::optional<WiFiPairedCamera>(venueCamera()) : std::nullopt;
        const auto desired = WiFiPairingController::desiredConfiguration(paired, defaults, c.gate);
        EXPECT_EQ(desired.has_value(), c.dials) << c.paired << c.gate << (c.pick ? c.pick : "-");
        if (desired) {
            EXPECT_EQ(desired->host, QStringLiteral("127.0.0.5"));
            // The ID loses its separators and capitals on the way: "…0158D5-0A13:A80B" becomes
            // "…0158d50a13a80b", 32 hex digits. The host above lost its blanks in the same step.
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
    // Two calls to apply but one line: the second reaches the same decision and stays silent. The
    // text given to apply is the prefix of the line.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("launch: no Wi-Fi camera paired — USB only")});

    accessPointCamera().save(defaults, *passphrases);
    defaults.set(QStringLiteral("prefLastCameraVendor"), QStringLiteral("nikon"));
    log.clear();
    auto held = controller();
    // From here on a change in the settings makes this controller decide again by itself. Calling
    // it twice is allowed.
    held->observeDefaults();
    held->observeDefaults();
    held->apply(QStringLiteral("launch"));
    EXPECT_EQ(log.messages(QStringLiteral("ptp")),
              QStringList{QStringLiteral("launch: Wi-Fi camera Canon EOS R8 is paired but held (Nikon is the vendor pick) — USB only")});
    EXPECT_FALSE(engine->isWiFiMonitorActive());

    log.clear();
    // Removing the pick lifts the hold, and the observer acts before remove returns: the checks
    // below run without waiting for events.
    defaults.remove(QStringLiteral("prefLastCameraVendor"));
    EXPECT_TRUE(log.contains(QStringLiteral("settings changed: Wi-Fi camera Canon EOS R8 — dialling by ID beside USB (camera's own Wi-Fi "
                                            "EOSR8-77, smartphone door)")));
    ASSERT_TRUE(engine->wifiConfiguration());
    EXPECT_EQ(engine->wifiConfiguration()->accessPoint->passphrase, QStringLiteral("hunter2-secret")) << "read before the apply";
    log.clear();
    defaults.set(QStringLiteral("prefSomethingElse"), 1);
    EXPECT_TRUE(log.lines().isEmpty()) << "an unchanged decision touches nothing";

    auto gated = controller();
    gated->isEnabled = [] { return false; };
    // The held controller is still observing, but the test writes no more settings, so it has no
    // cause to start the dialler again.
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
    camera.host = QStringLiteral("   ");
    c->pair(camera);
    EXPECT_EQ(changes, 1);
    // This line shows the record as given: three blanks of host plus the separating space, and the
    // ID cut to its last 12 characters. The next one shows the configuration, where a blank host
    // counts as no hint.
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi camera paired: EOS R6 (Canon EOS R6) id=…D5-0A13:A80B host=    door=computer")));
    EXPECT_TRUE(log.contains(QStringLiteral("paired: Wi-Fi camera EOS R6 — dialling by ID beside USB (venue Wi-Fi, host hint none, EOS Utility door)")));
    ASSERT_TRUE(engine->isWiFiMonitorActive());

    // A pairing by hand stops the dialler; a failed pairing starts it again.
    c->stopDiallerForPairing();
    EXPECT_FALSE(engine->isWiFiMonitorActive());
    // Neither the record nor the settings changed since pairing, so the decision is the same as
    // before. After a stop for pairing, apply must start the dialler nevertheless.
    c->apply(QStringLiteral("pairing failed"));
    EXPECT_TRUE(engine->isWiFiMonitorActive());

    // Seen cameras: the paired one, or a stranger.
    EXPECT_FALSE(c->pairedIsOnNetwork());
    EXPECT_FALSE(c->strangerSeen());

    log.clear();
    c->forget();
    EXPECT_FALSE(c->pairedCamera());
    EXPECT_FALSE(defaults.hasStoredValue(key));
    // The whole list is compared, which fixes the order: the record goes first, then the new
    // decision stops the dialler, then the engine reports the stop.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")),
              (QStringList{QStringLiteral("Wi-Fi camera forgotten (was EOS R6) — USB only"),
                           QStringLiteral("forgotten: stopping the Wi-Fi dialler — USB only"), QStringLiteral("Wi-Fi monitor stopped")}));
    log.clear();
    c->forget();
    // With no record and the dialler already off, forgetting again logs its own line and no stop.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("Wi-Fi camera forgotten (was none) — USB only")});
}

TEST_F(WiFiPairing, StrangersAndThePairedCameraOnTheNetwork)
{
    const QString pairedID = QStringLiteral("0000000000000000000158d50a13a80b");
    // Set before pairing, because pairing starts the search that returns these. The second ID is
    // the paired one written with dashes, so it matches only once both are brought to the same
    // form; "ff" belongs to a stranger.
    link->outcome.cameras = {{QStringLiteral("127.0.0.7"), QStringLiteral("ff"), QStringLiteral("WFT"), std::nullopt, std::nullopt},
                             {QStringLiteral("127.0.0.8"), QStringLiteral("00000000-0000-0000-0001-58d50a13a80b"), QStringLiteral("WFT"),
                              std::nullopt, std::nullopt}};
    auto c = controller();
    c->pair(WiFiPairedCamera(pairedID, QStringLiteral("R6"), {}, {}, QStringLiteral("computer")));
    // The search result arrives through the event loop, so the checks must wait until both cameras
    // are in the engine's list.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->wifiCamerasSeen().size() == 2; }));
    EXPECT_TRUE(c->pairedIsOnNetwork());
    // The camera "ff" is in the list, yet no stranger is reported while the paired camera is there
    // too.
    EXPECT_FALSE(c->strangerSeen());

    c->forget();
    c->pair(WiFiPairedCamera(QStringLiteral("abc"), QStringLiteral("R5"), {}, {}, QStringLiteral("computer")));
    // Neither seen ID matches "abc", so both cameras are now strangers. The answer has to be ready
    // as soon as pair returns, as there is no wait here.
    EXPECT_FALSE(c->pairedIsOnNetwork());
    ASSERT_TRUE(c->strangerSeen());
    // Of several strangers, the first in the list is given.
    EXPECT_EQ(c->strangerSeen()->host, QStringLiteral("127.0.0.7"));
}
