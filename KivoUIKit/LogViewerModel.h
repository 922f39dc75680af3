#pragma once
// What the log viewer shows and does, apart from its widgets: loading the log file (its tail,
// or the whole file once asked), the level toggles and the debounced search, copying the shown
// lines, and deleting the app's log files through the logger's file sink.
//
// Threads: the model lives on the GUI thread. Reading and filtering run on the thread pool on
// value copies; a result is applied only while it is still the newest request of its kind
// (last request wins, older results are dropped). The debounce and the copy mark wait through
// the injected clock. Tasks still running when the model goes find it gone and stop.

#include "KivoUIKit/LogFileReader.h"
#include "Platform/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace KivoLog { class RotatingFileLogSink; }
class QThreadPool;
namespace Platform { class Clock; }

namespace KivoUIKit {

class LogViewerModel : public QObject {
    Q_OBJECT
public:
    // How the model reaches the logger's file sink; the default asks the shared logger each time.
    using SinkSource = std::function<std::shared_ptr<KivoLog::RotatingFileLogSink>()>;

    // `overrideFile`: the file to show; absent shows the file sink's current log.
    explicit LogViewerModel(std::optional<QString> overrideFile, Platform::Clock& clock, SinkSource sinks = {},
                            QObject* parent = nullptr);
    ~LogViewerModel() override;

    // Where reads and filters run: the global pool unless set (tests hold a pool to order results).
    void setThreadPool(QThreadPool* pool) { m_pool = pool; }

    // What the first showing does: a load, and the search settling once.
    void start();

    void reload();
    void applyFilter();
    // Switches this model to whole-file reads for good, and reloads.
    void loadWholeLog();
    void copyFilteredLines();
    // Empties the sink's files off the GUI thread, notes it in the log, then reloads.
    QCoro::Task<> deleteLogFiles();

    // Empties `sink`'s files on the thread pool (clearAll() waits for the sink's writer), then
    // logs `message` at info level and waits until that line is on disk, so the fresh log starts
    // with it. Without a sink it only logs. Shared with the preferences' delete.
    static QCoro::Task<> clearLogFiles(std::shared_ptr<KivoLog::RotatingFileLogSink> sink, QString category,
                                       QString message);

    void setSearchText(const QString& text);
    void setShowError(bool on);
    void setShowInfo(bool on);
    void setShowDebug(bool on);

    // The file sink's files, current first; empty without a sink (taken anew on each call).
    QStringList logFiles() const;
    bool canCopy() const { return !m_filteredLines.isEmpty(); }
    bool canShare() const { return !logFiles().isEmpty(); }
    bool canDelete() const { return canShare(); }

    // "<shown> of <total> lines · newest" in tail mode, else "<shown> of <read>" (locale digit grouping).
    QString countText() const;
    // "Showing the newest <read> of <total> lines."
    QString tailText() const;

    const QList<LogLine>& rawLines() const { return m_rawLines; }
    const QList<LogLine>& filteredLines() const { return m_filteredLines; }
    qint64 filterVersion() const { return m_filterVersion; }
    bool isLoading() const { return m_isLoading; }
    bool isTail() const { return m_isTail; }
    bool wantsWholeLog() const { return m_wantsWholeLog; }
    qint64 totalLines() const { return m_totalLines; }
    qint64 loadGeneration() const { return m_loadGeneration; }
    qint64 filterGeneration() const { return m_filterGeneration; }
    const QString& searchText() const { return m_searchText; }
    bool showError() const { return m_showError; }
    bool showInfo() const { return m_showInfo; }
    bool showDebug() const { return m_showDebug; }
    bool justCopied() const { return m_justCopied; }

    static constexpr std::chrono::milliseconds searchDebounce{200};
    static constexpr std::chrono::milliseconds copiedMarkTime{1200};

signals:
    // Any shown value changed (lines, counts, flags); the view re-reads what it needs.
    void changed();
    // A filter result was applied: the text view rebuilds.
    void filteredLinesChanged();

private:
    std::shared_ptr<KivoLog::RotatingFileLogSink> sink() const;
    std::optional<QString> currentFile() const;
    void debounceSearch();

    static QCoro::Task<> load(QPointer<LogViewerModel> self, QThreadPool* pool, QString file, bool whole,
                              qint64 generation);
    static QCoro::Task<> filterTask(QPointer<LogViewerModel> self, QThreadPool* pool, QList<LogLine> lines, bool e,
                                    bool i, bool d, QString search, qint64 generation);
    static QCoro::Task<> settleSearch(QPointer<LogViewerModel> self, Platform::Clock* clock,
                                      Platform::CancelToken token);
    static QCoro::Task<> clearCopiedMark(QPointer<LogViewerModel> self, Platform::Clock* clock,
                                         Platform::CancelToken token);

    std::optional<QString> m_overrideFile;
    Platform::Clock& m_clock;
    SinkSource m_sinks;
    QThreadPool* m_pool = nullptr;

    QList<LogLine> m_rawLines;
    QList<LogLine> m_filteredLines;
    qint64 m_filterVersion = 0;
    bool m_isLoading = false;
    bool m_isTail = false;
    bool m_wantsWholeLog = false;
    qint64 m_totalLines = 0;
    qint64 m_loadGeneration = 0;
    qint64 m_filterGeneration = 0;
    QString m_searchText;
    bool m_showError = true;
    bool m_showInfo = true;
    bool m_showDebug = true;
    bool m_justCopied = false;

    // Cancelled when the model goes, so its waits end at once; the search one also on each keystroke.
    Platform::CancelToken m_lifetime;
    Platform::CancelToken m_searchWait;
};

} // namespace KivoUIKit
