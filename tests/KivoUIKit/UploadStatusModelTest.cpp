/*
 * Checks the logic behind the upload light with no widget involved. A Status and a Configuration
 * go into a model, which derives the lamp state, tooltip, headline, badge, counts line,
 * explanation and log summary from them. UploadStatusChangeLog is then fed one model after another
 * and writes a line when something worth noting changes. The tests cover which condition wins when
 * several apply, and which changes stay silent.
 */
#include "KivoUIKit/UploadStatusModel.h"
#include "TestSupport/LogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoUIKit;
using Model = UploadStatusModel;
using Status = Model::Status;
using Queue = Model::QueueState;
using State = StatusLight::State;

namespace {

// Enabled and scanning with the given counts, so each test changes just the condition it is about.
// The arguments are waiting, uploading and failed, in that order.
Status running(qint64 pending = 0, qint64 uploading = 0, qint64 failed = 0)
{
    Status s;
    s.pendingCount = pending;
    s.uploadingCount = uploading;
    s.failedCount = failed;
    s.isScanning = true;
    s.isEnabled = true;
    return s;
}

// With calm set, a paused or stopped queue gives attention instead of problem. With apart set,
// failures leave the badge and go to the alert count. No upload folder is given, so folder
// problems rest on the host's text.
Model::Configuration config(bool calm = false, bool apart = false)
{
    return {QStringLiteral("Cloud"), calm, apart, std::nullopt};
}

Model::Skipped skipped(const char* file, const char* reason)
{
    return {QUrl::fromLocalFile(QStringLiteral("/up/") + file), QString::fromLatin1(reason)};
}

} // namespace

TEST(UIKitUploadStatusModel, LampHeadlineAndTooltipByCase)
{
    Status uploadingState = running();
    uploadingState.queueState = Queue::uploading;
    Status paused = running(3, 1);
    paused.queueState = Queue::paused;
    Status off = running(3);
    off.isEnabled = false;
    Status stuckOne = running();
    // The capitals are deliberate: the word sidecar is matched in the reason whatever its case. A
    // reason without it, such as "not a photo", leaves the lamp ready.
    stuckOne.skipped = {skipped("a.jpg", "Missing SIDECAR file")};
    Status stuckTwo = stuckOne;
    stuckTwo.skipped << skipped("b.jpg", "no sidecar yet");
    Status otherSkip = running();
    otherSkip.skipped = {skipped("c.txt", "not a photo")};
    Status account = running(2);
    account.accountProblem = QStringLiteral("location unknown");
    Status folder = running(2);
    folder.sourceFolderProblem = QStringLiteral("permission denied");
    Status stopped = running(1);
    stopped.isScanning = false;

    // The badge depends on how failures are treated. With 3 waiting, 1 uploading and 2 failed,
    // keeping them apart gives badge 3 + 1 = 4 and alert 2, and the lamp stays busy because a file
    // is moving. Counted together, the badge shows the 2 failures, there is no alert and the lamp
    // is a problem. A switched-off destination is a problem even with calm set, while a pause then
    // becomes attention.
    const struct {
        const char* what;
        Status status;
        Model::Configuration config;
        State state;
        QString help, headline;
        qint64 badge;
        std::optional<qint64> alert;
    } cases[] = {
        {"idle", running(), config(), State::ready, "Cloud uploads ready", "Cloud uploads — all sent", 0, {}},
        {"queue uploading", uploadingState, config(), State::busy, "Cloud uploading, 0 to go", "Cloud uploads — uploading", 0, {}},
        {"failures apart, moving", running(3, 1, 2), config(false, true), State::busy,
         "Cloud uploading, 4 to go, 2 failed — retrying", "Cloud uploads — uploading, 2 to retry", 4, 2},
        {"failures apart, nothing moving", running(3, 0, 2), config(false, true), State::problem,
         "Cloud uploads need attention", "Cloud uploads — some failed", 3, 2},
        {"failures counted", running(3, 1, 2), config(), State::problem, "Cloud uploads need attention",
         "Cloud uploads — some failed", 2, {}},
        {"calm pause", paused, config(true), State::attention, "Cloud uploads paused, 4 waiting", "Cloud uploads — paused", 4, {}},
        {"pause", paused, config(), State::problem, "Cloud uploads need attention", "Cloud uploads — paused", 4, {}},
        {"not running", stopped, config(true), State::attention, "Cloud uploads paused, 1 waiting",
         "Cloud uploads — not running", 1, {}},
        {"switched off", off, config(true), State::problem, "Cloud uploads need attention", "Cloud uploads — switched off", 3, {}},
        {"one stuck", stuckOne, config(), State::problem, "Cloud uploads need attention", "Cloud uploads — 1 photo not queued", 0, {}},
        {"two stuck", stuckTwo, config(), State::problem, "Cloud uploads need attention", "Cloud uploads — 2 photos not queued", 0, {}},
        {"other skip", otherSkip, config(), State::ready, "Cloud uploads ready", "Cloud uploads — all sent", 0, {}},
        {"account", account, config(), State::problem, "Cloud uploads held — account / location not recognised",
         "Cloud uploads — account / location not recognised", 2, {}},
        {"folder", folder, config(), State::problem, "Cloud uploads can't read the upload folder",
         "Cloud uploads — can't read the upload folder", 2, {}},
    };
    for (const auto& c : cases) {
        const Model model(c.status, c.config);
        EXPECT_EQ(model.lightState(), c.state) << c.what;
        EXPECT_EQ(model.helpText(), c.help) << c.what;
        EXPECT_EQ(model.headline(), c.headline) << c.what;
        EXPECT_EQ(model.badge(), c.badge) << c.what;
        EXPECT_EQ(model.alert(), c.alert) << c.what;
    }
}

TEST(UIKitUploadStatusModel, CountsExplanationAndSummary)
{
    const Model idle(running(), config());
    EXPECT_EQ(idle.countsLine(), "0 waiting · 0 uploading · 0 failed");
    EXPECT_FALSE(idle.explanation());
    EXPECT_EQ(idle.logSummary(), "0 waiting, 0 uploading, 0 failed");

    Status paused = running(2);
    paused.queueState = Queue::paused;
    // Calm softens the lamp for a pause, but the explanation is still given.
    EXPECT_EQ(Model(paused, config(true)).explanation(), "Nothing will upload until the queue is started.");

    Status off = running();
    off.isEnabled = false;
    off.skipped = {skipped("c.txt", "not a photo")};
    const Model offModel(off, config(true));
    EXPECT_EQ(offModel.explanation(), "These photos will not upload until the destination is switched back on in Settings.");
    // The skipped file counts towards the total of 1, but its reason names no sidecar, hence the 0
    // in brackets.
    EXPECT_EQ(offModel.logSummary(), "0 waiting, 0 uploading, 0 failed, destination OFF, 1 not queued (0 photo(s) missing a sidecar)");

    // Three conditions are set at once to see which text wins where. The unreadable folder makes
    // the waiting count unknown despite the 5 passed in, while the account problem supplies the
    // explanation. The log summary lists all three.
    Status folder = running(5, 0, 0);
    folder.sourceFolderProblem = QStringLiteral("no access");
    folder.accountProblem = QStringLiteral("who?");
    folder.isScanning = false;
    const Model folderModel(folder, config());
    EXPECT_EQ(folderModel.countsLine(), "Waiting: unknown — can't read the folder");
    EXPECT_EQ(folderModel.explanation(),
              "Uploads are held — files wait in the upload folder until the account / location is fixed. (who?)");
    EXPECT_EQ(folderModel.logSummary(),
              "waiting unknown, 0 uploading, 0 failed, not running, CAN'T READ the upload folder: no access, HELD: who?");
    folder.uploadingCount = 1;
    folder.failedCount = 2;
    // Once the folder cannot be read, zero counts are left out of the line, so uploading and
    // failed appear here but not in the check above.
    EXPECT_EQ(Model(folder, config()).countsLine(), "Waiting: unknown — can't read the folder · 1 uploading · 2 failed");

    // No upload folder: the host's text on "/", without touching the disk.
    Model::Configuration unprobed = config();
    unprobed.listFolder = [](const QString&) -> std::optional<Platform::FileError> {
        ADD_FAILURE() << "probed";
        return std::nullopt;
    };
    EXPECT_EQ(Model(folder, unprobed).folderProblem(), FolderAccessProblem(QUrl::fromLocalFile("/"), "no access", false));
    // The event name changes no text.
    Status named = running(1);
    named.eventName = QStringLiteral("Gala");
    EXPECT_EQ(Model(named, config()).headline(), Model(running(1), config()).headline());
}

TEST(UIKitUploadStatusModel, ABlockedProtectedFolderGivesAdviceAndTheStartHint)
{
    const QString desktop = QDir::homePath() + "/Desktop/Shoot";
    // The last part of the test needs a folder that can really be read, so it is created here.
    QDir().mkpath(desktop);
    // The permission error sits inside another error with its own domain and code. The model has
    // to look through the wrapper to EPERM to recognise a privacy block.
    const auto blocked = [](const QString&) {
        return std::optional(Platform::FileError::wrapping("KivoFile", 257, "denied", Platform::FileError::posix(EPERM)));
    };
    Status status = running();
    status.sourceFolderProblem = QStringLiteral("host says no");
    status.queueState = Queue::paused;
    const Model model(status, {QStringLiteral("Cloud"), true, false, QUrl::fromLocalFile(desktop), blocked});
    const auto problem = model.folderProblem();
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isPrivacyBlock);
    EXPECT_TRUE(model.showsStartHint());
    EXPECT_FALSE(model.explanation());  // the advice says it instead
    status.queueState = Queue::idle;
    // The same configuration is used again with an idle queue, so the missing hint comes from the
    // queue state alone and not from the folder.
    EXPECT_FALSE(Model(status, model.configuration()).showsStartHint());
    // A readable folder falls back to the host's text.
    const Model readable(status, {QStringLiteral("Cloud"), true, false, QUrl::fromLocalFile(desktop)});
    EXPECT_EQ(readable.folderProblem()->message, "host says no");
    EXPECT_FALSE(readable.showsStartHint());
}

TEST(UIKitUploadStatusModel, QuietOnlyWhenSwitchedOffWithNothingToSay)
{
    // A default Status is switched off, with no counts and no problems, which is the one case here
    // that counts as quiet. Waiting files end the quiet, and so does being enabled, even with
    // nothing to do.
    Status off;
    EXPECT_TRUE(Model(off, config()).isQuiet());
    off.pendingCount = 3;
    EXPECT_FALSE(Model(off, config()).isQuiet());
    EXPECT_EQ(Model(off, config(true)).lightState(), State::problem);
    EXPECT_FALSE(Model(running(), config()).isQuiet());
}

TEST(UIKitUploadStatusChangeLog, LogsWhatMattersOnce)
{
    KivoTest::LogCapture log;
    UploadStatusChangeLog changes(QStringLiteral("uploads"));
    // Each status gets a new model, so whatever is remembered between calls is held by `changes`.
    // The steps below therefore depend on their order.
    const auto see = [&](const Status& s) { changes.observe(Model(s, config())); };

    see(running());
    EXPECT_EQ(log.messages("uploads"), QStringList{"Cloud upload light ready — 0 waiting, 0 uploading, 0 failed"});
    log.clear();
    see(running(2));  // ready → busy → ready: silent
    see(running());
    EXPECT_TRUE(log.lines().isEmpty());
    // One failure turns the lamp to problem, which is logged, unlike the passing busy state before
    // it.
    see(running(2, 0, 1));
    EXPECT_EQ(log.messages("uploads"), QStringList{"Cloud upload light problem — 2 waiting, 0 uploading, 1 failed"});
    log.clear();

    Status folder = running();
    folder.sourceFolderProblem = QStringLiteral("first");
    // The lamp was already a problem, so no new state line appears, just the folder's reason. A
    // second reason is logged again because its text differs. Recovery then adds two lines, first
    // the ready state and then the folder being readable, which makes four.
    see(folder);
    folder.sourceFolderProblem = QStringLiteral("second");
    see(folder);
    see(running());
    const QStringList folderLines = log.messages("uploads");
    ASSERT_EQ(folderLines.size(), 4);
    EXPECT_EQ(folderLines[0], "Cloud upload light: can't read the upload folder — first");
    EXPECT_EQ(folderLines[1], "Cloud upload light: can't read the upload folder — second");
    EXPECT_EQ(folderLines[2], "Cloud upload light ready — 0 waiting, 0 uploading, 0 failed");
    EXPECT_EQ(folderLines[3], "Cloud upload light: upload folder readable again");
    log.clear();

    Status stuck = running();
    for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) stuck.skipped << skipped(f, "sidecar missing");
    see(stuck);
    // All five files are counted, but just the first three names are written out before the
    // ellipsis.
    EXPECT_TRUE(log.contains("Cloud upload light: 5 photo(s) NOT QUEUED — missing .plist sidecar (a.jpg, b.jpg, c.jpg, …)"));
    log.clear();
    // Every file gets a new name while their number stays at five. No new line may appear, so a
    // change of names alone is not worth logging.
    for (auto& s : stuck.skipped) s.url = QUrl::fromLocalFile("/up/other-" + s.url.fileName());
    see(stuck);
    EXPECT_TRUE(log.lines().isEmpty());
    // With the skipped files gone, one closing line says that none are held back any more.
    see(running());
    EXPECT_TRUE(log.contains("Cloud upload light: no photos held back for a missing sidecar"));
}
