#pragma once
// Keeps the most recent entries in memory for views to show, oldest first. Can be filled
// from an existing log file (so a console opened late shows earlier lines), emptied, and
// turned back into text.
//
// Threads: write() may be called on any thread; it hands the append to the GUI thread and
// returns at once, so an entry becomes visible only once the event loop has run the append.
// Everything else (entries, clear, preload, capacity) belongs to the GUI thread. Release
// the sink on the GUI thread.

#include "KivoLog/Log.h"

#include <QList>
#include <QObject>

namespace KivoLog {

class MemoryLogSink final : public QObject, public LogSink {
    Q_OBJECT
    Q_PROPERTY(qint64 capacity READ capacity WRITE setCapacity NOTIFY capacityChanged)

public:
    // `capacity`: the most entries kept, zero or more.
    explicit MemoryLogSink(qint64 capacity);
    ~MemoryLogSink() override;

    void write(const LogEntry& entry) override;

    const QList<LogEntry>& entries() const { return m_entries; }

    qint64 capacity() const { return m_capacity; }
    // Removes nothing by itself: the next append or preload trims the list.
    void setCapacity(qint64 capacity);

    void clear();

    // Parses the last `maxLines` line-feed separated pieces of a UTF-8 log file (empty pieces
    // count, and yield nothing) and puts the entries in front of the kept ones, then trims to
    // capacity. An unreadable or non-UTF-8 file changes nothing.
    void preload(const QString& path, qint64 maxLines);

    // The entries' lines joined by single line feeds, no line feed after the last.
    static QString text(const QList<LogEntry>& entries);

    // One log line back into an entry (file empty, line 0). A line not in the log format
    // becomes an info entry at the 1970 epoch whose message is the whole line; an empty
    // line gives nothing. Category and message come back unescaped.
    static std::optional<LogEntry> parseLine(const QString& line);

signals:
    void entriesChanged();
    void capacityChanged();

private:
    void append(const LogEntry& entry);
    void trim();

    QList<LogEntry> m_entries;
    qint64 m_capacity;
};

} // namespace KivoLog
