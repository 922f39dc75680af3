#pragma once
// Keeps the log on disk: "<baseName>.log" in one folder, moved aside to "<baseName>-1.log"
// (older ones shifted up to "-<maxFiles-1>") when the next line would pass maxFileSize.
//
// The thread that logs only formats the line and queues it; a worker thread of the sink
// writes each line and forces it to disk, one at a time in queue order. A slow or failing
// disk therefore never holds up a caller. When the file cannot be opened or written, lines
// are dropped and counted, the failure is reported once to the journal and through
// fileLoggingError(), the open is retried at most every 5 s (driven by arriving lines), and
// once writing works again a note telling the gap precedes the next line in the file.

#include "KivoLog/Log.h"
#include "KivoLog/SystemLog.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace KivoLog {

class RotatingFileLogSink final : public LogSink {
public:
    // What the sink takes from its surroundings; an empty member means the production one
    // (the wall clock, the journal).
    struct Collaborators {
        std::function<QDateTime()> now;
        SystemLog::Writer systemLog;
    };

    // Creates `folder` with its parents (a failure is kept and quoted in the open failure
    // text) and opens the current file on the calling thread. An absent `baseName` means
    // defaultBaseName(). The sizes are taken as they come.
    RotatingFileLogSink(QString folder, std::optional<QString> baseName, qint64 maxFileSize,
                        qint64 maxFiles, Collaborators collaborators = {});
    // Stops the worker after the line it is writing; lines still queued are dropped.
    ~RotatingFileLogSink() override;

    RotatingFileLogSink(const RotatingFileLogSink&) = delete;
    RotatingFileLogSink& operator=(const RotatingFileLogSink&) = delete;

    // Any thread: formats and queues; never waits for the disk.
    void write(const LogEntry& entry) override;

    // Any thread: the first failure text of the current failing period, absent while all is well.
    std::optional<QString> fileLoggingError() const;

    // Caller's thread, without the worker: the sink's files, current first, then -1, -2, ...,
    // then other "<baseName>-*.log" files. While a rotation runs a file may be missing.
    QStringList allLogFiles() const;
    // Sum of the sizes of allLogFiles(); an unreadable size counts 0.
    qint64 totalSize() const;

    // Deletes every file of the sink and starts an empty current file. Blocks until every
    // line queued before has been handled: call it off the GUI thread.
    void clearAll();

    // Blocks until every line queued before has been written or dropped (tests, and an
    // orderly shutdown that wants its last lines on disk).
    void flush();

    const QString& folder() const;
    const QString& baseName() const;

    // The application's name made safe for a file name: letters, marks, digits, "-", "_"
    // of the application name (else the executable's name without extension); "app" when
    // nothing is left.
    static QString defaultBaseName();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace KivoLog
