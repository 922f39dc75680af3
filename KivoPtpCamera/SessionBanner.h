#pragma once
// The seven lines the application writes into the log at every start, and the host line in it.

#include <QString>
#include <QStringList>

namespace KivoPtpCamera::SessionBanner {

// "<host> (<model>) — <os>, kernel <version> — pid=<pid>"; "computer" when the host has no name,
// "?" when the hardware model cannot be read.
QString hostInfoText();

// Rule, title, version banner, host, "logLevel=", "logFolder=", rule; rules of 72 "═".
QStringList lines(const QString& versionBanner, const QString& hostInfo, const QString& levelLabel,
                  const QString& logFolderPath);

} // namespace KivoPtpCamera::SessionBanner
