/*
 * Ends this launch when another live process holds the instance lock. The short check() gathers
 * the real arguments, lock, message box and quit call into an Environment, and the long one
 * decides with them. What it logs about the holder is read from /proc, and a detail that can't be
 * read is left absent rather than stopping the check. Log lines come first, then the alert, then
 * termination.
 */
#include "KivoUIKit/SingleInstanceGuard.h"

#include "Platform/InstanceLock.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimeZone>

#include <unistd.h>

namespace KivoUIKit::SingleInstanceGuard {

namespace {
const QString prefix = QStringLiteral("[SingleInstanceGuard]");

std::optional<QDateTime> bootTime()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    // Files in /proc report a size of 0, so the text is read whole and then split. The line looks
    // like "btime 1700000000", in whole seconds since 1970, and mid(6) drops the word and its
    // space.
    for (const QByteArray& line : stat.readAll().split('\n'))
        if (line.startsWith("btime ")) return QDateTime::fromSecsSinceEpoch(line.mid(6).trimmed().toLongLong(), Qt::UTC);
    return std::nullopt;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks after boot.
std::optional<QDateTime> startTimeOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name may hold a closing bracket too, so the last one in the text is taken.
    const qsizetype close = text.lastIndexOf(')');  // the command name may hold spaces
    if (close < 0) return std::nullopt;
    // Skipping the bracket and the space makes field 3 the first entry, so field 22 is at index 19
    // and at least 20 entries are needed.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20) return std::nullopt;
    const auto boot = bootTime();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return std::nullopt;
    // Multiplying before dividing keeps the fraction of a second: 12345 ticks at 100 per second
    // give 123450 ms, not 123000.
    return boot->addMSecs(fields[19].toLongLong() * 1000 / ticks);
}
} // namespace

std::optional<InstanceFacts> factsOf(pid_t pid)
{
    // No directory means the process has ended. Later reads may still fail, and then only their
    // own field stays absent.
    if (!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) return std::nullopt;
    InstanceFacts facts;
    facts.pid = pid;
    facts.launchDate = startTimeOf(pid);
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty()) facts.executablePath = exe;
    return facts;
}

QString detailLine(const InstanceFacts& facts)
{
    const QString unknown = QStringLiteral("?");
    // Fields without a value are still written, as "?", so each line has the same fields in the
    // same order.
    return prefix + QStringLiteral("   pid=") + QString::number(facts.pid) + QStringLiteral(" launchDate=") +
           (facts.launchDate ? facts.launchDate->toUTC().toString(Qt::ISODateWithMs) : unknown) +
           QStringLiteral(" activationPolicy=") + unknown + QStringLiteral(" isHidden=") + unknown +
           QStringLiteral(" isFinishedLaunching=") + unknown + QStringLiteral(" isActive=") + unknown +
           QStringLiteral(" ownsMenuBar=") + unknown + QStringLiteral(" bundleURL=") +
           facts.executablePath.value_or(unknown);
}

void check(const std::optional<QString>& message, const QString& informative, bool suppressAlert,
           const std::optional<QString>& relaunchFlag, const std::function<void(const QString&)>& log,
           const Environment& environment)
{
    // Returns before the lock is tried, so a launch with the flag doesn't take it here.
    if (relaunchFlag && environment.arguments.contains(*relaunchFlag)) return;
    if (!environment.lock) return;
    // Any outcome but heldByOther, including this process getting the lock, lets the launch go on.
    if (environment.lock->tryAcquire() != Platform::InstanceLock::Outcome::heldByOther) return;
    const auto holder = environment.lock->holderPid();
    const auto other = holder ? factsOf(*holder) : std::nullopt;
    if (!other) return;  // the holder is not (yet) known: a single other instance does not trigger
    // The log function is called without a test and must not be empty; alert and terminate may be.
    log(prefix + QStringLiteral(" duplicate launch detected — our pid=") + QString::number(::getpid()) +
        QStringLiteral("; found 1 other instance(s):"));
    log(detailLine(*other));
    log(prefix + QStringLiteral(" terminating self"));
    if (!suppressAlert && environment.alert) {
        const QString title = message.value_or(QCoreApplication::applicationName() + QStringLiteral(" is already running"));
        environment.alert(title, informative);
    }
    if (environment.terminate) environment.terminate();
}

void check(const std::optional<QString>& message, const QString& informative, bool suppressAlert,
           const std::optional<QString>& relaunchFlag, const std::function<void(const QString&)>& log)
{
    Environment environment;
    environment.arguments = QCoreApplication::arguments();
    environment.lock = &Platform::InstanceLock::shared();
    environment.alert = [](const QString& title, const QString& informative) {
        // exec() blocks until the box is closed, so termination waits for the user.
        QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
        box.setInformativeText(informative);
        box.exec();
    };
    environment.terminate = [] { QCoreApplication::quit(); };
    check(message, informative, suppressAlert, relaunchFlag, log, environment);
}

} // namespace KivoUIKit::SingleInstanceGuard
