/*
 * Keeps the record of what the Wi-Fi panel did and draws its newest part as rows of labels. Steps
 * enter through append and stay in the list; display asks visibleSteps for the tail, compares step
 * ids and live rows with those it drew last, and rebuilds the labels only on a difference. The
 * view keeps ids and live rows but no log, so the caller hands the log over on each call. The
 * static helpers turn times, photo files and connection facts into the texts.
 */
#include "KivoPTPUIKit/PTPWiFiStepLog.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Transport/PTPTransport.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace KivoPTPUIKit {

namespace {

// The locale's long time form without its time-zone field: hours, minutes, seconds and, where
// the locale uses one, the AM/PM marker.
QString timeFormatWithSeconds(const QLocale& locale)
{
    const QString full = locale.timeFormat(QLocale::LongFormat);
    QString format;
    bool quoted = false;
    // Drops the zone letter t but keeps a t inside single quotes, which mark literal text in Qt's
    // formats. "h:mm:ss AP t" becomes "h:mm:ss AP ", and the trim below removes the space left at
    // the end. A doubled quote flips the flag twice and so changes nothing.
    for (const QChar c : full) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        format += c;
    }
    return format.trimmed();
}

// The format is set before the text, so that a camera name that looks like markup is never read as
// rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // Rows come and go while the section is on screen: shown now, not on a later turn.
    label->show();
    return label;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The returned reference points into the list: use it before the next append, which may move the
// entries. The fresh id is what display compares to notice a new step.
const PTPWiFiStep& PTPWiFiStepLog::append(QDateTime time, QString text, bool isError)
{
    m_steps.append({QUuid::createUuid(), std::move(time), std::move(text), isError});
    return m_steps.last();
}

QList<PTPWiFiStep> PTPWiFiStepLog::visibleSteps() const
{
    // With 15 steps the start is 3 and the last 12 come back. With 5 steps the difference is -7,
    // which the clamp turns into 0, so all 5 come back.
    return m_steps.mid(std::max<qsizetype>(0, m_steps.size() - rowsShown));
}

QString PTPWiFiStepLog::timeText(const QDateTime& time, const QLocale& locale)
{
    return locale.toString(time.time(), timeFormatWithSeconds(locale));
}

QString PTPWiFiStepLog::photoLine(const QString& fileName, std::optional<qint64> bytes)
{
    if (!bytes) return QStringLiteral("Photo arrived.");
    // A negative size is raised to 0 before the cast, since -1 as an unsigned number would print
    // as an enormous size.
    return QStringLiteral("Photo arrived: %1 (%2 MB)").arg(fileName, KivoCore::ByteCount::figure(quint64(std::max<qint64>(0, *bytes)), KivoCore::ByteCount::Unit::megabyte));
}

QString PTPWiFiStepLog::photoLine(const std::optional<QUrl>& newest)
{
    if (!newest || !newest->isLocalFile()) return photoLine(QString(), std::nullopt);
    const QFileInfo file(newest->toLocalFile());
    // A missing file and a directory both fail this test and give the short line without name or
    // size.
    if (!file.isFile()) return photoLine(QString(), std::nullopt);
    return photoLine(file.fileName(), file.size());
}

QList<PTPWiFiStepLog::LiveRow> PTPWiFiStepLog::liveRows(const QString& cameraName,
                                                        std::optional<KivoPTPKit::PTPTransportKind> transport,
                                                        const QList<KivoPTPKit::CardSlot>& cardSlots)
{
    QList<LiveRow> rows = {{QStringLiteral("Camera"), cameraName},
                           {QStringLiteral("Connection"), transport ? KivoPTPKit::rawValue(*transport) : QString()}};
    // No reported slots means no Card row at all, which differs from "none": slots exist but hold
    // no media. One filled slot out of two is enough for "present".
    if (!cardSlots.isEmpty()) {
        const bool present = std::any_of(cardSlots.begin(), cardSlots.end(), [](const auto& s) { return s.hasMedia; });
        rows.append({QStringLiteral("Card"), present ? QStringLiteral("present") : QStringLiteral("none")});
    }
    return rows;
}

PTPWiFiStepLogView::PTPWiFiStepLogView(QWidget* parent) : QWidget(parent)
{
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
}

void PTPWiFiStepLogView::display(const PTPWiFiStepLog& log, const QList<PTPWiFiStepLog::LiveRow>& liveRows)
{
    // The engine's status line may add a step every second; anything else redraws nothing here.
    QList<QUuid> ids;
    for (const PTPWiFiStep& step : log.visibleSteps()) ids.append(step.id);
    // A step is not altered after it is appended, so equal ids mean equal rows and the texts need
    // no comparison.
    if (m_drawn && ids == m_shownSteps && liveRows == m_shownLive && m_shownEmpty == log.isEmpty()) return;
    m_drawn = true;
    m_shownSteps = ids;
    m_shownLive = liveRows;
    m_shownEmpty = log.isEmpty();

    // A layout does not own the widgets placed in it, so the labels are deleted by hand before
    // their items. Step and live rows are nested layouts and must be emptied first; otherwise
    // their labels would stay behind as children of the view. A stretch has no widget, and
    // deleting null does nothing.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (item->layout())
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        delete item->widget();
        delete item;
    }
    const QColor secondary = secondaryTextColor(palette());
    if (log.isEmpty()) {
        auto* empty = plainLabel(PTPWiFiStepLog::emptyText(), sizedFont(font(), 13), this);
        setTextColor(empty, secondary);
        m_rows->addWidget(empty);
    }
    const QColor errorColor = ptpViewStyle(this).resolvedStatusError();
    for (const PTPWiFiStep& step : log.visibleSteps()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* time = plainLabel(PTPWiFiStepLog::timeText(step.time), sizedFont(font(), 11, true), this);
        setTextColor(time, secondary);
        row->addWidget(time, 0, Qt::AlignTop);
        auto* text = plainLabel(step.text, sizedFont(font(), 12), this);
        // This name is how shownTexts tells step texts from the time labels beside them.
        text->setObjectName(QStringLiteral("stepText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (step.isError) setTextColor(text, errorColor);
        row->addWidget(text, 1, Qt::AlignTop);
        m_rows->addLayout(row);
    }
    for (const auto& live : liveRows) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(live.label, sizedFont(font(), 13), this));
        row->addStretch(1);
        auto* value = plainLabel(live.value, sizedFont(font(), 13), this);
        value->setObjectName(QStringLiteral("liveValue"));
        setTextColor(value, secondary);
        row->addWidget(value);
        m_rows->addLayout(row);
    }
    // Places the new rows now, so that none is ever drawn at the section's corner.
    m_rows->activate();
}

QStringList PTPWiFiStepLogView::shownTexts() const
{
    QStringList texts;
    // The labels sit in nested layouts but have the view itself as parent, so a search of direct
    // children finds them.
    for (const QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->objectName() == QLatin1String("stepText")) texts << label->text();
    for (const auto& live : m_shownLive) texts << live.label + QStringLiteral(": ") + live.value;
    return texts;
}

} // namespace KivoPTPUIKit
