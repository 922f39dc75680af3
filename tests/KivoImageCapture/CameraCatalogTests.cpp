// The device's catalog swap: a card of many thousands of files is assembled across event-loop
// turns, the GUI thread is never held long, and what changes meanwhile is not lost.
#include "Platform/ImageCapture/CameraDevice.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Platform::CameraFolder;

// Only the catalog is exercised: the camera requests are never made.
class CatalogDevice final : public Platform::CameraDevice {
public:
    CatalogDevice() : CameraDevice(Description{}) {}
    using CameraDevice::addCatalogItem;
    using CameraDevice::clearCatalog;
    using CameraDevice::ItemRecord;
    using CameraDevice::removeCatalogItems;
    using CameraDevice::replaceCatalog;
    using CameraDevice::StorageRecord;

    void requestOpenSession() override {}
    void requestCloseSession(CloseCompletion) override {}
    void requestSendPTPCommand(QByteArray, std::optional<QByteArray>, PTPCompletion, std::shared_ptr<Platform::DataSink>) override {}
    void requestDeleteFiles(Platform::CameraFileList, DeleteCompletion) override {}
    void requestThumbnail(std::shared_ptr<Platform::CameraFile>) override {}
    void requestDownload(std::shared_ptr<Platform::CameraFile>, Platform::CameraFile::DownloadOptions,
                         Platform::CameraFile::DownloadCompletion) override {}
};

constexpr quint32 storageID = 0x00010001;
constexpr quint32 folderA = 1, folderB = 2;

CatalogDevice::ItemRecord file(quint32 handle, quint32 parent) {
    CatalogDevice::ItemRecord r;
    r.objectHandle = handle;
    r.storageID = storageID;
    r.parentHandle = parent;
    r.name = QStringLiteral("IMG_%1.JPG").arg(handle);
    return r;
}

CatalogDevice::ItemRecord folder(quint32 handle, QString name) {
    CatalogDevice::ItemRecord r;
    r.objectHandle = handle;
    r.storageID = storageID;
    r.isFolder = true;
    r.name = std::move(name);
    return r;
}

// Files split between two folders; folder B is listed after its contents, as some cameras do.
QList<CatalogDevice::ItemRecord> roll(quint32 files) {
    QList<CatalogDevice::ItemRecord> records{folder(folderA, QStringLiteral("100APPLE"))};
    for (quint32 h = 100; h < 100 + files; ++h) records.append(file(h, h % 2 ? folderA : folderB));
    records.append(folder(folderB, QStringLiteral("101APPLE")));
    return records;
}

qsizetype filesIn(const Platform::CameraItemList& top, const QString& folderName) {
    for (const auto& storage : top)
        for (const auto& item : std::static_pointer_cast<CameraFolder>(storage)->contents())
            if (item->isFolder() && item->name() == folderName)
                return std::static_pointer_cast<CameraFolder>(item)->contents().size();
    return -1;
}

} // namespace

TEST(CameraCatalog, ALargeCardIsSwappedInWithoutHoldingTheEventLoopAndKeepsWhatChangedMeanwhile) {
    constexpr quint32 files = 100'000;
    CatalogDevice device;
    device.replaceCatalog({{storageID, QStringLiteral("Card")}}, {file(7, 0)}, {});
    ASSERT_TRUE(device.itemForHandle(7));

    int done = 0;
    auto records = roll(files);
    KivoTest::EventLoopWatch watch;
    device.replaceCatalog({{storageID, QStringLiteral("Card")}}, std::move(records), [&] { ++done; });
    // Far more than one slice of work: until the swap, the old catalog is what callers see.
    ASSERT_EQ(done, 0);
    EXPECT_TRUE(device.itemForHandle(7));
    EXPECT_FALSE(device.itemForHandle(100));

    // A photo taken and one deleted while the new catalog is assembled.
    device.addCatalogItem(file(500'000, folderA));
    device.removeCatalogItems({101});

    ASSERT_TRUE(KivoTest::waitUntil([&] { return done == 1; }, 60'000));
    // Swapped in at once, the whole assembly of this card would be one turn of the event loop;
    // sliced, each turn is a few milliseconds. The bound leaves room for a loaded machine.
    EXPECT_LT(watch.longestStallMs(), 200);
    EXPECT_FALSE(device.itemForHandle(7)) << "the old catalog is replaced";
    EXPECT_TRUE(device.itemForHandle(500'000)) << "an object added meanwhile is kept";
    EXPECT_FALSE(device.itemForHandle(101)) << "an object removed meanwhile stays removed";
    EXPECT_EQ(filesIn(device.contents(), QStringLiteral("100APPLE")), files / 2);   // one removed, one added
    EXPECT_EQ(filesIn(device.contents(), QStringLiteral("101APPLE")), files / 2);
    EXPECT_EQ(device.mediaFiles().size(), files);
}

TEST(CameraCatalog, ClearingAbandonsAnAssemblyInProgress) {
    CatalogDevice device;
    int done = 0;
    device.replaceCatalog({{storageID, QStringLiteral("Card")}}, roll(100'000), [&] { ++done; });
    ASSERT_EQ(done, 0);
    device.clearCatalog();   // the session closed
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(device.contents().isEmpty());
    EXPECT_TRUE(device.mediaFiles().isEmpty());
}
