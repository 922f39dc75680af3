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
    QObject::connect(engine.get(), &CanonCameraManager::newImage, engine.get(),
                     [&](const CameraItem& item) { announced << item.name; });
    ASSERT_TRUE(plugInAndConnect());
    // The connect lists the two files of the card.
    ASSERT_EQ(engine->items().size(), 2);
    EXPECT_EQ(announced.size(), 2);
    for (const CameraItem& item : engine->items()) EXPECT_TRUE(item.isNew);
    ASSERT_TRUE(engine->items()[0].createdAt && engine->items()[1].createdAt);
    EXPECT_GT(*engine->items()[0].createdAt, *engine->items()[1].createdAt);

    engine->refreshItems();
    EXPECT_EQ(announced.size(), 2);
    for (const CameraItem& item : engine->items()) EXPECT_FALSE(item.isNew);

    // A disconnect forgets what was seen.
    engine->disconnect();
    EXPECT_TRUE(engine->items().isEmpty());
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
