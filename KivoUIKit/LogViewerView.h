#pragma once
// The app's own log in a window: a header (copy, share, reload, delete, Done), a search field,
// the level chips with the line counts, the tail notice with "Load whole log", and the coloured
// lines below, or an empty state; a "Reading log…" badge while a load runs. It reads and filters
// through a LogViewerModel (off the GUI thread) and takes its colours from the LogViewerStyle in
// force. Shows the file sink's current log unless given a file. GUI thread only.

#include "KivoUIKit/LogViewerModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace Platform { class Clock; }

namespace KivoUIKit {

class LogTextView;

class LogViewerView : public QWidget {
    Q_OBJECT
public:
    // `logFile` absent: the current file of the logger's file sink. `clock` absent: the system clock.
    explicit LogViewerView(std::optional<QString> logFile, QWidget* parent = nullptr, Platform::Clock* clock = nullptr,
                           LogViewerModel::SinkSource sinks = {});

    // What the buttons reach outside the view; tests replace them. Defaults: close the window,
    // ask with a window-modal message box, show the files in the file manager.
    std::function<void()> dismiss;
    std::function<void(std::function<void(bool)>)> confirmDelete;
    std::function<void(const QList<QUrl>&)> share;

    LogViewerModel& model() { return *m_model; }
    // Re-reads the style in force (LogViewerStyle::set calls it).
    void applyStyle();

    // The controls, for tests and screenshots.
    QToolButton* copyButton() const { return m_copy; }
    QToolButton* shareButton() const { return m_share; }
    QToolButton* reloadButton() const { return m_reload; }
    QToolButton* deleteButton() const { return m_delete; }
    QPushButton* doneButton() const { return m_done; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* chip(LogLine::Level level) const;
    QLabel* countLabel() const { return m_count; }
    QWidget* tailRow() const { return m_tailRow; }
    QPushButton* loadWholeButton() const { return m_loadWhole; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* loadingBadge() const { return m_badge; }
    LogTextView* textView() const { return m_text; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void showLines();
    void askToDelete();

    LogViewerModel* m_model = nullptr;
    bool m_started = false;
    QToolButton* m_copy = nullptr;
    QToolButton* m_share = nullptr;
    QToolButton* m_reload = nullptr;
    QToolButton* m_delete = nullptr;
    QPushButton* m_done = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clearSearch = nullptr;
    QToolButton* m_chips[3] = {};
    QLabel* m_count = nullptr;
    QWidget* m_tailRow = nullptr;
    QLabel* m_tailText = nullptr;
    QPushButton* m_loadWhole = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_badge = nullptr;
    LogTextView* m_text = nullptr;
};

} // namespace KivoUIKit
