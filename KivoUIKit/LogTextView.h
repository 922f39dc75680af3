#pragma once
// The log viewer's text area: read-only, selectable, monospaced, one log line per text line,
// each coloured by its level (plain lines in the palette's text colour). It rebuilds its text
// only when the caller's version changes, in one pass that colours each run of equal-level lines
// at once. GUI thread only.

#include "KivoUIKit/LogFileReader.h"

#include <QColor>
#include <QPlainTextEdit>

namespace KivoUIKit {

class LogTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    // A stretch of consecutive lines of one level; its length counts UTF-16 units, line feeds included.
    struct Run {
        LogLine::Level level;
        qsizetype length;
        friend bool operator==(const Run&, const Run&) = default;
    };
    struct Colors {
        QColor error, info, debug;
    };

    explicit LogTextView(QWidget* parent = nullptr);

    // Shows `lines` when `version` differs from the one shown (else does nothing, even when the
    // lines differ); then scrolls to the end when `autoTail`.
    void setLines(const QList<LogLine>& lines, qint64 version, bool autoTail, const Colors& colors);
    qint64 lastVersion() const { return m_lastVersion; }
    // The next setLines() rebuilds whatever its version (new colours).
    void invalidate() { m_lastVersion = -1; }

    // The text (every line ends with a line feed) and its level runs.
    static QString text(const QList<LogLine>& lines);
    static QList<Run> runs(const QList<LogLine>& lines);

private:
    qint64 m_lastVersion = -1;
};

} // namespace KivoUIKit
