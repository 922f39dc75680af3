#pragma once
// Reads a log file back as classified lines for the log viewer: the whole file or only its
// tail (the newest bytes and lines), each line tagged error, info, debug or plain from the
// level tag the logger writes (" [E] ", " [I] ", " [D] " at byte 23 of its own lines), and
// the level/search filter the viewer applies. Pure functions on values; any thread; a file
// that cannot be read gives empty contents, never an error.
//
// Lines of the logger's own format come back as they were logged: the file's doubled
// backslash is one again, so the viewer shows and finds a path as it is. Characters a log
// cannot show (control and direction characters) keep the file's escaped form ("\u001B").
// The logger writes each line of an entry of several lines as a line of its own. Files of
// older versions hold such an entry on one line with its line feeds written "\n"; the reader
// gives those lines apart too, each under the entry's time, level and category, so a report
// reads the same from either file.

#include <QList>
#include <QString>

#include <optional>

class QByteArrayView;

namespace KivoUIKit {

struct LogLine {
    enum class Level : quint8 { error = 0, info = 1, debug = 2, plain = 3 };

    // Classifies `text` by its UTF-8 form: the tag at bytes 23–27 when it is at least 28 bytes
    // long, else the first of " [E] ", " [D] ", " [I] " anywhere in it; plain without any.
    explicit LogLine(QString text);

    QString text;   // as it was logged (see above)
    Level level = Level::plain;

    friend bool operator==(const LogLine&, const LogLine&) = default;

    // The classification of a line given as UTF-8 bytes (the reader's fast road: no re-encoding).
    static Level classify(QByteArrayView utf8);

private:
    LogLine(QString text, Level level) : text(std::move(text)), level(level) {}
    friend struct LogFileReaderAccess;
};

struct LogFileContents {
    QList<LogLine> lines;       // oldest first
    bool isTail = false;        // older lines were left out
    qint64 totalLines = 0;      // non-blank lines of the whole file, at least lines.size()

    LogFileContents() = default;
    // An absent total means the number of lines.
    LogFileContents(QList<LogLine> lines, bool isTail, std::optional<qint64> totalLines = std::nullopt);
    static LogFileContents empty() { return {}; }
    friend bool operator==(const LogFileContents&, const LogFileContents&) = default;
};

namespace LogFileReader {

inline constexpr qint64 tailLines = 5000;
inline constexpr qint64 tailBytes = 1000000;

// `whole` reads every line; otherwise only the last `maxBytes` bytes (the first, probably cut,
// line of that window dropped) and at most the newest `maxLines` lines.
LogFileContents read(const QString& path, bool whole, qint64 maxLines = tailLines, qint64 maxBytes = tailBytes);

// The lines whose level toggle is on (info and plain share `showInfo`) and, unless the search
// text is empty after trimming spaces and tabs, whose text contains it ignoring case. Order kept.
QList<LogLine> filter(const QList<LogLine>& lines, bool showError, bool showInfo, bool showDebug, const QString& search);

} // namespace LogFileReader

} // namespace KivoUIKit
