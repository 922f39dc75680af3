// The Nikon card-backup picker's options by camera state, and the camera screens over the
// Nikon engine and a simulated Nikon body on the virtual USB port.

#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"
#include "KivoPTPKit/Nikon/Engine/NikonVendorPieces.h"
#include "KivoPTPKit/NikonEngineTestSupport.h"
#include "KivoPTPUIKit/NikonCardBackupPicker.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"


using namespace KivoPTPUIKit;
using KivoPTPKit::NikonCamera;

namespace {

// Extends the engine fixture with a NikonCamera model and the registration of its Nikon pieces,
// which is what the picker and the camera screen work on. A test starts unplugged and calls
// connectAndMirror() when it needs a body.
class NikonScreens : public NikonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The model is built on *engine, so the engine has to be made before the next line
        // dereferences it.
        makeEngine();
        model = std::make_unique<NikonCamera>(NikonCamera::SessionPolicy::autoStart, *engine);
        // The returned registration is kept in a member because replacing it with an empty one
        // ends it, and the model would then no longer be known as a Nikon.
        pieces = KivoPTPKit::VendorPieceProvider::shared().add(*model, KivoPTPKit::nikonVendorPieces(*model));
    }
    void TearDown() override
    {
        // Undone in reverse order: the registration ends while the model it refers to still
        // exists, and the model goes before the base fixture cleans up.
        pieces = {};
        model.reset();
        Fixture::TearDown();
    }
    // Waits until the model shows the engine's connected state and card slots.
    ::testing::AssertionResult connectAndMirror()
    {
        auto result = plugInAndConnect();
        if (!result) return result;
        // Both conditions are needed. A picker read on the connected state alone could still see
        // an empty slot list.
        if (KivoTest::waitUntil([&] { return model->connectionState().isConnected() && !model->cardSlots().isEmpty(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the model did not follow the engine";
    }
    std::unique_ptr<NikonCamera> model;
    KivoPTPKit::VendorPieceProvider::Registration pieces;
};

// Flattens each option to "value|title|subtitle|on" or "…|off", so that one comparison covers a
// whole list and a failure prints readably.
QStringList texts(const QList<CardBackupOption>& options)
{
    QStringList out;
    // The four texts go into a single arg() call, which fills all places in one pass, so a percent
    // sign inside a title is not taken for another place.
    for (const auto& o : options) out << QStringLiteral("%1|%2|%3|%4").arg(o.value, o.title, o.subtitle, o.enabled ? "on" : "off");
    return out;
}

} // namespace

TEST_F(NikonScreens, PickerWithoutACameraOffersTwoDisabledItems)
{
    // Nothing is plugged in during this test, so the picker works from a model without a
    // connection.
    NikonCardBackupPicker picker(*model);
    EXPECT_EQ(texts(picker.options()), (QStringList{QStringLiteral("off|Off|Connect a camera to change|off"),
                                                    QStringLiteral("card1|Card|Connect a camera to detect|off")}));
    EXPECT_EQ(picker.selectedTitle(), QStringLiteral("Off"));
    // Marking does not depend on being enabled: "Off" is marked here although both items are
    // disabled.
    EXPECT_TRUE(picker.isMarked(picker.options()[0]));
    EXPECT_FALSE(picker.isMarked(picker.options()[1]));
    EXPECT_TRUE(picker.footerText().startsWith(QStringLiteral("With Card selected, every shot is written")));
}

TEST_F(NikonScreens, PickerCardItemFollowsTheBodysSlots)
{
    // Each case: the body's storages as it connects, and the Card item it gives.
    struct Case {
        const char* name;
        // Changes the simulated body before it is plugged in, so that it already has these
        // storages when it connects.
        std::function<void(KivoCameraSim::VirtualCamera&)> cards;
        QString subtitle;
        bool enabled;
    };
    const QList<Case> cases{
        {"card in slot 1 of two", [](KivoCameraSim::VirtualCamera&) {},
         QStringLiteral("69 GB \"SD\" · primary slot per the camera menu"), true},
        {"card in slot 2 only",
         [](KivoCameraSim::VirtualCamera& cam) {
             // The high half of a storage ID is the slot and the low half is 0 for a slot without
             // a card: 0x00010000 is slot 1 empty, 0x00020001 is a card in slot 2.
             cam.removeStorage(0x00010001);
             cam.removeStorage(0x00020000);
             KivoCameraSim::SimStorage empty1;
             empty1.storageID = 0x00010000;
             // Puts slot 1 back as an empty slot; with the removal alone the body would have only
             // slot 2.
             cam.addStorage(empty1);
             KivoCameraSim::SimStorage card2;
             card2.storageID = 0x00020001;
             // The subtitle counts in decimal gigabytes: 64'000'000'000 bytes read "64 GB".
             card2.maxCapacity = 64'000'000'000ull;
             card2.description = QStringLiteral("CARD2");
             cam.addStorage(card2);
         },
         QStringLiteral("64 GB \"CARD2\" · primary slot per the camera menu"), true},
        {"one slot, card without figures",
         [](KivoCameraSim::VirtualCamera& cam) {
             cam.removeStorage(0x00020000);
             // With this answer the card's capacity and label are not available, so the subtitle
             // falls back to "Card detected" while the item stays enabled.
             cam.scriptAnswer(0x1005, 0x2002, 1000);
         },
         QStringLiteral("Card detected"), true},
        {"two slots, no card",
         [](KivoCameraSim::VirtualCamera& cam) {
             cam.removeStorage(0x00010001);
             KivoCameraSim::SimStorage empty1;
             empty1.storageID = 0x00010000;
             cam.addStorage(empty1);
         },
         QStringLiteral("No card in the camera"), false},
    };
    // One picker serves all the cases, so options() has to follow the model through each reconnect
    // and not keep what it saw first.
    NikonCardBackupPicker picker(*model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.cards(*camera);
        ASSERT_TRUE(connectAndMirror());
        const auto items = picker.options();
        ASSERT_EQ(items.size(), 2);
        // Compared as std::string so that gtest prints the text of both lists. "Off" is enabled in
        // every case, even without a card, because a camera is connected.
        EXPECT_EQ(texts(items).join(QLatin1Char('\n')).toStdString(),
                  (QStringList{QStringLiteral("off|Off|Photos transfer to this device only|on"),
                               QStringLiteral("card1|Card|%1|%2").arg(c.subtitle, c.enabled ? "on" : "off")})
                      .join(QLatin1Char('\n'))
                      .toStdString());
        camera->unplug();
        // Waits for the model to drop the old connection, as connectAndMirror() could otherwise be
        // satisfied by the state left from this case.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !model->connectionState().isConnected(); }));
        camera->clearFaults();
        // A new body replaces the altered one, so the next case starts from the default storages.
        camera = KivoCameraSim::makeNikonBody(options, &dialect);
    }
}

TEST_F(NikonScreens, PickerMarksCardForEitherKeyAndChoosesOnlyUnmarkedItems)
{
    ASSERT_TRUE(connectAndMirror());
    NikonCardBackupPicker picker(*model);
    int changed = 0;
    QObject::connect(&picker, &CardBackupPickerModel::changed, [&] { ++changed; });
    struct Case {
        QString key;
        QString title;
        bool offMarked, cardMarked;
    };
    // "card2" marks the Card item although that item's own value is "card1". "card3" fits neither
    // item: nothing is marked, yet the title falls back to "Off".
    for (const Case& c : {Case{QStringLiteral("card2"), QStringLiteral("Card"), false, true},
                          Case{QStringLiteral("card3"), QStringLiteral("Off"), false, false},
                          Case{QStringLiteral("off"), QStringLiteral("Off"), true, false}}) {
        model->setCardBackupSlot(c.key);
        ASSERT_TRUE(KivoTest::waitUntil([&] { return model->cardBackupSlot() == c.key; }));
        // Gives the picker time to pass the change on, since the signals are counted after the
        // loop.
        KivoTest::processEventsFor(100);
        EXPECT_EQ(picker.selectedTitle(), c.title) << c.key.toStdString();
        EXPECT_EQ(picker.isMarked(picker.options()[0]), c.offMarked) << c.key.toStdString();
        EXPECT_EQ(picker.isMarked(picker.options()[1]), c.cardMarked) << c.key.toStdString();
    }
    // At least one signal for each of the three keys; more are allowed, as the picker may also
    // report other changes of the model.
    EXPECT_GE(changed, 3);

    // Choosing "Card" while "Off" is marked stores "card1"; choosing it again changes nothing.
    picker.choose(picker.options()[1]);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->cardBackupSlot() == QStringLiteral("card1"); }));
    model->setCardBackupSlot(QStringLiteral("card2"));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->cardBackupSlot() == QStringLiteral("card2"); }));
    // Card is already marked for "card2", so choosing it must not replace the stored key with
    // "card1".
    picker.choose(picker.options()[1]);
    // There is no change to wait for, so events run for a fixed time in which a wrong write could
    // show itself.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(model->cardBackupSlot(), QStringLiteral("card2"));
}

TEST_F(NikonScreens, TheCameraTabShowsTheNikonBody)
{
    PTPCameraSettingsScreen screen({model.get()});
    screen.resize(420, 900);
    // Shown before the body is plugged in, so the picture taken at the end depends on the screen
    // following the model.
    screen.show();
    ASSERT_TRUE(connectAndMirror());
    // The aperture and the object count can arrive after the connection and the slots, so they are
    // waited for separately.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->aperture() == QStringLiteral("f/5.6") && model->cardObjectCount(); }));
    KivoTest::processEventsFor(100);
    QStringList labels;
    for (const auto& row : ShootingSettingsSection::rows(*model)) labels << row.label + QLatin1Char('=') + row.value;
    EXPECT_TRUE(labels.contains(QStringLiteral("Aperture=f/5.6"))) << labels.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("ISO=400")));
    // The Nikon image size comes last, from the make's own pieces.
    EXPECT_EQ(labels.last(), QStringLiteral("Image Size=6048x4024"));
    EXPECT_EQ(KivoPTPKit::VendorPieceProvider::shared().vendor(*model), KivoPTPKit::CameraVendor::nikon);
    // Only a non-null picture is checked. The saved file is for looking at and is not compared
    // with anything.
    const QImage shot = screen.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/nikon-camera-tab.png"));
}
