/*
 * Checks two pieces of the kit without real alerts, quits or dialogs: the guard that stops a
 * duplicate launch, and a folder picker with a reveal button. The guard tests go through runGuard,
 * which sets up the lock, runs the check with recording closures and hands back a GuardRun with
 * the log lines, alerts and quit requests. The picker test keeps the path in a local variable that
 * the picker reads and writes through closures, so clicks can be checked against that variable.
 */
#include "KivoUIKit/FolderPickerWithReveal.h"
#include "KivoUIKit/SingleInstanceGuard.h"
#include "Platform/InstanceLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace Guard = KivoUIKit::SingleInstanceGuard;

namespace {

struct GuardRun {
    QStringList lines;
    QStringList alerts;
    int terminations = 0;
};

GuardRun runGuard(const QString& lockPath, bool otherHolds, QStringList arguments, bool suppressAlert,
             std::optional<QString> message = std::nullopt)
{
    // Both lock objects live in this process and share one path, so `other` plays the second
    // instance and must acquire before the check runs. That is why the tests expect our own pid
    // for the holder as well.
    Platform::InstanceLock other(lockPath);
    if (otherHolds) other.tryAcquire();
    Platform::InstanceLock own(lockPath);
    GuardRun run;
    Guard::Environment environment{arguments, &own,
                                   [&run](const QString& title, const QString& text) { run.alerts << title + "|" + text; },
                                   [&run] { ++run.terminations; }};
    Guard::check(message, "Quit the other one first.", suppressAlert, QStringLiteral("--relaunched"),
                 [&run](const QString& line) { run.lines << line; }, environment);
    return run;
}

TEST(UIKitSingleInstanceGuard, AnotherHolderIsReportedAlertedAndThisInstanceAsksToQuit)
{
    QTemporaryDir dir;
    const QString lock = dir.filePath("kit.lock");
    const QString pid = QString::number(::getpid());
    const GuardRun run = runGuard(lock, true, {"app"}, false);
    ASSERT_EQ(run.lines.size(), 3);
    EXPECT_EQ(run.lines[0], "[SingleInstanceGuard] duplicate launch detected — our pid=" + pid +
                                "; found 1 other instance(s):");
    EXPECT_TRUE(run.lines[1].startsWith("[SingleInstanceGuard]   pid=" + pid + " launchDate="));
    EXPECT_TRUE(run.lines[1].contains(" activationPolicy=? isHidden=? isFinishedLaunching=? isActive=? ownsMenuBar=? "
                                      "bundleURL=" + QCoreApplication::applicationFilePath()));
    EXPECT_EQ(run.lines[2], "[SingleInstanceGuard] terminating self");
    EXPECT_EQ(run.alerts, QStringList{QCoreApplication::applicationName() + " is already running|Quit the other one first."});
    EXPECT_EQ(run.terminations, 1);

    // The launch date is this process's start, in UTC with milliseconds.
    const QString date = run.lines[1].section(" launchDate=", 1).section(' ', 0, 0);
    // The date is cut out as the text after the launchDate marker up to the next space, so it must
    // not contain a space itself.
    const QDateTime parsed = QDateTime::fromString(date, Qt::ISODateWithMs);
    ASSERT_TRUE(parsed.isValid()) << date.toStdString();
    EXPECT_TRUE(date.endsWith('Z'));
    // The hour of margin allows for the time this process has already been running, since the date
    // is its start and not the moment of the check.
    EXPECT_LT(qAbs(parsed.secsTo(QDateTime::currentDateTimeUtc())), 3600);

    // Suppressing the alert drops nothing else: the three lines and the quit request remain.
    const GuardRun quiet = runGuard(lock, true, {"app"}, true, QStringLiteral("Already open"));
    EXPECT_EQ(quiet.lines.size(), 3);
    EXPECT_TRUE(quiet.alerts.isEmpty());
    EXPECT_EQ(quiet.terminations, 1);
}

TEST(UIKitSingleInstanceGuard, TheRelaunchFlagOrAFreeLockLetTheLaunchGoOnSilently)
{
    QTemporaryDir dir;
    // The first pair has a held lock but carries the flag, the second has no flag but a free lock,
    // so each condition is shown to be enough alone.
    for (const auto& [holds, arguments] : {std::pair{true, QStringList{"app", "--relaunched"}},
                                           std::pair{false, QStringList{"app"}}}) {
        const GuardRun run = runGuard(dir.filePath("kit.lock"), holds, arguments, false);
        EXPECT_TRUE(run.lines.isEmpty());
        EXPECT_TRUE(run.alerts.isEmpty());
        EXPECT_EQ(run.terminations, 0);
    }
    EXPECT_TRUE(Guard::detailLine({42, std::nullopt, std::nullopt}).contains(" launchDate=? ") );
    EXPECT_TRUE(Guard::detailLine({42, std::nullopt, std::nullopt}).endsWith(" bundleURL=?"));
}

TEST(FolderPickerWithReveal, EmptyPathDashChosenPathWithoutSlashCancelKeepsIt)
{
    QString stored;
    QStringList revealed;
    KivoUIKit::FolderPickerWithReveal picker("Folder", {[&] { return stored; }, [&](const QString& p) { stored = p; }},
                                             [&](const QString& p) { revealed << p; });
    EXPECT_EQ(picker.shownPath(), QString::fromUtf8("—"));
    EXPECT_FALSE(picker.revealButton()->isEnabled());
    EXPECT_TRUE(picker.chooseButton()->isEnabled());
    // Replacing the chooser keeps the click from opening a dialog. The trailing slash is dropped
    // before the path is stored.
    picker.chooser = [](QWidget*, const QString&) { return QStringLiteral("/home/ana/Shots/"); };
    picker.chooseButton()->click();
    EXPECT_EQ(stored, "/home/ana/Shots");
    EXPECT_TRUE(picker.revealButton()->isEnabled());
    // An empty result stands for a cancelled dialog and must leave the stored path alone.
    picker.chooser = [](QWidget*, const QString&) { return QString(); };
    picker.chooseButton()->click();
    EXPECT_EQ(stored, "/home/ana/Shots");
    picker.revealButton()->click();
    EXPECT_EQ(revealed, QStringList{"/home/ana/Shots"});
    picker.resize(160, 60);
    stored = "/home/ana/a-very-long-folder-name/with/many/components/Shots";
    // The variable changed without the picker being told, so refresh() has to read it again. At
    // this width the label shortens the path with U+2026 but keeps its beginning.
    picker.refresh();
    EXPECT_TRUE(picker.pathLabel()->text().contains(QChar(0x2026)));
    EXPECT_TRUE(picker.pathLabel()->text().startsWith("/"));
}

} // namespace
