// The Sony engine's card slots, card backup and save destination, and camera clock, against
// the simulated body; the save-destination decision as a table.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "SonyEngineTestSupport.h"

#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"

#include <atomic>


using namespace KivoPTPKit;
using namespace SonyEngineTest;
using KivoCameraSim::SonyDialect;

namespace {

// The card choice is read from the stored settings when the body connects, so a test stores it
// with chooseCardBackup before plugInAndConnect. The outcome is then checked from three sides: the
// writes the body received, the value it now holds, and the engine's own state and log lines.
class SonyCard : public Fixture {
protected:
    void chooseCardBackup(const QString& choice)
    {
        // The choice is stored per maker and model, so these two names must match what the
        // simulated body reports; otherwise the engine would not find the choice at connect.
        CardBackupStore(*defaults).setCardBackupSlot(choice, QStringLiteral("Sony"), QStringLiteral("ILCE-7SM3"));
    }
    int rechecks() const
    {
        // Each re-check leaves one line in the session log, so this is a running total and not the
        // number since the last call.
        return int(log.messages(QStringLiteral("sony.session")).filter(QStringLiteral("re-checking for a card")).size());
    }
};

// A decodable JPEG whose EXIF says it was taken at `taken` (UTC, with its offset recorded).
QByteArray jpegTakenAt(const QDateTime& taken)
{
    // The TIFF block is laid out by hand, so every offset below is counted from its first byte and
    // depends on the sizes before it. Adding an entry or changing a text's length moves all that
    // follows.
    QByteArray tiff;
    // Low byte first, as the "II" mark promises; u32 builds on this by sending its low half first.
    auto u16 = [&tiff](quint16 v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)); u16(quint16(v >> 16)); };
    tiff.append("II");
    u16(42);
    u32(8);
    u16(1); // IFD0: the Exif IFD pointer
    // An entry is tag, type, count, then value or offset: 12 bytes. The Exif IFD starts at 26
    // because the header takes 8, the entry count 2, this one entry 12 and the next-IFD link 4.
    u16(0x8769); u16(4); u32(1); u32(26);
    u32(0);
    u16(2); // Exif IFD: DateTimeOriginal, OffsetTimeOriginal
    // The texts follow the Exif IFD: 26 + 2 + 2 × 12 + 4 = 56. The date is 19 characters and a
    // NUL, 20 bytes, so the offset text starts at 76.
    u16(0x9003); u16(2); u32(20); u32(56);
    u16(0x9011); u16(2); u32(7); u32(76);
    u32(0);
    // The NUL is appended explicitly because the counts of 20 and 7 declared above include it.
    tiff.append(taken.toUTC().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1()).append('\0');
    tiff.append("+00:00").append('\0');
    const QByteArray jpeg = decodableJpeg(0);
    QByteArray app1 = QByteArray::fromHex("FFE1");
    // The segment length counts its own two bytes and the six of the Exif mark, but not the FFE1
    // marker: 2 + 6 + 83 = 91 here.
    const quint16 length = quint16(2 + 6 + tiff.size());
    // JPEG lengths are high byte first, unlike the TIFF data inside. The explicit size 6 keeps the
    // two NULs, which a plain C string conversion would drop.
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(QByteArray("Exif\0\0", 6)).append(tiff);
    // The segment goes directly after the two-byte start-of-image marker, ahead of everything else
    // in the picture.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

} // namespace

TEST_F(SonyCard, RealA7SIIIListWithCardBackupTriesPCAndCardAndKeepsIt)
{
    chooseCardBackup(QStringLiteral("card1"));
    ASSERT_TRUE(plugInAndConnect());
    // One write in all: PC + card is tried once and kept, with no fallback after it, because
    // status 2 means "not reported" and not "no card".
    EXPECT_EQ(writes(), QList<quint32>{SonyPropCode::stillImageStoreDestination});
    EXPECT_EQ(dialect->propertyValue(SonyPropCode::stillImageStoreDestination)->asUInt32(), 0x11u);
    EXPECT_EQ(engine->activeStoreDestination(), 0x11u);
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card1"));
    EXPECT_FALSE(engine->noCardConfirmed());
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: card1 selected; the body isn't reporting its card slots at PC only")));
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: body still not reporting its card slots at PC + card \u2014 kept 0x11; if the "
                                            "camera refuses to fire, put a card in or set SD Card Backup to Off")));
    EXPECT_TRUE(log.contains(QStringLiteral("card slots: slot 1 status 2 (raw) enabled 0, 0 shots left \u2192 not reported")));
}

TEST_F(SonyCard, KnownEmptySlotFallsBackAndIsCheckedAgainEvery30sThenEvery2min)
{
    makeBody();
    // Status 1 is a reported empty slot. Unlike the unreported status 2, it settles the matter
    // without trying PC + card.
    dialect->setSlot(1, 1, 1, 0);
    chooseCardBackup(QStringLiteral("card1"));
    engine->autoStartSessionOnConnect = false;
    clock.setAutoAdvance(false); // the schedule's first 30 s start at connect
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->activeStoreDestination(), 0x01u);
    EXPECT_TRUE(engine->noCardConfirmed());
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: card1 selected but the camera reports no card (or a full card) in slot 1 \u2014 PC only")));
    ASSERT_TRUE(engine->hasCardRecheckSchedule());
    // Lets work queued at connect run, so that the schedule's wait is in place before the clock is
    // first moved.
    KivoTest::processEventsFor(20);
    // Moves virtual time in one jump, then lets the due re-checks run. The value returned is the
    // total since connect, so the expectations below are cumulative.
    auto after = [&](int seconds) {
        clock.advance(std::chrono::seconds(seconds));
        KivoTest::processEventsFor(20);
        return rechecks();
    };
    EXPECT_EQ(after(29), 0);
    EXPECT_EQ(after(1), 1);
    // At 300 s in all: one re-check at each multiple of 30 s makes 300 / 30 = 10. The next is then
    // due at 420 s, which the steps of 119 s and 1 s approach from both sides.
    EXPECT_EQ(after(270), 10) << "every 30 s for the first five minutes";
    EXPECT_EQ(after(119), 10) << "the wait that starts at 300 s lasts 2 min";
    EXPECT_EQ(after(1), 11);
    EXPECT_EQ(writes(), QList<quint32>{}) << "a known empty slot stays at PC only";

    // A card goes in: the slot reading changes and the destination follows.
    clock.setAutoAdvance(true);
    dialect->setSlot(1, 0, 1, 250);
    KivoTest::runTask(engine->refreshCardSlots());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->activeStoreDestination() == 0x11u; }));
    EXPECT_FALSE(engine->noCardConfirmed());
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: body now reports a card in slot 1 (250 shots left) \u2014 keeping PC + card")));

    // Choosing Off stops the search at once.
    engine->setCardBackupSlot(QStringLiteral("off"));
    // Checked without running events in between, so the schedule has to be gone by the time the
    // setter returns.
    EXPECT_FALSE(engine->hasCardRecheckSchedule());
}

TEST_F(SonyCard, ShotsWrittenToTheCardAreCounted)
{
    makeBody();
    dialect->setSlot(1, 0, 1, 250);
    chooseCardBackup(QStringLiteral("card1"));
    ASSERT_TRUE(plugInAndConnect());
    // A shot fired before the destination is PC + card would not reach the card, and the counts
    // below would fall short.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->activeStoreDestination() == 0x11u; }));
    for (int i = 0; i < 2; ++i) {
        dialect->pressShutterButton(*camera);
        ASSERT_TRUE(waitForSaved(i + 1));
    }
    EXPECT_EQ(dialect->cardWrites(), 2);
    EXPECT_EQ(engine->savedToCardThisSession(), 2);
    EXPECT_EQ(SonySlotState::onCardText(engine->slotStates(), engine->savedToCardThisSession()),
              QStringLiteral("Card in slot 1 \u00B7 2 saved this session"));
}

TEST_F(SonyCard, ClockFromPhotosIsRememberedAcrossReconnects)
{
    SonyDialect::Options options;
    // With no clock to read from the body, a photo's EXIF time is the only source left, which is
    // why the source starts as none.
    options.offersClockRead = false;
    makeBody(options);
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cameraClockSource().kind, SonyClockSource::Kind::none);
    EXPECT_EQ(engine->cameraClockNote(), QStringLiteral("Sony reports its clock only in photos \u2014 take a shot to check"));
    dialect->setImageBytes(jpegTakenAt(clock.now().addSecs(3600)));
    dialect->pressShutterButton(*camera);
    ASSERT_TRUE(waitForSaved(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->cameraClockSource().kind == SonyClockSource::Kind::photo; }));
    ASSERT_TRUE(engine->clockOffset());
    // The offset is camera time minus computer time, positive when the camera is ahead. The 5 s
    // allow for EXIF's whole seconds and for the time between building the picture and reading it.
    EXPECT_NEAR(*engine->clockOffset(), 3600.0, 5.0);

    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }));
    // The clock reading goes with the connection; only the offset is kept. No photo is taken after
    // the reconnect, so the reading at the end can come only from that remembered offset.
    EXPECT_FALSE(engine->cameraClock());
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_TRUE(log.contains(QStringLiteral("remembered offset +")) && log.contains(QStringLiteral(" (photo ")));
    EXPECT_EQ(engine->cameraClockSource().kind, SonyClockSource::Kind::photo);
    ASSERT_TRUE(engine->cameraClock());
    EXPECT_NEAR(double(clock.now().secsTo(*engine->cameraClock())), 3600.0, 5.0);
}

TEST_F(SonyCard, ClockWriteTriesThePayloadFormsInTurn)
{
    ASSERT_TRUE(plugInAndConnect());
    // This body takes the standard string only: the first form is refused, the second taken.
    EXPECT_EQ(KivoTest::runTask(engine->syncCameraClock(clock.now(), QTimeZone::utc())), true);
    // Each attempted form logs one such line, in the order tried, so two lines mean that the
    // engine stopped at the first form accepted.
    const QStringList lines = log.messages(QStringLiteral("sony.clock")).filter(QStringLiteral("set \""));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("(Sony SDK form (count 0x30)) \u2192 refused 0x")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("(standard PTP string) \u2192 OK")));
    EXPECT_EQ(engine->cameraClockSource().kind, SonyClockSource::Kind::camera) << "a body that reads its clock shows that";

    // Now the property write itself is answered with an error, so the standard string, accepted a
    // moment ago, fails too, and the call reports false with a message for the user.
    camera->scriptAnswer(0x9205, 0x201D, 3);
    EXPECT_EQ(KivoTest::runTask(engine->syncCameraClock(clock.now(), QTimeZone::utc())), false);
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("The camera refused the clock setting"));
}

// The card confirmation finds no card at PC + card and falls back to PC only; a slot change
// the body shows while that write settles starts no second save-destination write alongside.
TEST_F(SonyCard, ConfirmationStaysBusyUntilItsFallbackWriteHasEnded)
{
    makeBody();
    // Shared with the hook, which the fixture keeps after this function's locals are gone, and
    // atomic so that the hook need not run on the test's thread.
    auto step = std::make_shared<std::atomic<int>>(0);
    onTransaction = [this, step](const Seen& s) {
        // Picks out property writes to the save destination. The empty checks come first because
        // the first parameter and the first data byte are read without further tests.
        const bool destination = s.opcode == 0x9205 && !s.parameters.empty()
                                 && s.parameters[0] == SonyPropCode::stillImageStoreDestination && !s.data.isEmpty();
        // The branches form a chain that moves at most one step per transaction: PC + card
        // written, first read, second read, PC only written. Anything out of turn leaves the step
        // unchanged.
        if (*step == 0 && destination && quint8(s.data[0]) == 0x11) {
            *step = 1; // PC + card written; the next property read confirms it
        } else if (*step == 1 && s.opcode == 0x9209) {
            *step = 2;
        } else if (*step == 2 && s.opcode == 0x9209) {
            *step = 3;
            dialect->setSlot(1, 1, 1, 0); // the confirmation finds slot 1 empty
        } else if (*step == 3 && destination && quint8(s.data[0]) == 0x01) {
            *step = 4;
            // Status 4 resolves to PC + card, as the decision table's "checking" case shows.
            // Acting on it now would send a second 0x11 while the 0x01 write is still settling.
            dialect->setSlot(1, 4, 1, 0); // and while PC only settles the body starts checking a card
        }
    };
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    clock.setAutoAdvance(false); // stepped by hand: the re-check 30 s after the fallback stays away
    // Drops what was recorded during connect, so that the list of written destinations starts with
    // the user's choice.
    clearSeen();
    engine->setCardBackupSlot(QStringLiteral("card1"));
    // Moves virtual time in 20 ms steps and lets events run after each, so that waits started by
    // one step can be met by a later one. 10000 ms is at most 500 steps.
    auto stepFor = [&](int virtualMs, const std::function<bool()>& until) {
        for (int ms = 0; ms < virtualMs && !until(); ms += 20) {
            clock.advance(std::chrono::milliseconds(20));
            KivoTest::processEventsFor(2);
        }
    };
    const QString report = QStringLiteral("card backup: card1 \u2192 save destination 0x1 (PC only); body reports 0x1");
    stepFor(10000, [&] { return log.contains(report); });
    ASSERT_TRUE(log.contains(report)) << "the fallback write did not end:\n"
                                      << log.messages(QStringLiteral("sony.session")).join(QLatin1Char('\n')).toStdString();
    // Two more virtual seconds give an unwanted write time to appear. With the 10 s at most
    // before, this stays well short of the 30 s re-check.
    stepFor(2000, [] { return false; });
    // Without this, the list below could match even though the slot change during the fallback
    // never took place.
    ASSERT_EQ(*step, 4);
    QList<quint8> written;
    for (const Seen& s : seen())
        if (s.opcode == 0x9205 && !s.parameters.empty() && s.parameters[0] == SonyPropCode::stillImageStoreDestination && !s.data.isEmpty())
            written << quint8(s.data[0]);
    EXPECT_EQ(written, (QList<quint8>{0x11, 0x01}));
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: body reports no card (or a full card) at PC + card \u2014 falling back to PC only")));
    EXPECT_EQ(engine->activeStoreDestination(), 0x01u);
    clock.setAutoAdvance(true);
}

TEST(SonyStoreDestination, DecisionTable)
{
    // Statuses as the cases use them: 0 is a usable card, 1 no card or a full one, 2 not reported,
    // 4 still being checked.
    auto slot = [](int n, std::optional<quint32> status, quint8 enabled, std::optional<quint32> shots) {
        SonySlotState s;
        s.slot = n;
        s.status = status;
        s.isEnabled = enabled;
        s.shotsLeft = shots;
        return s;
    };
    const QList<quint32> all{0x01, 0x10, 0x11};
    // noCard records that PC + card was already tried and the body then reported no card. An empty
    // value means the destination is left alone, and an empty reasonStart means that no reason may
    // be given.
    struct Case {
        const char* name;
        QString pref;
        QList<SonySlotState> states;
        bool noCard;
        QList<quint32> offered;
        std::optional<quint32> value;
        QString reasonStart;
    };
    // A card in slot 1 satisfies the choice "card2": the choice turns backup on, and any usable
    // card will do. The two "unreported" cases differ only in noCard, which turns 0x11 into 0x01
    // and so prevents trying again without end. An empty offer sets no limit.
    const QList<Case> cases{
        {"off", QStringLiteral("off"), {slot(1, 0, 1, 250)}, false, all, 0x01, {}},
        {"no slots", QStringLiteral("card1"), {}, false, all, 0x01, QStringLiteral("card backup: card1 selected but this body does not report")},
        {"card in", QStringLiteral("card2"), {slot(1, 0, 1, 250)}, false, all, 0x11, {}},
        {"checking", QStringLiteral("card1"), {slot(1, 4, 1, 0)}, false, all, 0x11,
         QStringLiteral("card backup: card1 \u2014 the camera is still checking the card in slot 1; keeping PC + card")},
        {"both empty", QStringLiteral("card1"), {slot(1, 1, 1, 0), slot(2, 1, 1, std::nullopt)}, false, all, 0x01,
         QStringLiteral("card backup: card1 selected but the camera reports no card (or a full card) in slot 1 + 2 \u2014 PC only")},
        {"unreported, confirmed", QStringLiteral("card1"), {slot(1, 2, 0, 0)}, true, all, 0x01,
         QStringLiteral("card backup: card1 selected but the body reported no card when PC + card was tried")},
        {"unreported", QStringLiteral("card1"), {slot(1, 2, 0, 0)}, false, all, 0x11,
         QStringLiteral("card backup: card1 selected; the body isn't reporting")},
        {"no PC + card", QStringLiteral("card1"), {slot(1, 0, 1, 9)}, false, {0x01, 0x10}, 0x01,
         QStringLiteral("card backup: this body does not offer PC + card (offers 0x1, 0x10) \u2014 PC only")},
        {"PC not offered", QStringLiteral("off"), {}, false, {0x10}, std::nullopt,
         QStringLiteral("save destination 0x1 not offered (offers 0x10) \u2014 left as is")},
        {"empty offer", QStringLiteral("card1"), {slot(1, 0, 1, 9)}, false, {}, 0x11, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = SonyCameraManager::resolveStoreDestination(c.pref, c.states, c.noCard, c.offered);
        EXPECT_EQ(d.value, c.value);
        if (c.reasonStart.isEmpty())
            EXPECT_FALSE(d.reason);
        else
            EXPECT_TRUE(d.reason && d.reason->startsWith(c.reasonStart)) << d.reason.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST(SonySlots, CardSlotsFromSlotStates)
{
    PTPStorageInfo card;
    card.maxCapacity = 64'000'000'000ull;
    card.freeSpaceBytes = 1'000;
    card.storageDescription = QStringLiteral("SD");
    // No status is set here: the storage record alone must be enough for the slot to count as
    // holding media.
    SonySlotState greyedWithStorage;
    greyedWithStorage.slot = 1;
    greyedWithStorage.storage = card;
    SonySlotState checking;
    checking.slot = 2;
    checking.status = 4;
    checking.isEnabled = 1;
    SonySlotState empty = checking;
    empty.status = 1;
    const auto shown = SonyCameraManager::cardSlots({greyedWithStorage, checking, empty});
    // Three states go in and two slots come out: slot 2, given once as checking and once as empty,
    // ends as a single entry without media.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].hasMedia);
    EXPECT_EQ(shown[0].capacityBytes, 64'000'000'000ull);
    EXPECT_EQ(shown[0].label, QStringLiteral("SD"));
    EXPECT_FALSE(shown[1].hasMedia);
    EXPECT_EQ(shown[1].slot, 2);
}

TEST(SonySlots, CardSlotsFromRawStatuses)
{
    struct Case {
        const char* name;
        QMap<quint16, quint32> statuses;
        QList<std::pair<int, bool>> expected; // slot, has media
    };
    // 0xD248 is slot 1 and 0xD256 slot 2, and only status 0 counts as media. QMap keeps its keys
    // sorted, so slot 1 comes first even where the case lists slot 2 first.
    const Case cases[] = {
        {"none", {}, {}},
        {"slot 1 ok", {{0xD248, 0}}, {{1, true}}},
        {"slot 2 no card, slot 1 ok", {{0xD256, 1}, {0xD248, 0}}, {{1, true}, {2, false}}},
        {"checking is not media", {{0xD248, 4}, {0xD256, 0}}, {{1, false}, {2, true}}},
        {"other codes are ignored", {{0xD249, 0}, {0xD197, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<CardSlot> cards = SonyCameraManager::cardSlots(c.statuses);
        // The loop indexes both lists by the same position, so a difference in length has to end
        // the test here.
        ASSERT_EQ(cards.size(), c.expected.size());
        for (qsizetype i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i].slot, c.expected[i].first);
            EXPECT_EQ(cards[i].hasMedia, c.expected[i].second);
            // A raw status says nothing about size or name, so these stay unset and are not filled
            // with zero or an empty text.
            EXPECT_FALSE(cards[i].capacityBytes);
            EXPECT_FALSE(cards[i].freeBytes);
            EXPECT_FALSE(cards[i].label);
        }
    }
}

TEST(SonyStoreDestination, DecisionTableFromCardSlots)
{
    auto card = [](int n, bool media) {
        CardSlot s;
        s.slot = n;
        s.hasMedia = media;
        return s;
    };
    const QList<quint32> all{0x01, 0x10, 0x11};
    // unknown is the number of slots whose state the body does not report. They are counted apart
    // because a CardSlot can only say media or no media.
    struct Case {
        const char* name;
        QString pref;
        QList<CardSlot> cards;
        int unknown;
        bool noCard;
        QList<quint32> offered;
        std::optional<quint32> value;
        QString reason; // empty: none
    };
    // Media present wins over both unknown slots and an earlier "no card" result. With no media,
    // unknown decides: 0 gives PC only, while 2 gives a try at PC + card unless noCard is set. The
    // choice is matched exactly, so "Card1" counts as off.
    const QList<Case> cases{
        {"off", QStringLiteral("off"), {card(1, true)}, 0, false, all, 0x01, {}},
        {"anything but a card choice is off", QStringLiteral("Card1"), {card(1, true)}, 0, false, all, 0x01, {}},
        {"media in slot 2", QStringLiteral("card1"), {card(1, false), card(2, true)}, 1, true, all, 0x11, {}},
        {"no card present", QStringLiteral("card2"), {card(1, false)}, 0, false, all, 0x01,
         QStringLiteral("card backup: card2 selected but no card is present \u2014 PC only")},
        {"nothing reported", QStringLiteral("card1"), {}, 0, false, all, 0x01,
         QStringLiteral("card backup: card1 selected but this body does not report its card slots \u2014 PC only")},
        {"unknown, confirmed", QStringLiteral("card1"), {card(1, false)}, 1, true, all, 0x01,
         QStringLiteral("card backup: card1 selected but the body reported no card when PC + card was tried \u2014 PC only (choose "
                        "Card again or reconnect after putting a card in)")},
        {"unknown", QStringLiteral("card1"), {}, 2, false, all, 0x11,
         QStringLiteral("card backup: card1 selected; the body isn't reporting its card slots at PC only \u2014 trying PC + card, "
                        "will fall back if it then reports no card")},
        {"no PC + card", QStringLiteral("card1"), {card(1, true)}, 0, false, {0x01, 0x10}, 0x01,
         QStringLiteral("card backup: this body does not offer PC + card (offers 0x1, 0x10) \u2014 PC only")},
        {"PC only not offered", QStringLiteral("off"), {}, 0, false, {0x10}, std::nullopt,
         QStringLiteral("save destination 0x1 not offered (offers 0x10) \u2014 left as is")},
        {"empty offer", QStringLiteral("card1"), {card(1, true)}, 0, false, {}, 0x11, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = SonyCameraManager::resolveStoreDestination(c.pref, c.cards, c.unknown, c.noCard, c.offered);
        EXPECT_EQ(d.value, c.value);
        // The whole text is compared here, not just its start, and a missing reason counts as an
        // empty one.
        EXPECT_EQ(d.reason.value_or(QString()), c.reason);
    }
}

#endif
