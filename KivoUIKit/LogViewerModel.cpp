/*
 * Runs two chained background steps, a file read and then a filter over the lines it gave, and
 * publishes the results through changed() and filteredLinesChanged(). Each step takes a fresh
 * generation number before it starts and compares it after its co_await, so a slow result cannot
 * overwrite a newer one. The coroutines behind them are static and get a QPointer plus copies of
 * their input, because the model may be destroyed while they are suspended. Level toggles start a
 * filter at once, while search text first goes through a cancellable wait.
 */
#include "KivoUIKit/LogViewerModel.h"

#include "KivoLog/Log.h"
#include "Platform/Clock.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace KivoUIKit {

namespace {
// Parameters are taken by value here and in select(), so the worker thread holds nothing that
// belongs to the model.
LogFileContents readFile(QString file, bool whole) { return LogFileReader::read(file, whole); }

QList<LogLine> select(QList<LogLine> lines, bool e, bool i, bool d, QString search)
{
    return LogFileReader::filter(lines, e, i, d, search);
}

QString count(qint64 n) { return QLocale().toString(n); }
} // namespace

LogViewerModel::LogViewerModel(std::optional<QString> overrideFile, Platform::Clock& clock, SinkSource sinks,
                               QObject* parent)
    : QObject(parent), m_overrideFile(std::move(overrideFile)), m_clock(clock), m_sinks(std::move(sinks))
{
    // Calling an empty std::function throws, so the fallback is what lets sink() call m_sinks
    // without a test.
    if (!m_sinks) m_sinks = [] { return KivoLog::Log::shared().fileSink(); };
    m_pool = QThreadPool::globalInstance();
}

LogViewerModel::~LogViewerModel()
{
    // This ends the waits only. Reads and filters already on the pool finish on their copies, and
    // the null `self` test drops their results.
    m_searchWait.cancel();
    m_lifetime.cancel();
}

std::shared_ptr<KivoLog::RotatingFileLogSink> LogViewerModel::sink() const { return m_sinks(); }

QStringList LogViewerModel::logFiles() const
{
    const auto fileSink = sink();
    return fileSink ? fileSink->allLogFiles() : QStringList{};
}

std::optional<QString> LogViewerModel::currentFile() const
{
    // The override changes only what is displayed; logFiles() and the delete still go to the sink.
    if (m_overrideFile) return m_overrideFile;
    const QStringList files = logFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}

void LogViewerModel::start()
{
    reload();
    debounceSearch();
}

void LogViewerModel::reload()
{
    const std::optional<QString> file = currentFile();
    // Counted up even when there is no file: if read 4 is still running and the file is gone, the
    // counter becomes 5 and read 4 is dropped on return instead of refilling the cleared state.
    const qint64 generation = ++m_loadGeneration;
    if (!file) {
        m_rawLines.clear();
        m_isTail = false;
        m_totalLines = 0;
        m_isLoading = false;
        emit changed();
        // Filtering the empty list is what empties m_filteredLines and moves the version on, so
        // the text view clears too.
        applyFilter();
        return;
    }
    m_isLoading = true;
    emit changed();
    // The returned task can be dropped: a QCoro task starts at once and runs on without its
    // handle.
    load(this, m_pool, *file, m_wantsWholeLog, generation);
}

QCoro::Task<> LogViewerModel::load(QPointer<LogViewerModel> self, QThreadPool* pool, QString file, bool whole,
                                   qint64 generation)
{
    QFuture<LogFileContents> reading = QtConcurrent::run(pool, &readFile, file, whole);
    LogFileContents contents = co_await reading;
    // Test `self` first, since the generation is read through it.
    if (!self || generation != self->m_loadGeneration) co_return;  // a newer load owns the state
    self->m_rawLines = std::move(contents.lines);
    self->m_isTail = contents.isTail;
    self->m_totalLines = contents.totalLines;
    self->m_isLoading = false;
    emit self->changed();
    self->applyFilter();
}

void LogViewerModel::applyFilter()
{
    const qint64 generation = ++m_filterGeneration;
    // The list is implicitly shared, so this copy is cheap, and a reload that replaces m_rawLines
    // meanwhile leaves the worker's copy alone.
    filterTask(this, m_pool, m_rawLines, m_showError, m_showInfo, m_showDebug, m_searchText, generation);
}

QCoro::Task<> LogViewerModel::filterTask(QPointer<LogViewerModel> self, QThreadPool* pool, QList<LogLine> lines,
                                         bool e, bool i, bool d, QString search, qint64 generation)
{
    QFuture<QList<LogLine>> selecting = QtConcurrent::run(pool, &select, std::move(lines), e, i, d, std::move(search));
    QList<LogLine> shown = co_await selecting;
    if (!self || generation != self->m_filterGeneration) co_return;
    self->m_filteredLines = std::move(shown);
    // Must change before the signal: the text view ignores lines whose version it already shows.
    ++self->m_filterVersion;
    emit self->filteredLinesChanged();
    emit self->changed();
}

void LogViewerModel::setSearchText(const QString& text)
{
    if (text == m_searchText) return;
    // Stored before the wait, so a level toggle during the pause already filters with the new
    // text.
    m_searchText = text;
    emit changed();
    debounceSearch();
}

void LogViewerModel::debounceSearch()
{
    // Each keystroke ends the previous wait, so typing starts one filter per pause.
    m_searchWait.cancel();
    // With the 200 ms pause, keystrokes at 0, 100 and 150 ms give a single filter at about 350 ms.
    m_searchWait = Platform::CancelToken();
    settleSearch(this, &m_clock, m_searchWait);
}

QCoro::Task<> LogViewerModel::settleSearch(QPointer<LogViewerModel> self, Platform::Clock* clock,
                                           Platform::CancelToken token)
{
    const bool waited = co_await Platform::sleepFor(*clock, searchDebounce, token);
    if (!waited || !self) co_return;
    self->applyFilter();
}

void LogViewerModel::setShowError(bool on)
{
    if (on == m_showError) return;
    m_showError = on;
    emit changed();
    applyFilter();
}

void LogViewerModel::setShowInfo(bool on)
{
    if (on == m_showInfo) return;
    m_showInfo = on;
    emit changed();
    applyFilter();
}

void LogViewerModel::setShowDebug(bool on)
{
    if (on == m_showDebug) return;
    m_showDebug = on;
    emit changed();
    applyFilter();
}

void LogViewerModel::loadWholeLog()
{
    m_wantsWholeLog = true;
    reload();
}

void LogViewerModel::copyFilteredLines()
{
    QStringList texts;
    texts.reserve(m_filteredLines.size());
    for (const LogLine& line : std::as_const(m_filteredLines)) texts << line.text;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(texts.join(QLatin1Char('\n')));
    m_justCopied = true;
    emit changed();
    clearCopiedMark(this, &m_clock, m_lifetime);
}

QCoro::Task<> LogViewerModel::clearCopiedMark(QPointer<LogViewerModel> self, Platform::Clock* clock,
                                              Platform::CancelToken token)
{
    const bool waited = co_await Platform::sleepFor(*clock, copiedMarkTime, token);
    if (!waited || !self) co_return;
    self->m_justCopied = false;
    emit self->changed();
}

QCoro::Task<> LogViewerModel::clearLogFiles(std::shared_ptr<KivoLog::RotatingFileLogSink> sink, QString category,
                                            QString message)
{
    if (sink) {
        // The lambda's own shared_ptr keeps the sink alive on the worker. This runs on the global
        // pool, whatever setThreadPool() chose.
        QFuture<void> clearing = QtConcurrent::run([sink] { sink->clearAll(); });
        co_await clearing;
    }
    KivoLog::Log::shared().info(category, message);
    if (sink) {
        // The line is queued to the sink's writer; let it land before anyone reads the file.
        QFuture<void> flushing = QtConcurrent::run([sink] { sink->flush(); });
        co_await flushing;
    }
}

QCoro::Task<> LogViewerModel::deleteLogFiles()
{
    // A member coroutine's `this` may dangle after the wait, so only the guarded pointer is used
    // from there on.
    QPointer<LogViewerModel> self(this);
    QCoro::Task<> clearing = clearLogFiles(sink(), QStringLiteral("log"), QStringLiteral("log cleared by user"));
    co_await std::move(clearing);
    if (self) self->reload();
}

QString LogViewerModel::countText() const
{
    // With 37 lines shown, 5000 read and 120000 in the file, tail mode gives "37 of 120,000 lines
    // · newest" in an English locale; a fully read file of 800 lines gives "37 of 800".
    if (m_isTail)
        return count(m_filteredLines.size()) + QStringLiteral(" of ") + count(m_totalLines) +
               QStringLiteral(" lines · newest");
    return count(m_filteredLines.size()) + QStringLiteral(" of ") + count(m_rawLines.size());
}

QString LogViewerModel::tailText() const
{
    return QStringLiteral("Showing the newest ") + count(m_rawLines.size()) + QStringLiteral(" of ") +
           count(m_totalLines) + QStringLiteral(" lines.");
}

} // namespace KivoUIKit
