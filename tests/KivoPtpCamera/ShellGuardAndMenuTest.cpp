// The single-instance check over the process lock, and the tray menu.

#include "KivoPtpCamera/MenuBarMenuContent.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/SingleInstanceGuard.h"
#include "PanelTestSupport.h"
#include "Platform/InstanceLock.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace KivoPtpCamera;

namespace {

// The lock tests set InstanceLock objects against each other on a file in a temporary folder. The
// guard tests go through GuardTest::run, which places a competing holder and a counting exit
// callback around SingleInstanceGuard::check and reads the result from a capturing log sink. The
// menu tests fill a QMenu from a session and trigger its actions by their text, with a local
// FloatingHostPanel registered as the current one. That registration must be cleared with
// setCurrent(nullptr) before the panel goes out of scope. Holder and contender live in one process
// here, so both ids in the expected output are the same.
TEST(InstanceLock, OneHolderAtATimeWithItsPidInsideAndNoFollowedLink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("app.lock");
    auto first = std::make_unique<Platform::InstanceLock>(path);
    Platform::InstanceLock second(path);
    EXPECT_EQ(first->tryAcquire(), Platform::InstanceLock::Outcome::acquired);
    // Asking again on the object that already holds the lock must answer acquired, not
    // heldByOther.
    EXPECT_EQ(first->tryAcquire(), Platform::InstanceLock::Outcome::acquired);
    // The two objects must exclude each other even inside one process, so a lock that belongs to
    // the process as a whole would fail here.
    EXPECT_EQ(second.tryAcquire(), Platform::InstanceLock::Outcome::heldByOther);
    EXPECT_EQ(second.holderPid(), ::getpid());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 lets only the owner read
    // and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.reset();   // the holder ends: the lock is free again
    EXPECT_EQ(second.tryAcquire(), Platform::InstanceLock::Outcome::acquired);

    // The link points to a file that does not exist. An open that followed it and created its
    // target would leave "elsewhere" behind, which the last check of this test rules out.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("planted.lock")));
    Platform::InstanceLock planted(dir.filePath("planted.lock"));
    EXPECT_EQ(planted.tryAcquire(), Platform::InstanceLock::Outcome::unavailable);
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

// Two launches at once: the second may look while the first holds the lock but has not yet
// written its id (the file empty, or still naming an earlier holder that has ended).
TEST(InstanceLock, AHolderStillWritingItsIdIsWaitedForABoundedMoment)
{
    // A child that ends at once supplies an id that no longer names a live process.
    const pid_t ended = ::fork();
    // _exit leaves without running the exit handlers and flushing the buffers the child copied
    // from the test program.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    // Until it is reaped the child remains as a zombie and its id still counts as existing, so the
    // wait must come before the id is used.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    struct Case {
        const char* name;
        QByteArray before;
        // When false, the file stays empty and holderPid must give up with nullopt instead of
        // waiting on.
        bool writesLater;
    };
    for (const Case& c : {Case{"empty", {}, true}, Case{"ended holder", QByteArray::number(ended) + '\n', true},
                          Case{"never written", {}, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("app.lock"));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The lock is taken on a plain descriptor, so that the test can separate the moment the
        // lock is held from the moment the id is written.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::pwrite(fd, c.before.constData(), size_t(c.before.size()), 0), c.before.size());
        // holderPid blocks the calling thread while it waits, so the late write has to come from a
        // second one.
        std::thread holder([&] {
            if (!c.writesLater) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const QByteArray own = QByteArray::number(qint64(::getpid())) + '\n';
            // Without the truncation a shorter id would leave the tail of the older one: "12" and
            // a newline over "34567" and a newline would leave "67" as a second line.
            ASSERT_EQ(::ftruncate(fd, 0), 0);
            EXPECT_EQ(::pwrite(fd, own.constData(), size_t(own.size()), 0), own.size());
        });
        Platform::InstanceLock second(dir.filePath("app.lock"));
        EXPECT_EQ(second.tryAcquire(), Platform::InstanceLock::Outcome::heldByOther);
        QElapsedTimer took;
        took.start();
        const std::optional<pid_t> found = second.holderPid();
        // The thread writes through fd, so it must end before the descriptor is closed. Closing
        // also gives up the lock.
        holder.join();
        ::close(fd);
        EXPECT_EQ(found, c.writesLater ? std::optional<pid_t>(::getpid()) : std::nullopt);
        // The time is read after the join, so it includes the writer's 60 ms as well as the wait
        // inside holderPid.
        EXPECT_LT(took.elapsed(), 1000);
    }
}

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is shared by the whole process, so each test puts in a fresh sink and sees only
        // the lines written during its own run.
        sink = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("siGuard"));
        KivoLog::Log::shared().setSinks({sink});
    }
    // Emptying the sinks keeps the shared log from holding this test's sink while later tests run.
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }
    // Runs the check for `arguments` while `holder` (if any) holds the lock.
    int run(QStringList arguments, bool otherHolds, QString bundle = Platform::InstanceLock::applicationId)
    {
        // This object is built in both cases, but without tryAcquire it does not contend for the
        // lock.
        Platform::InstanceLock holder(dir.filePath("app.lock"));
        if (otherHolds) holder.tryAcquire();
        Platform::InstanceLock own(dir.filePath("app.lock"));
        QObject context;   // goes before the lock it waits for
        int exits = 0;
        // The callback only counts, so check returns here even when it decides to exit, and the
        // number of exits can be compared.
        SingleInstanceGuard::check({arguments, bundle, &own, [&exits] { ++exits; }, &context});
        // The lock object ends with this function, so its state is copied to a member for the test
        // to read.
        ownHeld = own.isHeld();
        return exits;
    }
    QTemporaryDir dir;
    bool ownHeld = false;
    std::shared_ptr<RouterTesting::CapturingSink> sink;
};

TEST_F(GuardTest, ADuplicateWritesThreeLinesAndExitsTheOnlyInstanceGoesOn)
{
    const QString pid = QString::number(::getpid());
    EXPECT_EQ(run({"/opt/KivoPtpCamera"}, true), 1);
    EXPECT_EQ(sink->messages(),
              (QStringList{"check: args=[\"/opt/KivoPtpCamera\"] bundleID=com.quenfold.KivoPtpCamera",
                           "check: matching running count=2 (pids=[" + pid + ", " + pid + "])",
                           "check: duplicate detected → exit(0) silently"}));
    // Clearing makes sure that last() below belongs to the second run.
    sink->clear();
    EXPECT_EQ(run({"/opt/KivoPtpCamera"}, false), 0);
    EXPECT_TRUE(ownHeld);
    EXPECT_EQ(sink->messages().last(), "check: matching running count=1 (pids=[" + pid + "])");
}

TEST_F(GuardTest, OnlyTheExactRelaunchArgumentStandsAsideAndAnEmptyIdentifierDisablesTheGuard)
{
    // The lock is held by another in each row, so a start that is treated as ordinary exits once
    // and writes three lines. A recognised relaunch writes two and an empty identifier one, both
    // without an exit.
    struct Case {
        QStringList arguments;
        QString bundle;
        int exits;
        int lines;
    } cases[] = {
        {{"app", "--kivo-relaunch"}, Platform::InstanceLock::applicationId, 0, 2},
        {{"app", "--kivo-relaunch=1"}, Platform::InstanceLock::applicationId, 1, 3},
        {{"app", "--KIVO-relaunch"}, Platform::InstanceLock::applicationId, 1, 3},
        {{"app"}, QString(), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        sink->clear();
        EXPECT_EQ(run(c.arguments, true, c.bundle), c.exits);
        EXPECT_EQ(sink->messages().size(), c.lines) << sink->messages().join('\n').toStdString();
    }
}

TEST_F(GuardTest, ARelaunchTakesTheLockOnceTheOldInstanceLetsGo)
{
    auto old = std::make_unique<Platform::InstanceLock>(dir.filePath("app.lock"));
    old->tryAcquire();
    Platform::InstanceLock own(dir.filePath("app.lock"));
    QObject context;
    // No exit callback is passed, because a relaunch waits for the lock instead of exiting.
    SingleInstanceGuard::check({{"app", "--kivo-relaunch"}, Platform::InstanceLock::applicationId, &own, {}, &context});
    EXPECT_TRUE(sink->messages().contains("check: relaunch sentinel present → skip"));
    // check has already returned without the lock. It is taken later, so own and context must both
    // stay alive during the wait below.
    EXPECT_FALSE(own.isHeld());
    old.reset();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return own.isHeld(); }, 2000));
}

class MenuTest : public PanelTesting::PanelFixture {};

TEST_F(MenuTest, EntriesInOrderAndMiniChoicesAreStoredEvenWhenUnchanged)
{
    auto session = makeSession();
    FloatingHostPanel owner(*session, *defaults, notifications);
    FloatingHostPanel::setCurrent(&owner);
    owner.show();
    QMenu menu;
    MenuBarMenuContent::populate(menu, *session);
    // In this rendering "-" stands for a separator, and the two leading spaces mark the entries
    // inside the Diagnostics submenu.
    EXPECT_EQ(MenuBarMenuContent::layout(menu),
              (QStringList{"Show KivoPtpCamera", "About KivoPtpCamera", "-", "Mini 1", "Mini 2", "Mini 3", "-",
                           "Diagnostics", "  Reveal Log Folder", "  Force window to center of screen",
                           "  Force window to bottom right of screen", "  -", "  Camera Identity…", "-", "Quit and Relaunch",
                           "Quit"}));
    // Only the top level is searched, so entries inside Diagnostics cannot be triggered this way.
    // A text that matches nothing passes silently, and the checks after each call have to notice
    // it.
    auto trigger = [&](const QString& text) {
        for (QAction* action : menu.actions())
            if (action->text() == text) action->trigger();
    };
    auto& standard = *defaults;
    trigger("Mini 3");
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini3);
    EXPECT_EQ(standard.string("prefMiniSize"), "mini3");
    // The session stays in mini3 while the stored value is removed. The next trigger changes no
    // mode, so the value can only come back if the choice is written regardless.
    standard.remove("prefMiniSize");
    trigger("Mini 3");
    EXPECT_EQ(standard.string("prefMiniSize"), "mini3");
    // The panel may be absent while it is being replaced, so the pointer is tested before the size
    // on each poll.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(64, 64); }));
    trigger("Show KivoPtpCamera");
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::full);
    // Going back to the full window must leave the remembered mini size alone.
    EXPECT_EQ(standard.string("prefMiniSize"), "mini3");
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(560, 420); }));
    FloatingHostPanel::setCurrent(nullptr);
}

TEST_F(MenuTest, AboutOpensOneWindowAboveThePanelThatBlocksNothing)
{
    auto session = makeSession();
    FloatingHostPanel owner(*session, *defaults, notifications);
    FloatingHostPanel::setCurrent(&owner);
    owner.show();
    QMenu menu;
    MenuBarMenuContent::populate(menu, *session);
    QAction* about = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == "About KivoPtpCamera") about = action;
    ASSERT_NE(about, nullptr);
    // A modal box would not return here: it is closed from the event loop and the fault noted.
    bool wasModal = false;
    QObject receiver; // a test that ends sooner takes the timer with it: it never fires into a later one
    QTimer::singleShot(1000, &receiver, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            wasModal = true;
            modal->close();
        }
    });
    about->trigger();
    // The second trigger must not add a box; the count of visible ones below has to be 1.
    about->trigger();
    EXPECT_FALSE(wasModal);
    QList<QMessageBox*> boxes;
    // topLevelWidgets also lists hidden widgets, so visibility decides which boxes count.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes << box;
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(boxes.first()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(boxes.first()->text().contains("KivoPtpCamera"));
    // The panel still answers: a mode change rebuilds it while the box is open.
    session->setWindowSizeMode(WindowSizeMode::mini1);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(360, 24); }));
    // The picture is written next to the test executable, not into a temporary folder, so it
    // remains after the run.
    const QString shot = QCoreApplication::applicationDirPath() + "/about.png";
    EXPECT_TRUE(boxes.first()->grab().save(shot));
    boxes.first()->close();
    FloatingHostPanel::setCurrent(nullptr);
}

} // namespace
