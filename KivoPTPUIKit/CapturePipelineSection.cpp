/*
 * Shows the health of the save folder and the leftover photo files, either as a summary button
 * with a badge or as full rows. The static presenter functions turn values into texts and badges;
 * the section keeps the last statistics it read and draws everything in render(). Showing the
 * section, testing, deleting and copying all refresh those cached values through readStats(),
 * which then renders. The summary button opens a dialog that holds a second section in row form.
 * Probing and reporting are coroutines, so they check after each wait that the section still
 * exists.
 */
#include "KivoPTPUIKit/CapturePipelineSection.h"
#include "KivoCore/ByteCount.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace KivoPTPUIKit {

using KivoPTPKit::CaptureSaveHealth;
using Presenter = CapturePipelinePresenter;

// The first text speaks of sessions and adoption, so it is used only where the stranded row is
// shown.
QString Presenter::footer(bool showsStrandedRow)
{
    if (showsStrandedRow)
        return QStringLiteral(
            "Save Folder is where the camera's photos land before joining a session — if it isn't writable, every "
            "capture fails. Stranded Photos downloaded fine but were never filed into a session; they're offered for "
            "adoption at the next session start. The report bundles all of this plus recent capture errors — paste it "
            "into an email or message to support.");
    return QStringLiteral(
        "Save Folder is where the camera's photos are delivered — if it isn't writable, every capture fails. The "
        "report bundles this plus recent capture errors — paste it into an email or message to support.");
}

QString Presenter::navigationFooter()
{
    return QStringLiteral("Save-folder health, stranded photos, and the copyable support report.");
}

// The first match wins: save trouble, then a failed probe, then files that need attention, then
// the plain result. A waiting file therefore hides "OK" but not an error, and it gives a badge
// even before the first probe.
std::optional<Presenter::Badge> Presenter::badge(const std::optional<ProbeResult>& lastProbe, bool showsStrandedRow,
                                                 const std::optional<ScratchStats>& scratch,
                                                 const std::optional<ScratchStats>& raw,
                                                 const std::optional<QString>& saveTrouble)
{
    if (saveTrouble) return Badge{*saveTrouble, QStringLiteral("xmark.octagon.fill"), Tone::error, true};
    if (lastProbe && !lastProbe->ok)
        return Badge{QStringLiteral("Not writable"), QStringLiteral("xmark.octagon.fill"), Tone::error, true};
    // Statistics not yet read count as 0. With 3 stranded and 2 RAW files the badge says "5";
    // without the stranded row it says "2", since the user couldn't find the other three on the
    // page.
    const qint64 attention = (showsStrandedRow && scratch ? scratch->count : 0) + (raw ? raw->count : 0);
    if (attention > 0)
        return Badge{QString::number(attention), QStringLiteral("exclamationmark.triangle.fill"), Tone::warning, true};
    // No probe yet means nothing is known, so there is no badge rather than an "OK".
    if (!lastProbe) return std::nullopt;
    return Badge{QStringLiteral("OK"), QStringLiteral("checkmark.circle.fill"), Tone::success, false};
}

// Ranks like badge() but leaves the file counts out, because the rows show them separately. An
// empty result means untested, which render() puts into words.
std::optional<Presenter::Badge> Presenter::folderStatus(const std::optional<ProbeResult>& lastProbe,
                                                        const std::optional<QString>& saveTrouble)
{
    if (saveTrouble) return Badge{*saveTrouble, QStringLiteral("xmark.octagon.fill"), Tone::error, true};
    if (!lastProbe) return std::nullopt;
    if (lastProbe->ok) return Badge{QStringLiteral("Writable"), QStringLiteral("checkmark.circle.fill"), Tone::success, true};
    return Badge{QStringLiteral("NOT writable"), QStringLiteral("xmark.octagon.fill"), Tone::error, true};
}

// A count of 1 gives "Delete 1 RAW file?" and 3 gives "Delete 3 RAW files?".
QString Presenter::deleteTitle(qint64 rawCount)
{
    return QStringLiteral("Delete %1 RAW file%2?").arg(rawCount).arg(rawCount == 1 ? QString() : QStringLiteral("s"));
}

QString Presenter::deleteButton(qint64 rawBytes)
{
    // Decimal file sizes, as the file manager shows them ("5 KB", not "4.88 KiB").
    return QStringLiteral("Delete ") + KivoCore::ByteCount::text(quint64(std::max<qint64>(0, rawBytes)));
}

QString Presenter::deleteMessage()
{
    return QStringLiteral("These are the only copies. They are not part of any session and are not uploaded.");
}

QString Presenter::copyLabel(bool copied)
{
    return copied ? QStringLiteral("Report Copied") : QStringLiteral("Copy Pipeline Report");
}

QString Presenter::copySymbol(bool copied)
{
    return copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QString Presenter::countLine(const ScratchStats& stats)
{
    // A negative total is raised to 0 before the cast, as -1 would otherwise turn into a huge
    // unsigned size.
    return QStringLiteral("%1 (%2)").arg(stats.count).arg(KivoCore::ByteCount::text(quint64(std::max<qint64>(0, stats.totalBytes))));
}

// Without a newest date there is no line, and render() then hides the label.
std::optional<QString> Presenter::newestLine(const ScratchStats& stats, const QDateTime& now)
{
    if (!stats.newest) return std::nullopt;
    return QStringLiteral("newest ") + relativeDate(*stats.newest, now);
}

// Uses the largest unit that fits at least once and drops the remainder: 10 days are 864000 s,
// which holds one week of 604800 s, so the text is "1 week ago".
QString Presenter::relativeDate(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    struct Unit { qint64 seconds; const char* name; };
    // The order from large to small matters, because the loop stops at the first unit that fits.
    // Months count 30 days and years 365, so 364 days give "12 months ago".
    static constexpr Unit units[] = {{365 * 86400, "year"}, {30 * 86400, "month"}, {7 * 86400, "week"},
                                     {86400, "day"},        {3600, "hour"},        {60, "minute"}, {1, "second"}};
    for (const auto& unit : units) {
        const qint64 n = magnitude / unit.seconds;
        if (n == 0) continue;
        const QString amount = QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit.name)).arg(n == 1 ? "" : "s");
        // A negative difference means the date lies after now, so 300 s ahead reads "in 5
        // minutes".
        return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    // Reached only when the two times are less than a second apart, since any larger gap fits the
    // last unit.
    return QStringLiteral("now");
}

namespace {

QColor toneColour(const PTPViewStyle& style, Presenter::Tone tone)
{
    switch (tone) {
    case Presenter::Tone::success: return style.resolvedStatusSuccess();
    case Presenter::Tone::warning: return style.resolvedStatusWarning();
    case Presenter::Tone::error: return style.resolvedStatusError();
    }
    return {};
}

// Fills an icon and text pair from one badge. Without a badge both labels are hidden and keep
// their old contents, so a caller that wants a substitute text must show the label again.
void showBadge(QLabel* icon, QLabel* text, const std::optional<Presenter::Badge>& badge, const PTPViewStyle& style)
{
    icon->setVisible(badge.has_value());
    text->setVisible(badge.has_value());
    if (!badge) return;
    // The icon is drawn as a square as high as the text line, so it follows the font size.
    const int size = text->fontMetrics().height();
    icon->setPixmap(KivoUIKit::SymbolIcons::icon(badge->symbol).pixmap(size, size));
    text->setText(badge->text);
    QFont font = text->font();
    font.setBold(badge->bold);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: %1").arg(toneColour(style, badge->tone).name()));
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, bool small)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);   // folder paths, file names and system errors
    label->setForegroundRole(QPalette::PlaceholderText);
    if (small) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

// Adding the trailing widgets to the layout makes the row their parent, whatever parent they were
// created with, so they are hidden and destroyed together with it.
QWidget* lineOf(QWidget* parent, const QString& text, std::initializer_list<QWidget*> trailing)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(text, row));
    layout->addStretch();
    for (QWidget* widget : trailing) layout->addWidget(widget);
    return row;
}

// The timer is tied to the context object: if that is destroyed before the delay ends, the job
// doesn't run.
void scheduleOnTimer(QObject* context, std::chrono::milliseconds delay, std::function<void()> job)
{
    QTimer::singleShot(delay, context, std::move(job));
}

} // namespace

// An empty schedule falls back to the timer helper above. The Canon manager may be null; deleting
// RAW files then does nothing.
CapturePipelineSection::CapturePipelineSection(Inputs inputs, CaptureSaveHealth& health,
                                               KivoPTPKit::CanonCameraManager* canon, QWidget* parent, Schedule schedule)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_health(&health)
    , m_canon(canon)
    , m_schedule(schedule ? std::move(schedule) : Schedule(&scheduleOnTimer))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Only one of the two layouts is built, and render() tells them apart by m_summary, so row
    // widgets must not be touched in summary form.
    if (m_inputs.presentation == Presentation::inlineRows) buildRows(outer);
    else buildSummary(outer);
    connect(&health, &CaptureSaveHealth::lastProbeChanged, this, &CapturePipelineSection::render);
    connect(&health, &CaptureSaveHealth::saveTroubleChanged, this, &CapturePipelineSection::render);
    // A style the host sets after the section was built: its rows and status colours take it.
    observePtpViewStyle(this, [this] { render(); });
    // Draws the first state, as the signals only report later changes. Statistics are still unread
    // here and arrive with showEvent().
    render();
}

void CapturePipelineSection::buildSummary(QVBoxLayout* outer)
{
    m_summary = new QPushButton(this);
    m_summary->setFlat(true);
    // The visible title is a label inside the button and the button's own text is empty, so
    // assistive tools need the name set here.
    m_summary->setAccessibleName(Presenter::title());
    auto* row = new QHBoxLayout(m_summary);
    auto* symbol = new QLabel(m_summary);
    symbol->setPixmap(KivoUIKit::SymbolIcons::icon(QStringLiteral("tray.and.arrow.down")).pixmap(16, 16));
    row->addWidget(symbol);
    row->addWidget(new QLabel(Presenter::title(), m_summary));
    row->addStretch();
    m_badgeIcon = new QLabel(m_summary);
    m_badgeText = new QLabel(m_summary);
    row->addWidget(m_badgeIcon);
    row->addWidget(m_badgeText);
    // A button's size hint comes from its own text and icon, not from the labels laid out inside
    // it, so some height is added for them.
    m_summary->setMinimumHeight(m_summary->sizeHint().height() + 8);
    outer->addWidget(m_summary);
    auto* footer = secondaryLabel(Presenter::navigationFooter(), this, true);
    footer->setWordWrap(true);
    outer->addWidget(footer);
    connect(m_summary, &QPushButton::clicked, this, &CapturePipelineSection::openSheet);
}

// Creates the widgets once and leaves them without values; render() fills them and decides which
// are visible. The label pointers stored here are what it works on.
void CapturePipelineSection::buildRows(QVBoxLayout* outer)
{
    auto* group = new QGroupBox(Presenter::title(), this);
    auto* rows = new QVBoxLayout(group);
    outer->addWidget(group);

    auto* folder = new QWidget(group);
    auto* folderLines = new QVBoxLayout(folder);
    folderLines->setContentsMargins(0, 0, 0, 0);
    folderLines->setSpacing(3);
    m_folderIcon = new QLabel(folder);
    m_folderStatus = new QLabel(folder);
    folderLines->addWidget(lineOf(folder, QStringLiteral("Save Folder"), {m_folderIcon, m_folderStatus}));
    m_folderPath = secondaryLabel(QString(), folder, true);
    m_folderPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLines->addWidget(m_folderPath);
    m_folderDetail = secondaryLabel(QString(), folder, true);
    m_folderDetail->setWordWrap(true);
    m_folderDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLines->addWidget(m_folderDetail);
    rows->addWidget(folder);

    // The two references let the helper set the section's own label members while it returns the
    // block to place in the row.
    auto countBlock = [](QWidget* parent, QLabel*& value, QLabel*& newest) {
        auto* block = new QWidget(parent);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        value = new QLabel(block);
        value->setAlignment(Qt::AlignRight);
        newest = secondaryLabel(QString(), block, true);
        newest->setAlignment(Qt::AlignRight);
        lines->addWidget(value);
        lines->addWidget(newest);
        return block;
    };
    // The stranded labels exist only with this option, so render() tests m_strandedRow before it
    // uses them.
    if (m_inputs.showsStrandedRow) {
        QWidget* block = countBlock(group, m_strandedValue, m_strandedNewest);
        m_strandedRow = lineOf(group, QStringLiteral("Stranded Photos"), {block});
        rows->addWidget(m_strandedRow);
    }
    // The count and its delete button share one container, so a single visibility call hides both
    // when there are no RAW files.
    m_rawGroup = new QWidget(group);
    auto* rawLines = new QVBoxLayout(m_rawGroup);
    rawLines->setContentsMargins(0, 0, 0, 0);
    rawLines->addWidget(lineOf(m_rawGroup, QStringLiteral("RAW Side-Files"), {countBlock(m_rawGroup, m_rawValue, m_rawNewest)}));
    m_delete = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("trash")), QStringLiteral("Delete RAW Side-Files"), m_rawGroup);
    rawLines->addWidget(m_delete);
    rows->addWidget(m_rawGroup);

    m_test = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("stethoscope")), QStringLiteral("Test Now"), group);
    m_copy = new QPushButton(group);
    rows->addWidget(m_test);
    rows->addWidget(m_copy);

    auto* footer = secondaryLabel(Presenter::footer(m_inputs.showsStrandedRow), this, true);
    footer->setWordWrap(true);
    outer->addWidget(footer);

    connect(m_delete, &QPushButton::clicked, this, &CapturePipelineSection::confirmRawDelete);
    // A manual test also reads the statistics again once the probe is done, unlike the automatic
    // one in showEvent().
    connect(m_test, &QPushButton::clicked, this, [this] { probe(this, QStringLiteral("manual"), true); });
    connect(m_copy, &QPushButton::clicked, this, [this] { copyReport(this); });
}

// Uses the statistics from the last readStats() call and doesn't count files itself.
std::optional<Presenter::Badge> CapturePipelineSection::currentBadge() const
{
    return Presenter::badge(m_health ? m_health->lastProbe() : std::nullopt, m_inputs.showsStrandedRow, m_scratchStats,
                            m_rawStats, m_health ? m_health->saveTrouble() : std::nullopt);
}

// Redraws everything from the health object's last results and the cached statistics. It can run
// at any time after construction, and each signal, style change or new reading ends here.
void CapturePipelineSection::render()
{
    // The style is looked up on each pass, so colours set below follow the host's current one.
    m_style = ptpViewStyle(this);
    applyRowBackground(this, m_style);
    const std::optional<CaptureSaveHealth::ProbeResult> last = m_health ? m_health->lastProbe() : std::nullopt;
    // In summary form the row widgets were never built, so drawing has to end here.
    if (m_summary) {
        showBadge(m_badgeIcon, m_badgeText, currentBadge(), m_style);
        return;
    }
    const auto status = Presenter::folderStatus(last, m_health ? m_health->saveTrouble() : std::nullopt);
    showBadge(m_folderIcon, m_folderStatus, status, m_style);
    // showBadge() has just hidden both labels; only the text comes back, without an icon. The
    // style sheet is cleared because a colour left from an earlier badge would override the
    // placeholder role.
    if (!status) {
        m_folderStatus->setVisible(true);
        m_folderStatus->setText(QStringLiteral("Untested"));
        m_folderStatus->setStyleSheet(QString());
        m_folderStatus->setForegroundRole(QPalette::PlaceholderText);
    }
    m_folderPath->setText(KivoPTPKit::CanonCameraManager::saveDirectory());
    // The detail line belongs to a failed probe, so save trouble alone turns the status red
    // without showing it.
    const bool failed = last && !last->ok;
    m_folderDetail->setVisible(failed);
    m_folderDetail->setText(failed ? last->detail : QString());
    m_folderDetail->setStyleSheet(QStringLiteral("color: %1").arg(m_style.resolvedStatusError().name()));

    const QString warning = QStringLiteral("font-weight: bold; color: %1").arg(m_style.resolvedStatusWarning().name());
    const QDateTime now = QDateTime::currentDateTime();
    auto showCount = [&](QLabel* value, QLabel* newest, const CaptureSaveHealth::ScratchStats& stats) {
        value->setText(Presenter::countLine(stats));
        value->setStyleSheet(warning);
        value->setForegroundRole(QPalette::WindowText);
        const auto line = Presenter::newestLine(stats, now);
        newest->setVisible(line.has_value());
        newest->setText(line.value_or(QString()));
    };
    if (m_strandedRow) {
        if (m_scratchStats && m_scratchStats->count > 0) {
            showCount(m_strandedValue, m_strandedNewest, *m_scratchStats);
        } else {
            // Tells two cases apart: "None" means the files were counted and there are none, while
            // "—" means they haven't been counted yet.
            m_strandedValue->setText(m_scratchStats ? QStringLiteral("None") : QStringLiteral("—"));
            m_strandedValue->setStyleSheet(QString());
            m_strandedValue->setForegroundRole(QPalette::PlaceholderText);
            m_strandedNewest->setVisible(false);
        }
    }
    // Unread and zero are treated alike here, so the delete button isn't offered before a count is
    // known.
    const bool hasRaw = m_rawStats && m_rawStats->count > 0;
    m_rawGroup->setVisible(hasRaw);
    if (hasRaw) showCount(m_rawValue, m_rawNewest, *m_rawStats);
    m_delete->setStyleSheet(QStringLiteral("color: %1").arg(m_style.resolvedStatusError().name()));
    m_copy->setText(Presenter::copyLabel(m_reportCopied));
    m_copy->setIcon(KivoUIKit::SymbolIcons::icon(Presenter::copySymbol(m_reportCopied)));
}

void CapturePipelineSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Refresh whenever the summary row or the save-folder block comes on screen.
    if (m_health && !m_health->lastProbe()) probe(this, QStringLiteral("settings"), false);
    // Read on each showing, without waiting for the probe started above; that probe is told not to
    // read them a second time.
    readStats(true, true);
}

// Refreshes only the chosen statistics and keeps the other cached value, then redraws in either
// case. Without a health object nothing changes.
void CapturePipelineSection::readStats(bool scratch, bool raw)
{
    if (!m_health) return;
    if (scratch) m_scratchStats = m_health->scratchStats();
    if (raw) m_rawStats = m_health->rawStats();
    render();
}

// Takes the section as a weak pointer by value, since the coroutine's copy outlives the call and
// turns null if the widget is destroyed.
QCoro::Task<> CapturePipelineSection::probe(QPointer<CapturePipelineSection> self, QString trigger, bool thenReadStats)
{
    if (!self || !self->m_health) co_return;
    co_await self->m_health->runProbe(std::move(trigger));
    // The section may have been closed while the probe ran, so it is tested again before any use.
    if (!self) co_return;
    if (thenReadStats) self->readStats(true, true);
}

void CapturePipelineSection::confirmRawDelete()
{
    // Nothing counted or nothing there means nothing to confirm. The title and the button below
    // quote the cached count and size.
    if (!m_rawStats || m_rawStats->count == 0) return;
    auto* box = new QMessageBox(QMessageBox::Warning, Presenter::deleteTitle(m_rawStats->count),
                                Presenter::deleteTitle(m_rawStats->count), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(Presenter::deleteMessage());
    QPushButton* remove = box->addButton(Presenter::deleteButton(m_rawStats->totalBytes), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    connect(remove, &QPushButton::clicked, this, [this] {
        // Whichever vendor is active, the RAW side files in the save folder are the Canon engine's.
        if (m_canon) m_canon->clearRawScratchFiles();
        // Only the RAW files can have changed, so the stranded count is left alone. If the new
        // count is 0, render() hides the whole RAW group.
        readStats(false, true);
    });
    box->open();
}

void CapturePipelineSection::openSheet()
{
    // An existing sheet is reused, so there is at most one for each section.
    if (!m_sheet) {
        m_sheet = new QDialog(this);
        m_sheet->setWindowTitle(Presenter::title());
        m_sheet->setMinimumSize(480, 420);
        // The sheet reads the section's style, and follows it when the host changes it while
        // the sheet is open (its page restyles its own rows).
        PTPStyledFormModifier(ptpViewStyle(m_sheet)).apply(m_sheet);
        observePtpViewStyle(m_sheet, [sheet = m_sheet] { PTPStyledFormModifier(ptpViewStyle(sheet)).apply(sheet); });
        auto* layout = new QVBoxLayout(m_sheet);
        // The copy is switched to rows before it is passed on; with the summary form the inner
        // section would only show another button that opens a sheet.
        Inputs page = m_inputs;
        page.presentation = Presentation::inlineRows;
        layout->addWidget(new CapturePipelineSection(std::move(page), *m_health, m_canon, m_sheet, m_schedule));
        layout->addStretch();
        auto* buttons = new QDialogButtonBox(m_sheet);
        // Only the sheet presentation gets a "Done" button; for others the button box stays empty.
        if (m_inputs.presentation == Presentation::sheet) {
            buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
            connect(buttons, &QDialogButtonBox::accepted, m_sheet, &QDialog::accept);
        }
        layout->addWidget(buttons);
        // A fresh page each time: its statistics start empty and fill when it comes on screen.
        connect(m_sheet, &QDialog::finished, this, [this] {
            // Deletion is put off because the dialog is still sending this signal. Clearing the
            // pointer makes the next click build a new sheet.
            m_sheet->deleteLater();
            m_sheet = nullptr;
        });
    }
    m_sheet->open();
}

// Builds the report, puts it on the clipboard and into the log, then shows the "copied" label for
// a while.
QCoro::Task<> CapturePipelineSection::copyReport(QPointer<CapturePipelineSection> self)
{
    if (!self || !self->m_health) co_return;
    // The host's extra sections are optional; without a callback the report is built with an empty
    // list.
    const auto extra = self->m_inputs.extraReport ? self->m_inputs.extraReport()
                                                  : QList<CaptureSaveHealth::PipelineReportSection>();
    const QString report = co_await self->m_health->buildPipelineReport(self->m_inputs.appVersion, extra);
    // An empty report leaves the clipboard and the label as they were.
    if (!self || report.isEmpty()) co_return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(report);
    KivoLog::Log::shared().alwaysWrite(QStringLiteral("diagnose"), QStringLiteral("pipeline report generated:\n") + report);
    // Must be set before readStats(), whose redraw is what puts "Report Copied" on the button.
    self->m_reportCopied = true;
    self->readStats(true, false);
    // Each copy clears the label 2 s later; a later copy does not cancel an earlier reset.
    self->m_schedule(self, std::chrono::milliseconds(2000), [weak = QPointer<CapturePipelineSection>(self)] {
        // The section may be gone when the delay ends, for instance because its sheet was closed.
        if (!weak) return;
        weak->m_reportCopied = false;
        weak->render();
    });
}

} // namespace KivoPTPUIKit
