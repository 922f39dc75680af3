// The Wi-Fi pairing sheet's presenter and flow over the Canon engine, a scripted network and the
// simulated Canon's PTP/IP server on loopback: the sheet's rules, finding and choosing cameras,
// and the pairing cases of both network arrangements, success and failure.

#include "KivoPTPKit/WiFiPairingFixture.h"

#include "KivoPTPUIKit/WiFiPairingPresenter.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QFile>

using namespace KivoPTPUIKit;
using KivoPTPKit::DiscoveredWiFiCamera;
using KivoPTPKit::WiFiPairedCamera;
using KivoPTPKit::WiFiRemoteMode;
using Mode = WiFiPairingPresenter::Mode;

namespace {

// bodyID is what a finished pairing must store as the record's id; bodyUUID is used where a test
// builds a discovery row for the same body by hand.
const QString bodyID = WiFiTesting::simulatedBodyID();
const QString bodyUUID = QStringLiteral("00000000-0000-0000-0001-58d50a13a80b");

// The default service leads to the smartphone door; a test that wants the computer door passes the
// WFT service instead. The braces fill the fields by position, so their order here must follow the
// struct's.
DiscoveredWiFiCamera discovered(QString host, QString uuid, QString service = QStringLiteral("urn:x:SmartPhone:1"))
{
    return DiscoveredWiFiCamera{std::move(host), std::move(uuid), std::move(service), std::nullopt, QStringLiteral("EOS R6")};
}

// The sheets a test makes share one controller, engine, link and settings store, so state left by
// one attempt is seen by the next sheet of that test unless the test resets it.
class WiFiPairingSheet : public WiFiTesting::PairingFixture {
protected:
    // Lends raw pointers without handing over ownership: the fixture's objects have to outlive
    // each sheet and any attempt it started.
    WiFiPairingPresenter::Environment environment() { return {controller.get(), engine.get(), &clock, defaults.get(), nullptr}; }
    // The callback captures the fixture, not the sheet, so it still works after the sheet is
    // destroyed. Several sheets of one test append to the same list.
    std::unique_ptr<WiFiPairingPresenter> presenter()
    {
        return std::make_unique<WiFiPairingPresenter>(environment(), [this](const WiFiPairedCamera& camera) { paired << camera; });
    }
    // Presses Pair and waits until the attempt is over.
    ::testing::AssertionResult pairAndWait(WiFiPairingPresenter& sheet)
    {
        // A refused press is reported apart from an attempt that hangs. Success here means that
        // the attempt ended, not that a camera was paired; callers must check `paired` or the note
        // for that.
        if (!sheet.pressPair()) return ::testing::AssertionFailure() << "no attempt started";
        if (KivoTest::waitUntil([&] { return !sheet.isPairing(); }, 30000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the attempt did not end";
    }
    QByteArray settingsFile()
    {
        // QSettings writes lazily; without the sync the file on disk could lag behind what the
        // pairing stored.
        defaults->sync();
        QFile file(defaults->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A camera paired before this sheet, on a loopback address nobody answers at.
    WiFiPairedCamera previousCamera()
    {
        // Each call builds an equal record, so a test can pair with one and later compare the
        // controller's camera with a new one.
        return WiFiPairedCamera(QStringLiteral("abcdef"), QStringLiteral("Old body"), QStringLiteral("Canon EOS R8"),
                                QStringLiteral("127.0.0.9"), QStringLiteral("computer"));
    }

    // One entry for each run of the callback, so the size also shows whether a pairing was
    // reported twice.
    QList<WiFiPairedCamera> paired;
};

} // namespace

TEST_F(WiFiPairingSheet, TextsFollowTheModeAndTheNetworkName)
{
    // The name "EOSR6-1 " carries a trailing blank, but the expected text has a single space
    // before the ellipsis: the name is trimmed first. A name made of blanks counts as no name and
    // gives the "this device's Wi-Fi" text.
    const struct {
        Mode mode;
        QString ssid;
        QString progress;
    } cases[] = {
        {Mode::venue, QString(), QStringLiteral("Connecting… press OK on the camera if it asks.")},
        {Mode::cameraOwn, QStringLiteral("EOSR6-1 "),
         QStringLiteral("Joining EOSR6-1 … then connecting. Press OK on the camera if it asks.")},
        {Mode::cameraOwn, QStringLiteral(" \t"),
         QStringLiteral("Dialling the camera on this device's Wi-Fi. Press OK on the camera if it asks.")},
    };
    for (const auto& c : cases) {
        auto sheet = presenter();
        sheet->setApSSID(c.ssid);
        sheet->setMode(c.mode);
        EXPECT_EQ(sheet->progressText(), c.progress);
        // The camera's own network allows Pair with nothing typed; the venue needs an address.
        EXPECT_EQ(sheet->pairEnabled(), c.mode == Mode::cameraOwn);
    }
    EXPECT_TRUE(WiFiPairingPresenter::modeFooter(Mode::venue).startsWith(QLatin1String("The camera's Wi-Fi menu was pointed")));
    EXPECT_TRUE(WiFiPairingPresenter::modeFooter(Mode::cameraOwn).endsWith(QLatin1String("no internet while connected, uploads wait.")));
    // Location access is always granted here, so the Permission section never shows.
    auto sheet = presenter();
    KivoTest::runTask(sheet->prepareOnAppear());
    EXPECT_EQ(sheet->permissionSection(), std::nullopt);
}

TEST_F(WiFiPairingSheet, ChoosingAndTypingReplaceEachOther)
{
    auto sheet = presenter();
    const DiscoveredWiFiCamera wft = discovered(QStringLiteral("127.0.0.1"), bodyUUID, QStringLiteral("urn:x:WFTEOSSystemService:1"));
    // Set to the door that the WFT row does not use, so the change to computer below can be
    // credited to choose() reading the row's service.
    sheet->setDoor(WiFiRemoteMode::smartphone);
    sheet->choose(wft);
    EXPECT_EQ(sheet->door(), WiFiRemoteMode::computer);
    EXPECT_EQ(sheet->venueHost(), QStringLiteral("127.0.0.1"));
    // Blanks change nothing.
    sheet->setTypedHost(QStringLiteral(" \t "));
    EXPECT_TRUE(sheet->chosen().has_value());
    sheet->setTypedHost(QStringLiteral("  127.0.0.7\t"));
    EXPECT_FALSE(sheet->chosen().has_value());
    EXPECT_EQ(sheet->venueHost(), QStringLiteral("127.0.0.7"));
    EXPECT_EQ(sheet->door(), WiFiRemoteMode::computer) << "a typed address keeps the door";
    // This row has the default service, so the door goes back to smartphone, and the typed address
    // is cleared so that just one source of the host remains.
    sheet->choose(discovered(QStringLiteral("127.0.0.3"), QStringLiteral("u-2")));
    EXPECT_TRUE(sheet->typedHost().isEmpty());
    EXPECT_EQ(sheet->door(), WiFiRemoteMode::smartphone);
    EXPECT_TRUE(sheet->pairEnabled());
    // Only blanks typed and nothing chosen: there is nothing to dial.
    auto blank = presenter();
    blank->setTypedHost(QStringLiteral("  \t"));
    EXPECT_EQ(blank->venueHost(), std::nullopt);
    EXPECT_FALSE(blank->pairEnabled());
}

TEST_F(WiFiPairingSheet, FindSelectsOnlyALoneCameraAndKeepsAChoice)
{
    KivoCameraSim::SsdpResponder responder;
    ASSERT_TRUE(responder.listen());
    // Points the search at the test's own responder; the port is the one the responder got when it
    // started listening, so listen() has to come first.
    link->responderPort = responder.port();
    controller->pair(WiFiPairedCamera(bodyID, QString(), QString(), QStringLiteral("127.0.0.9"), QStringLiteral("computer")));
    // Pairing starts the engine's dialler; it is stopped so that its own dials do not mix with the
    // search.
    engine->stopWiFiMonitor(true);

    auto sheet = presenter();
    KivoTest::runTask(sheet->findCameras());
    ASSERT_EQ(sheet->discovered().size(), 1);
    ASSERT_TRUE(sheet->chosen().has_value());
    EXPECT_EQ(sheet->door(), WiFiRemoteMode::computer) << "the simulated body advertises the WFT service";
    const auto rows = sheet->cameraRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].selected);
    EXPECT_TRUE(rows[0].paired);
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("127.0.0.1 — Remote control (EOS Utility)"));

    // Two answers select nothing; a typed address stops the lone camera from being selected.
    KivoCameraSim::SsdpResponder::Options twoBodies;
    twoBodies.alsoAnswerFrom = {QHostAddress(QStringLiteral("127.0.0.2"))};
    KivoCameraSim::SsdpResponder both(twoBodies);
    ASSERT_TRUE(both.listen());
    link->responderPort = both.port();
    auto two = presenter();
    KivoTest::runTask(two->findCameras());
    EXPECT_EQ(two->discovered().size(), 2);
    EXPECT_FALSE(two->chosen().has_value());
    EXPECT_FALSE(two->pairEnabled());

    // Back to the responder with a single answer. The first part showed that this lone camera gets
    // selected, so the typed address is what prevents it here.
    link->responderPort = responder.port();
    auto typed = presenter();
    typed->setTypedHost(QStringLiteral("127.0.0.1"));
    KivoTest::runTask(typed->findCameras());
    EXPECT_FALSE(typed->chosen().has_value());

    // A previous choice survives a search that no longer sees it.
    const DiscoveredWiFiCamera gone = discovered(QStringLiteral("127.0.0.5"), QStringLiteral("u-5"));
    sheet->choose(gone);
    // With no responder port nobody answers, so the new result list is empty and cannot contain
    // the chosen camera.
    link->responderPort.reset();
    KivoTest::runTask(sheet->findCameras());
    EXPECT_EQ(sheet->chosen(), gone);
    EXPECT_EQ(sheet->emptyListNote(), QString::fromUtf8(WiFiPairingPresenter::noAnswerNote));
}

TEST_F(WiFiPairingSheet, ThePermissionPromptIsFollowedByASecondSearch)
{
    using Problem = KivoPTPKit::CanonWiFiDiscovery::Problem;
    // The problem stays set for both searches, so the second one fails as well and its text is
    // what the empty list shows in the end.
    link->outcome.problem = Problem{Problem::Kind::localNetworkPermission, 65};
    auto sheet = presenter();
    KivoTest::runTask(sheet->findCameras());
    // One gap means exactly two searches: the repeat happens once and does not loop. The wait is
    // 2500 ms, which is 2 in whole seconds, so the next line checks the exact distance.
    EXPECT_EQ(WiFiTesting::FakeWiFiLink::gapsSeconds(link->searchTimes), QList<qint64>{2});
    EXPECT_EQ(link->searchTimes.value(1) - link->searchTimes.value(0), 2500);
    EXPECT_EQ(sheet->emptyListNote(), link->outcome.problem->operatorText());
    EXPECT_FALSE(sheet->isDiscovering());
}

TEST_F(WiFiPairingSheet, TheUsbNoteComesFirstInBothModes)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_EQ(engine->transportKind(), KivoPTPKit::PTPTransportKind::usb);
    controller->pair(previousCamera());   // its dialler parks beside the USB body
    // Each mode gets all the input it would need to start, so the refusal can come from the
    // connected USB body alone.
    for (const Mode mode : {Mode::venue, Mode::cameraOwn}) {
        auto sheet = presenter();
        sheet->setMode(mode);
        sheet->setTypedHost(QStringLiteral("127.0.0.1"));
        sheet->setApSSID(QStringLiteral("EOSR6-1"));
        EXPECT_FALSE(sheet->pressPair());
        EXPECT_EQ(sheet->pairingNote(), QString::fromUtf8(WiFiPairingPresenter::usbNote));
        EXPECT_FALSE(sheet->isPairing());
    }
    EXPECT_TRUE(engine->isWiFiMonitorActive()) << "the dialler is left alone";
    // The refusal comes before any network step: no Wi-Fi was joined and the simulated camera saw
    // no connection.
    EXPECT_TRUE(link->joined.isEmpty());
    EXPECT_EQ(server->connectionCount(), 0);
}

TEST_F(WiFiPairingSheet, ATypedAddressPairsWithTheHandshakesIdentity)
{
    KivoTest::LogCapture log;
    auto sheet = presenter();
    sheet->setTypedHost(QStringLiteral(" 127.0.0.1 "));
    ASSERT_TRUE(pairAndWait(*sheet));
    // A typed address brings no identity, so the id checked below can come from the camera's
    // handshake alone. The log also shows the address without its blanks.
    EXPECT_TRUE(log.contains(QStringLiteral("pairing: connecting to Canon at 127.0.0.1 (typed address, id from the ack, smartphone door)")));
    ASSERT_EQ(paired.size(), 1) << "onPaired runs once";
    const WiFiPairedCamera record = paired.first();
    EXPECT_EQ(record.id, bodyID);
    EXPECT_EQ(record.name, QStringLiteral("EOSR.A"));
    EXPECT_EQ(record.model, QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(record.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(record.door, QStringLiteral("smartphone"));
    EXPECT_FALSE(record.accessPoint);
    // Asserted rather than expected, because the following lines dereference the optional.
    ASSERT_TRUE(record.clientName);
    EXPECT_EQ(*record.clientName, server->clientName()) << "the name the camera lists is the one the dial announced";
    // The same record must be held by the controller and be readable from the settings, or the
    // pairing would be lost at the next start.
    EXPECT_EQ(controller->pairedCamera(), record);
    EXPECT_EQ(WiFiPairedCamera::load(*defaults), record);
    EXPECT_EQ(sheet->pairedName(), QStringLiteral("EOSR.A"));
    EXPECT_EQ(sheet->successText(), QStringLiteral("Paired with EOSR.A. The camera lists this device as “%1” — pick that entry on the "
                                                   "camera to reconnect. The app connects by itself from now on; a USB cable still "
                                                   "wins whenever one is plugged in.")
                                        .arg(*record.clientName));
    // Gives queued events time to run, so that a late second callback would still be counted.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(paired.size(), 1);
}

TEST_F(WiFiPairingSheet, AFailedDialShowsTheEnginesTextAndBringsTheDiallerBack)
{
    controller->pair(previousCamera());
    // Quiet until the sheet dials: the dialler's own dials would only race with the sheet's.
    engine->stopWiFiMonitor(true);
    KivoTest::LogCapture log;
    auto sheet = presenter();
    // The body answers with another identity than the one the row announced.
    const DiscoveredWiFiCamera other = discovered(QStringLiteral("127.0.0.1"), QStringLiteral("ffffffff-ffff"));
    sheet->choose(other);
    ASSERT_TRUE(pairAndWait(*sheet));
    // The log shortens the identity to its end without dashes: "ffffffff-ffff" has 8 + 4 digits
    // and appears as twelve. The name is the one from the row, as the body has not answered yet.
    EXPECT_TRUE(log.contains(QStringLiteral("pairing: connecting to EOS R6 at 127.0.0.1 (id …ffffffffffff, smartphone door)")));
    // Here the name is the one the body gave in its answer, EOSR.A, and not the row's EOS R6.
    const QString text = QStringLiteral("EOSR.A answered — not the paired camera. Pair with it in Settings if that is the body you want.");
    EXPECT_EQ(sheet->pairingNote(), text);
    EXPECT_TRUE(paired.isEmpty());
    // A failed attempt must not replace the stored pairing. The dialler runs again for the old
    // camera, although it was stopped before the press.
    EXPECT_EQ(controller->pairedCamera(), previousCamera());
    EXPECT_TRUE(log.contains(QStringLiteral("pairing failed: Wi-Fi camera Old body — dialling by ID")));
    EXPECT_TRUE(engine->isWiFiMonitorActive());
    // Everything stays for another press.
    EXPECT_EQ(sheet->chosen(), other);
    EXPECT_TRUE(sheet->pairEnabled());

    // A chosen camera without an identity is not dialled at all.
    auto anonymous = presenter();
    anonymous->choose(discovered(QStringLiteral("127.0.0.1"), QString()));
    // The failed attempt above already connected, so the count is compared with a baseline and not
    // with zero.
    const int connections = server->connectionCount();
    EXPECT_FALSE(anonymous->pressPair());
    EXPECT_EQ(anonymous->pairingNote(), QString::fromUtf8(WiFiPairingPresenter::noIdentityNote));
    EXPECT_EQ(server->connectionCount(), connections);
}

TEST_F(WiFiPairingSheet, OnTheCamerasNetworkTheCandidatesAreDialledInTurn)
{
    const struct {
        const char* what;
        QString ssid;
        std::optional<QString> gateway;
        std::optional<QString> address;
        bool refuses;
        QStringList dialled;
        std::optional<QString> pairedHost;
        QString note;   // when nothing paired
    } cases[] = {
        {"a gateway equal to the first host is dialled once", QString(), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), true,
         {QStringLiteral("127.0.0.1")}, std::nullopt, QString()},
        {"the second address wins", QStringLiteral("EOSR6-77"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1"), false,
         {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}, QStringLiteral("127.0.0.1"), QString()},
        {"no address with a name", QStringLiteral("EOSR6-77"), std::nullopt, std::nullopt, false, {}, std::nullopt,
         QStringLiteral("Joined EOSR6-77 but could not work out the camera's address (no gateway). Note the address on the camera's "
                        "screen and pair with it under \"Camera joined this Wi-Fi\".")},
        {"no address without a name", QString(), std::nullopt, std::nullopt, false, {}, std::nullopt,
         QStringLiteral("This device has no gateway, so the camera's address cannot be worked out. Join the camera's Wi-Fi in the "
                        "system settings first, then Pair.")},
    };
    // The cases share the link, the server and the engine, so whatever an earlier case changed is
    // set anew or cleared before the next sheet presses Pair.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KivoTest::LogCapture log;
        link->gateway = c.gateway;
        link->address = c.address;
        link->joined.clear();
        link->ssid.reset();
        // The option stays on the server until it is reset; without the reset the second case
        // would be refused like the first and could not pair.
        if (c.refuses) server->options().refuseWith = 0x2019;
        else server->options().refuseWith.reset();
        paired.clear();
        auto sheet = presenter();
        sheet->setMode(Mode::cameraOwn);
        // The name is wrapped in a blank and a line break to prove that it is trimmed before the
        // join, the stored record and the keyring lookup use it.
        sheet->setApSSID(c.ssid.isEmpty() ? QString() : QStringLiteral(" ") + c.ssid + QStringLiteral("\n"));
        // The leading blank must survive: blanks can be part of a Wi-Fi password, so unlike the
        // name it is kept exactly as typed.
        sheet->setApPassphrase(QStringLiteral(" pass word"));
        ASSERT_TRUE(pairAndWait(*sheet));
        QStringList dialled;
        for (const QString& line : log.messages(QStringLiteral("ptp")))
            if (line.startsWith(QLatin1String("pairing: dialling "))) dialled << line.section(QLatin1Char(' '), 2, 2);
        EXPECT_EQ(dialled, c.dialled);
        // Without a name nothing is joined; the attempt works with the network the device is
        // already on.
        EXPECT_EQ(link->joined, c.ssid.isEmpty() ? QList<QString>() : QList<QString>{c.ssid});
        if (c.ssid.isEmpty()) {
            EXPECT_TRUE(log.contains(QStringLiteral("taking this device's current Wi-Fi (name unknown)")));
        }
        if (c.pairedHost) {
            ASSERT_EQ(paired.size(), 1);
            EXPECT_EQ(paired[0].host, *c.pairedHost);
            EXPECT_EQ(paired[0].id, bodyID);
            EXPECT_EQ(paired[0].accessPoint, KivoPTPKit::WiFiAccessPoint(c.ssid, QStringLiteral(" pass word")));
            EXPECT_TRUE(paired[0].clientName.value_or(QString()).endsWith(QLatin1String("(Linux-AP)")));
            // The password lives in the keyring only.
            EXPECT_EQ(passphrases->find(c.ssid), QStringLiteral(" pass word"));
            EXPECT_FALSE(settingsFile().contains("pass word"));
            EXPECT_EQ(sheet->pairingNote(), std::nullopt);
            // The connection and the stored camera would otherwise carry over into the next case.
            engine->disconnect();
            controller->forget();
        } else {
            EXPECT_TRUE(paired.isEmpty());
            if (!c.note.isEmpty()) {
                EXPECT_EQ(sheet->pairingNote(), c.note);
            } else {
                // Checked first because two empty optionals compare equal, and the comparison
                // below would then pass with no error text at all.
                ASSERT_TRUE(engine->lastErrorMessage());
                EXPECT_EQ(sheet->pairingNote(), engine->lastErrorMessage());
            }
        }
        // Lets events still queued by this attempt run now, before the next case changes the link
        // and clears the list.
        KivoTest::processEventsFor(20);
    }
}

TEST_F(WiFiPairingSheet, AFailedJoinShowsTheJoinError)
{
    KivoTest::LogCapture log;
    link->joinFailure = QStringLiteral("Could not join EOSR6-77. Check the camera's Wi-Fi is on and the password matches its screen.");
    auto sheet = presenter();
    sheet->setMode(Mode::cameraOwn);
    sheet->setApSSID(QStringLiteral("EOSR6-77"));
    sheet->setApPassphrase(QStringLiteral("secret-77"));
    ASSERT_TRUE(pairAndWait(*sheet));
    EXPECT_EQ(sheet->pairingNote(), link->joinFailure);
    // The log check matches the start of the error text, while the note above must equal all of
    // it.
    EXPECT_TRUE(log.contains(QStringLiteral("pairing: could not join EOSR6-77 — Could not join EOSR6-77.")));
    // The password must not reach the log, even when the join fails.
    EXPECT_FALSE(log.contains(QStringLiteral("secret-77")));
    // A failed join ends the attempt before any address is dialled, and the typed name and
    // password stay for another try.
    EXPECT_EQ(server->connectionCount(), 0);
    EXPECT_EQ(sheet->apSSID(), QStringLiteral("EOSR6-77"));
    EXPECT_EQ(sheet->apPassphrase(), QStringLiteral("secret-77"));
}

TEST_F(WiFiPairingSheet, AScanFillsOnlyAnEmptyName)
{
    // A single network found fills an empty name. With two there is no telling which camera is
    // meant, so the name stays empty. A typed name stays whatever the scan finds, and an empty
    // result adds the note.
    const struct {
        QString typed;
        QStringList found;
        QString name;
        bool note;
    } cases[] = {
        {QString(), {QStringLiteral("EOSR6-1")}, QStringLiteral("EOSR6-1"), false},
        {QStringLiteral("Mine"), {QStringLiteral("EOSR6-1")}, QStringLiteral("Mine"), false},
        {QString(), {QStringLiteral("EOSR6-1"), QStringLiteral("EOSR8-2")}, QString(), false},
        {QStringLiteral("Mine"), {}, QStringLiteral("Mine"), true},
    };
    for (const auto& c : cases) {
        link->scanNames = c.found;
        auto sheet = presenter();
        sheet->setMode(Mode::cameraOwn);
        sheet->setApSSID(c.typed);
        KivoTest::runTask(sheet->scanForCameraNetworks());
        EXPECT_EQ(sheet->apScan(), c.found);
        EXPECT_EQ(sheet->apSSID(), c.name);
        // The optional is spelled out because both branches of the conditional need a common type,
        // which a plain QString and std::nullopt do not have.
        EXPECT_EQ(sheet->pairingNote(),
                  c.note ? std::optional<QString>(QString::fromUtf8(WiFiPairingPresenter::noNetworkInRangeNote)) : std::nullopt);
        EXPECT_FALSE(sheet->isScanning());
    }
}

TEST_F(WiFiPairingSheet, APairingOutlivesItsSheet)
{
    auto sheet = presenter();
    sheet->setTypedHost(QStringLiteral("127.0.0.1"));
    // QPointer turns null when the flow object is deleted, so the test can watch the flow's end
    // without owning it.
    QPointer<WiFiPairingFlow> flow = sheet->pressPair();
    ASSERT_TRUE(flow);
    // Destroys the sheet while the attempt is still running; the flow must therefore not depend on
    // the sheet's lifetime.
    sheet.reset();
    // Waits for both the stored camera and the flow's deletion, so that the checks below see a
    // finished attempt and the flow is gone before the fixture is torn down.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return controller->pairedCamera().has_value() && !flow; }, 30000));
    EXPECT_EQ(controller->pairedCamera()->id, bodyID);
    EXPECT_EQ(paired.size(), 1);
}
