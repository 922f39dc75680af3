#pragma once
// Forwards every entry to the system log (the journal): priority from the level, the
// sink's subsystem and the entry's category as fields, the message as the text. Time and
// level travel in the journal's own record; file and line are not passed on.

#include "KivoLog/Log.h"
#include "KivoLog/SystemLog.h"

namespace KivoLog {

// Safe to call from any thread at once: it keeps no mutable state. When no journal is
// reachable it writes nothing and reports nothing.
class OSLogSink final : public LogSink {
public:
    explicit OSLogSink(QString subsystem, SystemLog::Writer writer = SystemLog::journal());

    void write(const LogEntry& entry) override;
    const QString& subsystem() const { return m_subsystem; }

private:
    const QString m_subsystem;
    const SystemLog::Writer m_writer;
};

} // namespace KivoLog
