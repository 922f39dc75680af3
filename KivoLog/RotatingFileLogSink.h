#pragma once
// Keeps the log on disk: "<baseName>.log" in one folder, moved aside to "<baseName>-1.log"
// (older ones shifted up to "-<maxFiles-1>") when the next line would pass maxFileSize.
// A sink is one session of the program: the file its first lines went to is never rotated
// away by its own later lines (nor the next file, when the first held less than half a file
// of them); once that file is the oldest, the files below it rotate instead.
//
// The thread that logs only formats the line and queues it; a worker thread of the sink
// writes the queued lines in batches, in queue order, and forces each batch to disk. A batch
// is written once its first line has waited `batchInterval`, at once when an error line or a
// flush arrives, and early when much is queued. A slow or failing disk therefore never holds
// up a caller. When the file cannot be opened or written, lines are dropped and counted, the
// failure is reported once to the journal and through fileLoggingError(), the open is retried
// at most every 5 s (driven by arriving lines), and once writing works again a note telling
// the gap precedes the next line in the file.
//
// The queue is bounded, so a flood of lines cannot take the memory or leave the file minutes
// behind: debug lines are taken while less than half of `queueBytes` waits, info lines up to
// three quarters, error lines up to the whole; a line beyond that is dropped and counted, and
// a note line in the file says how many were dropped and when. When a flood rotates away a file
// holding such notes, their count is noted again in the current file, so the files kept account
// for every dropped line. The queue's memory is handed back with each batch taken, so nothing of
// a flood stays allocated once it is written.

#include "KivoLog/Log.h"
#include "KivoLog/SystemLog.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace KivoLog {

struct FileSinkLimits {
    // Line bytes that may wait for the writer (at most 1 GiB).
    qint64 queueBytes = 8 * 1024 * 1024;
    // The longest a line waits before its batch is written (error lines do not wait).
    std::chrono::milliseconds batchInterval{200};
};

// The queue as it is now and at its fullest; memory counts what its buffers hold allocated.
struct FileSinkQueueStats {
    qint64 queuedLines = 0;
    qint64 queuedBytes = 0;
    qint64 memoryBytes = 0;
    qint64 peakQueuedBytes = 0;
    qint64 peakMemoryBytes = 0;
    // Since the sink was made: lines not taken because the queue was full, and lines still
    // queued when a bounded flush ran out of time.
    qint64 droppedLines = 0;
    // Batches the writer has taken from the queue, each written with one sync.
    qint64 batchesWritten = 0;
};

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
                        qint64 maxFiles, Collaborators collaborators = {}, FileSinkLimits limits = {});
    // Stops the worker after the write it is in; lines still queued are dropped.
    ~RotatingFileLogSink() override;

    RotatingFileLogSink(const RotatingFileLogSink&) = delete;
    RotatingFileLogSink& operator=(const RotatingFileLogSink&) = delete;

    // Any thread: formats and queues, or drops the line when the queue is full for its level;
    // never waits for the disk.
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

    // Blocks until every line queued before has been written or dropped (tests, and the log
    // viewer after a clear).
    void flush();

    // The same, for a process about to end: waits at most `limit`. Lines still queued then are
    // dropped, counted in a note line (written should the writer get to it) and reported to the
    // journal. A writer that has not finished a batch since an earlier call ran out of time is
    // taken as stuck, and the call does not wait at all. True when everything was written.
    bool flushWithin(std::chrono::milliseconds limit);

    // Any thread.
    FileSinkQueueStats queueStats() const;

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
