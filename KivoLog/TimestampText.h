#pragma once
// Local-time text of a point in time, as the log lines and the file sink's notes write it.

#include <QString>

namespace KivoLog::detail {

// "yyyy-MM-dd HH:mm:ss.SSS" (withMillis) or "yyyy-MM-dd HH:mm:ss", in the process's local
// time zone (TZ as last read by tzset).
QString localTimeText(qint64 msecsSinceEpoch, bool withMillis);

} // namespace KivoLog::detail
