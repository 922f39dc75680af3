#pragma once
// A launch-time check that the running application is the only instance of its kind, for hosts
// that want a report and an alert rather than a silent exit. When another instance holds the
// process lock (Platform::InstanceLock), the new instance writes a report about it through
// `log`, one call per line, optionally shows a warning alert, and then asks itself to quit
// (the ordinary quit: the application may still refuse it). A launch argument chosen by the
// caller skips the check. It does not bring the other instance to the front.
// Facts the system does not keep for a process are written as "?". GUI thread only.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace Platform { class InstanceLock; }

namespace KivoUIKit::SingleInstanceGuard {

// What /proc tells of another instance.
struct InstanceFacts {
    pid_t pid = 0;
    std::optional<QDateTime> launchDate;
    std::optional<QString> executablePath;
};
// None when the process is gone.
std::optional<InstanceFacts> factsOf(pid_t pid);
// "[SingleInstanceGuard]   pid=… launchDate=… activationPolicy=? … bundleURL=…".
QString detailLine(const InstanceFacts& facts);

struct Environment {
    QStringList arguments;
    Platform::InstanceLock* lock = nullptr;
    std::function<void(const QString& title, const QString& informative)> alert;
    std::function<void()> terminate;
};

void check(const std::optional<QString>& message, const QString& informative, bool suppressAlert,
           const std::optional<QString>& relaunchFlag, const std::function<void(const QString&)>& log);
void check(const std::optional<QString>& message, const QString& informative, bool suppressAlert,
           const std::optional<QString>& relaunchFlag, const std::function<void(const QString&)>& log,
           const Environment& environment);

} // namespace KivoUIKit::SingleInstanceGuard
