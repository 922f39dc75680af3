/*
 * Lets the operator set the log level, see how much space the logs take, and open, share, reveal
 * or delete the files. Everything shown is read from the shared log's file sink, which may be
 * absent, and from the stored settings. Values are not tracked live: buttons, problem lines and
 * size are brought up to date when the section is shown and after a deletion. Deleting runs as a
 * coroutine, so the section may be gone before it ends.
 */
#include "KivoPtpCamera/Panel/DiagnosticLogsSection.h"
#include "KivoCore/ByteCount.h"

#include "KivoLog/Log.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoUIKit/FileManager.h"
#include "KivoUIKit/LogViewerModel.h"
#include "KivoUIKit/LogViewerView.h"
#include "Platform/UserDefaults.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace KivoPtpCamera {

namespace {

// The stored level; verbose when nothing is stored or registered.
KivoLog::LogLevel storedLevel(const Platform::UserDefaults& defaults)
{
    return KivoPtpCameraApp::logLevelFromPreference(defaults.object(DiagnosticLogsSection::keyLogLevel));
}

// May be null, so callers test it. The shared pointer keeps the sink alive while they use it.
std::shared_ptr<KivoLog::RotatingFileLogSink> fileSink() { return KivoLog::Log::shared().fileSink(); }

QList<QUrl> urls(const QStringList& files)
{
    QList<QUrl> out;
    for (const QString& file : files) out << QUrl::fromLocalFile(file);
    return out;
}

// A red line of plain text, hidden until there is a problem to tell.
QLabel* problemLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #c62828;"));
    label->hide();
    return label;
}

} // namespace

DiagnosticLogsSection::DiagnosticLogsSection(Platform::UserDefaults& defaults,
                                             KivoPTPUIKit::PTPHostPresenting& presenter, QWidget* parent)
    : QGroupBox(QStringLiteral("Diagnostic Logs"), parent), m_defaults(defaults), m_presenter(presenter)
{
    // The default action; revealLog tests for an empty function before calling it.
    reveal = [](const QList<QUrl>& files) { KivoUIKit::FileManager::showItems(files); };

    auto* form = new QFormLayout(this);
    m_level = new QComboBox(this);
    // Each row carries its raw level as data, but the current row is chosen by int(level). Both
    // agree as long as allCases lists the levels by value, starting at 0.
    for (const KivoLog::LogLevel level : KivoLog::allCases()) m_level->addItem(KivoLog::label(level), int(level));
    m_level->setCurrentIndex(int(storedLevel(m_defaults)));
    // activated is emitted when the user picks a row, not on setCurrentIndex, so the call at the
    // end of setLogLevel does not come back here.
    connect(m_level, &QComboBox::activated, this, [this](int index) { setLogLevel(m_level->itemData(index).toInt()); });
    form->addRow(QStringLiteral("Log Level"), m_level);

    // The dash stands until the first show event computes the size.
    m_totalSize = new QLabel(QStringLiteral("—"), this);
    form->addRow(QStringLiteral("Total Size"), m_totalSize);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_show = new QPushButton(QStringLiteral("Show Log File…"), this);
    m_share = new QPushButton(QStringLiteral("Share Logs…"), this);
    m_reveal = new QPushButton(QStringLiteral("Reveal in File Manager"), this);
    m_reveal->setToolTip(QStringLiteral("Show ") + KivoPtpCameraApp::logFolder() + QStringLiteral(" in the file manager"));
    buttons->addWidget(m_show);
    buttons->addWidget(m_share);
    buttons->addWidget(m_reveal);
    buttons->addStretch(1);
    form->addRow(QStringLiteral("Log file"), buttons);

    m_delete = new QPushButton(QStringLiteral("Delete Logs…"), this);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addWidget(m_delete);
    deleteRow->addStretch(1);
    form->addRow(QStringLiteral("Delete this app's log files"), deleteRow);

    // Otherwise only the system journal would tell that nothing reaches the log file.
    m_logProblem = problemLabel(this);
    form->addRow(m_logProblem);
    // A settings file the application refused (a pipe, a device, a directory) keeps nothing of
    // what is chosen here: say so where the operator looks when something is not kept.
    m_settingsProblem = problemLabel(this);
    form->addRow(m_settingsProblem);

    connect(m_show, &QPushButton::clicked, this, &DiagnosticLogsSection::openLogWindow);
    // The list is made at the click, so files rotated in since the last refresh are shared too.
    connect(m_share, &QPushButton::clicked, this, [this] { m_presenter.share(urls(logFiles())); });
    connect(m_reveal, &QPushButton::clicked, this, &DiagnosticLogsSection::revealLog);
    connect(m_delete, &QPushButton::clicked, this, &DiagnosticLogsSection::confirmDeleteLogs);
    updateButtons();
}

QStringList DiagnosticLogsSection::logFiles() const
{
    const auto sink = fileSink();
    return sink ? sink->allLogFiles() : QStringList{};
}

void DiagnosticLogsSection::updateButtons()
{
    // Showing and sharing need at least one file, while deleting needs just a sink. Without a sink
    // the file list is empty, so all three buttons are disabled.
    const bool hasFiles = !logFiles().isEmpty();
    m_show->setEnabled(hasFiles);
    m_share->setEnabled(hasFiles);
    m_delete->setEnabled(fileSink() != nullptr);
    const auto sink = fileSink();
    // No sink means no error to report here, and the line stays hidden. A problem that has gone
    // away clears its text and hides the line again.
    const std::optional<QString> problem = sink ? sink->fileLoggingError() : std::nullopt;
    m_logProblem->setText(problem ? QStringLiteral("The log cannot be written: ") + *problem : QString());
    m_logProblem->setVisible(problem.has_value());
    const std::optional<QString> settingsProblem = m_defaults.fileProblem();
    m_settingsProblem->setText(settingsProblem ? QStringLiteral("Settings are not saved: ") + *settingsProblem : QString());
    m_settingsProblem->setVisible(settingsProblem.has_value());
}

void DiagnosticLogsSection::showEvent(QShowEvent* event)
{
    // Files and size can change while the section is hidden, so both are read again at each show.
    QGroupBox::showEvent(event);
    updateButtons();
    refreshTotalSize();
}

void DiagnosticLogsSection::openLogWindow()
{
    AuxiliaryPanel::open(QStringLiteral("log"), QStringLiteral("Log"), QSize(760, 520), QSize(440, 280), true,
                         [] { return new KivoUIKit::LogViewerView(std::nullopt); });
}

void DiagnosticLogsSection::setLogLevel(int raw)
{
    // A number that matches no level is dropped before anything is stored or applied.
    const std::optional<KivoLog::LogLevel> chosen = KivoLog::fromInt(raw);
    if (!chosen) return;
    // Read before the new value is stored; afterwards both sides of the logged change would name
    // the same level.
    const KivoLog::LogLevel old = storedLevel(m_defaults);
    m_defaults.set(keyLogLevel, int(*chosen));
    KivoLog::Log& log = KivoLog::Log::shared();
    log.setMinimumLevel(*chosen);
    log.alwaysWrite(QStringLiteral("settings"), QStringLiteral("log level changed: ") + KivoLog::label(old) +
                                                    QStringLiteral(" → ") + KivoLog::label(*chosen));
    // Keeps the box in step when the level is set by a call rather than picked in it.
    m_level->setCurrentIndex(int(*chosen));
}

void DiagnosticLogsSection::refreshTotalSize()
{
    const auto sink = fileSink();
    // Without a sink the size is 0. The clamp guards the unsigned conversion, where -1 would
    // become 18446744073709551615 bytes.
    const qint64 bytes = sink ? sink->totalSize() : 0;
    m_totalSize->setText(KivoCore::ByteCount::text(quint64(std::max<qint64>(0, bytes)), QLocale()));
}

void DiagnosticLogsSection::revealLog()
{
    const QStringList files = logFiles();
    // Points at the first log file, or at the log folder when there is none yet.
    if (reveal) reveal({QUrl::fromLocalFile(files.isEmpty() ? KivoPtpCameraApp::logFolder() : files.first())});
}

void DiagnosticLogsSection::confirmDeleteLogs()
{
    const QString base = KivoLog::RotatingFileLogSink::defaultBaseName();
    // The answer may arrive after the section was destroyed; the guarded pointer then makes the
    // callback do nothing.
    QPointer<DiagnosticLogsSection> self(this);
    m_presenter.confirm(QStringLiteral("Delete All Logs?"),
                        QStringLiteral("Deletes %1.log and its rotated copies (%1-1.log…). Other apps' logs in the shared "
                                       "Kivo folder are not touched. A fresh log starts immediately.")
                            .arg(base),
                        QStringLiteral("Delete"), true, [self](bool confirmed) {
                            // The returned task is dropped on purpose: a QCoro coroutine starts at
                            // once and runs on without its Task object.
                            if (confirmed && self) self->deleteLogs();
                        });
}

QCoro::Task<> DiagnosticLogsSection::deleteLogs()
{
    // The section can be destroyed while the coroutine is suspended. The pointer lives in the
    // coroutine's frame, so it can still be tested after the wait, before any member is touched.
    QPointer<DiagnosticLogsSection> self(this);
    QCoro::Task<> clearing = KivoUIKit::LogViewerModel::clearLogFiles(fileSink(), QStringLiteral("settings"),
                                                                      QStringLiteral("log files deleted by user"));
    co_await std::move(clearing);
    if (!self) co_return;
    // The size changes with the deletion, and the buttons depend on which files exist now.
    self->refreshTotalSize();
    self->updateButtons();
}

} // namespace KivoPtpCamera
