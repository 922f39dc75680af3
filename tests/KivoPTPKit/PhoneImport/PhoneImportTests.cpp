// The phone media browser against the simulated phone on the virtual USB port.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoCore/UnifiedPhotoInfo.h"
#include "KivoPTPKit/PhoneImport/ICCCameraManager.h"
#include "Platform/Folders.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/PhoneDialect.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using KivoCameraSim::PhoneDialect;
using KivoPTPKit::ICCCameraManager;
using MediaItem = ICCCameraManager::MediaItem;

namespace {

// Fixture for the browser tests. Real events, such as USB traffic and task results, are waited for
// with waitUntil or processEventsFor, while the manager's own delays run on the virtual clock,
// which stands still until a test advances it. A test plugs the phone itself, through plug() or
// open().
class PhoneImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<ICCCameraManager>(service, clock);
        // Downloads of earlier tests must not make names collide.
        QDir(Platform::Folders::privateTempFolder()).removeRecursively();
    }

    void TearDown() override
    {
        // The manager goes first, so nothing of it still uses the download folder when that is
        // removed.
        manager.reset();
        QDir(Platform::Folders::privateTempFolder()).removeRecursively();
    }

    // Fills both phone and dialect: makePhoneBody returns the device and hands its dialect back
    // through the second argument. Tests then drive the device side (unplug, events, objects)
    // through phone and the content side (trust, sample, addPhoto) through dialect.
    void plug(PhoneDialect::Options options = {})
    {
        phone = KivoCameraSim::makePhoneBody(options, &dialect);
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.eventPollMs = 20;
        phone->attach(service, attach);
    }

    // Plugs the phone, finds it and opens its session; true once the catalog is listed.
    bool open(PhoneDialect::Options options = {})
    {
        plug(options);
        manager->startSearching();
        // Exactly one listed device is required, so open() fails by timeout when a test has
        // already attached a second accepted device.
        if (!KivoTest::waitUntil([&] { return manager->devices().size() == 1; })) return false;
        manager->select(manager->devices().first());
        // An untrusted phone never gets to list its media here, so being locked counts as ready.
        // Otherwise the full sample of seven is awaited: movie, HEIC, the same-named pair, the
        // write-protected, the nameless and the dateless file.
        return KivoTest::waitUntil([&] {
            return !manager->isOpeningSession() &&
                   (options.untrusted ? manager->isSelectedDeviceLocked() : manager->items().size() == 7);
        });
    }

    // Looks up by object handle because the id of a nameless file changes at each rebuild. Items
    // whose file is gone are skipped, and the result is a copy that stays usable after the list is
    // rebuilt.
    std::optional<MediaItem> item(quint32 handle) const
    {
        for (const auto& i : manager->items())
            if (auto f = i.file.lock(); f && f->objectHandle() == handle) return i;
        return std::nullopt;
    }

    // Reads the simulator's own bytes, the reference for a download. The handle must still exist
    // on the phone; a removed object would be dereferenced as null.
    QByteArray contentOf(quint32 handle) const { return phone->object(handle)->content->readAll(); }

    // Hidden and system entries are included so that a leftover partial file under a dot name
    // would show up too.
    QStringList downloadFolderEntries() const
    {
        return QDir(Platform::Folders::privateTempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Members are destroyed from the bottom up: the manager first, the service and the clock it
    // was built with last. Keep the clock and service above it.
    Platform::VirtualClock clock;
    Platform::ImageCaptureService service;
    std::shared_ptr<KivoCameraSim::VirtualCamera> phone;
    std::shared_ptr<PhoneDialect> dialect;
    std::unique_ptr<ICCCameraManager> manager;
};

TEST(PhoneSimulatedBody, RegisteredUnderTheIphoneMake)
{
    const auto body = KivoCameraSim::makeBody(QStringLiteral("iphone"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->identity().usbVendorID, 0x05AC);
    EXPECT_EQ(body->storages().size(), 1);
}

TEST_F(PhoneImport, ListsApplePhonesOnlyAndEachDeviceOnce)
{
    // Attached before the phone, so the final count of one also shows that this camera was
    // filtered out.
    auto canon = KivoCameraSim::makeBody(QStringLiteral("canon"));
    canon->attach(service);
    plug();
    // A second device object of the same phone (same persistent id) is the same device.
    auto twin = KivoCameraSim::makePhoneBody();
    twin->attach(service);
    manager->startSearching();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !manager->devices().isEmpty(); }));
    // The wait above ends at the first entry. This extra time gives a wrongly listed twin or Canon
    // body the chance to appear before the count is checked.
    KivoTest::processEventsFor(50);
    ASSERT_EQ(manager->devices().size(), 1);
    const auto& device = manager->devices().first();
    EXPECT_EQ(device.name, QStringLiteral("iPhone"));
    EXPECT_EQ(device.camera->usbVendorID(), 0x05AC);
    EXPECT_EQ(device.id, ICCCameraManager::deviceIdentifier(*device.camera));

    // Unplugged: the entry goes.
    phone->unplug();
    // The twin is still attached at this point; the list is expected to empty all the same.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return manager->devices().isEmpty(); }));
}

TEST_F(PhoneImport, UntrustedPhoneAsksForTrustThenListsItsMedia)
{
    ASSERT_TRUE(open({.untrusted = true}));
    EXPECT_TRUE(manager->isSelectedDeviceLocked());
    EXPECT_EQ(manager->lastErrorMessage(), QString::fromUtf8(ICCCameraManager::unlockMessage));
    EXPECT_TRUE(manager->items().isEmpty());

    // There is no second select() after this: the manager has to notice the trust by itself and
    // list the media in the selection it already has.
    dialect->trust();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return manager->items().size() == 7; }));
    EXPECT_FALSE(manager->isSelectedDeviceLocked());
    EXPECT_FALSE(manager->lastErrorMessage());
}

TEST_F(PhoneImport, SameNamedFilesAreTwoItemsNewestFirstDatelessLast)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    ASSERT_EQ(manager->items().size(), 7);
    QList<quint32> order;
    // The links are locked without a check because the seven files were just listed and nothing
    // has been removed.
    for (const auto& i : manager->items()) order.append(i.file.lock()->objectHandle());
    // The pair shares one date: the stable sort keeps 100APPLE before 101APPLE.
    EXPECT_EQ(order, (QList<quint32>{s.movie, s.heic, s.pairIn100, s.pairIn101, s.writeProtected, s.nameless, s.dateless}));
    // The id contains the folder path, which is what keeps two files with the same name apart as
    // list entries and cache keys.
    EXPECT_EQ(item(s.pairIn100)->id, QStringLiteral("00010001/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_EQ(item(s.pairIn101)->id, QStringLiteral("00010001/DCIM/101APPLE/IMG_0001.JPG"));
    EXPECT_EQ(item(s.pairIn100)->name, item(s.pairIn101)->name);
    EXPECT_FALSE(item(s.dateless)->createdAt);

    const QString namelessID = item(s.nameless)->id;
    EXPECT_EQ(item(s.nameless)->name, QStringLiteral("Untitled"));
    // Rebuilds the list before returning, so the new ids can be compared without a wait. The old
    // nameless id had to be saved beforehand.
    manager->refresh();
    EXPECT_NE(item(s.nameless)->id, namelessID) << "a nameless file gets a fresh id at every rebuild";
    EXPECT_EQ(item(s.pairIn100)->id, QStringLiteral("00010001/DCIM/100APPLE/IMG_0001.JPG"));
}

TEST_F(PhoneImport, ThumbnailsAreCachedByIdAndNeverForANamelessFile)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    const auto a = *item(s.pairIn100);
    const auto b = *item(s.pairIn101);
    const auto nameless = *item(s.nameless);
    manager->requestThumbnailIfNeeded(a);
    manager->requestThumbnailIfNeeded(b);
    manager->requestThumbnailIfNeeded(nameless);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return manager->thumbnail(a.id) && manager->thumbnail(b.id); }));
    // Waiting for the two expected images says nothing about the third. The extra time would let a
    // thumbnail of the nameless file arrive and raise the receive count from 2 to 3.
    KivoTest::processEventsFor(100);
    // The nameless file's request is counted as well, although no thumbnail of it is received or
    // kept: three requests, two receipts.
    EXPECT_EQ(manager->thumbnailRequestCount(), 3);
    EXPECT_EQ(manager->thumbnailReceiveCount(), 2);
    EXPECT_FALSE(manager->thumbnail(nameless.id));
    const QImage ta = *manager->thumbnail(a.id);
    EXPECT_EQ(ta.size(), QSize(160, 120));
    // The centre pixel of the 160 x 120 images differs between the two files, so a cache keyed by
    // name alone would fail here.
    EXPECT_NE(ta.pixel(80, 60), manager->thumbnail(b.id)->pixel(80, 60)) << "each file keeps its own thumbnail";
    EXPECT_EQ(manager->thumbnailCacheBytes(), 2 * ta.sizeInBytes());

    // Cached: no second request. A bounded cache lets the older one go.
    manager->requestThumbnailIfNeeded(a);
    EXPECT_EQ(manager->thumbnailRequestCount(), 3);
    // The limit is the size of one image while two are cached, so lowering it must evict at once
    // rather than at the next insertion.
    manager->setThumbnailCacheLimit(ta.sizeInBytes());
    EXPECT_LE(manager->thumbnailCacheBytes(), ta.sizeInBytes());

    manager->deselect();
    EXPECT_FALSE(manager->thumbnail(b.id));
    EXPECT_EQ(manager->thumbnailCacheBytes(), 0);
    // The receive count records arrivals, not what is cached, so emptying the cache leaves it at
    // 2.
    EXPECT_EQ(manager->thumbnailReceiveCount(), 2);
}

TEST_F(PhoneImport, BurstOfAdditionsIsOneRebuildAQuarterSecondAfterTheLast)
{
    ASSERT_TRUE(open());
    int rebuilds = 0;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(manager.get(), &ICCCameraManager::itemsChanged, &receiver, [&] { ++rebuilds; });
    const QDateTime taken(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    // Adds IMG_100 to IMG_149, each taken one second after the one before. With the seven sample
    // files that makes 57.
    for (int i = 0; i < 50; ++i)
        dialect->addPhoto(QStringLiteral("IMG_%1.JPG").arg(100 + i), taken.addSecs(i), 4000, true);
    auto* camera = manager->selectedDevice()->camera.get();
    // Waits on the camera's own file list, since the manager's items cannot change before the
    // virtual clock moves.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->mediaFiles().size() == 57; }));
    // Lets the manager handle the last addition before the clock advances. Otherwise its delay
    // could start in the middle of the steps below and the 249/250 ms boundary would not hold.
    KivoTest::processEventsFor(50);
    clock.advance(std::chrono::milliseconds(249));
    EXPECT_EQ(rebuilds, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(manager->items().size(), 57);
    // IMG_149 was taken at 12:00:49, the latest date of all, so newest-first puts it on top.
    EXPECT_EQ(manager->items().first().name, QStringLiteral("IMG_149.JPG"));
    // Shows that no further rebuild was left pending from the earlier additions of the burst.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(PhoneImport, DownloadsAreByteExactAndNeverReplaceEachOther)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    const auto first = KivoTest::runTask(manager->download(*item(s.pairIn100)));
    const auto second = KivoTest::runTask(manager->download(*item(s.pairIn101)));
    const auto movie = KivoTest::runTask(manager->download(*item(s.movie)));
    ASSERT_TRUE(first && second && movie);
    // Both files are called IMG_0001.JPG on the phone and land in the same folder, so the second
    // needs another local name. The first keeps its own, as checked below.
    EXPECT_NE(*first, *second);
    const QString folder = Platform::Folders::privateTempFolder();
    for (const auto& [path, handle] : {std::pair{*first, s.pairIn100}, {*second, s.pairIn101}, {*movie, s.movie}}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(f.readAll(), contentOf(handle)) << path.toStdString();
    }
    EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("IMG_0001.JPG"));
    // Neither the group nor others may read the download folder: masking its permissions with
    // those two bits must leave zero.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(PhoneImport, UnplugDuringDownloadLeavesNoFileAndThrows)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    const QStringList before = downloadFolderEntries();
    // Slows the transfer so that the cut after 500,000 bytes falls inside the movie's download.
    phone->setLinkBandwidth(4'000'000);
    phone->unplugAfterBytes(500'000);
    EXPECT_THROW(KivoTest::runTask(manager->download(*item(s.movie))), Platform::ImageCaptureException);
    EXPECT_EQ(downloadFolderEntries(), before);
    // The download can fail before the manager has processed the removal, so the cleared selection
    // and the empty device list are waited for separately.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !manager->selectedDevice() && manager->devices().isEmpty(); }));
}

TEST_F(PhoneImport, GoneFileThrowsFileNoLongerAvailable)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    // Deleted on the phone without a word: the phone refuses the handle.
    const auto silent = *item(s.heic);
    phone->removeObject(s.heic);
    // Deleted and announced: the layer drops the file, the item's link is empty.
    const auto announced = *item(s.movie);
    phone->removeObject(s.movie);
    phone->postEvent(KivoCameraSim::Code::eventObjectRemoved, {s.movie});
    ASSERT_TRUE(KivoTest::waitUntil([&] { return announced.file.expired(); }));

    // The two items fail at different points: the silent one still has a live link and is refused
    // by the phone, the announced one has no file left to ask for. The caller must see the same
    // error for both.
    for (const auto& gone : {silent, announced}) {
        try {
            KivoTest::runTask(manager->download(gone));
            // Without this line a download that returned normally would let the test pass.
            ADD_FAILURE() << "no throw for " << gone.name.toStdString();
        } catch (const ICCCameraManager::ICCError& e) {
            EXPECT_STREQ(e.what(), "File no longer available on device");
        }
    }
    EXPECT_FALSE(manager->info(announced));
    EXPECT_FALSE(manager->unifiedInfo(announced));
}

TEST_F(PhoneImport, DeleteRemovesOnlyTheGivenFilesAndReportsReadOnly)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    auto outcome = KivoTest::runTask(manager->deleteItems({item(s.pairIn101)->id, item(s.writeProtected)->id}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->succeeded, 1);
    // Failures are keyed by file name, not by the id that was passed in, with the reason text as
    // the value.
    EXPECT_EQ(outcome->failed, (QMap<QString, QString>{{QStringLiteral("IMG_0004.JPG"), QStringLiteral("Read-only")}}));
    EXPECT_FALSE(manager->isDeleting());
    EXPECT_FALSE(phone->object(s.pairIn101));
    EXPECT_TRUE(phone->object(s.pairIn100)) << "its same-named twin stays";
    EXPECT_TRUE(phone->object(s.writeProtected));
    // A deletion goes through the same 250 ms delayed rebuild as an addition, so the list drops
    // from seven to six only after this step.
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(manager->items().size(), 6);
    EXPECT_FALSE(item(s.pairIn101));

    int deletingChanges = 0;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(manager.get(), &ICCCameraManager::isDeletingChanged, &receiver, [&] { ++deletingChanges; });
    // An id that matches no item counts neither as deleted nor as failed, and the deleting state
    // is not even switched on.
    auto none = KivoTest::runTask(manager->deleteItems({QStringLiteral("00010001/DCIM/100APPLE/NOPE.JPG")}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->succeeded, 0);
    EXPECT_TRUE(none->failed.isEmpty());
    EXPECT_EQ(deletingChanges, 0);
    EXPECT_EQ(phone->objectHandles().size(), 9);
}

TEST_F(PhoneImport, InformationOfPhotosAndVideos)
{
    ASSERT_TRUE(open());
    const auto s = dialect->sample();
    const auto heic = manager->unifiedInfo(*item(s.heic));
    ASSERT_TRUE(heic);
    EXPECT_EQ(heic->title, QStringLiteral("IMG_0002.HEIC"));
    EXPECT_EQ(heic->fileType, QStringLiteral("HEIC"));
    EXPECT_EQ(heic->fileSize, 250'000);
    EXPECT_EQ(heic->dimensions, (KivoCore::UnifiedPhotoInfo::Dimensions{4032, 3024}));
    EXPECT_EQ(heic->capturedDate, QDateTime(QDate(2024, 5, 1), QTime(10, 5), Qt::UTC));
    EXPECT_FALSE(heic->duration);
    EXPECT_FALSE(heic->isRaw);

    // The missing name shows differently in the two forms: info() gives an empty extension,
    // unifiedInfo() no file type at all.
    const auto nameless = manager->info(*item(s.nameless));
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->filename, QStringLiteral("Untitled"));
    EXPECT_TRUE(nameless->fileExtension.isEmpty());
    EXPECT_FALSE(manager->unifiedInfo(*item(s.nameless))->fileType);
}

TEST_F(PhoneImport, SelectingAnotherDeviceClosesTheFirstAndClearsTheList)
{
    ASSERT_TRUE(open());
    // A copy, whose camera pointer keeps the device object reachable after the selection has moved
    // on.
    const auto first = manager->devices().first();
    manager->select(first);   // already selected: nothing happens
    EXPECT_FALSE(manager->isOpeningSession());
    EXPECT_EQ(manager->items().size(), 7);

    // The vendor id is kept, so the new body passes the Apple filter; the changed serial number
    // makes it a second device instead of a twin.
    KivoCameraSim::VirtualCamera::Identity id = phone->identity();
    id.serialNumber = QStringLiteral("SIMIPAD0001");
    id.model = QStringLiteral("iPad");
    auto ipad = KivoCameraSim::VirtualCamera::create(id);
    ipad->attach(service);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return manager->devices().size() == 2; }));
    manager->select(manager->devices().last());
    // Checked without waiting: select() itself must clear the old list. Closing the first session
    // takes time and is waited for below.
    EXPECT_TRUE(manager->items().isEmpty());
    EXPECT_EQ(manager->selectedDevice()->name, QStringLiteral("iPad"));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !first.camera->hasOpenSession(); }));
    // An iPad without storage is taken for a locked one.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return manager->isSelectedDeviceLocked(); }));
    EXPECT_FALSE(manager->isOpeningSession());
}

// These are the reason texts that deleteItems() reports per file, such as "Read-only" in the
// deletion test above.
TEST(PhoneImportRules, DeleteReasonTexts)
{
    using F = Platform::CameraDevice::DeleteFailure;
    EXPECT_EQ(ICCCameraManager::deleteErrorText(F::canceled), QStringLiteral("Canceled"));
    EXPECT_EQ(ICCCameraManager::deleteErrorText(F::deviceMissing), QStringLiteral("Device missing"));
    EXPECT_EQ(ICCCameraManager::deleteErrorText(F::fileMissing), QStringLiteral("File missing"));
    EXPECT_EQ(ICCCameraManager::deleteErrorText(F::readOnly), QStringLiteral("Read-only"));
    EXPECT_EQ(ICCCameraManager::deleteErrorText(F::other), QStringLiteral("Unknown (4)"));
}

} // namespace

#endif
