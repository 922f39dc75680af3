#pragma once
// A live console over a memory log sink: the kept lines, newest at the bottom, narrowed by
// level, category and a search text, following new lines as they arrive; copies the shown
// lines, empties the sink and, when opened on a log file, shows the file in the file manager.
// Its level choice is also the shared logger's minimum level from then on. GUI thread only
// (the sink publishes its entries there).

#include "KivoLog/Log.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace KivoUIKit {

class LogTextView;

class LogConsoleView : public QWidget {
    Q_OBJECT
public:
    // `file`: the log file the sink was preloaded from, for the path line and "Reveal".
    LogConsoleView(KivoLog::MemoryLogSink& sink, std::optional<QString> file, QWidget* parent = nullptr);

    // The entries that pass: level at most `minLevel`, the category ("All" passes every one),
    // and the search text in the message or the category, ignoring case. Order kept.
    static QList<KivoLog::LogEntry> shown(const QList<KivoLog::LogEntry>& entries, KivoLog::LogLevel minLevel,
                                          const QString& category, const QString& search);
    // "All", then every category of `entries` once, in ascending order of their character codes.
    static QStringList categories(const QList<KivoLog::LogEntry>& entries);

    // Shows files in the file manager; tests replace it.
    std::function<void(const QList<QUrl>&)> reveal;

    QComboBox* levelPicker() const { return m_level; }
    QComboBox* categoryPicker() const { return m_category; }
    QLineEdit* searchField() const { return m_search; }
    QCheckBox* autoScroll() const { return m_autoscroll; }
    QPushButton* copyAllButton() const { return m_copy; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* revealButton() const { return m_reveal; }   // null without a file
    QLabel* footer() const { return m_footer; }
    LogTextView* list() const { return m_list; }
    const QList<KivoLog::LogEntry>& shownEntries() const { return m_shown; }

private:
    void refresh();
    void revealFile();

    KivoLog::MemoryLogSink& m_sink;
    std::optional<QString> m_file;
    QComboBox* m_level = nullptr;
    QComboBox* m_category = nullptr;
    QLineEdit* m_search = nullptr;
    QCheckBox* m_autoscroll = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_reveal = nullptr;
    QLabel* m_footer = nullptr;
    QLabel* m_path = nullptr;
    LogTextView* m_list = nullptr;
    QList<KivoLog::LogEntry> m_shown;
    qint64 m_version = 0;
    qsizetype m_lastShownCount = -1;
};

} // namespace KivoUIKit
