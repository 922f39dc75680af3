/*
 * Drives the upload light as a user and its host would: show the window, pass in statuses, click
 * the lamp and press buttons in the popover. Host gathers what each test needs, namely a virtual
 * clock, a window, the light and a list of the calls the light makes back. A test fills in the
 * options, calls make() to build and show the light, then opens the popover and looks up its
 * widgets by object name. Log lines are checked beside the calls where a command must leave a
 * trace.
 */
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/UploadStatusLight.h"
#include "KivoUIKit/UploadStatusPopover.h"
#include "Platform/Folders.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "WidgetInput.h"

using namespace KivoUIKit;
using namespace std::chrono_literals;
using Status = UploadStatusLight::Status;
using Queue = UploadStatusLight::QueueState;

namespace {

// The baseline is enabled and scanning, with zero counts unless given. A default Status is
// switched off instead, which the quiet test relies on.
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

// A light in a window on a virtual clock, with its host's calls recorded.
struct Host {
    // The clock comes before the window so that it outlives the window and the light inside it,
    // which keep using it until they are destroyed.
    Platform::VirtualClock clock;
    QWidget window;
    QStringList calls;
    // Owned by the window as its child, and null until make() has run.
    UploadStatusLight* light = nullptr;

    // The closures capture this Host, so it must stay in place and outlive the light. Tests change
    // the returned options before passing them to make().
    UploadStatusLight::Options options()
    {
        UploadStatusLight::Options o;
        o.systemImage = QStringLiteral("arrow.up.circle.fill");
        o.name = QStringLiteral("Cloud");
        o.logCategory = QStringLiteral("uploads");
        o.refresh = [this] { calls << "refresh"; };
        o.start = [this] { calls << "start"; };
        o.reveal = [this](const QUrl& url) { calls << "reveal " + url.toLocalFile(); };
        return o;
    }
    // Clock and motion setting must be on the window before show(), because appearing already
    // triggers the first refresh and starts the polling timer.
    void make(Status status, UploadStatusLight::Options o)
    {
        setKitClock(&window, &clock);
        setReduceMotion(&window, true);
        auto* layout = new QVBoxLayout(&window);
        light = new UploadStatusLight(std::move(status), std::move(o), &window);
        layout->addWidget(light);
        window.show();
    }
    UploadStatusPopover* open()
    {
        light->openDetail();
        return light->popover();
    }
    QStringList names(UploadStatusPopover* popover) const
    {
        QStringList out;
        for (QWidget* w : popover->findChildren<QWidget*>()) {
            // Unnamed widgets and those whose names begin with qt_, which Qt creates for its own
            // use, are skipped. Repeated names stay in the list.
            if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) out << w->objectName();
        }
        return out;
    }
    QString textOf(UploadStatusPopover* popover, const char* name) const
    {
        auto* label = popover->findChild<QLabel*>(QString::fromLatin1(name));
        // The marker text keeps a missing label apart from one that exists but is empty.
        return label ? label->text() : QStringLiteral("<none>");
    }
    void shoot(UploadStatusPopover* popover, const char* name)
    {
        // Layout requests normally wait for the event loop, which does not run here, so they are
        // delivered by hand before the picture is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        popover->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/upload-popover-%1.png").arg(QLatin1String(name)));
    }
};

// Puts names in a fixed order and folds repeats into one, so three rows named notQueuedRow count
// as a single entry in the expected lists.
QStringList sorted(QStringList list)
{
    list.removeDuplicates();
    list.sort();
    return list;
}

} // namespace

TEST(UIKitUploadStatusLight, QuietWhenSwitchedOffWithNothingToSay)
{
    Host host;
    Status off;
    host.make(off, host.options());
    EXPECT_FALSE(host.light->lamp()->isVisible());
    // With the light switched off and nothing to report, the request to open is ignored. Three
    // waiting files are enough to bring the lamp back as a problem with badge 3.
    host.light->openDetail();
    EXPECT_FALSE(host.light->showsDetail());

    off.pendingCount = 3;
    host.light->setStatus(off);
    EXPECT_TRUE(host.light->lamp()->isVisible());
    EXPECT_EQ(host.light->lamp()->shownState(), StatusLight::State::problem);
    EXPECT_EQ(host.light->lamp()->badge(), 3);
    EXPECT_EQ(host.light->toolTip(), "Cloud uploads need attention");
}

TEST(UIKitUploadStatusLight, RefreshOnAppearanceSessionChangeAndEveryFiveSecondsWhileShown)
{
    Host host;
    KivoTest::LogCapture log;
    host.make(running(), host.options());
    // Showing the window causes the first refresh, before any time has passed on the clock.
    EXPECT_EQ(host.calls, QStringList{"refresh"});
    EXPECT_EQ(log.messages("uploads"), QStringList{"Cloud upload light ready — 0 waiting, 0 uploading, 0 failed"});
    host.clock.advance(4999ms);
    EXPECT_EQ(host.calls.size(), 1);
    // Polling falls due at exactly 5 seconds: nothing at 4999 ms, a second call one millisecond
    // later.
    host.clock.advance(1ms);
    EXPECT_EQ(host.calls.size(), 2);
    host.light->setSessionCount(1);
    // Repeating the same session count is no change, so the two calls add one refresh between
    // them.
    host.light->setSessionCount(1);
    EXPECT_EQ(host.calls.size(), 3);
    host.window.hide();
    // Twenty seconds would bring four more polls if hiding the window had not stopped the timer.
    host.clock.advance(20s);
    EXPECT_EQ(host.calls.size(), 3);
    EXPECT_EQ(host.clock.sleeperCount(), 0);

    // Without a refresh closure nothing polls and opening calls nothing.
    Host quiet;
    UploadStatusLight::Options o = quiet.options();
    o.refresh = nullptr;
    quiet.make(running(), o);
    EXPECT_EQ(quiet.clock.sleeperCount(), 0);
    quiet.open();
    EXPECT_TRUE(quiet.calls.isEmpty());
}

TEST(UIKitUploadStatusLight, PopoverSectionsPerCase)
{
    const QString desktop = Platform::Folders::home() + "/Desktop/Shoot";
    QDir().mkpath(desktop);

    struct Case {
        const char* name;
        Status status;
        bool retryFailed, retryAccount, folder;
        QStringList expected;
    };
    Status paused = running(2);
    paused.queueState = Queue::paused;
    // The event name is set here and in the switched-off case, but the popover is expected to show
    // an event row in the latter alone.
    Status account = running(1);
    account.accountProblem = QStringLiteral("location not recognised by the server");
    account.eventName = QStringLiteral("Gala");
    account.isScanning = false;
    Status skipped = running();
    // Two of the five files lack a sidecar and three were refused for another reason; the popover
    // lists both kinds together.
    for (int i = 0; i < 5; ++i)
        skipped.skipped << UploadStatusLight::Skipped{QUrl::fromLocalFile(QStringLiteral("/up/IMG_%1.JPG").arg(i)),
                                                      i < 2 ? QStringLiteral("sidecar missing") : QStringLiteral("not a photo")};
    Status off = running(3);
    off.isEnabled = false;
    off.eventName = QStringLiteral("Gala");
    // Expected names are alphabetical and free of repeats, because they are compared with the
    // output of sorted().
    const Case cases[] = {
        {"paused", paused, false, false, false, {"counts", "explanation", "headline", "startUploads"}},
        {"failed", running(0, 0, 2), true, false, false, {"counts", "headline", "retryFailed"}},
        {"account", account, false, true, false, {"checkAgain", "counts", "explanation", "headline", "startUploads"}},
        {"skipped", skipped, false, false, true, {"counts", "headline", "more", "notQueued", "notQueuedRow", "reveal"}},
        {"off", off, false, false, false, {"counts", "event", "explanation", "headline"}},
    };
    for (const Case& c : cases) {
        Host host;
        UploadStatusLight::Options o = host.options();
        // Empty bodies will do, since the test looks for the retryFailed and checkAgain buttons
        // and does not press them.
        if (c.retryFailed) o.retryFailed = [] {};
        if (c.retryAccount) o.retryAccount = [] {};
        if (c.folder) o.queueFolder = QUrl::fromLocalFile(desktop);
        host.make(c.status, o);
        UploadStatusPopover* popover = host.open();
        ASSERT_TRUE(popover) << c.name;
        EXPECT_EQ(sorted(host.names(popover)), c.expected) << c.name << ": " << host.names(popover).join(",").toStdString();
        host.shoot(popover, c.name);
    }

    Host host;
    UploadStatusLight::Options o = host.options();
    o.queueFolder = QUrl::fromLocalFile(desktop);
    host.make(skipped, o);
    UploadStatusPopover* popover = host.open();
    EXPECT_EQ(host.textOf(popover, "notQueued"), "5 not queued");
    // Three of the five skipped files get a row of their own, which leaves 5 - 3 = 2 for the
    // closing line.
    EXPECT_EQ(host.textOf(popover, "more"), "and 2 more…");
    EXPECT_EQ(host.textOf(popover, "notQueuedRow"), "IMG_0.JPG — sidecar missing");
    EXPECT_EQ(popover->findChildren<QLabel*>("notQueuedRow").size(), 3);
}

TEST(UIKitUploadStatusLight, ABlockedFolderShowsTheAdviceAndTheStartHintWhileStopped)
{
    const QString desktop = Platform::Folders::home() + "/Desktop/Blocked";
    QDir().mkpath(desktop);
    // Both queue states show the blocked folder, but the start hint and the start button are
    // expected for the paused queue and not for the idle one.
    for (const Queue queue : {Queue::paused, Queue::idle}) {
        Host host;
        UploadStatusLight::Options o = host.options();
        o.queueFolder = QUrl::fromLocalFile(desktop);
        // The listing refused as a sandbox refuses it.
        o.listFolder = [](const QString&) { return std::optional(Platform::FileError::posix(EPERM)); };
        Status status = running();
        status.sourceFolderProblem = QStringLiteral("Operation not permitted");
        status.queueState = queue;
        host.make(status, o);
        UploadStatusPopover* popover = host.open();
        EXPECT_EQ(host.textOf(popover, "folderMessage"),
                  "The system is blocking " + FolderAccessProblem::appName() + " from the Desktop folder");
        EXPECT_EQ(host.textOf(popover, "advice").endsWith(" Then press Start Uploads."), queue == Queue::paused);
        // The advice takes the place of the general explanation, so that label must be absent.
        EXPECT_EQ(host.textOf(popover, "explanation"), "<none>");
        EXPECT_EQ(popover->findChild<QPushButton*>("startUploads") != nullptr, queue == Queue::paused);
        if (queue == Queue::paused) host.shoot(popover, "blocked");
    }
}

TEST(UIKitUploadStatusLight, CommandsAreLoggedThenForwarded)
{
    Host host;
    KivoTest::LogCapture log;
    UploadStatusLight::Options o = host.options();
    // Records whether the panel is open at the moment the action runs. The 0 expected below shows
    // that the panel closes before the action is called.
    o.extraAction = UploadStatusLight::Action{QStringLiteral("Open Queue"), QStringLiteral("folder"), [&host] {
                                                  host.calls << "extra while open=" + QString::number(host.light->showsDetail());
                                              }};
    o.queueFolder = QUrl::fromLocalFile("/up");
    Status status = running(2);
    status.queueState = Queue::paused;
    status.skipped = {UploadStatusLight::Skipped{QUrl::fromLocalFile("/up/a.jpg"), "odd"}};
    host.make(status, o);
    // Appearing has already logged a line and called refresh, so both records are emptied to let
    // the checks below begin with the click.
    log.clear();
    host.calls.clear();

    // A point in the corner of the lamp's square lies outside its circle, so it must not count as
    // a click on the light.
    KivoTest::click(host.light->lamp(), QPoint(2, 2));  // outside the disc: nothing
    EXPECT_FALSE(host.light->showsDetail());
    KivoTest::click(host.light->lamp());
    EXPECT_TRUE(host.light->showsDetail());
    UploadStatusPopover* popover = host.light->popover();
    EXPECT_EQ(host.calls, QStringList{"refresh"});
    popover->findChild<QPushButton*>("startUploads")->click();
    popover->findChild<QPushButton*>("reveal")->click();
    EXPECT_TRUE(host.light->showsDetail());  // only the extra command closes the panel
    popover->findChild<QPushButton*>("extra")->click();
    EXPECT_FALSE(host.light->showsDetail());
    // The order matters: opening refreshes first, and reveal passes on the queue folder and not
    // the skipped file.
    EXPECT_EQ(host.calls, (QStringList{"refresh", "start", "reveal /up", "extra while open=0"}));
    // The single skipped file has the reason "odd", which does not mention a sidecar, so it counts
    // as not queued but adds nothing to the missing sidecars.
    const QString summary = "2 waiting, 0 uploading, 0 failed, paused, 1 not queued (0 photo(s) missing a sidecar)";
    EXPECT_EQ(log.messages("uploads"), (QStringList{"Cloud upload light opened — " + summary,
                                                    "Cloud uploads STARTED from the upload light — " + summary,
                                                    "Cloud upload light: Show in File Manager — /up",
                                                    "Cloud upload light: Open Queue"}));
}
