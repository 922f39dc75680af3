#pragma once
// The system log of this platform: the systemd journal. Records carry the message, a
// syslog priority and two fields of their own, SUBSYSTEM and CATEGORY, so that
// `journalctl SUBSYSTEM=<s> CATEGORY=<c>` finds them.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace KivoLog::SystemLog {

// The kinds of record the logging module sends, most severe first.
enum class Type { fault, error, standard, info, debug };

// syslog priority of a type: fault 2 (crit), error 3, standard 5 (notice), info 6, debug 7.
int priority(Type type);

// The journal fields of one record: "MESSAGE=…", "PRIORITY=…", "SUBSYSTEM=…", "CATEGORY=…".
QList<QByteArray> fields(Type type, const QString& subsystem, const QString& category,
                         const QString& message);

// Takes the fields of one record. Called on any thread; never fails towards its caller.
using Writer = std::function<void(const QList<QByteArray>& fields)>;

// Sends records to the journal; when no journal is reachable the record is dropped silently.
Writer journal();

} // namespace KivoLog::SystemLog
