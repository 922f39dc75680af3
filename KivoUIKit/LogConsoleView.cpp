/*
 * Turns the entries kept by a log sink into a filtered, coloured text view, with controls for
 * narrowing, copying and clearing them. Every change, whether a picker choice, a typed search or a
 * signal from the sink, ends in refresh(), which recomputes the shown entries from the sink
 * instead of patching the old ones. The pickers and the search field hold the filter state
 * themselves, so refresh() reads it back from them each time. The result is kept for copying and
 * handed to the text view under a new version number.
 */
#include "KivoUIKit/LogConsoleView.h"

#include "KivoUIKit/FileManager.h"
#include "KivoUIKit/LogTextView.h"
#include "KivoUIKit/PlainText.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace KivoUIKit {

namespace {
constexpr const char* allCategories = "All";
} // namespace

// A higher level number means more detail, so with a minimum of 1 the levels 0 and 1 pass and 2 is
// dropped.
QList<KivoLog::LogEntry> LogConsoleView::shown(const QList<KivoLog::LogEntry>& entries, KivoLog::LogLevel minLevel,
                                               const QString& category, const QString& search)
{
    QList<KivoLog::LogEntry> out;
    const bool anyCategory = category == QLatin1String(allCategories);
    for (const KivoLog::LogEntry& entry : entries) {
        if (int(entry.level) > int(minLevel)) continue;
        if (!anyCategory && entry.category != category) continue;
        if (!search.isEmpty() && !entry.message.contains(search, Qt::CaseInsensitive) &&
            !entry.category.contains(search, Qt::CaseInsensitive))
            continue;
        out.append(entry);
    }
    return out;
}

QStringList LogConsoleView::categories(const QList<KivoLog::LogEntry>& entries)
{
    QStringList found;
    for (const KivoLog::LogEntry& entry : entries) found << entry.category;
    // Sorting must come first, because std::unique drops only neighbouring repeats: "ui", "net",
    // "ui" becomes "net", "ui", "ui", then "net", "ui", and with the prepended entry "All", "net",
    // "ui".
    std::sort(found.begin(), found.end());  // QString's operator< compares UTF-16 code units
    found.erase(std::unique(found.begin(), found.end()), found.end());
    found.prepend(QLatin1String(allCategories));
    return found;
}

// The sink is held by reference and read on every refresh, so it must outlive this view. The
// Reveal button and the path label are created only when a file is given and stay null otherwise.
LogConsoleView::LogConsoleView(KivoLog::MemoryLogSink& sink, std::optional<QString> file, QWidget* parent)
    : QWidget(parent), m_sink(sink), m_file(std::move(file))
{
    reveal = [](const QList<QUrl>& files) { FileManager::showItems(files); };

    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    m_level = new QComboBox(this);
    for (const KivoLog::LogLevel level : KivoLog::allCases()) m_level->addItem(KivoLog::label(level), int(level));
    // The level's number serves as the row here, which holds only while allCases() lists the
    // levels in number order from 0.
    m_level->setCurrentIndex(int(KivoLog::Log::shared().minimumLevel()));
    m_category = new QComboBox(this);
    m_category->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Filter"));
    m_search->setMinimumWidth(120);
    m_autoscroll = new QCheckBox(QStringLiteral("Auto-scroll"), this);
    m_autoscroll->setChecked(true);
    m_copy = new QPushButton(QStringLiteral("Copy All"), this);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    for (QWidget* w : {static_cast<QWidget*>(m_level), static_cast<QWidget*>(m_category), static_cast<QWidget*>(m_search),
                       static_cast<QWidget*>(m_autoscroll)})
        toolbar->addWidget(w);
    toolbar->addStretch(1);
    toolbar->addWidget(m_copy);
    toolbar->addWidget(m_clear);
    if (m_file) {
        m_reveal = new QPushButton(QStringLiteral("Reveal"), this);
        toolbar->addWidget(m_reveal);
        connect(m_reveal, &QPushButton::clicked, this, &LogConsoleView::revealFile);
    }
    column->addLayout(toolbar);

    m_list = new LogTextView(this);
    m_list->setFrameShape(QFrame::StyledPanel);
    // Replaces the transparent style sheet that LogTextView sets on itself, giving the console an
    // opaque background.
    m_list->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(base); border: 1px solid palette(mid);"
                                         " border-radius: 5px; }"));
    column->addWidget(m_list, 1);

    auto* footer = new QHBoxLayout;
    m_footer = new QLabel(this);
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(m_footer);
    if (m_file) {
        footer->addStretch(1);
        m_path = new QLabel(this);
        // Plain text keeps a path with characters such as "<" from being read as markup.
        m_path->setTextFormat(Qt::PlainText);
        m_path->setForegroundRole(QPalette::PlaceholderText);
        m_path->setText(m_path->fontMetrics().elidedText(*m_file, Qt::ElideMiddle, 360));
        m_path->setToolTip(plainToolTip(*m_file));
        footer->addWidget(m_path);
    }
    column->addLayout(footer);

    // The signal "activated" fires only on a user's choice, so selecting the initial row above
    // does not write back to the logger.
    connect(m_level, &QComboBox::activated, this, [this](int index) {
        // The console's choice governs what the whole program logs from now on.
        if (const auto level = KivoLog::fromInt(m_level->itemData(index).toInt())) KivoLog::Log::shared().setMinimumLevel(*level);
        refresh();
    });
    // Since refresh() itself clears and refills this picker, a signal that also fired on changes
    // made in code would call refresh() again from within.
    connect(m_category, &QComboBox::activated, this, &LogConsoleView::refresh);
    connect(m_search, &QLineEdit::textChanged, this, &LogConsoleView::refresh);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // Copies what the filters let through at the last refresh, not everything in the sink.
        clipboard->setText(KivoLog::MemoryLogSink::text(m_shown));
    });
    // Only the sink is emptied here; the view follows through entriesChanged.
    connect(m_clear, &QPushButton::clicked, &m_sink, &KivoLog::MemoryLogSink::clear);
    connect(&m_sink, &KivoLog::MemoryLogSink::entriesChanged, this, &LogConsoleView::refresh);
    refresh();
}

void LogConsoleView::refresh()
{
    // The chosen category stays chosen after its entries are gone.
    const QString chosen = m_category->currentText().isEmpty() ? QString::fromLatin1(allCategories) : m_category->currentText();
    QStringList list = categories(m_sink.entries());
    // A kept category without entries goes to the end, outside the sorted order: with the sink
    // empty and "net" chosen, the list is "All", "net".
    if (!list.contains(chosen)) list << chosen;
    // Rebuilding only when the names differ spares the picker a clear and refill for each logged
    // line.
    if (list != [this] {
            QStringList items;
            for (int i = 0; i < m_category->count(); ++i) items << m_category->itemText(i);
            return items;
        }()) {
        m_category->clear();
        m_category->addItems(list);
    }
    // Needed after a rebuild, since clearing drops the selection and refilling selects the first
    // row.
    m_category->setCurrentText(chosen);

    const auto level = KivoLog::fromInt(m_level->currentData().toInt()).value_or(KivoLog::LogLevel::debug);
    m_shown = shown(m_sink.entries(), level, chosen, m_search->text());
    QList<LogLine> lines;
    lines.reserve(m_shown.size());
    for (const KivoLog::LogEntry& entry : std::as_const(m_shown)) lines.append(LogLine(entry.formatted()));
    // Scrolls only when the number of shown lines changes (not when a full sink swaps its oldest).
    const bool follow = m_autoscroll->isChecked() && m_shown.size() > 0 && m_shown.size() != m_lastShownCount;
    // Recorded even while auto-scroll is off, so ticking the box does not scroll until the count
    // changes again. The starting value of -1 makes the first non-empty fill count as a change.
    m_lastShownCount = m_shown.size();
    const QPalette p = palette();
    // The version rises on every call because setLines() ignores a version equal to its last one.
    m_list->setLines(lines, ++m_version, follow,
                     {QColor(215, 48, 39), p.color(QPalette::Text), p.color(QPalette::PlaceholderText)});
    m_footer->setText(QStringLiteral("%1 of %2 lines").arg(m_shown.size()).arg(m_sink.entries().size()));
}

void LogConsoleView::revealFile()
{
    // Calling an empty std::function would throw, so an unset handler makes this do nothing.
    if (!m_file || !reveal) return;
    // A deleted log file: show the folder that would hold it.
    const QString target = QFileInfo::exists(*m_file) ? *m_file : QFileInfo(*m_file).absolutePath();
    reveal({QUrl::fromLocalFile(target)});
}

} // namespace KivoUIKit
