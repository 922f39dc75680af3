#pragma once
// The program's one logger and its building blocks: levels, entries with their one-line
// text form, the sink interface, the console sink and `Log` itself.
//
// Threads: any thread may log at any time. The logger takes no lock and starts no thread;
// it filters, builds the entry and calls every sink on the calling thread, so each sink
// must be safe to call from several threads at once.

#include <QDateTime>
#include <QString>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

namespace KivoLog {

// A lower value is more severe; the minimum level names the most verbose level still written.
enum class LogLevel : quint8 { error = 0, info = 1, debug = 2 };

// "E", "I", "D".
QString shortTag(LogLevel level);
// The text of the preferences' level picker ("Errors only", ...).
QString label(LogLevel level);
// error, info, debug.
const std::array<LogLevel, 3>& allCases();
// 0, 1, 2 give the three levels; any other value gives none.
std::optional<LogLevel> fromInt(qint64 value);

struct LogEntry {
    // Wall clock when the entry was made. The logger stores it in UTC (local-time QDateTime
    // arithmetic is costly on every line); toLocalTime() it for display.
    QDateTime timestamp;
    LogLevel level = LogLevel::info;
    QString category;      // short lower-case subsystem tag
    QString message;       // verbatim; may hold several lines
    QString file;          // the logger stores the last path component of the caller's file
    qint64 line = 0;

    // "yyyy-MM-dd HH:mm:ss.SSS [L] [category] message" in the process's local time zone.
    // No line feed at the end; file and line are not shown. Each line of a message of several
    // lines becomes a line of its own with the same time, level and category. A backslash is
    // written doubled, a carriage return as "\r", every other control character and every
    // bidirectional control (U+202A–U+202E, U+2066–U+2069) as "\uXXXX"; tabs stay.
    QString formatted() const;
};

// Text another program, a camera or a file supplied, made fit for a log line: at most
// `maxCharacters` characters kept (never half a surrogate pair), the rest replaced by
// "…(+119,700 characters cut)".
QString capped(const QString& text, qsizetype maxCharacters);

// The message text of one line of the log back as it was logged: "\\", "\n", "\r" and
// "\uXXXX" undone (older files wrote a line feed as "\n"); any other backslash stays.
QString unescaped(QStringView text);

// Called on whatever thread logged, possibly several at once; must not block for long.
class LogSink {
public:
    virtual ~LogSink();
    virtual void write(const LogEntry& entry) = 0;
};

// Writes each entry's line and a line feed to a stdio stream (standard output unless told
// otherwise). One fwrite per line, so lines of several threads never interleave.
class ConsoleLogSink final : public LogSink {
public:
    explicit ConsoleLogSink(std::FILE* stream = stdout);
    void write(const LogEntry& entry) override;

private:
    std::FILE* m_stream;
};

class RotatingFileLogSink;

class Log {
public:
    using SinkList = std::vector<std::shared_ptr<LogSink>>;

    // The process-wide logger, made on first use and never destroyed, so threads that log
    // while the process exits find it alive. Starts at level info with one console sink.
    static Log& shared();

    // An isolated logger (tests); same defaults as shared().
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    using Location = std::source_location;

    // Always written.
    void error(const QString& category, const QString& message, Location loc = Location::current());
    // Written when the minimum level is info or debug.
    void info(const QString& category, const QString& message, Location loc = Location::current());
    // Written when the minimum level is debug.
    void debug(const QString& category, const QString& message, Location loc = Location::current());
    // Written at level info whatever the minimum level.
    void alwaysWrite(const QString& category, const QString& message, Location loc = Location::current());
    // Written when `level` is not more verbose than the minimum level.
    void log(LogLevel level, const QString& category, const QString& message,
             Location loc = Location::current());

    // Whether a line of `level` would be written now; lets a caller skip building an
    // expensive message.
    bool wants(LogLevel level) const;

    // One atomic byte: a change applies to calls that begin after it.
    LogLevel minimumLevel() const;
    void setMinimumLevel(LogLevel level);

    // The list is replaced whole: a call running meanwhile uses the old or the new list,
    // never a mix.
    SinkList sinks() const;
    void setSinks(SinkList sinks);

    // The first sink that is a RotatingFileLogSink, or null.
    std::shared_ptr<RotatingFileLogSink> fileSink() const;
    // That sink's current failure text; absent when all is well or there is no file sink.
    std::optional<QString> fileLoggingError() const;

    // $XDG_STATE_HOME/<group> (default ~/.local/state/<group>), created with its parents
    // when missing; returned even when it cannot be created.
    static QString defaultLogsFolder(const QString& group);

private:
    void deliver(LogLevel level, const QString& category, const QString& message, const Location& loc);

    std::atomic<LogLevel> m_minimumLevel{LogLevel::info};
    std::atomic<std::shared_ptr<const SinkList>> m_sinks;
};

} // namespace KivoLog

// The sinks belong to the same unit: one include gives the whole logging module.
#include "KivoLog/MemoryLogSink.h"
#include "KivoLog/OSLogSink.h"
#include "KivoLog/RotatingFileLogSink.h"
