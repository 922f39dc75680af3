// No photo is lost when saving or a transfer fails: the Canon engine against the simulated
// body, with the save folder failing (a disk that fills up, injected between the download
// and its file; or a plain file where the folder should be, which stops root too) and then
// recovering, with bodies that refuse the EOS download, and with unplugs mid-download.

#include "CanonEngineTestAccess.h"
#include "CanonEngineTestSupport.h"
#include "FullVolume.h"

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "PTPWire/PTPCodes.h"
#include "Platform/DataSink.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <atomic>
#include <cstdio>

using CanonEngineTest::Fixture;
using KivoPTPKit::CanonCameraManager;

namespace {

// Forwards to the save folder's file until the shared switch says the disk is full; then
// refuses every byte as a full disk does.
class FillingDisk final : public Platform::DataSink {
public:
    FillingDisk(std::shared_ptr<Platform::DataSink> file, std::shared_ptr<std::atomic<bool>> full)
        : m_file(std::move(file)), m_full(std::move(full))
    {
    }
    bool begin(std::optional<quint64> length) override { return refuse() && m_file->begin(length); }
    bool write(const std::uint8_t* data, std::size_t length) override { return refuse() && m_file->write(data, length); }
    std::span<std::uint8_t> room(std::size_t wanted) override
    {
        if (!refuse()) return {};
        return m_file->room(wanted);
    }
    bool commit(std::size_t filled) override { return refuse() && m_file->commit(filled); }
    quint64 size() const override { return m_file->size(); }
    std::optional<QString> failure() const override { return m_failure ? m_failure : m_file->failure(); }
    QCoro::Task<> ready() override { return m_file->ready(); }

private:
    // True while the disk has room.
    bool refuse()
    {
        if (*m_full && !m_failure) m_failure = QStringLiteral("POSIX#28 — No space left on device");
        return !m_failure;
    }
    std::shared_ptr<Platform::DataSink> m_file;
    std::shared_ptr<std::atomic<bool>> m_full;
    std::optional<QString> m_failure;
};

enum class Fault { diskFull, folderNotWritable };

class CanonSaveBacklog : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The engine gets the disk switch through its environment: rebuild it with the filter.
        engine.reset();
        makeEngine();
    }

    void makeEngine()
    {
        Engine::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = browser;
        env.presets = presets.get();
        env.saveSinkFilter = [full = diskFull](std::shared_ptr<Platform::DataSink> file) {
            return std::make_shared<FillingDisk>(std::move(file), full);
        };
        if (onFullVolume) env.saveVolume = volume.volume();
        engine = std::make_unique<Engine>(env);
        engine->autoStartSessionOnConnect = true;
    }

    void breakSaving(Fault fault)
    {
        if (fault == Fault::diskFull) {
            *diskFull = true;
            return;
        }
        // A plain file where the save folder should be: nothing can be created in it.
        QDir(Engine::saveDirectory()).removeRecursively();
        QDir().mkpath(QFileInfo(Engine::saveDirectory()).path());
        QFile blocker(Engine::saveDirectory());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    void mendSaving()
    {
        *diskFull = false;
        if (QFileInfo(Engine::saveDirectory()).isFile()) QFile::remove(Engine::saveDirectory());
    }

    static QString reasonFor(Fault fault)
    {
        return fault == Fault::diskFull ? QStringLiteral("Not saving — disk full") : QStringLiteral("Save folder not writable");
    }

    // Each of `handles` has exactly one saved file (named after its handle). The order of the
    // saves shows in the order of the TransferCompletes, each sent after its file is named.
    ::testing::AssertionResult savedOnce(const QList<quint32>& handles) const
    {
        QList<quint32> saved;
        for (const QUrl& url : engine->savedPhotoURLs())
            saved << QFileInfo(url.toLocalFile()).completeBaseName().section(QLatin1Char('_'), -1).toUInt(nullptr, 16);
        for (quint32 h : handles)
            if (saved.count(h) != 1) return ::testing::AssertionFailure() << "handle " << h << " saved " << saved.count(h) << " times";
        return ::testing::AssertionSuccess();
    }

    // Entries under a final name (a hidden temporary file of an attempt in progress aside).
    QStringList namedEntries() const { return saveDir().entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

    // Every saved file of these shots holds exactly what the body took.
    void expectContents(const QMap<quint32, QByteArray>& taken)
    {
        for (const QUrl& url : engine->savedPhotoURLs()) {
            QFile file(url.toLocalFile());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const quint32 handle = QFileInfo(file).completeBaseName().section(QLatin1Char('_'), -1).toUInt(nullptr, 16);
            if (taken.contains(handle)) {
                EXPECT_EQ(file.readAll(), taken.value(handle)) << "handle " << handle;
            }
        }
    }

    QList<quint32> shoot(int n, QMap<quint32, QByteArray>& taken)
    {
        QList<quint32> handles;
        for (int i = 0; i < n; ++i) {
            const QList<quint32> shot = pressShutterButton();
            for (quint32 h : shot) taken.insert(h, contentOf(h));
            handles << shot;
        }
        return handles;
    }

    std::shared_ptr<std::atomic<bool>> diskFull = std::make_shared<std::atomic<bool>>(false);
    // A volume that also says how much room it has (no room while full).
    bool onFullVolume = false;
    KivoTest::FullVolume volume;
};

} // namespace

// Shots while saving fails wait on the camera (no TransferComplete, nothing in the folder);
// once the folder recovers every shot lands once, in order, whole.
TEST_F(CanonSaveBacklog, ShotsWhileSavingFailsLandOnceInOrderWhenTheFolderRecovers)
{
    for (const Fault fault : {Fault::folderNotWritable, Fault::diskFull}) {
        SCOPED_TRACE(fault == Fault::diskFull ? "disk full" : "folder not writable");
        ASSERT_TRUE(plugInAndConnect());
        KivoPTPKit::CanonCamera model(KivoPTPKit::CanonCamera::SessionPolicy::hostManaged, *engine);
        int backlogSignals = 0;
        QObject::connect(&model, &KivoPTPKit::PTPCameraManaging::saveBacklogChanged, &context, [&] { ++backlogSignals; });
        const QList<quint32> before = dialect->completedTransfers();
        const int savedBefore = engine->savedPhotoCount();
        breakSaving(fault);
        if (HasFatalFailure()) return;

        const int fetchesBefore = camera->objectTransferRequests();
        QMap<quint32, QByteArray> taken;
        const QList<quint32> handles = shoot(4, taken);
        // The first waits for the folder, the three behind it wait with it: all four count.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return model.pendingSaveCount() == 4; }, 15000)) << model.pendingSaveCount() << " waiting";
        KivoTest::processEventsFor(3000); // several retries while the folder still fails
        // A folder that cannot be made takes no file: nothing is fetched for it. A disk that
        // fills up only under the write cannot be seen beforehand: each retry fetches again.
        if (fault == Fault::folderNotWritable) {
            EXPECT_EQ(camera->objectTransferRequests() - fetchesBefore, 0);
            std::printf("[ figures ] Canon, folder not writable: count shown after 4 shots %d, whole-photo downloads before the folder recovered %d\n",
                        model.pendingSaveCount(), camera->objectTransferRequests() - fetchesBefore);
        }
        EXPECT_EQ(model.saveFailureReason(), reasonFor(fault));
        EXPECT_EQ(engine->saveFailureReason(), reasonFor(fault));
        EXPECT_EQ(engine->lastPollHandles(), handles) << "the queue keeps every shot, oldest first";
        EXPECT_EQ(dialect->completedTransfers(), before) << "a photo not stored was freed on the camera";
        for (quint32 h : handles) EXPECT_TRUE(camera->object(h).has_value());
        EXPECT_EQ(engine->savedPhotoCount(), savedBefore);
        if (fault == Fault::diskFull) {
            EXPECT_EQ(namedEntries().size(), savedBefore) << "nothing partial: " << namedEntries().join(QLatin1Char(' ')).toStdString();
        }

        mendSaving();
        ASSERT_TRUE(waitForSavedCount(savedBefore + 4, 30000));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return model.pendingSaveCount() == 0; }, 5000));
        EXPECT_EQ(model.saveFailureReason(), std::nullopt);
        EXPECT_GE(backlogSignals, 2);
        EXPECT_EQ(dialect->completedTransfers(), before + handles);
        EXPECT_TRUE(savedOnce(handles));
        EXPECT_EQ(saveFolderEntries().size(), savedBefore + 4) << saveFolderEntries().join(QLatin1Char(' ')).toStdString();
        expectContents(taken);
        engine->disconnect();
        camera->unplug();
        KivoTest::processEventsFor(100);
    }
}

// A body that lists the EOS download but refuses it still delivers through GetObject (0x1009).
TEST_F(CanonSaveBacklog, ABodyRefusingTheEOSDownloadStillDelivers)
{
    camera->registerOperation(KivoPTPKit::CanonEOSOpcode::getObject, [](KivoCameraSim::VirtualCamera&, const KivoCameraSim::OperationRequest&) {
        return KivoCameraSim::OperationReply::error(KivoPTPKit::PTPResponse::operationNotSupported);
    });
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    QMap<quint32, QByteArray> taken;
    const QList<quint32> handles = shoot(3, taken);
    ASSERT_TRUE(waitForSavedCount(3, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == handles; }, 5000));
    EXPECT_TRUE(savedOnce(handles));
    expectContents(taken);
    EXPECT_EQ(log.messages(QStringLiteral("ptp.download")).filter(QStringLiteral("Canon GetObject (0x9104) refused")).size(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("strike 1/3")));
}

// A download cut by an unplug lands after the reconnect: the body announces the photo it
// still holds in its first event dump, and the connect sequence fetches it.
TEST_F(CanonSaveBacklog, ADownloadCutByAnUnplugLandsAfterTheReconnect)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.jpegSize = 8'000'000;
    options.reannounceWaitingShots = true;
    dialect->setOptions(options);
    ASSERT_TRUE(plugInAndConnect());
    QMap<quint32, QByteArray> taken;
    camera->unplugAfterBytes(3'000'000);
    const QList<quint32> handles = shoot(1, taken);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 20000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 5000));
    EXPECT_EQ(engine->savedPhotoCount(), 0);

    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(waitForSavedCount(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == handles; }, 5000));
    EXPECT_TRUE(savedOnce(handles));
    EXPECT_EQ(saveFolderEntries().size(), 1) << saveFolderEntries().join(QLatin1Char(' ')).toStdString();
    expectContents(taken);
}

// A download cut by a quit lands after the restart although the body does not announce it
// again: the engine remembers, per body, what it announced and did not save, and asks the body
// for it; a photo the body no longer holds is forgotten.
TEST_F(CanonSaveBacklog, ADownloadCutByAQuitLandsAfterTheRestart)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.jpegSize = 8'000'000;
    dialect->setOptions(options);
    const QString key = QStringLiteral("KivoPTPKit.canon.waitingShots");
    for (const bool freedMeanwhile : {true, false}) {
        SCOPED_TRACE(freedMeanwhile ? "freed on the body meanwhile" : "still on the body");
        KivoTest::LogCapture log;
        ASSERT_TRUE(plugInAndConnect());
        const QList<quint32> before = dialect->completedTransfers();
        const int savedBefore = engine->savedPhotoCount();
        QMap<quint32, QByteArray> taken;
        camera->unplugAfterBytes(3'000'000);
        const QList<quint32> handles = shoot(1, taken);
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected() && !engine->isDownloading(); }, 20000));
        EXPECT_FALSE(defaults->dictionary(key).isEmpty());

        // The application ends and starts again.
        engine->disconnect();
        engine.reset();
        KivoTest::processEventsFor(50);
        makeEngine();
        if (freedMeanwhile) camera->removeObject(handles[0]);
        ASSERT_TRUE(plugInAndConnect());
        if (freedMeanwhile) {
            ASSERT_TRUE(KivoTest::waitUntil([&] { return defaults->dictionary(key).isEmpty(); }, 10000));
            KivoTest::processEventsFor(500);
            EXPECT_EQ(engine->savedPhotoCount(), 0);
            EXPECT_EQ(dialect->completedTransfers(), before);
            // Announced, never saved and gone: a warning, and the operator reads it as lost
            // until the next photo is saved.
            EXPECT_TRUE(log.contains(QStringLiteral("WARNING: init: handle 0x") + QString::asprintf("%08X", handles[0])
                                     + QStringLiteral(" of an earlier connection is no longer on the camera — photo lost")));
            EXPECT_EQ(engine->saveFailureReason(), QStringLiteral("1 photo lost — gone from the camera"));
            EXPECT_EQ(KivoPTPKit::SaveBacklog::operatorText(engine->pendingSaveCount(), engine->saveFailureReason()),
                      QStringLiteral("1 photo lost — gone from the camera"));
            QMap<quint32, QByteArray> next;
            shoot(1, next);
            ASSERT_TRUE(waitForSavedCount(1, 30000));
            EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
        } else {
            ASSERT_TRUE(waitForSavedCount(savedBefore + 1, 30000));
            ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == before + handles; }, 5000));
            EXPECT_TRUE(savedOnce(handles));
            expectContents(taken);
            EXPECT_TRUE(defaults->dictionary(key).isEmpty());
        }
        engine->disconnect();
        camera->unplug();
        KivoTest::processEventsFor(100);
    }
}

// A photo an earlier connection did not save is fetched when the body still holds it, known by
// what the body's own ObjectInfo says and not by the size its announcement gave (here 1,000
// bytes more than the file), whether its transfers kept failing or a quit cut one; a handle
// that now names another photo is reported as the photo lost.
TEST_F(CanonSaveBacklog, APhotoTheBodyStillHoldsIsFetchedWhateverItsAnnouncementSaid)
{
    enum class Cut { threeFailedTransfers, quitMidTransfer };
    const struct {
        const char* what;
        Cut cut;
        bool handleReused;
    } cases[] = {
        {"three failed transfers", Cut::threeFailedTransfers, false},
        {"a quit mid-transfer", Cut::quitMidTransfer, false},
        {"three failed transfers, handle then reused by another photo", Cut::threeFailedTransfers, true},
    };
    KivoCameraSim::CanonEOSDialect::Options options;
    options.jpegSize = 8'000'000;
    options.announcedSizeError = 1000;
    dialect->setOptions(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KivoTest::LogCapture log;
        ASSERT_TRUE(plugInAndConnect());
        const QList<quint32> before = dialect->completedTransfers();
        const int savedBefore = engine->savedPhotoCount();
        QMap<quint32, QByteArray> taken;
        if (c.cut == Cut::threeFailedTransfers) {
            camera->setObjectTransfersFail(true);
            shoot(1, taken);
            ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("strike 3/3")); }, 30000));
            ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 5000));
            KivoTest::processEventsFor(200);
            engine->disconnect();
            camera->unplug();
            camera->setObjectTransfersFail(false);
        } else {
            camera->unplugAfterBytes(3'000'000);
            shoot(1, taken);
            ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected() && !engine->isDownloading(); }, 20000));
            engine->disconnect();
        }
        const quint32 handle = taken.firstKey();
        // The application ends and starts again.
        engine.reset();
        KivoTest::processEventsFor(50);
        makeEngine();
        if (c.handleReused) {
            // The body freed the photo and a new one took its number.
            KivoCameraSim::SimObject other = *camera->object(handle);
            other.filename = QStringLiteral("IMG_9999.JPG");
            ASSERT_TRUE(camera->removeObject(handle));
            camera->addObject(other);
        }
        QList<int> counts;
        QObject counting; // goes before `counts`, and its connection with it
        QObject::connect(engine.get(), &KivoPTPKit::PTPCameraManaging::saveBacklogChanged, &counting, [&] {
            if (counts.isEmpty() || counts.constLast() != engine->pendingSaveCount()) counts << engine->pendingSaveCount();
        });
        // The save-path probe follows this run's saves: none fails in it.
        KivoPTPKit::CaptureSaveHealth health([] { return CanonCameraManager::saveDirectory(); }, center);
        health.watchSaves(engine.get());
        ASSERT_TRUE(plugInAndConnect());
        const QString lost = QStringLiteral("WARNING: init: handle 0x") + QString::asprintf("%08X", handle)
                             + QStringLiteral(" of an earlier connection is no longer on the camera — photo lost, never saved");
        if (c.handleReused) {
            ASSERT_TRUE(KivoTest::waitUntil([&] { return log.messages(QStringLiteral("ptp")).contains(lost); }, 10000));
            EXPECT_EQ(engine->saveFailureReason(), QStringLiteral("1 photo lost — gone from the camera"));
            KivoTest::processEventsFor(500);
            EXPECT_EQ(engine->savedPhotoCount(), savedBefore);
        } else {
            ASSERT_TRUE(waitForSavedCount(savedBefore + 1, 30000));
            ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == before + QList<quint32>{handle}; }, 5000));
            EXPECT_FALSE(log.messages(QStringLiteral("ptp")).contains(lost))
                << log.messages(QStringLiteral("ptp")).join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("of an earlier connection still on the camera — queued")));
            EXPECT_TRUE(savedOnce({handle}));
            expectContents(taken);
            EXPECT_EQ(counts, (QList<int>{1, 0})) << "not counted until it landed";
            const QString probeLine = QStringLiteral("save-path probe PASS (photos of an earlier connection saved) — ")
                                      + CanonCameraManager::saveDirectory();
            EXPECT_TRUE(KivoTest::waitUntil([&] { return log.contains(probeLine); }, 5000))
                << log.lines().filter(QStringLiteral("save-path probe")).join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("saves resumed")));
        }
        engine->disconnect();
        camera->unplug();
        KivoTest::processEventsFor(100);
    }
}

// A photo left on the body whose save fails at connect is not freed, and lands once the
// folder recovers.
TEST_F(CanonSaveBacklog, AWaitingShotThatCannotBeSavedAtConnectStaysOnTheBody)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.jpegSize = kJpegSize;
    options.reannounceWaitingShots = true;
    dialect->setOptions(options);
    ASSERT_TRUE(plugInAndConnect());
    breakSaving(Fault::folderNotWritable);
    QMap<quint32, QByteArray> taken;
    const QList<quint32> handles = shoot(2, taken);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 2; }, 15000));
    engine->disconnect();
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 5000));

    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->pendingSaveCount(), 2);
    EXPECT_TRUE(dialect->completedTransfers().isEmpty());
    EXPECT_EQ(engine->lastPollHandles(), handles);

    mendSaving();
    ASSERT_TRUE(waitForSavedCount(2, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == handles; }, 5000));
    EXPECT_TRUE(savedOnce(handles));
    expectContents(taken);
}

namespace {
class CanonBenchDownloads : public CanonSaveBacklog {
protected:
    void SetUp() override
    {
        CanonSaveBacklog::SetUp();
        engine->autoStartSessionOnConnect = false;
    }
};

struct BenchOp {
    const char* name;
    bool collects; // works from the collected list
    std::function<QCoro::Task<>(CanonCameraManager&)> run;
};

const BenchOp kBenchOps[] = {
    {"Download All", false, [](CanonCameraManager& e) { return e.debugDownloadAll(); }},
    {"DL Next", false, [](CanonCameraManager& e) { return e.debugDownloadNext(); }},
    {"DL Collected", true, [](CanonCameraManager& e) { return e.debugDownloadCollected(); }},
    {"Lock+DL+Unlock", false, [](CanonCameraManager& e) { return e.debugLockDownloadUnlock(); }},
    {"Auto-Poller tick", false, [](CanonCameraManager& e) -> QCoro::Task<> { co_await KivoPTPKit::CanonEngineTestAccess::autoPollTick(e); }},
};
} // namespace

// Each bench download operation sends TransferComplete only for a photo it stored; one that
// could not be stored stays queued on the camera and lands on a later run.
TEST_F(CanonBenchDownloads, NoBenchOperationFreesAPhotoItCouldNotStore)
{
    for (const BenchOp& op : kBenchOps) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(plugInAndConnect());
        const QList<quint32> before = dialect->completedTransfers();
        const int savedBefore = engine->savedPhotoCount();
        QMap<quint32, QByteArray> taken;
        const QList<quint32> handles = shoot(2, taken);
        ASSERT_TRUE(KivoTest::runTask(op.collects ? engine->debugCollectHandles() : engine->debugPollEvents()));
        ASSERT_EQ(engine->lastPollHandles(), handles);

        breakSaving(Fault::diskFull);
        ASSERT_TRUE(KivoTest::runTask(op.run(*engine), 20000));
        EXPECT_EQ(dialect->completedTransfers(), before);
        EXPECT_EQ(engine->lastPollHandles(), handles) << "a photo not stored left the queue";
        EXPECT_EQ(engine->pendingSaveCount(), 2);
        EXPECT_EQ(engine->savedPhotoCount(), savedBefore);
        EXPECT_FALSE(engine->isDownloading());

        mendSaving();
        for (int run = 0; run < 4 && engine->savedPhotoCount() < savedBefore + 2; ++run)
            ASSERT_TRUE(KivoTest::runTask(op.run(*engine), 20000));
        EXPECT_EQ(engine->savedPhotoCount(), savedBefore + 2);
        EXPECT_EQ(dialect->completedTransfers(), before + handles);
        EXPECT_TRUE(savedOnce(handles));
        EXPECT_TRUE(engine->lastPollHandles().isEmpty());
        EXPECT_EQ(engine->pendingSaveCount(), 0);
        EXPECT_FALSE(engine->isDownloading());
        expectContents(taken);
        engine->disconnect();
        camera->unplug();
        KivoTest::processEventsFor(100);
    }
}

// An unplug in the middle of any bench download leaves the download flag clear, so after the
// next connect the collector and the Auto-Poller work again.
TEST_F(CanonBenchDownloads, AnUnplugMidDownloadLeavesNoDownloadRunning)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.jpegSize = 4'000'000;
    dialect->setOptions(options);
    for (const BenchOp& op : kBenchOps) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(plugInAndConnect());
        QMap<quint32, QByteArray> taken;
        shoot(1, taken);
        ASSERT_TRUE(KivoTest::runTask(op.collects ? engine->debugCollectHandles() : engine->debugPollEvents()));
        camera->unplugAfterBytes(1'000'000);
        ASSERT_TRUE(KivoTest::runTask(op.run(*engine), 20000));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 20000));
        EXPECT_FALSE(engine->isDownloading());
        KivoTest::processEventsFor(100);
    }
    // After a reconnect the collector polls again (it skips every tick while a download runs).
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(KivoTest::runTask(KivoPTPKit::CanonEngineTestAccess::collectorTick(*engine)), std::optional<bool>(true));
}

// "Download All" counts real saves and leaves handles queued while it ran; a handle another
// transfer holds is not acknowledged by a second operation.
TEST_F(CanonBenchDownloads, DownloadAllTakesOnlyItsSnapshotAndASkipIsNotASave)
{
    ASSERT_TRUE(plugInAndConnect());
    QMap<quint32, QByteArray> taken;
    const QList<quint32> first = shoot(2, taken);
    ASSERT_TRUE(KivoTest::runTask(engine->debugPollEvents()));
    const QList<quint32> later = shoot(1, taken);

    auto all = engine->debugDownloadAll(); // takes its snapshot and starts the first download
    engine->enqueueTransferRequests(later, QStringLiteral("poll"));
    // The first handle is in flight: a second operation on it must not acknowledge it.
    auto next = engine->debugDownloadNext();
    ASSERT_TRUE(KivoTest::runTask(std::move(next), 20000));
    ASSERT_TRUE(KivoTest::runTask(std::move(all), 20000));

    EXPECT_EQ(engine->debugLog(), QStringLiteral("Downloaded 2 image(s)"));
    EXPECT_EQ(dialect->completedTransfers(), first) << "one TransferComplete per saved photo";
    EXPECT_EQ(engine->lastPollHandles(), later);
    EXPECT_EQ(engine->savedPhotoCount(), 2);
}

// The collected list keeps only what is still pending.
TEST_F(CanonBenchDownloads, TheCollectedListIsPrunedToWhatIsPending)
{
    ASSERT_TRUE(plugInAndConnect());
    QMap<quint32, QByteArray> taken;
    const QList<quint32> handles = shoot(2, taken);
    ASSERT_TRUE(KivoTest::runTask(engine->debugCollectHandles()));
    ASSERT_EQ(engine->collectedHandles(), handles);
    ASSERT_TRUE(KivoTest::runTask(engine->debugDownloadAll()));
    ASSERT_EQ(engine->savedPhotoCount(), 2);
    const QList<quint32> more = shoot(1, taken);
    ASSERT_TRUE(KivoTest::runTask(engine->debugCollectHandles()));
    EXPECT_EQ(engine->collectedHandles(), more);
}

namespace {
// The engine on a save volume that tells its room, as a real disk does.
class CanonOnAFullVolume : public CanonSaveBacklog {
protected:
    void SetUp() override
    {
        CanonSaveBacklog::SetUp();
        engine.reset();
        onFullVolume = true;
        makeEngine();
    }
};
} // namespace

// Three shots into a full folder: the operator reads 3 waiting, the log says so as the count
// grows, nothing is fetched while the volume has no room for them, nothing is freed on the
// body; once room returns each lands with a single transfer.
TEST_F(CanonOnAFullVolume, ShotsIntoAFullFolderAreCountedAndFetchedOnlyOnceRoomReturns)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    *volume.full = true;
    const int fetchesBefore = camera->objectTransferRequests();
    QMap<quint32, QByteArray> taken;
    const QList<quint32> handles = shoot(3, taken);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 3; }, 15000)) << engine->pendingSaveCount() << " waiting";
    KivoTest::processEventsFor(3000); // the downloader looks again and again meanwhile
    EXPECT_EQ(engine->pendingSaveCount(), 3);
    EXPECT_EQ(engine->saveFailureReason(), QStringLiteral("Not saving — disk full"));
    EXPECT_EQ(camera->objectTransferRequests() - fetchesBefore, 0) << "a photo was fetched into a folder without room";
    std::printf("[ figures ] Canon, disk full: count shown after 3 shots %d, whole-photo downloads before room returned %d\n",
                engine->pendingSaveCount(), camera->objectTransferRequests() - fetchesBefore);
    EXPECT_TRUE(dialect->completedTransfers().isEmpty());
    // Logged when the count changes, not on every look.
    const QStringList lines = log.messages(QStringLiteral("ptp.download"));
    EXPECT_EQ(lines.filter(QStringLiteral("3 photo(s) waiting to be saved — Not saving — disk full")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();

    // Room returns: the count the operator reads and the log say how many are not stored yet
    // until the last one is, each one as it lands.
    QList<int> counts{engine->pendingSaveCount()};
    QObject counting; // goes before `counts`, and its connection with it
    QObject::connect(engine.get(), &KivoPTPKit::PTPCameraManaging::saveBacklogChanged, &counting, [&] {
        if (counts.constLast() != engine->pendingSaveCount()) counts << engine->pendingSaveCount();
    });
    const int linesBefore = int(log.messages(QStringLiteral("ptp.download")).size());
    *volume.full = false;
    ASSERT_TRUE(waitForSavedCount(3, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 0; }, 5000));
    EXPECT_EQ(counts, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(camera->objectTransferRequests() - fetchesBefore, 3) << "one transfer per photo";
    EXPECT_EQ(dialect->completedTransfers(), handles);
    EXPECT_TRUE(savedOnce(handles));
    expectContents(taken);
    const QStringList landing = log.messages(QStringLiteral("ptp.download")).mid(linesBefore);
    QStringList countLines;
    for (const QString& line : landing)
        if (line.contains(QStringLiteral("still waiting")) || line.contains(QStringLiteral("waiting to be saved"))) countLines << line;
    auto savedLine = [](quint32 handle, int left) {
        return QStringLiteral("0x") + QString::asprintf("%08X", handle) + QStringLiteral(" saved after waiting — %1 photo(s) still waiting").arg(left);
    };
    const QStringList expected{
        QStringLiteral("2 photo(s) waiting to be saved — Saving the photos the camera held"), savedLine(handles[0], 2),
        QStringLiteral("1 photo(s) waiting to be saved — Saving the photos the camera held"), savedLine(handles[1], 1),
        QStringLiteral("no photo waiting to be saved"), savedLine(handles[2], 0),
    };
    EXPECT_EQ(countLines, expected);
    std::printf("[ figures ] Canon, three held photos landing — count shown: %s; logged:\n  %s\n",
                qPrintable([&] {
                    QStringList t;
                    for (int n : counts) t << QString::number(n);
                    return t.join(QStringLiteral(", "));
                }()),
                qPrintable(countLines.join(QStringLiteral("\n  "))));
}

// A body whose record of a file is wrong (it announces 1,000 bytes more than it sends, with a
// complete data phase and an OK response): the bytes are saved as sent, with both sizes in a
// warning, and the photo is freed on the body only once its file is named.
TEST_F(CanonSaveBacklog, AShortButCompleteTransferIsSavedAsSentBeforeItIsFreed)
{
    camera->setObjectBytesWithheld(1000);
    std::atomic<int> namedAtTransferComplete{-1};
    const QString folder = Engine::saveDirectory();
    camera->setTransactionObserver([&](const KivoCameraSim::OperationRequest& request, const std::optional<KivoCameraSim::OperationReply>&) {
        if (request.opcode == KivoPTPKit::CanonEOSOpcode::transferComplete)
            namedAtTransferComplete = int(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    });
    const auto unwatch = qScopeGuard([this] { camera->setTransactionObserver({}); }); // also when an assertion ends the test
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    QMap<quint32, QByteArray> taken;
    const QList<quint32> handles = shoot(1, taken);
    ASSERT_TRUE(waitForSavedCount(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == handles; }, 5000));
    EXPECT_EQ(namedAtTransferComplete.load(), 1) << "TransferComplete went out before the file was named";
    const QByteArray sent = taken.value(handles[0]).chopped(1000);
    QFile file(engine->savedPhotoURLs().constLast().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), sent);
    EXPECT_EQ(log.messages(QStringLiteral("ptp.download"))
                  .filter(QStringLiteral("camera announced %1 bytes, received %2").arg(sent.size() + 1000).arg(sent.size()))
                  .size(),
              1);
    EXPECT_FALSE(log.contains(QStringLiteral("strike 1/3")));
    EXPECT_EQ(engine->pendingSaveCount(), 0);
}

// A body whose transfers fail every time: after three strikes the photo is left on the body (no
// TransferComplete), counted and shown as such, and it is fetched on the next connection.
TEST_F(CanonSaveBacklog, APhotoThatCannotBeDownloadedIsLeftOnTheCameraAndFetchedNextTime)
{
    camera->setObjectTransfersFail(true);
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    QMap<quint32, QByteArray> taken;
    const QList<quint32> handles = shoot(1, taken);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("strike 3/3")); }, 30000)) << log.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 1; }, 5000));
    KivoTest::processEventsFor(2000);
    EXPECT_TRUE(dialect->completedTransfers().isEmpty()) << "a photo not saved was freed on the body";
    EXPECT_TRUE(camera->object(handles[0]).has_value());
    EXPECT_EQ(engine->pendingSaveCount(), 1);
    EXPECT_EQ(engine->saveFailureReason(), QStringLiteral("could not be downloaded — left on the camera"));
    EXPECT_EQ(KivoPTPKit::SaveBacklog::operatorText(engine->pendingSaveCount(), engine->saveFailureReason()),
              QStringLiteral("could not be downloaded — left on the camera · 1 photo waiting"));
    EXPECT_TRUE(engine->lastPollHandles().isEmpty()) << "given up on for this connection";
    EXPECT_EQ(engine->savedPhotoCount(), 0);

    engine->disconnect();
    camera->unplug();
    KivoTest::processEventsFor(100);
    camera->setObjectTransfersFail(false);
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(waitForSavedCount(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == handles; }, 5000));
    EXPECT_TRUE(savedOnce(handles));
    expectContents(taken);
    EXPECT_EQ(engine->pendingSaveCount(), 0);
}
