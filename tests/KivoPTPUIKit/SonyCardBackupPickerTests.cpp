// The Sony card-backup picker model over a Sony camera model whose engine state a test sets.

#include "KivoPTPKit/Sony/Engine/SonyCamera.h"
#include "KivoPTPUIKit/SonyCardBackupPicker.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace KivoPTPKit {
// Sets the engine's published card state as a connected body would.
class SonyEngineTestAccess {
public:
    // Writes the engine's fields directly, so a test needs neither a USB session nor a simulated
    // body. The camera model does not follow by itself; SonyPicker::set calls syncFromCore
    // afterwards.
    static void set(SonyCameraManager& e, bool connected, QList<SonySlotState> states, std::optional<QString> media, int saved,
                    QString choice)
    {
        // Goes out before any field changes, so a directly connected listener still reads the old
        // values at this point.
        emit e.willChange();
        e.m_connectionState = connected ? PTPConnectionState::connected() : PTPConnectionState::disconnected();
        // Must come before the next line: states is moved from there, and the slot list would
        // otherwise be built from an emptied list.
        e.m_cardSlots = SonyCameraManager::cardSlots(states);
        e.m_slotStates = std::move(states);
        e.m_recordingMedia = std::move(media);
        e.m_savedToCardThisSession = saved;
        e.m_cardBackupSlot = std::move(choice);
    }
};
} // namespace KivoPTPKit

using namespace KivoPTPKit;
using KivoPTPUIKit::CardBackupInfoRow;
using KivoPTPUIKit::CardBackupOption;
using KivoPTPUIKit::SonyCardBackupPicker;

namespace {

// An empty optional means the value was not reported, which is different from 0: slot(1, 0, 1, 9)
// has status 0 and nine shots left, slot(1, std::nullopt, 0, std::nullopt) has neither.
SonySlotState slot(int n, std::optional<quint32> status, quint8 enabled, std::optional<quint32> shots)
{
    SonySlotState s;
    s.slot = n;
    s.status = status;
    s.isEnabled = enabled;
    s.shotsLeft = shots;
    return s;
}

class SonyPicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file lives in the test's own temporary folder, so a stored choice cannot
        // leak into the next test or the user's settings.
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        SonyCameraManager::Environment env;
        // The environment takes plain pointers to fixture members, so these have to outlive the
        // engine.
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = defaults.get();
        engine = std::make_unique<SonyCameraManager>(env);
        camera = std::make_unique<SonyCamera>(SonyCamera::SessionPolicy::autoStart, *engine);
        picker = std::make_unique<SonyCardBackupPicker>(*camera);
    }
    // Replaces the whole state at once; arguments left out go back to no media, no saved shots and
    // "off", so nothing carries over from an earlier call.
    void set(bool connected, QList<SonySlotState> states, std::optional<QString> media = std::nullopt, int saved = 0,
             QString choice = QStringLiteral("off"))
    {
        SonyEngineTestAccess::set(*engine, connected, std::move(states), std::move(media), saved, std::move(choice));
        // Brings the model up to date at once, so the picker can be read without a turn of the
        // event loop.
        camera->syncFromCore();
    }

    // The order matters: members are destroyed from the bottom up, so the picker goes before the
    // camera, the camera before the engine, and the engine before the defaults, center and clock
    // it points to.
    QTemporaryDir home;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    std::unique_ptr<Platform::UserDefaults> defaults;
    std::unique_ptr<SonyCameraManager> engine;
    std::unique_ptr<SonyCamera> camera;
    std::unique_ptr<SonyCardBackupPicker> picker;
};

} // namespace

TEST_F(SonyPicker, OptionsRowsAndTitlesByCameraState)
{
    struct Case {
        const char* name;
        bool connected;
        QList<SonySlotState> states;
        std::optional<QString> media;
        int saved;
        QString choice;
        bool offEnabled, cardEnabled;
        QString cardSubtitle;
        QList<CardBackupInfoRow> rows;
        QString title;
    };
    // Formatted with the machine's locale, because the separator differs: a fixed "1,234" would
    // fail where the locale writes "1.234".
    const QString grouped = QLocale().toString(1234);
    // Disconnected, the slot, the media and the 3 saved shots are still set, yet no row may show.
    // A saved count of 0 gets a row in "card in" but not in "no slots" or the unreported cases.
    // The choice "card2" is titled Card just like "card1".
    const QList<Case> cases{
        {"disconnected", false, {slot(1, 0, 1, 9)}, QStringLiteral("Slot 1"), 3, QStringLiteral("off"), false, false,
         QStringLiteral("Connect a camera to detect"), {}, QStringLiteral("Off")},
        {"no slots", true, {}, std::nullopt, 0, QStringLiteral("off"), true, false, QStringLiteral("No card slot reported"), {},
         QStringLiteral("Off")},
        {"two unreported", true, {slot(1, std::nullopt, 0, std::nullopt), slot(2, 2, 0, 0)}, std::nullopt, 0,
         QStringLiteral("card1"), true, true, QStringLiteral("2 slots \u2014 card status unknown until Card is on"), {},
         QStringLiteral("Card")},
        {"one unreported", true, {slot(1, 2, 0, 0)}, std::nullopt, 0, QStringLiteral("card2"), true, true,
         QStringLiteral("1 slot \u2014 card status unknown until Card is on"), {}, QStringLiteral("Card")},
        {"card in", true, {slot(1, 0, 1, 250)}, QStringLiteral("Slot 1"), 0, QStringLiteral("card1"), true, true,
         SonySlotState::summaries({slot(1, 0, 1, 250)}),
         {{QStringLiteral("Recording to"), QStringLiteral("Slot 1")}, {QStringLiteral("Saved to card this session"), QStringLiteral("0")}},
         QStringLiteral("Card")},
        {"saved shots grouped", true, {slot(1, 1, 1, 0)}, std::nullopt, 1234, QStringLiteral("off"), true, false,
         SonySlotState::summaries({slot(1, 1, 1, 0)}), {{QStringLiteral("Saved to card this session"), grouped}}, QStringLiteral("Off")},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all cases share the same assertion lines.
        SCOPED_TRACE(c.name);
        set(c.connected, c.states, c.media, c.saved, c.choice);
        const QList<CardBackupOption> options = picker->options();
        // Stops the test here on a wrong size, as the lines below index both entries.
        ASSERT_EQ(options.size(), 2);
        EXPECT_EQ(options[0].value, QStringLiteral("off"));
        EXPECT_EQ(options[0].title, QStringLiteral("Off"));
        EXPECT_EQ(options[0].subtitle, c.connected ? QStringLiteral("Photos transfer to this device only")
                                                   : QStringLiteral("Connect a camera to change"));
        EXPECT_EQ(options[0].enabled, c.offEnabled);
        EXPECT_EQ(options[1].value, QStringLiteral("card1"));
        EXPECT_EQ(options[1].title, QStringLiteral("Card"));
        EXPECT_EQ(options[1].subtitle, c.cardSubtitle);
        EXPECT_EQ(options[1].enabled, c.cardEnabled);
        EXPECT_EQ(picker->infoRows(), c.rows);
        EXPECT_EQ(picker->selectedTitle(), c.title);
        // Card's mark is checked against the expected title and not the raw choice, because
        // "card1" and "card2" both have to mark it.
        EXPECT_EQ(picker->isMarked(options[1]), c.title == QStringLiteral("Card"));
        EXPECT_EQ(picker->isMarked(options[0]), c.choice == QStringLiteral("off"));
    }
}

TEST_F(SonyPicker, EveryChoiceIsStoredAgainAndCard2BecomesCard1)
{
    set(true, {slot(1, 0, 1, 9)}, std::nullopt, 0, QStringLiteral("card2"));
    int changes = 0;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(picker.get(), &KivoPTPUIKit::CardBackupPickerModel::changed, &receiver, [&] { ++changes; });
    // The entry's value is "card1", so choosing Card while "card2" is stored rewrites the choice.
    picker->choose(picker->options()[1]);
    // Read with no wait: the engine has to hold the new choice by the time choose returns.
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card1"));
    picker->choose(picker->options()[0]);
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("off"));
    // The model's copy may follow later, so it is polled while the engine was read directly.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->cardBackupSlot() == QStringLiteral("off"); }));
    // The number of signals per choice is left open; only that the picker announces a change
    // matters.
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(picker->footerText().startsWith(QStringLiteral("With Card selected, every shot is saved")));
}
