// Save-folder statistics over a real Canon engine's listing of its save folder.
#include "CanonEngineTestSupport.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"

namespace {

using KivoPTPKit::CaptureSaveHealth;

class CaptureHealthTest : public CanonEngineTest::Fixture {
protected:
    void SetUp() override {
        // Has to come first: it sets the save directory and creates the engine that health is
        // given.
        Fixture::SetUp();
        health = std::make_unique<CaptureSaveHealth>([] { return Engine::saveDirectory(); }, center, engine.get());
        ASSERT_TRUE(QDir().mkpath(Engine::saveDirectory()));
    }
    void TearDown() override {
        // health was given a plain pointer to the engine, so it goes before Fixture::TearDown()
        // destroys the engine.
        health.reset();
        Fixture::TearDown();
    }
    void put(const QString& name, qsizetype size) {
        QFile file(QDir(Engine::saveDirectory()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    std::unique_ptr<CaptureSaveHealth> health;
};

TEST_F(CaptureHealthTest, StatisticsCountPhotosAndRawSideFilesByTheRawSwitch) {
    EXPECT_EQ(health->scratchStats(), CaptureSaveHealth::ScratchStats{});
    EXPECT_EQ(health->rawStats(), CaptureSaveHealth::ScratchStats{});
    put("a.JPG", 100);
    put("b.jpg", 20);
    put("c.CR3", 3000);
    put("d.mov", 4);
    put("x.jpeg", 5);  // only "jpg" marks a photo
    put(".hidden.jpg", 6);

    // Photos are a.JPG and b.jpg, 100 + 20 = 120 bytes, so case does not matter. Side files are
    // c.CR3 and d.mov, 3000 + 4 = 3004. The hidden file is in neither sum.
    const auto photos = health->scratchStats();
    const auto raws = health->rawStats();
    EXPECT_EQ(photos.count, 2);
    EXPECT_EQ(photos.totalBytes, 120);
    EXPECT_EQ(raws.count, 2);
    EXPECT_EQ(raws.totalBytes, 3004);
    // The creation date is the birth time or none, never the modification time.
    const QDateTime born = QFileInfo(QDir(Engine::saveDirectory()).filePath("b.jpg")).birthTime();
    if (born.isValid()) EXPECT_TRUE(photos.newest.has_value());
    else EXPECT_FALSE(photos.newest.has_value());

    // The CR3 changes sides without a new listing call: photos become 120 + 3000 = 3120 bytes, and
    // only the 4 bytes of d.mov remain with the side files.
    Engine::treatsRawAsPhoto = true;
    EXPECT_EQ(health->scratchStats().count, 3);
    EXPECT_EQ(health->scratchStats().totalBytes, 3120);
    EXPECT_EQ(health->rawStats().count, 1);
    EXPECT_EQ(health->rawStats().totalBytes, 4);
    // The switch belongs to the type, not to this engine, so its value would outlive the test.
    Engine::treatsRawAsPhoto = false;
}

TEST(ScratchStatsOf, AFileThatCannotBeAskedCountsWithNoSizeAndNoDate) {
    QTemporaryDir dir;
    // The folder exists but the file was never created. The entry still adds one to the count,
    // with 0 bytes and no newest date.
    const auto stats = CaptureSaveHealth::statsOf({QUrl::fromLocalFile(dir.filePath("gone.jpg"))});
    EXPECT_EQ(stats, (CaptureSaveHealth::ScratchStats{1, 0, std::nullopt}));
}

} // namespace
