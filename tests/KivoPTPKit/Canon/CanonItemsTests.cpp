// The USB body's files as the image-capture service lists them: the item list, first-sighting
// announcements and single-item downloads into the private temporary folder.

#include "CanonEngineTestSupport.h"

#include "Platform/Folders.h"
#include "Platform/ImageCapture/ImageCaptureError.h"

using CanonEngineTest::Fixture;
using KivoPTPKit::CameraItem;
using KivoPTPKit::CanonCameraManager;

namespace {
class CanonItems : public Fixture {};
} // namespace

TEST_F(CanonItems, ListsTheCardNewestFirstAndAnnouncesEachFileOnce)
{
    QStringList announced;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &CanonCameraManager::newImage, &receiver, [&](const CameraItem& item) {
        EXPECT_TRUE(item.isNew);
        announced << item.name;
    });
    ASSERT_TRUE(plugInAndConnect());
    // The two files of the card, each announced once (the list is built when the catalog is
    // complete and again at the end of the connect).
    ASSERT_EQ(engine->items().size(), 2);
    EXPECT_EQ(announced.size(), 2);
    ASSERT_TRUE(engine->items()[0].createdAt && engine->items()[1].createdAt);
    EXPECT_GT(*engine->items()[0].createdAt, *engine->items()[1].createdAt);

    engine->refreshItems();
    EXPECT_EQ(announced.size(), 2);
    for (const CameraItem& item : engine->items()) EXPECT_FALSE(item.isNew);

    // A disconnect forgets what was seen.
    engine->disconnect();
    EXPECT_TRUE(engine->items().isEmpty());
}

// A card whose catalog takes longer than the connect: the list fills when the device reports
// its complete catalog, not only at the connect.
TEST_F(CanonItems, ACatalogCompletingAfterTheConnectFillsTheList)
{
    // Many files, each read slowly: the connect's own requests get in between the catalog's.
    camera->fillCard(40, 1000);
    camera->scriptDelay(0x1008, std::chrono::milliseconds(25)); // each file's information
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_LT(engine->items().size(), 42) << "the catalog was complete at the connect already";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->items().size() == 42; }, 10000)) << engine->items().size();

    // A file's first thumbnail rebuilds the list, a second one for the same name does not;
    // a rename and a capability change rebuild it.
    const std::shared_ptr<Platform::CameraDevice> device = camera->device();
    const std::shared_ptr<Platform::CameraFile> file = engine->items().first().underlyingFile.lock();
    ASSERT_TRUE(device && file);
    int rebuilt = 0;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &CanonCameraManager::itemsChanged, &receiver, [&] { ++rebuilt; });
    emit device->didReceiveThumbnail(file, std::nullopt);
    emit device->didReceiveThumbnail(file, std::nullopt);
    EXPECT_EQ(rebuilt, 1);
    emit device->didRenameItems({file});
    emit device->didChangeCapability();
    EXPECT_EQ(rebuilt, 3);
}

TEST_F(CanonItems, DownloadsAnItemIntoThePrivateTemporaryFolder)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_FALSE(engine->items().isEmpty());
    const CameraItem item = engine->items().first();
    const auto file = item.underlyingFile.lock();
    ASSERT_TRUE(file);
    const auto url = KivoTest::runTask(engine->download(item), 20000);
    ASSERT_TRUE(url);
    EXPECT_EQ(QFileInfo(url->toLocalFile()).fileName(), item.name);
    EXPECT_EQ(QFileInfo(url->toLocalFile()).absolutePath(), QDir(Platform::Folders::privateTempFolder()).absolutePath());
    QFile copy(url->toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), contentOf(file->objectHandle()));

    // A second download replaces the first copy rather than adding another.
    const auto again = KivoTest::runTask(engine->download(item), 20000);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *url);

    // An item whose file is gone fails without asking the camera.
    CameraItem gone = item;
    gone.underlyingFile.reset();
    try {
        KivoTest::runTask(engine->download(gone));
        ADD_FAILURE() << "no error";
    } catch (const CanonCameraManager::CameraError& e) {
        EXPECT_EQ(e.kind(), CanonCameraManager::CameraError::Kind::fileUnavailable);
        EXPECT_STREQ(e.what(), "File no longer available on camera");
    }
}

TEST_F(CanonItems, DescribesAnItemFromItsFileWhileTheFileExists)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_FALSE(engine->items().isEmpty());
    const CameraItem item = engine->items().first();
    const auto file = item.underlyingFile.lock();
    ASSERT_TRUE(file);
    const auto listed = engine->unifiedInfo(item);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->title, item.name);
    EXPECT_EQ(listed->fileSize, std::optional<qint64>(contentOf(file->objectHandle()).size()));
    EXPECT_EQ(listed->fileType, QFileInfo(item.name).suffix().toUpper());
    EXPECT_EQ(listed->capturedDate, file->exifCreationDate() ? file->exifCreationDate() : item.createdAt);
    EXPECT_FALSE(listed->duration);
    EXPECT_FALSE(listed->isRaw);

    // Without its file only the item's own name and date are left.
    const QDateTime taken(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    const struct {
        const char* name;
        std::optional<QString> type;
    } cases[] = {{"IMG_0001.cr3", QStringLiteral("CR3")}, {"IMG_0002.Jpg", QStringLiteral("JPG")}, {"NOEXTENSION", std::nullopt}};
    for (const auto& c : cases) {
        CameraItem gone;
        gone.name = QString::fromLatin1(c.name);
        gone.createdAt = taken;
        const auto info = engine->unifiedInfo(gone);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->fileType, c.type) << c.name;
        EXPECT_EQ(info->title, gone.name);
        EXPECT_EQ(info->capturedDate, taken);
        EXPECT_FALSE(info->fileSize || info->dimensions || info->subtitle) << c.name;
    }
}

TEST_F(CanonItems, DownloadAllGoesOnAfterAFailure)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_EQ(engine->items().size(), 2);
    // The newest file leaves the card behind the service's back.
    camera->removeObject(engine->items().first().underlyingFile.lock()->objectHandle());
    KivoTest::LogCapture log;
    ASSERT_TRUE(KivoTest::runTask(engine->downloadAllItems(), 30000));
    EXPECT_TRUE(log.contains(QStringLiteral("downloadAllItems — 2 item(s)")));
    EXPECT_TRUE(log.contains(QStringLiteral("download failed for ") + engine->items().first().name));
    EXPECT_TRUE(log.contains(QStringLiteral("downloadAllItems — done")));
    EXPECT_TRUE(engine->lastErrorMessage().has_value());
    EXPECT_TRUE(QFileInfo::exists(QDir(Platform::Folders::privateTempFolder()).filePath(engine->items().last().name)));
}

// A walk whose camera is pulled midway still ends with its closing line: the item cut by the
// unplug and the one after it are each logged as failed.
TEST_F(CanonItems, DownloadAllFinishesItsWalkWhenTheConnectionEndsMidway)
{
    ASSERT_TRUE(plugInAndConnect());
    const QList<CameraItem> items = engine->items();
    ASSERT_EQ(items.size(), 2);
    KivoTest::LogCapture log;
    camera->unplugAfterBytes(300'000); // inside the first file (1 MiB)
    ASSERT_TRUE(KivoTest::runTask(engine->downloadAllItems(), 30000));
    EXPECT_FALSE(camera->isPlugged());
    EXPECT_TRUE(log.contains(QStringLiteral("downloadAllItems — 2 item(s)")));
    for (const CameraItem& item : items)
        EXPECT_TRUE(log.contains(QStringLiteral("download failed for ") + item.name)) << item.name.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("downloadAllItems — done")));
}
