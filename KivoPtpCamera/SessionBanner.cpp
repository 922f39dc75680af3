/*
 * Builds the text block that marks a session start in the log. The host line is made separately
 * and passed into the block builder as plain text, so the builder itself reads no system state and
 * its output depends on its arguments alone.
 */
#include "KivoPtpCamera/SessionBanner.h"

#include "KivoCore/AppVersionInfo.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace KivoPtpCamera::SessionBanner {

QString hostInfoText() {
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) host = QStringLiteral("computer");
    const QString os = KivoCore::AppVersionInfo::osDescriptionFrom() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
    const QString dash = QStringLiteral(" \u2014 ");
    return host + QStringLiteral(" (") + KivoCore::AppVersionInfo::hardwareModelFrom() + QLatin1Char(')') + dash + os + dash +
           QStringLiteral("pid=") + QString::number(QCoreApplication::applicationPid());
}

QStringList lines(const QString& versionBanner, const QString& hostInfo, const QString& levelLabel,
                  const QString& logFolderPath) {
    const QString rule(72, QChar(0x2550));
    const QString edge(3, QChar(0x2550));
    const QString lead = edge + QStringLiteral("  ");
    // The lead takes 5 characters and the title text 27; padding to 69 and adding the 3-character
    // edge gives 72, the width of the rules. The other lines are not padded or cut, so a long
    // folder path may run past the rule.
    const QString title = (lead + QStringLiteral("KivoPtpCamera session start")).leftJustified(69, QLatin1Char(' ')) + edge;
    return {rule,
            title,
            lead + versionBanner,
            lead + hostInfo,
            lead + QStringLiteral("logLevel=") + levelLabel,
            lead + QStringLiteral("logFolder=") + logFolderPath,
            rule};
}

} // namespace KivoPtpCamera::SessionBanner
