// The Preferences tab's "on card" figure over the Sony model and the simulated a7S III on a
// virtual USB port: the figure follows the body's slots and the shots it also wrote to its card,
// and every change signal of the model goes out with the whole model already up to date.

#include "KivoPTPKit/SonyEngineTestSupport.h"
#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"
#include "KivoPTPKit/Sony/Engine/SonyVendorPieces.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/AppPrefsTab.h"
#include "SimulatedEngine.h"

#include <QApplication>
#include <QLabel>

using namespace KivoPtpCamera;
using KivoPTPKit::SonyCamera;

namespace {

class PrefsTabOverSimulatedSony : public SonyEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        defaults->set(QStringLiteral("prefAlwaysStartInMini"), false);
        CameraSession::SaveFolderAccess access{[] { return KivoPTPKit::SonyCameraManager::saveDirectory(); },
                                               [](const QString& f) { KivoPTPKit::SonyCameraManager::setSaveDirectory(f); }};
        session = std::make_unique<CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            auto sony = std::make_unique<PanelTesting::SimulatedEngine<SonyCamera>>(*engine, KivoPTPKit::CameraVendor::sony,
                                                                                  KivoPTPKit::sonyVendorPieces);
            routed = sony.get();
            engines.push_back(std::move(sony));
            return engines;
        });
    }
    void TearDown() override
    {
        session.reset();
        QApplication::processEvents();
        Fixture::TearDown();
    }
    // The summary the engine's own values give at this moment.
    QString engineSummary() const
    {
        return KivoPTPKit::SonySlotState::onCardText(engine->slotStates(), engine->savedToCardThisSession());
    }

    std::unique_ptr<CameraSession> session;
    PanelTesting::SimulatedEngine<SonyCamera>* routed = nullptr;
};

} // namespace

TEST_F(PrefsTabOverSimulatedSony, OnCardFigureFollowsTheSlotsAndTheShotsSavedToTheCard)
{
    makeBody();
    dialect->setSlot(1, 0, 1, 250);
    // Card backup on: each shot is also written to the card.
    KivoPTPKit::CardBackupStore(*defaults).setCardBackupSlot(QStringLiteral("card1"), QStringLiteral("Sony"),
                                                             QStringLiteral("ILCE-7SM3"));
    SonyCamera& model = routed->model();
    // Whatever change a reader is woken by, the model's card values are the engine's already.
    QStringList staleReads;
    auto checkWhole = [&](const char* signal) {
        const QString shown = KivoPTPKit::SonySlotState::onCardText(model.slotStates(), model.savedToCardThisSession());
        if (shown != engineSummary() || model.cardSlots() != engine->cardSlots())
            staleReads << QString::fromLatin1(signal) + ": " + shown + " / engine " + engineSummary();
    };
    QObject watch;
    QObject::connect(&model, &SonyCamera::cardSlotsChanged, &watch, [&] { checkWhole("cardSlotsChanged"); });
    QObject::connect(&model, &SonyCamera::slotStatesChanged, &watch, [&] { checkWhole("slotStatesChanged"); });
    QObject::connect(&model, &SonyCamera::savedToCardThisSessionChanged, &watch,
                     [&] { checkWhole("savedToCardThisSessionChanged"); });
    QObject::connect(&model, &SonyCamera::connectionStateChanged, &watch, [&] { checkWhole("connectionStateChanged"); });

    AppPrefsTab tab(*session, *defaults);
    tab.resize(560, 640);
    tab.show();
    EXPECT_EQ(tab.onCardFigure()->text(), QString::fromUtf8("—"));
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_EQ(session->router().manager(), &model);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return tab.onCardFigure()->text() == QStringLiteral("Card in slot 1"); }, 15000))
        << tab.onCardFigure()->text().toStdString();

    // A shot the body also records to its card: the figure counts it, though the slots stay.
    dialect->pressShutterButton(*camera);
    ASSERT_TRUE(waitForSaved(1));
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] { return tab.onCardFigure()->text() == QStringLiteral("Card in slot 1 \u00B7 1 saved this session"); }, 15000))
        << tab.onCardFigure()->text().toStdString();
    QApplication::processEvents();
    EXPECT_TRUE(tab.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/preferences-tab-sony.png")));

    // The card comes out: the figure says so at once, with this session's shots kept.
    dialect->setSlot(1, 1, 1, std::nullopt);
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] { return tab.onCardFigure()->text() == QStringLiteral("No card \u00B7 1 saved this session"); }, 15000))
        << tab.onCardFigure()->text().toStdString();
    // A card going in is checked first: only the slot's state changes, not its capacity.
    dialect->setSlot(1, 4, 1, std::nullopt);
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] { return tab.onCardFigure()->text() == QStringLiteral("Checking card\u2026 \u00B7 1 saved this session"); }, 15000))
        << tab.onCardFigure()->text().toStdString();
    EXPECT_TRUE(staleReads.isEmpty()) << staleReads.join('\n').toStdString();
}
