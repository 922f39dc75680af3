// The preset controls over the model-keyed store: which buttons show, the host's message and
// share, and import with its counts and the apply to a connected camera of the bundle's model.

#include "TestSupport/FakeCamera.h"
#include "TestSupport/TestSupport.h"
#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "KivoPTPUIKit/CameraPresetControls.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using KivoPTPKit::CameraPresetStore;
using KivoPTPKit::PTPConnectionState;

namespace {

// Drives the preset controls against a fake camera and a preset store kept in a temporary folder,
// and reads the outcome from what a recording host presenter was told. A click goes from a button
// through the controls to the store or the presenter, which notes messages as "title: text" and
// keeps the shared files. Its file picker answers nothing by itself: it holds the completion until
// a test calls it with a chosen file. Prompts and confirmations drop their callbacks, so a flow
// that needs such an answer would stop there.
struct MessagePresenter : PTPHostPresenting {
    QStringList messages;
    QList<QUrl> shared;
    std::function<void(std::optional<QUrl>)> importCompletion;
    void share(QList<QUrl> urls) override { shared = urls; }
    void message(QString title, QString text) override { messages << title + ": " + text; }
    void prompt(QString, QString, QString, QString, std::function<void(std::optional<QString>)>) override {}
    void confirm(QString, QString, QString, bool, std::function<void(bool)>) override {}
    void importFiles(QStringList types, std::function<void(std::optional<QUrl>)> completion) override
    {
        messages << "import " + types.join(',');
        importCompletion = std::move(completion);
    }
    void screen(QString, std::unique_ptr<QWidget>) override {}
};

// Member order matters: the store is built from the defaults, the clock and a path in the folder,
// so these come first. The host widget is last and so is destroyed first, taking its child
// controls with it while the camera, store and presenter they use still exist.
struct PresetControlsFixture : ::testing::Test {
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath("defaults.ini")};
    Platform::VirtualClock clock;
    CameraPresetStore store{defaults, clock, dir.filePath("export")};
    KivoTest::FakeCamera camera;
    MessagePresenter presenter;
    QWidget host;

    void SetUp() override
    {
        camera.manufacturer = "Canon Inc.";
        camera.name = "Canon EOS R6";
        camera.state = PTPConnectionState::connected();
        camera.values[2] = "400";
        camera.options[2] = {"100", "400", "800"};
    }
    // Writes a bundle with the given presets and returns its URL. The file is closed when the
    // function returns, so the whole bundle is on disk before an import reads it. The open check
    // is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    QUrl bundleFile(const QMap<QString, CameraPresetStore::Preset>& presets, const QString& name)
    {
        CameraPresetStore::PresetBundle bundle;
        bundle.exportedAt = clock.now();
        bundle.presets = presets;
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(CameraPresetStore::encodeBundle(bundle));
        return QUrl::fromLocalFile(file.fileName());
    }
};

TEST_F(PresetControlsFixture, ShareShowsOnlyWithSomeoneToHandTheFileTo)
{
    CameraPresetControls alone(&camera, "Kivo", {}, &store);
    alone.show();
    EXPECT_EQ(alone.buttonTitles(), (QStringList{"Save Preset", "Load Preset", "Import…"}));
    QList<QUrl> handed;
    CameraPresetControls withCallback(&camera, "Kivo", [&](QList<QUrl> urls) { handed = urls; }, &store);
    withCallback.show();
    EXPECT_EQ(withCallback.buttonTitles().size(), 4);
    withCallback.button("Share…")->click();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_TRUE(handed[0].fileName().startsWith("Kivo-presets-"));

    setPtpHostPresenter(&host, &presenter);
    // With a presenter on the host, the share must go there although a callback is also given; the
    // callback fails the test if it runs.
    auto* hosted = new CameraPresetControls(&camera, "Kivo", [&](QList<QUrl>) { FAIL() << "the host shares"; }, &store, &host);
    host.show();
    hosted->button("Share…")->click();
    EXPECT_EQ(presenter.shared.size(), 1);
}

TEST_F(PresetControlsFixture, LoadWithoutAPresetTellsTheHostAndDisconnectedDisablesSaveAndLoad)
{
    setPtpHostPresenter(&host, &presenter);
    auto* controls = new CameraPresetControls(&camera, "Kivo", {}, &store, &host);
    host.show();
    controls->button("Load Preset")->click();
    EXPECT_EQ(presenter.messages,
              QStringList{"No preset saved for this camera: Tap Save Preset to store the current settings for Canon EOS R6."});
    camera.setState(PTPConnectionState::error("gone"));
    EXPECT_FALSE(controls->button("Save Preset")->isEnabled());
    EXPECT_FALSE(controls->button("Load Preset")->isEnabled());
    // An import works on the store and needs no connection, so it stays enabled in the error
    // state.
    EXPECT_TRUE(controls->button("Import…")->isEnabled());
}

TEST_F(PresetControlsFixture, ImportCountsAddedAndReplacedAndAppliesTheConnectedModelsPreset)
{
    setPtpHostPresenter(&host, &presenter);
    auto* controls = new CameraPresetControls(&camera, "Kivo", {}, &store, &host);
    CameraPresetStore::Preset preset;
    preset.iso = {"800", std::nullopt};
    const QString key = *CameraPresetStore::presetKey(camera);
    const QUrl other = bundleFile({{"nikon_z_8", preset}}, "other.json");
    // The Nikon preset is in both bundles, so after the first import the second one replaces it
    // and adds the Canon one: added 1, replaced 1.
    const QUrl mine = bundleFile({{key, preset}, {"nikon_z_8", preset}}, "mine.json");

    controls->startImport();
    // Taking the entry off the list leaves it empty, so the wait below ends on the import's own
    // message and not on this one.
    EXPECT_EQ(presenter.messages.takeLast(), "import application/json");
    presenter.importCompletion(other);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !presenter.messages.isEmpty(); }));
    EXPECT_EQ(presenter.messages.takeLast(), "Import complete: Added 1, replaced 0.");

    ASSERT_TRUE(KivoTest::runTask(controls->handleImportResult(mine)));
    EXPECT_EQ(presenter.messages.takeLast(), "Import complete: Added 1, replaced 1. Applied to Canon EOS R6.");
    EXPECT_TRUE(camera.calls.contains("setISO 800")) << camera.calls.join(", ").toStdString();

    // The text after the prefix is the reason for the failure and is left uncompared.
    ASSERT_TRUE(KivoTest::runTask(controls->handleImportResult(QUrl::fromLocalFile(dir.filePath("missing.json")))));
    EXPECT_TRUE(presenter.messages.takeLast().startsWith("Import complete: Import failed: "));
}

} // namespace
