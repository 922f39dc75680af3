// Card backup: the per-model choice store, the capture destination it resolves to with the
// body's card slots, and writing and re-arming that destination on the simulated body.

#include "CanonEngineTestSupport.h"

#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "tools/ptp-camera-sim/CanonCardSlots.h"

#include <QJsonDocument>
#include <QJsonObject>

using CanonEngineTest::Fixture;
using KivoPTPKit::CardBackupStore;
namespace CardSlots = KivoCameraSim::CanonCardSlots;

namespace {

// Runs the store on an ini file in a temporary folder, without an engine. The order of the members
// matters: the defaults need the folder's path and the store needs the defaults, and they are
// destroyed in reverse.
class CardBackupStoreRules : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Platform::UserDefaults defaults{QDir(dir.path()).filePath(QStringLiteral("d.ini"))};
    CardBackupStore store{defaults};
};

TEST_F(CardBackupStoreRules, FirstSightingSeedsFromTheLegacyChoiceOnce)
{
    KivoTest::LogCapture log;
    // Without a model name there is no key to file a choice under, so the answer is off and
    // nothing is written.
    EXPECT_EQ(store.cardBackupSlot(QStringLiteral("Canon"), QString()), QStringLiteral("off"));
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("prefCardBackupSlotByModel")));

    EXPECT_EQ(store.cardBackupSlot(QStringLiteral("Canon Inc."), QStringLiteral("Canon EOS R6")), QStringLiteral("off"));
    // The key is maker and model in lower case, joined by a bar.
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: first sighting of canon inc.|canon eos r6 — seeded off")));
    EXPECT_FALSE(log.contains(QStringLiteral("legacy")));

    // Set only after the R6 got its entry, so the R5 is the first model to be seeded from it.
    defaults.set(QStringLiteral("prefCardBackupSlot"), QStringLiteral("card2"));
    EXPECT_EQ(store.cardBackupSlot(QStringLiteral("Canon"), QStringLiteral("EOS R5")), QStringLiteral("card2"));
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: first sighting of canon|eos r5 — seeded card2 (from legacy global pref)")));
    // Seeded once: the R6 keeps its own entry although the legacy choice changed.
    EXPECT_EQ(store.cardBackupSlot(QStringLiteral("Canon Inc."), QStringLiteral("Canon EOS R6")), QStringLiteral("off"));

    // One entry per model whatever the letter case; the stored form is a compact JSON object.
    store.setCardBackupSlot(QStringLiteral("card1"), QStringLiteral("CANON INC."), QStringLiteral("canon eos r6"));
    EXPECT_EQ(store.cardBackupSlot(QStringLiteral("Canon Inc."), QStringLiteral("Canon EOS R6")), QStringLiteral("card1"));
    // The whole object is compared, so a third entry under a differently cased key would fail the
    // test.
    const QJsonObject stored = QJsonDocument::fromJson(defaults.data(QStringLiteral("prefCardBackupSlotByModel"))).object();
    EXPECT_EQ(stored, (QJsonObject{{QStringLiteral("canon inc.|canon eos r6"), QStringLiteral("card1")},
                                   {QStringLiteral("canon|eos r5"), QStringLiteral("card2")}}));
}

TEST_F(CardBackupStoreRules, AnUnreadableStoreReadsAsEmptyAndIsReplacedByTheNextWrite)
{
    defaults.set(QStringLiteral("prefCardBackupSlotByModel"), QByteArray("{not json"));
    EXPECT_TRUE(store.map().isEmpty());
    // The setter adds its entry to what the map reads as, which is empty here, so the broken text
    // is replaced by this one entry.
    store.setCardBackupSlot(QStringLiteral("card1"), QStringLiteral("Canon"), QStringLiteral("R8"));
    EXPECT_EQ(store.map(), (QMap<QString, QString>{{QStringLiteral("canon|r8"), QStringLiteral("card1")}}));
    // writeMap replaces the whole map and does not merge, so an empty map removes the entry just
    // stored.
    store.writeMap({});
    EXPECT_TRUE(store.map().isEmpty());
}

// A body with two card slots; card 2 is present unless a test takes it out before connecting.
class CanonCardBackup : public Fixture {
protected:
    // Installs the slots before connecting, because the engine picks its destination while it
    // connects. Card 1 always has room for 500 shots. Card 2 gets 300 unless told otherwise, so
    // the two can be told apart by their counts.
    void connectWith(bool cardInSlot2, quint32 shotsOnCard2 = 300)
    {
        CardSlots::install(*camera, *dialect, {true, 500}, {cardInSlot2, shotsOnCard2});
        ASSERT_TRUE(plugInAndConnect());
    }
    // The key under which the store files the simulated body.
    QString modelKey() const { return QStringLiteral("canon|canon eos r6"); }
    // Reads the property from the simulated body and not from the engine, so a write that never
    // arrived shows up. In these tests 4 is the host alone, 5 is card 1 with the host and 6 is
    // card 2 with the host.
    std::optional<quint32> bodyDestination() const { return dialect->propertyValue(0xD11C); }
    // True does not mean that the body took the destination: the refused write further down gives
    // true as well. Check bodyDestination() for the outcome.
    bool apply() { return KivoTest::runTask(engine->applyConfiguredCaptureDestination()); }
};

} // namespace

TEST_F(CanonCardBackup, TheModelsChoiceSeededFromTheLegacyChoicePicksTheDestinationOnConnect)
{
    // Must be set before connecting, since the model's entry is seeded when the body is first
    // seen.
    defaults->set(QStringLiteral("prefCardBackupSlot"), QStringLiteral("card1"));
    connectWith(true);
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card1"));
    EXPECT_EQ(bodyDestination(), 5u);
    EXPECT_EQ(engine->currentCaptureDestination(), 5u);
    // A second store on the same defaults shows what the engine really saved, apart from what it
    // keeps in memory.
    EXPECT_EQ(CardBackupStore(*defaults).map().value(modelKey()), QStringLiteral("card1"));
    ASSERT_EQ(engine->cardSlots().size(), 2);
    EXPECT_TRUE(engine->cardSlots()[1].hasMedia);
    EXPECT_EQ(engine->lastAvailableShots(), 500u); // AvailableShots of card 1
}

TEST_F(CanonCardBackup, EachChoiceResolvesByTheCardsPresent)
{
    // Slot 2 is empty, so card2 has to fall back to 4 while card1 still resolves to 5.
    connectWith(false);
    struct Case {
        const char* choice;
        quint32 destination;
        const char* errorLine;
    } cases[] = {
        {"off", 4, nullptr},
        {"card1", 5, nullptr},
        {"card2", 4, "card backup: Card2 selected but no media detected — falling back to host-only (4)"},
        {"Card1", 4, nullptr}, // an exact text only
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a line logged by an earlier choice cannot satisfy a
        // later check.
        KivoTest::LogCapture log;
        engine->setCardBackupSlot(QString::fromLatin1(c.choice));
        EXPECT_EQ(CardBackupStore(*defaults).map().value(modelKey()), QString::fromLatin1(c.choice));
        EXPECT_EQ(engine->resolvedCaptureDestination(), c.destination) << c.choice;
        // The fallback changes only the resolved destination. Card2 stays chosen even though it
        // resolves to 4.
        EXPECT_EQ(engine->cardBackupSlot(), QString::fromLatin1(c.choice)); // the choice stays as made
        if (c.errorLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.errorLine))) << c.choice;
        }
    }
    // Leaves card1 in the store before the disconnect, so a card2 wrongly stored afterwards would
    // be noticed.
    engine->setCardBackupSlot(QStringLiteral("card1"));
    engine->disconnect();
    // Without a body the choice is shown but not stored.
    engine->setCardBackupSlot(QStringLiteral("card2"));
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card2"));
    EXPECT_EQ(CardBackupStore(*defaults).map().value(modelKey()), QStringLiteral("card1"));
}

TEST_F(CanonCardBackup, AShotUnderCard1AndHostLandsOnTheHostAndStaysOnCard1)
{
    connectWith(true);
    engine->setCardBackupSlot(QStringLiteral("card1"));
    KivoTest::LogCapture log;
    ASSERT_TRUE(apply());
    EXPECT_EQ(bodyDestination(), 5u);
    EXPECT_TRUE(log.contains(QStringLiteral("capture destination 5 applied — AvailableShots=500")));

    const QList<quint32> shot = pressShutterButton();
    ASSERT_EQ(shot.size(), 1);
    ASSERT_TRUE(waitForSavedCount(1));
    // The wait must come before the card is looked at: the point is that the card copy is still
    // there after TransferComplete, not merely before it.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers().contains(shot[0]); }))
        << "no TransferComplete for the shot";
    // The body keeps its card copy after TransferComplete; the host's copy is byte for byte the same.
    EXPECT_TRUE(CardSlots::filesOnCard(*camera, 1).contains(shot[0]));
    EXPECT_EQ(camera->object(shot[0])->storageID, CardSlots::storageID(1, true));
    const QStringList files = saveFolderEntries();
    // One shot must give one file, even though the body keeps a copy of its own on the card.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(engine->savedPhotoURLs().contains(QUrl::fromLocalFile(saveDir().filePath(files[0]))));
    QFile saved(saveDir().filePath(files[0]));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), contentOf(shot[0]));

    // The same destination again costs no command.
    const int writesBefore = camera->receivedOperations().count(0x9110);
    ASSERT_TRUE(apply());
    EXPECT_EQ(camera->receivedOperations().count(0x9110), writesBefore);
    EXPECT_TRUE(log.contains(QStringLiteral("capture destination already 5 — skipping write")));
}

TEST_F(CanonCardBackup, TheReArmLoopWaitsForAvailableShotsInVirtualTime)
{
    connectWith(true, 0); // card 2 is full: the body reports no shots once it records there
    engine->setCardBackupSlot(QStringLiteral("card2"));
    KivoTest::LogCapture log;
    // 0x9116 is the event request, so its count shows how often the loop asked the body for news.
    const int getEventsBefore = camera->receivedOperations().count(0x9116);
    // Time is read from the fixture's clock, the one the loop's waits advance, and not from the
    // wall clock.
    const qint64 start = clock.monotonicMs();
    // The loop gives up after its last look and still completes. Destination 6 stays in place and
    // only a log line tells of the missing shots.
    ASSERT_TRUE(apply());
    EXPECT_EQ(bodyDestination(), 6u);
    EXPECT_TRUE(log.contains(QStringLiteral("capture destination 6 applied but AvailableShots still 0 — shutter may be locked")));
    // Ten waits of 300 ms make at least 3000 ms, with at least one event request for each wait.
    EXPECT_GE(clock.monotonicMs() - start, 10 * 300);
    EXPECT_GE(camera->receivedOperations().count(0x9116) - getEventsBefore, 10);

    // Back to the host: shots are reported again at the first look.
    engine->setCardBackupSlot(QStringLiteral("off"));
    ASSERT_TRUE(apply());
    EXPECT_EQ(bodyDestination(), 4u);
    EXPECT_TRUE(log.contains(QStringLiteral("capture destination 4 applied — AvailableShots=999")));
}

TEST_F(CanonCardBackup, ARefusedDestinationIsNotRememberedAndIsWrittenAgainNextTime)
{
    connectWith(true);
    engine->setCardBackupSlot(QStringLiteral("card1"));
    // 1000 busy answers are far more than the attempts use up, so none of them gets through.
    camera->scriptBusy(0x9110, 1000); // busy through both attempts and their retries
    ASSERT_TRUE(apply());
    EXPECT_EQ(bodyDestination(), 4u);
    // Had the engine remembered 5 here, the next apply() would take the "already 5" path and skip
    // the write, leaving the body on 4.
    EXPECT_EQ(engine->currentCaptureDestination(), 4u);
    // Drops the busy answers that are left over, so the next write reaches the body.
    camera->clearFaults();
    ASSERT_TRUE(apply());
    EXPECT_EQ(bodyDestination(), 5u);
    EXPECT_EQ(engine->currentCaptureDestination(), 5u);
}
