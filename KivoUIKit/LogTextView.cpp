/*
 * Shows log lines as read-only, selectable text, coloured by level. setLines() replaces the whole
 * document with the string from text(), then colours it with the stretches from runs(). Both
 * helpers count one line feed per line, and the colouring relies on that to keep its offsets in
 * step with the document.
 */
#include "KivoUIKit/LogTextView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace KivoUIKit {

LogTextView::LogTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without this the document would record undo steps for its changes.
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The floor of 7 points matters for small interface fonts: 13 gives 11.7, while 7 would give
    // 6.3 and is held at 7.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The small system size: a tenth under the interface font.
    font.setPointSizeF(std::max(7.0, QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF() * 0.9));
    setFont(font);
    document()->setDocumentMargin(8);
    // The viewer's backdrop shows through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
}

QString LogTextView::text(const QList<LogLine>& lines)
{
    qsizetype size = 0;
    for (const LogLine& line : lines) size += line.text.size() + 1;
    QString all;
    all.reserve(size);
    for (const LogLine& line : lines) {
        all += line.text;
        all += QLatin1Char('\n');
    }
    return all;
}

// Merges neighbouring lines of one level, so colouring takes one step per run: errors "ab" and
// "c", then info "d", give runs of 5 and 2, together the 7 units of text().
QList<LogTextView::Run> LogTextView::runs(const QList<LogLine>& lines)
{
    QList<Run> out;
    for (const LogLine& line : lines) {
        const qsizetype length = line.text.size() + 1;  // QString counts UTF-16 units
        if (!out.isEmpty() && out.back().level == line.level)
            out.back().length += length;
        else
            out.append({line.level, length});
    }
    return out;
}

void LogTextView::setLines(const QList<LogLine>& lines, qint64 version, bool autoTail, const Colors& colors)
{
    // Lines or colours changed under an unchanged version are not picked up.
    if (version == m_lastVersion) return;
    m_lastVersion = version;

    QTextDocument* doc = document();
    // Read before the text is replaced, since that resets the scroll position.
    const int keptScroll = verticalScrollBar()->value();
    doc->setPlainText(text(lines));
    QTextCursor cursor(doc);
    // Groups the format changes into one edit, so the layout is updated once at the end.
    cursor.beginEditBlock();
    qsizetype at = 0;
    for (const Run& run : runs(lines)) {
        QTextCharFormat format;
        switch (run.level) {
        case LogLine::Level::error: format.setForeground(colors.error); break;
        case LogLine::Level::info: format.setForeground(colors.info); break;
        case LogLine::Level::debug: format.setForeground(colors.debug); break;
        case LogLine::Level::plain: format.setForeground(palette().color(QPalette::Text)); break;
        }
        // Sets the anchor at the run's start; the next move keeps it there and so selects the run.
        cursor.setPosition(int(at));
        // A document position counts each block end as one, as the line feed did.
        cursor.setPosition(int(std::min<qsizetype>(at + run.length, doc->characterCount() - 1)), QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
        at += run.length;
    }
    cursor.endEditBlock();
    if (autoTail) {
        moveCursor(QTextCursor::End);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        verticalScrollBar()->setValue(keptScroll);  // a rebuild alone does not move the reader
    }
}

} // namespace KivoUIKit
