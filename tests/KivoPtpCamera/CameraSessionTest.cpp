/*
 * Checks how a camera session turns stored preferences into its window form, save folder and
 * running router, both at construction and when a preference changes later. The tests write
 * preferences into a temporary ini store, build a session over it and read the result from the
 * fixture: the folder through a pair of accessor lambdas, the log through a capturing sink, the
 * engine calls through a journal. Startup values have to be stored before makeSession(), while
 * changes made afterwards are expected to take effect on the live session without pumping events.
 */
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/CameraSession.h"
#include "Platform/Folders.h"
#include "Platform/UserDefaults.h"
#include "ShellTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPtpCamera;
using KivoPTPKit::CameraVendor;

namespace {

// The session's callbacks capture this fixture, so a session must not outlive the test body that
// made it.
class CameraSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store lies in this test's own temporary folder, so no preference carries over from
        // another test or from the user's settings.
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        prefs = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("prefs"));
        KivoLog::Log::shared().setSinks({prefs});
    }
    // The log is shared by the whole process, so the sink is taken out again before the next test.
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    // The engine list comes from a callback that the session runs itself. A new session therefore
    // makes a new fake engine and redirects canonEngine to it.
    std::unique_ptr<CameraSession> makeSession() {
        CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                               [this](const QString& folder) { saveFolder = folder; }};
        return std::make_unique<CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            auto canon = std::make_unique<RouterTesting::FakeEngine>(CameraVendor::canon, &journal);
            // Taken before the move, which leaves the unique_ptr null.
            canonEngine = canon.get();
            engines.push_back(std::move(canon));
            return engines;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<RouterTesting::CapturingSink> prefs;
    QString saveFolder;
    QStringList journal;
    // Not owned: valid only while the session that received the engine is alive.
    RouterTesting::FakeEngine* canonEngine = nullptr;
};

TEST_F(CameraSessionTest, FirstRunTidiesDefaultsSetsTheSaveFolderAndStartsTheRouter) {
    for (const QString& key : CameraSession::obsoleteKeys()) defaults->set(key, QStringLiteral("old"));
    // A key outside the obsolete list, to show that the tidying removes named keys and does not
    // wipe the store.
    defaults->set(QStringLiteral("prefKeepMe"), 1);
    auto session = makeSession();
    for (const QString& key : CameraSession::obsoleteKeys()) EXPECT_FALSE(defaults->hasStoredValue(key)) << key.toStdString();
    EXPECT_TRUE(defaults->hasStoredValue(QStringLiteral("prefKeepMe")));
    // The test does not set this key, so the true value has to come from a default. It is also
    // what makes the window start as mini1.
    EXPECT_TRUE(defaults->boolean(QStringLiteral("prefAlwaysStartInMini")));
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini1);
    EXPECT_EQ(saveFolder, Platform::Folders::defaultSaveFolder());
    // Made before the engines first list it.
    EXPECT_TRUE(QFileInfo(saveFolder).isDir());
    // The whole list is compared, so a second message at startup would fail here as well.
    EXPECT_EQ(prefs->messages(), QStringList{QStringLiteral("Save folder → ") + Platform::Folders::defaultSaveFolder() +
                                             " (pref=<empty, using default>)"});
    EXPECT_EQ(session->router().manager(), &canonEngine->camera());
    EXPECT_TRUE(session->router().isStarted());
    EXPECT_EQ(journal.first(), "canon.startAutoMonitor");
    EXPECT_FALSE(session->redrawToken().isNull());
}

TEST_F(CameraSessionTest, StartupFormFollowsTheMiniPreferences) {
    // QVariant lets the last row hand over an invalid value for both preferences.
    struct Case { QVariant alwaysMini; QVariant miniSize; WindowSizeMode expected; };
    // alwaysMini decides first: with false, a stored "mini3" is ignored and the window is full.
    // With true, an unknown size ("large") or different letter case ("Mini3") falls back to mini1.
    for (const Case& c : std::vector<Case>{{false, "mini3", WindowSizeMode::full},
                                          {true, "mini3", WindowSizeMode::mini3},
                                          {true, "mini2", WindowSizeMode::mini2},
                                          {true, "large", WindowSizeMode::mini1},
                                          {true, "Mini3", WindowSizeMode::mini1},
                                          {QVariant(), QVariant(), WindowSizeMode::mini1}}) {
        SCOPED_TRACE(c.miniSize.toString().toStdString());
        defaults->set(QStringLiteral("prefAlwaysStartInMini"), c.alwaysMini);
        defaults->set(QStringLiteral("prefMiniSize"), c.miniSize);
        // The temporary session is gone at the end of this statement, so the next row does not
        // change preferences under a live one.
        EXPECT_EQ(makeSession()->windowSizeMode(), c.expected);
    }
}

TEST_F(CameraSessionTest, OnlyAMovedSaveFolderIsAppliedAndLogged) {
    const QString chosen = dir.filePath(QStringLiteral("shoot"));
    defaults->set(QStringLiteral("prefSavedImagesFolder"), chosen);
    auto session = makeSession();
    EXPECT_EQ(saveFolder, chosen);
    // Drops the startup message, so that what follows counts only messages caused by later
    // changes.
    prefs->clear();

    defaults->set(QStringLiteral("prefMiniSize"), QStringLiteral("mini2"));
    // The same folder with a trailing slash is not a move: it is neither logged nor handed on, and
    // saveFolder stays without the slash.
    defaults->set(QStringLiteral("prefSavedImagesFolder"), chosen + QLatin1Char('/'));
    EXPECT_TRUE(prefs->messages().isEmpty()) << prefs->messages().join('\n').toStdString();
    EXPECT_EQ(saveFolder, chosen);

    // Removing the key counts as a move back to the default folder, and the live session applies
    // it.
    defaults->remove(QStringLiteral("prefSavedImagesFolder"));
    EXPECT_EQ(saveFolder, Platform::Folders::defaultSaveFolder());
    EXPECT_EQ(prefs->messages(), QStringList{QStringLiteral("Save folder → ") + Platform::Folders::defaultSaveFolder() +
                                             " (pref=<empty, using default>)"});
}

TEST_F(CameraSessionTest, AStoredFolderThatIsNoAbsolutePathIsRefusedAndTheDefaultKept) {
    struct Case { const char* name; QString stored; bool usable; };
    const QString absolute = dir.filePath(QStringLiteral("shoot"));
    // The last row is an absolute path as well, but it holds U+FFFD, the character that replaces
    // bytes that could not be decoded. Such a name no longer identifies the real folder, so it is
    // refused like the relative ones.
    for (const Case& c : {Case{"absolute", absolute, true},
                          Case{"relative", QStringLiteral("Pictures/shoot"), false},
                          Case{"tilde", QStringLiteral("~/shoot"), false},
                          Case{"undecodable bytes", dir.filePath(QStringLiteral("sh\uFFFDot")), false}}) {
        SCOPED_TRACE(c.name);
        defaults->set(QStringLiteral("prefSavedImagesFolder"), c.stored);
        prefs->clear();
        auto session = makeSession();
        EXPECT_EQ(saveFolder, c.usable ? c.stored : Platform::Folders::defaultSaveFolder());
        EXPECT_EQ(session->savedImagesFolder(), saveFolder);
        // Compared with !usable, so the refusal must be logged for a bad path and must be absent
        // for a good one.
        EXPECT_EQ(prefs->messages().join('\n').contains(QStringLiteral("is not a valid absolute path — keeping the default")),
                  !c.usable) << prefs->messages().join('\n').toStdString();
    }
}

} // namespace
