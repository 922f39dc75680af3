// The preview camera: what it reports, how the commands a screen sends change it, where a
// download would go, and the settings screen previewed over it (a screenshot for review).

#include "KivoPtpCamera/MockCameraManager.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"
#include "Platform/Folders.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QDir>

using KivoPtpCamera::MockCameraManager;
using KivoPTPKit::PTPCameraManaging;
using KivoPTPKit::PTPConnectionState;

namespace {
// Counts the emissions of one change signal of `camera`.
struct Count {
    // The lambda holds this, so a Count must stay where it was built; its QObject member rules out
    // copying. That member is also the context of the connection, so Qt drops the connection when
    // the Count goes and a later signal cannot reach it.
    Count(PTPCameraManaging& camera, void (PTPCameraManaging::*signal)())
    {
        QObject::connect(&camera, signal, &context, [this] { ++n; });
    }
    int count() const { return n; }
    QObject context;
    int n = 0;
};
} // namespace

TEST(MockCameraManager, ConnectionCommandsAndTheNameThatFollowsThem)
{
    MockCameraManager camera;
    EXPECT_EQ(camera.connectionState(), PTPConnectionState::disconnected());
    EXPECT_EQ(camera.cameraManufacturer(), "Mock");
    EXPECT_EQ(camera.cameraName(), "");
    Count states(camera, &PTPCameraManaging::connectionStateChanged);
    Count names(camera, &PTPCameraManaging::cameraNameChanged);

    camera.startSearching();
    EXPECT_EQ(camera.connectionState(), PTPConnectionState::searching());
    EXPECT_EQ(camera.cameraName(), "");
    camera.setConnectionState(PTPConnectionState::connected());
    EXPECT_EQ(camera.cameraName(), "Mock Canon");
    EXPECT_EQ(camera.reportedModel(), "Mock Canon");
    camera.stopSearching();
    EXPECT_EQ(camera.connectionState(), PTPConnectionState::disconnected());
    EXPECT_EQ(camera.cameraName(), "");
    camera.setConnectionState(PTPConnectionState::connected());
    camera.disconnect();
    EXPECT_EQ(camera.connectionState(), PTPConnectionState::disconnected());
    camera.disconnect();   // no change, no signal
    // The five are searching, connected, disconnected, connected, disconnected. Searching leaves
    // the name empty, so the name signal skips that step and its count is one lower.
    EXPECT_EQ(states.count(), 5);
    EXPECT_EQ(names.count(), 4);   // on and off the name, twice
    // Auto-monitoring does not make the preview camera search or connect; the state stays as the
    // last command left it.
    camera.startAutoMonitor();
    EXPECT_EQ(camera.connectionState(), PTPConnectionState::disconnected());
}

TEST(MockCameraManager, ShotsAndSettingsAsTheScreensSendThem)
{
    MockCameraManager camera;
    Count counts(camera, &PTPCameraManaging::savedPhotoCountChanged);
    ASSERT_TRUE(KivoTest::runTask(camera.takePicture()));
    ASSERT_TRUE(KivoTest::runTask(camera.takePicture()));
    EXPECT_EQ(camera.savedPhotoCount(), 2);
    EXPECT_EQ(counts.count(), 2);

    // Ties a setter to its getter and its change signal so that the five settings pass the same
    // checks. The functions refer to the test's camera, which is declared before the table and
    // outlives it.
    struct Case {
        const char* name;
        QStringList options;
        std::function<QCoro::Task<>(QString)> set;
        std::function<QString()> get;
        void (PTPCameraManaging::*changed)();
    };
    const QList<Case> cases{
        {"aperture", camera.apertureOptions(), [&](QString v) { return camera.setAperture(v); }, [&] { return camera.aperture(); },
         &PTPCameraManaging::apertureChanged},
        {"shutter speed", camera.shutterSpeedOptions(), [&](QString v) { return camera.setShutterSpeed(v); },
         [&] { return camera.shutterSpeed(); }, &PTPCameraManaging::shutterSpeedChanged},
        {"ISO", camera.isoOptions(), [&](QString v) { return camera.setISO(v); }, [&] { return camera.iso(); },
         &PTPCameraManaging::isoChanged},
        {"white balance", camera.whiteBalanceOptions(), [&](QString v) { return camera.setWhiteBalance(v); },
         [&] { return camera.whiteBalance(); }, &PTPCameraManaging::whiteBalanceChanged},
        {"image quality", camera.imageQualityOptions(), [&](QString v) { return camera.setImageQuality(v); },
         [&] { return camera.imageQuality(); }, &PTPCameraManaging::imageQualityChanged}};
    for (const Case& c : cases) {
        // The last option is the new value below, so it has to differ from the starting one. With
        // a single option the first set would change nothing and the count would be 0, not 1.
        ASSERT_GE(c.options.size(), 2) << c.name;
        EXPECT_TRUE(c.options.contains(c.get())) << c.name << ": it starts at one of its options";
        Count changes(camera, c.changed);
        ASSERT_TRUE(KivoTest::runTask(c.set(c.options.last())));
        EXPECT_EQ(c.get(), c.options.last()) << c.name;
        // Setting the value it already has must finish without a second signal. The counter is new
        // for each setting, so it still reads 1.
        ASSERT_TRUE(KivoTest::runTask(c.set(c.options.last())));
        EXPECT_EQ(changes.count(), 1) << c.name;
    }
    // The neutral rest of the contract.
    EXPECT_FALSE(camera.cameraClock());
    EXPECT_FALSE(camera.supportsClockSync());
    const auto synced = KivoTest::runTask(camera.syncCameraClock());
    ASSERT_TRUE(synced);
    // The assertion above says that the task delivered a result; this one says that the result is
    // no, the clock was not synced.
    EXPECT_FALSE(*synced);
    EXPECT_TRUE(camera.ptpScratchOrphanURLs().isEmpty());
    EXPECT_FALSE(camera.lastErrorMessage());
}

// A download names the item's place in the private temporary folder: its name reduced to a base
// name, whatever the camera called it, and nothing is written.
TEST(MockCameraManager, ADownloadNamesAPlaceInThePrivateTemporaryFolder)
{
    MockCameraManager camera;
    const QDir folder(Platform::Folders::privateTempFolder());
    ASSERT_FALSE(folder.path().isEmpty());
    struct Case {
        QString itemName;
        QString fileName;
    };
    // Joined to the folder unchanged, the second name would climb two levels and the third would
    // need subfolders. Reduced to passwd and IMG_0002.CR3, both lie directly inside the folder.
    for (const Case& c : {Case{"IMG_0001.JPG", "IMG_0001.JPG"}, Case{"../../etc/passwd", "passwd"},
                          Case{"DCIM/100CANON/IMG_0002.CR3", "IMG_0002.CR3"}}) {
        KivoPTPKit::CameraItem item;
        item.id = QStringLiteral("1");
        item.name = c.itemName;
        const auto url = KivoTest::runTask(camera.download(item));
        ASSERT_TRUE(url) << c.itemName.toStdString();
        EXPECT_EQ(url->toLocalFile(), folder.filePath(c.fileName)) << c.itemName.toStdString();
        EXPECT_FALSE(QFileInfo::exists(url->toLocalFile()));
    }
    KivoPTPKit::CameraItem unnamed;
    // Nothing remains of this name once the separator is taken away, so there is no place to
    // return, and the task's exception comes out through runTask.
    unnamed.name = QStringLiteral("/");
    EXPECT_THROW(KivoTest::runTask(camera.download(unnamed)), std::runtime_error);
}

// What the preview camera is for: a screen shown over it without a body, its commands live.
TEST(MockCameraManager, TheSettingsScreenPreviewedOverIt)
{
    // The screen gets a plain pointer to the camera, so the camera is declared first and outlives
    // it. It is connected before the screen is built because the second row shows its name, which
    // is empty while disconnected.
    MockCameraManager camera;
    camera.setConnectionState(PTPConnectionState::connected());
    KivoPTPUIKit::PTPCameraSettingsScreen::Inputs inputs;
    inputs.manager = &camera;
    KivoPTPUIKit::PTPCameraSettingsScreen screen(inputs);
    screen.resize(480, 900);
    screen.show();
    QApplication::processEvents();
    EXPECT_EQ(screen.cameraRows()[0].value, "Mock");
    EXPECT_EQ(screen.cameraRows()[1].value, "Mock Canon");
    KivoPTPUIKit::SettingPicker* iso = screen.shootingSettings()->picker(QStringLiteral("ISO"));
    ASSERT_NE(iso, nullptr);
    // The choice travels from the picker to the camera's setter, which is a task, so the new value
    // is waited for and not read at once.
    iso->choose(QStringLiteral("1600"));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return camera.iso() == QStringLiteral("1600"); }));
    QApplication::processEvents();
    EXPECT_TRUE(screen.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/settings-screen-preview-camera.png")));
}
