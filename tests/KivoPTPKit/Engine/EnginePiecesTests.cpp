// The pieces every engine composes, on their own: the transfer queue's repeat policies and
// strike rule, the poll pacing in virtual time, the task slot, the connection scope, the
// card-slot reader over standard StorageInfo and the save-folder model.

#include "CanonFakeCamera.h"
#include "CanonTestData.h"
#include "PTPRealData.h"

#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "KivoPTPKit/Engine/ConnectionScope.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Engine/PollLoop.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Engine/TaskSlot.h"
#include "KivoPTPKit/Engine/TransferQueue.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include "Platform/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using Offer = TransferQueue::Offer;

namespace {

// Counts the emissions of one signal.
struct Count {
    int n = 0;
    // The connection hangs on context, so it ends with this object and the lambda cannot run on a
    // dead this. The QObject member also rules out copying, which would leave the lambda counting
    // into the first object.
    template <typename Sender, typename Signal>
    Count(const Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &context, [this] { ++n; });
    }
    int count() const { return n; }
    QObject context;
};

constexpr quint32 kSdram = 0xFFFF0001; // the handle a Nikon body gives every shot in its memory

// --- transfer queue --------------------------------------------------------------------------

TEST(TransferQueuePolicy, ACanonLikeHandleIsQueuedOnceAndNotWhileMarked)
{
    TransferQueue queue(TransferQueue::Policy::oneObjectPerHandle());
    // Both signals are watched because they come as a pair around a real change. The refused
    // second offer must emit neither, which is why each count stays at 1.
    Count before(&queue, &TransferQueue::aboutToChange), after(&queue, &TransferQueue::changed);
    EXPECT_EQ(queue.offer(0x100), Offer::queued);
    EXPECT_EQ(queue.offer(0x100), Offer::alreadyQueued);
    EXPECT_EQ(queue.handles(), QList<quint32>{0x100});
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(after.count(), 1);

    ASSERT_TRUE(queue.beginDownload(0x100));
    EXPECT_FALSE(queue.beginDownload(0x100)) << "no second download while one runs";
    EXPECT_EQ(queue.offer(0x200), Offer::queued);
    // Leaving the queue does not end the download: the handle keeps its in-flight mark, so the
    // same announcement is still refused, now for another reason than alreadyQueued.
    queue.removeOne(0x100);
    EXPECT_EQ(queue.offer(0x100), Offer::inFlight);
    // The failure mark outlasts the download. No release() is called here, yet after clearFailed()
    // the handle is accepted again, so a failed download does not stay in flight.
    queue.markFailed(0x100);
    EXPECT_EQ(queue.offer(0x100), Offer::previouslyFailed);
    queue.clearFailed(0x100);
    EXPECT_EQ(queue.offer(0x100), Offer::queued) << "freed and not failed: new work";
    // 0x200 was offered while 0x100 was being fetched, so the handle that returns goes behind it
    // and does not get its old place back.
    EXPECT_EQ(queue.handles(), (QList<quint32>{0x200, 0x100}));
}

TEST(TransferQueuePolicy, ANikonMemoryHandleIsNeverTakenForARepeat)
{
    // The policy names the handles that stand for a new object each time; here that is kSdram
    // alone. Every offer of it must add an entry, because dropping one as a repeat would lose a
    // shot.
    TransferQueue queue(TransferQueue::Policy::reusedHandles({kSdram}));
    // Three shots in the body's memory, announced before the first was fetched.
    for (int shot = 0; shot < 3; ++shot) EXPECT_EQ(queue.offer(kSdram), Offer::queued);
    EXPECT_EQ(queue.handles(), (QList<quint32>{kSdram, kSdram, kSdram}));
    ASSERT_TRUE(queue.beginDownload(kSdram));
    // For a reused handle a running download does not block the next, unlike the one-object
    // policy, where the second beginDownload() returns false.
    EXPECT_TRUE(queue.beginDownload(kSdram));
    // A failed shot says nothing about the next one under the same number, so the mark does not
    // block the offer below, and the queue grows from three entries to four.
    queue.markFailed(kSdram);
    EXPECT_EQ(queue.offer(kSdram), Offer::queued);
    EXPECT_EQ(queue.handles().size(), 4);
    // Any other handle of the same body keeps the usual rule.
    EXPECT_EQ(queue.offer(0x10001), Offer::queued);
    EXPECT_EQ(queue.offer(0x10001), Offer::alreadyQueued);
}

TEST(TransferQueuePolicy, ASonyLikeRepeatedAnnouncementIsOneObjectUntilItIsFreed)
{
    constexpr quint32 inMemory = 0xFFFFC001;
    TransferQueue queue; // the body repeats the announcement of the object it still holds
    EXPECT_EQ(queue.offer(inMemory), Offer::queued);
    EXPECT_EQ(queue.offer(inMemory), Offer::alreadyQueued);
    ASSERT_TRUE(queue.beginDownload(inMemory));
    // Off the queue but not yet released, so the handle is still in flight and a repeated
    // announcement means the same object.
    queue.removeOne(inMemory);
    EXPECT_EQ(queue.offer(inMemory), Offer::inFlight);
    queue.release(inMemory); // fetched and freed: the next announcement is the next shot
    EXPECT_EQ(queue.offer(inMemory), Offer::queued);
}

TEST(TransferQueuePolicy, StrikesMoveAHandleBackAndGiveItUpAtTheThird)
{
    TransferQueue queue;
    for (quint32 h : {1u, 2u, 3u}) queue.offer(h);
    struct Case {
        int count;
        bool givenUp;
        QList<quint32> queue;
    };
    // Starting from {1, 2, 3}, the first strike moves 1 to the back, giving {2, 3, 1}. The second
    // finds it there already and changes only the count. The third gives it up and removes it,
    // leaving {2, 3}. Moving it back lets the others go ahead of a handle that keeps failing.
    const Case cases[] = {{1, false, {2, 3, 1}}, {2, false, {2, 3, 1}}, {3, true, {2, 3}}};
    for (const Case& c : cases) {
        const TransferQueue::Strike strike = queue.strike(1);
        EXPECT_EQ(strike.count, c.count);
        EXPECT_EQ(strike.givenUp, c.givenUp);
        EXPECT_EQ(queue.handles(), c.queue);
    }
    // A success drops the count: the next failure is a first strike again.
    queue.strike(2);
    // Without this call the next strike on 2 would be its second; the count covers failures in a
    // row, not the total.
    queue.succeeded(2);
    EXPECT_EQ(queue.strike(2).count, 1);
    // Two of the same reused handle: a strike moves one entry only.
    TransferQueue nikon(TransferQueue::Policy::reusedHandles({kSdram}));
    nikon.offer(kSdram);
    nikon.offer(7);
    nikon.offer(kSdram);
    // The queue is {kSdram, 7, kSdram} before the strike. One entry goes to the back and the other
    // stays, so two are left; removing by value and adding one back would lose a shot.
    nikon.strike(kSdram);
    EXPECT_EQ(nikon.handles(), (QList<quint32>{7, kSdram, kSdram}));
}

// --- poll pacing -----------------------------------------------------------------------------

// The waits a loop makes in virtual time for a script of pass outcomes.
QList<qint64> waitsOf(PollPacing pacing, QList<bool> activity)
{
    Platform::VirtualClock clock;
    Platform::CancelToken token;
    QList<qint64> passTimes;
    struct Script {
        Platform::VirtualClock* clock;
        Platform::CancelToken token;
        QList<bool> activity;
        QList<qint64>* times;
        QCoro::Task<bool> pass()
        {
            times->append(clock->monotonicMs());
            // The time of this pass is already appended, so size() is its number counted from 1.
            // With three scripted results the fourth pass cancels the loop. The script and the
            // loop hold separate copies of the token, which share one cancelled state.
            if (times->size() > activity.size()) token.cancel();
            // The extra pass reads beyond the script, where value() gives false instead of
            // failing.
            co_return activity.value(times->size() - 1);
        }
    } script{&clock, token, activity, &passTimes};
    clock.setAutoAdvance(true); // time jumps to the next wait's end whenever the loop is idle
    EXPECT_TRUE(KivoTest::runTask(
        PollLoop::run(&clock, token, std::make_shared<PollPacing>(std::move(pacing)), [&script] { return script.pass(); })));
    QList<qint64> waits;
    // Starts at 1 because the first pass has no wait before it.
    for (qsizetype i = 1; i < passTimes.size(); ++i) waits << passTimes[i] - passTimes[i - 1];
    return waits;
}

TEST(PollPacingRules, WaitsFollowRecentActivity)
{
    // A fixed pacing ignores the outcome: the active pass and the quiet ones are all followed by
    // 1000 ms.
    EXPECT_EQ(waitsOf(PollPacing::fixed(1000), {true, false, false}), (QList<qint64>{1000, 1000, 1000}));
    // Nikon: 100 ms after events; quiet: 100 ms for three passes, 250 ms up to the eleventh, then 500 ms.
    QList<bool> nikonScript{true};
    // One active and thirteen quiet passes make fourteen waits: 1 + 3 of 100 ms, 8 of 250 ms and 2
    // of 500 ms.
    for (int i = 0; i < 13; ++i) nikonScript << false;
    EXPECT_EQ(waitsOf(PollPacing::nikon(), nikonScript),
              (QList<qint64>{100, 100, 100, 100, 250, 250, 250, 250, 250, 250, 250, 250, 500, 500}));
    // Sony: 250 ms for seven quiet passes, then 500 ms; activity starts over.
    QList<bool> sonyScript;
    for (int i = 0; i < 8; ++i) sonyScript << false;
    // The active pass resets the count of quiet ones, so the last quiet pass is a first one again
    // and gets 250 ms instead of 500.
    sonyScript << true << false;
    EXPECT_EQ(waitsOf(PollPacing::sony(), sonyScript), (QList<qint64>{250, 250, 250, 250, 250, 250, 250, 500, 250, 250}));
}

TEST(PollPacingRules, AHurryShortensOnlyTheNextWait)
{
    PollPacing sony = PollPacing::sony();
    // Enough quiet passes to be well beyond the last threshold, so the pacing sits at its slowest
    // wait.
    for (int i = 0; i < 25; ++i) sony.next(false);
    EXPECT_EQ(sony.next(false), 500);
    // The wait after the hurried one is 500 ms again, so hurry() leaves the quiet count alone;
    // resetting it would give seven short waits.
    sony.hurry();
    EXPECT_EQ(sony.next(false), 250);
    EXPECT_EQ(sony.next(false), 500);
}

// --- task slot -------------------------------------------------------------------------------

TEST(TaskSlotRules, TheNewestTaskKeepsTheRunningFlag)
{
    TaskSlot slot;
    const TaskSlot::Ticket first = slot.start();
    // Starting a task cancels the token of the one before, but that task may still be running
    // until it notices.
    const TaskSlot::Ticket second = slot.start();
    EXPECT_TRUE(first.token.isCancelled());
    EXPECT_FALSE(second.token.isCancelled());
    // finished() returns true only for the newest ticket. If the late end of the first task
    // cleared the flag, the slot would look idle while the second still ran.
    EXPECT_FALSE(slot.finished(first)) << "the older task ends late";
    EXPECT_TRUE(slot.isRunning());
    EXPECT_TRUE(slot.finished(second));
    EXPECT_FALSE(slot.isRunning());

    // Cancelled by a disconnect: the flag stays until the task ends.
    const TaskSlot::Ticket third = slot.start();
    slot.cancel();
    EXPECT_TRUE(third.token.isCancelled());
    EXPECT_TRUE(slot.isRunning());
    // A cancelled ticket is still the newest one, so its own end is what clears the flag.
    EXPECT_TRUE(slot.finished(third));
    EXPECT_FALSE(slot.isRunning());

    // Stopped: the flag goes at once.
    const TaskSlot::Ticket fourth = slot.start();
    // Unlike cancel(), this does not wait for finished(), so the flag can be down while the task
    // is still winding up.
    slot.stop();
    EXPECT_TRUE(fourth.token.isCancelled());
    EXPECT_FALSE(slot.isRunning());
}

// --- connection scope ------------------------------------------------------------------------

TEST(ConnectionScopeRules, WorkOfAnEndedConnectionWritesOnlyIntoIt)
{
    struct State {
        QSet<quint32> failed;
    };
    ConnectionScope<State> scope;
    // Keeps the first connection's state usable after the scope has moved on, as a coroutine
    // started under that connection would.
    const auto first = scope.current();
    const quint64 generation = scope.generation();
    // Each renewal cancels the token of the connection it ends, raises the generation by one and
    // begins with an empty state.
    scope.renew(); // disconnect
    scope.renew(); // the same body again, with the same handle numbers
    EXPECT_EQ(scope.generation(), generation + 2);
    EXPECT_TRUE(first->token.isCancelled());
    EXPECT_FALSE(scope.isCurrent(first));
    first->state.failed.insert(0x100); // a download of the first connection ends now
    // Handle numbers repeat between connections. Were the state shared, the late failure of the
    // old 0x100 would make the new connection treat its own 0x100 as failed.
    EXPECT_FALSE(scope->failed.contains(0x100));
    EXPECT_TRUE(scope.isCurrent(scope.current()));
    EXPECT_FALSE(scope.current()->token.isCancelled());
}

// --- card slots ------------------------------------------------------------------------------

class CardSlotReading : public ::testing::Test, public CanonTest::ControllerFixture {
protected:
    // Plays one card-slot read, with ids as the reply to GetStorageIDs and info as the reply to
    // any other request. The byte arrays are captured by value because the responder stays in the
    // transport after this call returns.
    QList<CardSlot> read(QByteArray ids, QByteArray info)
    {
        // Drops the requests of the previous case, so opcodes() shows this read alone.
        transport->requests.clear();
        transport->responder = [ids, info](const CanonTest::Request& r) {
            if (r.opcode == PTPOpcode::getStorageIDs) return CanonTest::ScriptedTransport::ok(ids);
            return CanonTest::ScriptedTransport::ok(info);
        };
        // A task that gives no value becomes an empty list, which the size checks of the callers
        // then report.
        return KivoTest::runTask(CardSlotReader::read(session, QStringLiteral("ptp"))).value_or(QList<CardSlot>{});
    }
};

TEST_F(CardSlotReading, StandardStorageInfoFromRealBodies)
{
    using KivoTest::RealData::dataset;
    using CanonTest::le32;
    struct Case {
        const char* file;
        CardSlot slot;
    };
    const Case cases[] = {
        {"canon-eos-60d-eos-getstorageinfo-9102.hex", {1, true, 31902400512ull, 31889260544ull, QStringLiteral("SD")}},
        {"canon-powershot-a2200-storageinfo.hex", {1, true, 3978952704ull, 3756326912ull, QString()}},
        {"samsung-nx1-storageinfo.hex", {1, true, 15923150848ull, 15464103936ull, QStringLiteral("Card")}},
    };
    for (const Case& c : cases) {
        const QByteArray info = dataset(QString::fromLatin1(c.file));
        ASSERT_FALSE(info.isEmpty()) << c.file;
        // The ID list is a 32-bit count followed by that many IDs. The high half of an ID numbers
        // the slot and a low half of zero means no media, so 0x00020000 is slot 2 without a card.
        const QList<CardSlot> found = read(le32(2) + le32(0x00010001) + le32(0x00020000), info);
        ASSERT_EQ(found.size(), 2) << c.file;
        EXPECT_EQ(found[0], c.slot) << c.file;
        EXPECT_EQ(found[1], (CardSlot{2, false, std::nullopt, std::nullopt, std::nullopt})) << c.file;
        EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x1004, 0x1005})) << "no StorageInfo for an empty slot";
    }
    // Sizes are logged in units of 1000 x 1000 x 1000 bytes and cut off, not rounded: 31902400512
    // bytes appear as 31GB.
    EXPECT_TRUE(sink->contains(QStringLiteral("cardSlots: slot 1 media=true id=0x00010001 capacity=31GB free=31GB label=SD")));
}

TEST_F(CardSlotReading, ADatasetCutShortKeepsWhatArrivedWholeAndRefusedIdsGiveNoSlots)
{
    using CanonTest::le32;
    // Six bytes: three 16-bit fields that stand before the capacity in StorageInfo. Capacity
    // therefore ends at byte 14 and free space at byte 22.
    const QByteArray head = CanonTest::hex("0400 0300 0000");
    // A 64-bit little-endian number written as two halves, the low one first.
    const QByteArray capacity = le32(0x6D880000) + le32(7);
    const QByteArray free = le32(0x10000000) + le32(1);
    const quint64 capacityBytes = (7ull << 32) | 0x6D880000u;
    const quint64 freeBytes = (1ull << 32) | 0x10000000u;
    struct Case {
        QByteArray info;
        CardSlot slot;
    };
    const Case cases[] = {
        {head + capacity.left(5), {1, true, std::nullopt, std::nullopt, std::nullopt}},
        {head + capacity, {1, true, capacityBytes, std::nullopt, std::nullopt}},                   // 14 bytes
        {head + capacity + free.left(6), {1, true, capacityBytes, std::nullopt, std::nullopt}},
        {head + capacity + free, {1, true, capacityBytes, freeBytes, std::nullopt}},                // 22 bytes
        {head + capacity + free + le32(3), {1, true, capacityBytes, freeBytes, std::nullopt}},      // no description
    };
    // A field is used only if all its bytes arrived. With 11 bytes there is no capacity, with 14
    // there is, with 20 free space is still missing, and with 22 both are known. The card counts
    // as present in every case, because that comes from the ID and not from the dataset.
    for (const Case& c : cases)
        EXPECT_EQ(read(le32(1) + le32(0x00010001), c.info), QList<CardSlot>{c.slot}) << c.info.size() << " bytes";
    EXPECT_TRUE(sink->contains(QStringLiteral("cardSlots: slot 1 media=true id=0x00010001 capacity=31GB free=4GB")));

    // Refuses every request with an error code. The reader answers with an empty list and a log
    // line and does not throw to its caller.
    transport->responder = [](const CanonTest::Request&) { return CanonTest::ScriptedTransport::code(0x2002); };
    EXPECT_TRUE(KivoTest::runTask(CardSlotReader::read(session, QStringLiteral("ptp")))->isEmpty());
    EXPECT_TRUE(sink->contains(QStringLiteral("cardSlots: GetStorageIDs failed")));
}

// --- save folder -----------------------------------------------------------------------------

class SaveFolder : public ::testing::Test {
protected:
    SaveFolder()
    {
        // The directory must be set before load(), since the model member was built before this
        // body ran. These settings belong to the test and are not the shared object, so nothing
        // has to be put back.
        settings.setSaveDirectory(dir.path());
        model.load();
    }
    void touch(const QString& name)
    {
        QFile f(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Sorted, so the tests compare which files are listed and not the order the folder gave them.
    static QStringList names(const QList<QUrl>& urls)
    {
        QStringList out;
        for (const QUrl& u : urls) out << u.fileName();
        out.sort();
        return out;
    }

    QTemporaryDir dir;
    EngineSettings settings;
    // In order: the photo extension, the raw ones that count as photos when treatsRawAsPhoto is
    // on, and the side ones. cr3 is in both lists because the switch decides where it goes. Must
    // stay declared below settings, which it is built with.
    SaveFolderModel model{{QStringLiteral("jpg"), {QStringLiteral("cr3")}, {QStringLiteral("cr3"), QStringLiteral("mov")}},
                          settings, QStringLiteral("ptp"), QStringLiteral("ptp.download")};
};

TEST_F(SaveFolder, ARescanReadsTheFolderOffTheGuiThreadAndPublishesOnlyChanges)
{
    for (const char* name : {"A.JPG", "B.cr3", "C.mov", "D.jpeg"}) touch(QString::fromLatin1(name));
    // Attached after the constructor's load() of the empty folder, so only the rescans below are
    // counted.
    Count photos(&model, &SaveFolderModel::photoURLsChanged);
    Count sides(&model, &SaveFolderModel::sideURLsChanged);
    KivoTest::runTask(model.rescan());
    EXPECT_EQ(names(model.photoURLs()), QStringList{QStringLiteral("A.JPG")});
    EXPECT_EQ(names(model.sideURLs()), (QStringList{QStringLiteral("B.cr3"), QStringLiteral("C.mov")}));
    EXPECT_EQ(photos.count(), 1);
    EXPECT_EQ(model.photoCount(), 0) << "a rescan does not count photos";
    // The folder has not changed, so neither signal may fire again and views are not rebuilt for
    // nothing.
    KivoTest::runTask(model.rescan());
    EXPECT_EQ(photos.count(), 1);
    EXPECT_EQ(sides.count(), 1);

    // The lists are checked only after the next rescan, which sorts B.cr3 anew as a photo and
    // takes it out of the side files.
    settings.setTreatsRawAsPhoto(true);
    KivoTest::runTask(model.rescan());
    EXPECT_EQ(names(model.photoURLs()), (QStringList{QStringLiteral("A.JPG"), QStringLiteral("B.cr3")}));
    EXPECT_EQ(names(model.sideURLs()), QStringList{QStringLiteral("C.mov")});
    // No noteSaved() was called, so these two come from the listed files, unlike photoCount(),
    // which goes up with saves.
    EXPECT_EQ(model.rawCount(), 1);
    EXPECT_EQ(model.jpegCount(), 1);
}

TEST_F(SaveFolder, AFileSavedDuringARescanIsNotTakenAwayByIt)
{
    touch(QStringLiteral("A.JPG"));
    // Deliberately not awaited yet: the scan may have read the folder before B.JPG exists, and its
    // result is then older than the list it is merged into.
    auto scan = model.rescan(); // reads on the pool while the engine saves a photo
    touch(QStringLiteral("B.JPG"));
    model.noteSaved(QUrl::fromLocalFile(QDir(dir.path()).filePath(QStringLiteral("B.JPG"))), true);
    KivoTest::runTask(std::move(scan));
    // Whether the scan ended before or after the save, its result never drops the saved file.
    EXPECT_TRUE(names(model.photoURLs()).contains(QStringLiteral("B.JPG")));
    // Only B.JPG went through noteSaved(); A.JPG was merely found in the folder.
    EXPECT_EQ(model.photoCount(), 1);
    KivoTest::runTask(model.rescan());
    EXPECT_EQ(names(model.photoURLs()), (QStringList{QStringLiteral("A.JPG"), QStringLiteral("B.JPG")}));
}

TEST_F(SaveFolder, ASavedPhotoIsListedBeforeItIsCountedAndOnlyOnce)
{
    QStringList listedAtEachCount;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(&model, &SaveFolderModel::photoCountChanged, &receiver,
                     [&] { listedAtEachCount << names(model.photoURLs()).join(QLatin1Char(',')); });
    for (const char* name : {"A.JPG", "B.JPG"}) {
        touch(QString::fromLatin1(name));
        model.noteSaved(QUrl::fromLocalFile(QDir(dir.path()).filePath(QString::fromLatin1(name))), true);
    }
    // At each count signal the new file is already in the list, so a receiver that reacts to the
    // count can show the photo at once. The other order would give an empty first entry.
    EXPECT_EQ(listedAtEachCount, (QStringList{QStringLiteral("A.JPG"), QStringLiteral("A.JPG,B.JPG")}));
    // Listed already by a rescan: counted, not listed twice.
    model.noteSaved(QUrl::fromLocalFile(QDir(dir.path()).filePath(QStringLiteral("A.JPG"))), true);
    // The path is compared with the list before it is added, while the counter goes up for each
    // saved photo: two files, three saves.
    EXPECT_EQ(names(model.photoURLs()), (QStringList{QStringLiteral("A.JPG"), QStringLiteral("B.JPG")}));
    EXPECT_EQ(model.photoCount(), 3);
}

// Clearing deletes files: a folder named like a photo or a side file stays with all it holds.
TEST_F(SaveFolder, ClearingNeverTakesAFolderNamedLikeAFile)
{
    for (const char* name : {"X.jpg", "Y.mov"}) ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(name)));
    // The folders from the line above must exist first, or the two inner files could not be
    // created.
    for (const char* name : {"A.JPG", "B.cr3", "X.jpg/inner.jpg", "Y.mov/inner.mov"}) touch(QString::fromLatin1(name));
    model.load();
    const SaveFolderModel::Cleared photos = model.clearPhotos();
    EXPECT_EQ(photos.removed, 1);
    // The total is 1 as well: X.jpg is never a candidate, rather than one that failed to be
    // removed.
    EXPECT_EQ(photos.summary, QStringLiteral("cleared 1 of 1"));
    const SaveFolderModel::Cleared sides = model.clearSides();
    EXPECT_EQ(sides.removed, 1);
    EXPECT_EQ(sides.summary, QStringLiteral("cleared 1 of 1"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("X.jpg/inner.jpg"))));
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("Y.mov/inner.mov"))));
}

TEST_F(SaveFolder, ClearingSideFilesLeavesPhotos)
{
    for (const char* name : {"A.JPG", "B.cr3", "C.mov"}) touch(QString::fromLatin1(name));
    model.load();
    const SaveFolderModel::Cleared cleared = model.clearSides();
    EXPECT_EQ(cleared.removed, 2);
    // With the raw switch off, B.cr3 is a side file, so it is deleted together with C.mov and the
    // photo stays.
    EXPECT_EQ(cleared.summary, QStringLiteral("cleared 2 of 2"));
    EXPECT_TRUE(model.sideURLs().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("A.JPG")});
    EXPECT_EQ(names(model.photoURLs()), QStringList{QStringLiteral("A.JPG")});
}

} // namespace

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

namespace {

// The engines' type-level switches are the one shared settings object, which announces changes.
TEST(EngineSettingsRules, TypeLevelSwitchesReadAndWriteTheSharedSettings)
{
    EngineSettings& shared = EngineSettings::shared();
    // This is the one object the whole test process shares, so the value found here is written
    // back at the end, whatever it was.
    const bool before = shared.treatsRawAsPhoto();
    Count changes(&shared, &EngineSettings::treatsRawAsPhotoChanged);
    CanonCameraManager::treatsRawAsPhoto = !before;
    EXPECT_EQ(shared.treatsRawAsPhoto(), !before);
    EXPECT_EQ(bool(CanonCameraManager::treatsRawAsPhoto), !before);
    CanonCameraManager::treatsRawAsPhoto = !before; // the same value again: no announcement
    EXPECT_EQ(changes.count(), 1);
    shared.setTreatsRawAsPhoto(before);
    EXPECT_EQ(bool(CanonCameraManager::treatsRawAsPhoto), before);
    // One change from the type-level write and one from putting the old value back; the repeated
    // write in between adds none.
    EXPECT_EQ(changes.count(), 2);
}

// --- save backlog ----------------------------------------------------------------------------

TEST(SaveBacklogRules, ClassifiesTheSavePathsErrors)
{
    using Cause = SaveBacklog::Cause;
    // The code may stand behind a path and a failed step, so it has to be found inside the text. A
    // full disk and an exceeded quota give the same reason, and a path that is not a folder or is
    // taken by a file counts as not writable. Other codes show the system's own text for the
    // number; without a code the reason is just "save failed".
    const struct {
        QString error;
        Cause cause;
        QString reason;
    } cases[] = {
        {QStringLiteral("/p/DSC_0001.JPG: POSIX#28 — No space left on device"), Cause::noSpace, QStringLiteral("Not saving — disk full")},
        {QStringLiteral("POSIX#122 — Disk quota exceeded"), Cause::noSpace, QStringLiteral("Not saving — disk full")},
        {QStringLiteral("disk full"), Cause::noSpace, QStringLiteral("Not saving — disk full")},
        {QStringLiteral("createDirectory failed for /p: POSIX#30 — Read-only file system"), Cause::notWritable, QStringLiteral("Save folder not writable")},
        {QStringLiteral("POSIX#13 — Permission denied"), Cause::notWritable, QStringLiteral("Save folder not writable")},
        {QStringLiteral("POSIX#1 — Operation not permitted"), Cause::notWritable, QStringLiteral("Save folder not writable")},
        {QStringLiteral("createDirectory failed for /f/x: POSIX#20 — Not a directory"), Cause::notWritable, QStringLiteral("Save folder not writable")},
        {QStringLiteral("createDirectory failed for /p: POSIX#17 — File exists"), Cause::notWritable, QStringLiteral("Save folder not writable")},
        {QStringLiteral("/p/a.jpg: POSIX#5 — Input/output error"), Cause::other, QStringLiteral("Not saving — ") + QString::fromLocal8Bit(std::strerror(EIO))},
        {QStringLiteral("/p/a.jpg: not a plain file name"), Cause::other, QStringLiteral("Not saving — save failed")},
    };
    for (const auto& c : cases) {
        const SaveBacklog::Failure f = SaveBacklog::classify(c.error);
        EXPECT_EQ(f.cause, c.cause) << c.error.toStdString();
        EXPECT_EQ(f.reason, c.reason) << c.error.toStdString();
    }
    // The outer error has its own domain and code 7, which say nothing about the disk. The cause
    // comes from the ENOSPC error wrapped inside it.
    const auto wrapped = Platform::FileError::wrapping(QStringLiteral("Kivo"), 7, QStringLiteral("save"), Platform::FileError::posix(ENOSPC));
    EXPECT_EQ(SaveBacklog::classify(wrapped).cause, Cause::noSpace);
    EXPECT_EQ(SaveBacklog::classify(Platform::FileError::posix(EROFS)).cause, Cause::notWritable);
    EXPECT_EQ(SaveBacklog::classify(Platform::FileError{QStringLiteral("Kivo"), 3, nullptr, QString()}).cause, Cause::other);
}

TEST(SaveBacklogRules, KeepsOrderCountsGivenUpAndSaysWhenItChanged)
{
    SaveBacklog backlog;
    Count changes(&backlog, &SaveBacklog::changed);
    EXPECT_EQ(backlog.reason(), std::nullopt);

    // With no queue source set, each failed key is an entry of its own.
    backlog.noteFailed(QStringLiteral("a"), QStringLiteral("POSIX#28 — No space left on device"));
    backlog.noteFailed(QStringLiteral("b"), QStringLiteral("POSIX#28 — No space left on device"));
    backlog.noteFailed(QStringLiteral("c"), QStringLiteral("POSIX#28 — No space left on device"));
    EXPECT_EQ(changes.count(), 3);
    // Known key, same cause: no signal, so a save retried over and over does not keep waking the
    // listeners.
    backlog.noteFailed(QStringLiteral("a"), QStringLiteral("POSIX#28 — No space left on device")); // nothing new
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(backlog.reason(), QStringLiteral("Not saving — disk full"));

    // A failure of another kind keeps the entry's place and becomes the reason.
    backlog.noteFailed(QStringLiteral("a"), QStringLiteral("POSIX#30 — Read-only file system"));
    EXPECT_EQ(changes.count(), 4);
    EXPECT_EQ(backlog.waitingKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(backlog.reason(), QStringLiteral("Save folder not writable"));

    // Giving up takes the key out of waitingKeys() but not out of count(): a and c wait, b is
    // given up, which makes 3. An unknown key returns false and adds nothing.
    EXPECT_TRUE(backlog.noteGivenUp(QStringLiteral("b")));
    EXPECT_FALSE(backlog.noteGivenUp(QStringLiteral("x")));
    EXPECT_EQ(backlog.count(), 3);
    EXPECT_EQ(backlog.waitingKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));

    EXPECT_TRUE(backlog.noteSaved(QStringLiteral("a")));
    // The key is gone after the first call, so a second report of the same save cannot lower the
    // count twice.
    EXPECT_FALSE(backlog.noteSaved(QStringLiteral("a")));
    EXPECT_EQ(backlog.count(), 2);
    // Saving works again: what still waits is being saved.
    EXPECT_EQ(backlog.summary(), QStringLiteral("2 photo(s) waiting to be saved — Saving the photos the camera held"));
    const int before = changes.count();
    backlog.clear();
    EXPECT_EQ(changes.count(), before + 1);
    EXPECT_EQ(backlog.count(), 0);
    EXPECT_EQ(backlog.reason(), std::nullopt);
    // Clearing an empty backlog changes nothing and must stay silent.
    backlog.clear();
    EXPECT_EQ(changes.count(), before + 1);
}

// The count holds every photo not in the folder: the shots queued behind one that waits count
// from then on, also after it, until each of them lands; each change of the count is logged
// once; a photo found gone is counted as lost until the next save.
TEST(SaveBacklogRules, CountsTheQueueBehindAWaitingPhotoLogsChangesAndKeepsTheLost)
{
    KivoTest::LogCapture log;
    SaveBacklog backlog;
    backlog.setLogCategory(QStringLiteral("test.saves"));
    QStringList queue;
    // The backlog reads the queue through this function, so the test edits the list first and then
    // calls queueChanged().
    backlog.setQueueSource([&queue] { return queue; });
    const QString full = QStringLiteral("POSIX#28 — No space left on device");

    queue = {QStringLiteral("a"), QStringLiteral("b")};
    backlog.queueChanged();
    EXPECT_EQ(backlog.count(), 0) << "a healthy queue is not waiting";
    // Only a has failed, but b is stuck behind it in the queue and is counted with it.
    backlog.noteFailed(QStringLiteral("a"), full);
    EXPECT_EQ(backlog.count(), 2);
    queue << QStringLiteral("c");
    backlog.queueChanged();
    EXPECT_EQ(backlog.count(), 3);
    EXPECT_EQ(backlog.summary(), QStringLiteral("3 photo(s) waiting to be saved — Not saving — disk full"));
    backlog.queueChanged(); // no change, no line
    // Neither this repeat nor the queueChanged() before it alters the count or the reason, so the
    // log checked below has no line for them.
    backlog.noteFailed(QStringLiteral("a"), full);

    // A photo given up on stays counted; the shots that waited with it count until they land.
    backlog.noteGivenUp(QStringLiteral("a"));
    EXPECT_EQ(backlog.count(), 3);
    // b is still in the queue list when it lands. It must not be counted again from there, so the
    // total drops from 3 to 2.
    EXPECT_TRUE(backlog.noteSaved(QStringLiteral("b")));
    EXPECT_EQ(backlog.count(), 2);
    EXPECT_TRUE(backlog.noteSaved(QStringLiteral("c")));
    EXPECT_EQ(backlog.count(), 1);
    // The given-up a still makes up the count of 1, but nothing is held any more, so d is an
    // ordinary queued shot and not one waiting behind a failure.
    queue = {QStringLiteral("d")};
    backlog.queueChanged();
    EXPECT_EQ(backlog.count(), 1) << "a new shot once the others landed is not waiting";
    // x never failed to save, yet with this cause it is counted: a and x make 2. The reason shown
    // is now that of x, the latest failure.
    backlog.noteGivenUp(QStringLiteral("x"), SaveBacklog::leftOnCamera());
    EXPECT_EQ(backlog.count(), 2);
    EXPECT_EQ(backlog.shownReason(), SaveBacklog::leftOnCameraReason());

    // The counts run 2, 3, 2, 1, 2. Giving up a and queueing d left the count unchanged and so
    // wrote no line.
    EXPECT_EQ(log.messages(QStringLiteral("test.saves")),
              (QStringList{QStringLiteral("2 photo(s) waiting to be saved — Not saving — disk full"),
                           QStringLiteral("3 photo(s) waiting to be saved — Not saving — disk full"),
                           QStringLiteral("2 photo(s) waiting to be saved — Not saving — disk full"),
                           QStringLiteral("1 photo(s) waiting to be saved — Not saving — disk full"),
                           QStringLiteral("2 photo(s) waiting to be saved — could not be downloaded — left on the camera")}));

    backlog.noteLost(QStringLiteral("y"));
    EXPECT_EQ(backlog.shownReason(), QStringLiteral("could not be downloaded — left on the camera · 1 photo lost"));
    // Lost photos are kept apart from the waiting ones: clear() empties the backlog but the note
    // about the lost photo stays.
    backlog.clear();
    EXPECT_EQ(backlog.shownReason(), QStringLiteral("1 photo lost — gone from the camera"));
    // With a count of 0 the text is the reason alone, without "0 photo(s) waiting" in front.
    EXPECT_EQ(SaveBacklog::operatorText(backlog.count(), backlog.shownReason()), QStringLiteral("1 photo lost — gone from the camera"));
    // Needs no key: any successful save ends the note about lost photos.
    backlog.noteAnySaved();
    EXPECT_EQ(backlog.shownReason(), std::nullopt);
}

// Three photos held while the folder was full land one by one once it has room: the count
// goes 3, 2, 1 and then 0 once, also while a landed photo is still queued until the body is
// told; while only held photos are left the operator reads that they are being saved.
TEST(SaveBacklogRules, HeldPhotosCountUntilTheLastLands)
{
    KivoTest::LogCapture log;
    SaveBacklog backlog;
    backlog.setLogCategory(QStringLiteral("test.saves"));
    QStringList queue{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    backlog.setQueueSource([&queue] { return queue; });
    QList<int> counts;
    QObject::connect(&backlog, &SaveBacklog::changed, [&] {
        // changed also fires when only the reason differs, so a count equal to the last one is
        // skipped and the list shows the steps alone.
        if (counts.isEmpty() || counts.constLast() != backlog.count()) counts << backlog.count();
    });
    backlog.queueChanged();
    // This one failure takes the count from 0 to 3, as b and c are queued behind a.
    backlog.noteFailed(QStringLiteral("a"), QStringLiteral("POSIX#28 — No space left on device"));
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        // True for b and c as well, though neither failed itself: they were held from the moment a
        // failed.
        EXPECT_TRUE(backlog.noteSaved(key)) << key.toStdString();
        // After c the backlog is empty and has no reason to show, so the check covers the first
        // two photos only.
        if (key != QStringLiteral("c")) {
            EXPECT_EQ(backlog.shownReason(), SaveBacklog::catchingUpReason());
        }
        queue.removeOne(key); // the body is told, the photo leaves the queue
        backlog.queueChanged();
    }
    // Each key is still queued when noteSaved() is called and leaves only afterwards. A count that
    // took it from the queue again would go back up or reach 0 twice.
    EXPECT_EQ(counts, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(backlog.shownReason(), std::nullopt);
    EXPECT_EQ(log.messages(QStringLiteral("test.saves")),
              (QStringList{QStringLiteral("3 photo(s) waiting to be saved — Not saving — disk full"),
                           QStringLiteral("2 photo(s) waiting to be saved — Saving the photos the camera held"),
                           QStringLiteral("1 photo(s) waiting to be saved — Saving the photos the camera held"),
                           QStringLiteral("no photo waiting to be saved")}));
    queue << QStringLiteral("d");
    backlog.queueChanged();
    EXPECT_EQ(backlog.count(), 0) << "a shot after the last held one landed is not waiting";
    // d was never held, so its save changes nothing and the call returns false.
    EXPECT_FALSE(backlog.noteSaved(QStringLiteral("d")));

    // Each photo its own entry (no queue): the reason follows the saves and a new failure.
    SaveBacklog entries;
    const QString full = QStringLiteral("POSIX#28 — No space left on device");
    for (const char* key : {"x", "y", "z"}) entries.noteFailed(QString::fromLatin1(key), full);
    EXPECT_TRUE(entries.noteSaved(QStringLiteral("x")));
    EXPECT_EQ(entries.summary(), QStringLiteral("2 photo(s) waiting to be saved — Saving the photos the camera held"));
    // The same cause y already had, but the save of x had switched the reason to catching up. A
    // new failure must switch it back, while the count stays at 2.
    entries.noteFailed(QStringLiteral("y"), full);
    EXPECT_EQ(entries.summary(), QStringLiteral("2 photo(s) waiting to be saved — Not saving — disk full"));
}

} // namespace
