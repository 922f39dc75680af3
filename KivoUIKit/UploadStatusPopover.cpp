/*
 * Fills and places the details panel of the upload light: headline, counts, explanations, a folder
 * problem, files not queued and command buttons. present rebuilds the rows, puts the panel above
 * or below the lamp and shows it; the show event then asks the host for news, and a new status
 * comes back through the light as another rebuild. Rows are not carried over, since each rebuild
 * reads the light's model, status and options afresh. Commands run the host's closures, which may
 * cause a rebuild while the click is still being handled.
 */
#include "KivoUIKit/UploadStatusPopover.h"

#include "KivoLog/Log.h"
#include "KivoUIKit/FileManager.h"
#include "KivoUIKit/SymbolIcons.h"
#include "KivoUIKit/UploadStatusLight.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace KivoUIKit {

namespace {

// Fixed, so long texts wrap; the margins of 16 on each side leave at most 288 for the rows.
constexpr int panelWidth = 320;
const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);

// Derived from the widget's own palette, so it follows the desktop's text colour instead of being
// a fixed grey.
QColor secondary(const QWidget* w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

QLabel* text(const QString& content, const QString& name, QWidget* parent, qreal scale = 1.0, bool wrap = true)
{
    auto* label = new QLabel(content, parent);
    label->setObjectName(name);
    label->setWordWrap(wrap);
    // File names and the host's reasons appear as typed; by default QLabel guesses at rich text
    // and would interpret tags in them.
    label->setTextFormat(Qt::PlainText);
    if (scale != 1.0) {
        QFont f = label->font();
        f.setPointSizeF(f.pointSizeF() * scale);
        label->setFont(f);
    }
    return label;
}

void colour(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

void bold(QWidget* w, QFont::Weight weight = QFont::DemiBold)
{
    QFont f = w->font();
    f.setWeight(weight);
    w->setFont(f);
}

// A symbol before a wrapping text, as one row.
QWidget* labelled(const QString& symbol, QLabel* label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    // Sized by the label's current font, so bold and scale have to be applied before this call.
    const int size = label->fontMetrics().height();
    icon->setPixmap(SymbolIcons::icon(symbol).pixmap(size, size));
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The label moves into the row, so removing the row takes both away.
    label->setParent(row);
    layout->addWidget(label, 1);
    return row;
}

QPushButton* button(const QString& title, const QString& symbol, const QString& name, bool prominent, QWidget* parent)
{
    auto* b = new QPushButton(SymbolIcons::icon(symbol), title, parent);
    b->setObjectName(name);
    b->setDefault(prominent);
    b->setAutoDefault(false);
    b->setMinimumHeight(28);
    return b;
}

} // namespace

// The light must already hold its status and options, as rebuild reads them here. The panel
// survives being closed and is reused at the next opening.
UploadStatusPopover::UploadStatusPopover(UploadStatusLight* light) : QFrame(light, Qt::Popup), m_light(light)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(panelWidth);
    setAttribute(Qt::WA_DeleteOnClose, false);
    rebuild();
}

void UploadStatusPopover::rebuild()
{
    // A command's click may hand the light a new status and land here while its own button is
    // still emitting: old rows leave now and are deleted later.
    const QObjectList old = children();  // a copy: the loop takes widgets out of the list
    for (QObject* child : old) {
        // The layout is a child too, but not a widget; it is deleted after the loop.
        if (!child->isWidgetType()) continue;
        auto* widget = static_cast<QWidget*>(child);
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
    // Qt does not install a second layout on a widget that has one, so the old one goes first, and
    // its nested layouts go with it.
    delete layout();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    const UploadStatusModel model = m_light->model();
    const UploadStatusLight::Status& status = m_light->status();
    const UploadStatusLight::Options& options = m_light->options();

    QLabel* headline = text(model.headline(), QStringLiteral("headline"), this, 1.08);
    bold(headline, QFont::Bold);
    column->addWidget(labelled(options.systemImage, headline, this));

    QLabel* counts = text(model.countsLine(), QStringLiteral("counts"), this, 0.92);
    colour(counts, secondary(this));
    column->addWidget(counts);

    if (status.eventName && !status.accountProblem) {
        QLabel* event = text(tr("Event: %1").arg(*status.eventName), QStringLiteral("event"), this, 0.92);
        colour(event, secondary(this));
        column->addWidget(event);
    }
    if (const auto explanation = model.explanation())
        column->addWidget(text(*explanation, QStringLiteral("explanation"), this));

    if (const auto problem = model.folderProblem()) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        QLabel* message = text(problem->message, QStringLiteral("folderMessage"), this);
        bold(message);
        colour(message, red);
        block->addWidget(labelled(QStringLiteral("lock.trianglebadge.exclamationmark"), message, this));
        if (const auto advice = problem->advice()) {
            QString line = *advice;
            // Added only when the button it names is offered further down.
            if (model.showsStartHint()) line += QStringLiteral(" Then press Start Uploads.");
            QLabel* adviceLabel = text(line, QStringLiteral("advice"), this, 0.85);
            colour(adviceLabel, secondary(this));
            block->addWidget(adviceLabel);
        }
        column->addLayout(block);
    }

    if (const qsizetype count = status.skipped.size(); count > 0) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        QLabel* heading = text(tr("%1 not queued").arg(count), QStringLiteral("notQueued"), this);
        bold(heading);
        // Every skipped file is counted, but the heading turns orange only if some reason mentions
        // a sidecar.
        colour(heading, model.stuckPhotos().isEmpty() ? secondary(this) : orange);
        block->addWidget(labelled(QStringLiteral("exclamationmark.triangle.fill"), heading, this));
        // Three rows at most: 5 skipped files give three rows and "and 2 more…".
        for (qsizetype i = 0; i < std::min<qsizetype>(count, 3); ++i) {
            const UploadStatusLight::Skipped& entry = status.skipped[i];
            QLabel* row = text(tr("%1 — %2").arg(QFileInfo(entry.url.path()).fileName(), entry.reason),
                               QStringLiteral("notQueuedRow"), this, 0.85);
            colour(row, secondary(this));
            // At most two lines.
            row->setMaximumHeight(row->fontMetrics().lineSpacing() * 2 + 2);
            block->addWidget(row);
        }
        if (count >= 4) {
            QLabel* more = text(tr("and %1 more…").arg(count - 3), QStringLiteral("more"), this, 0.85);
            colour(more, secondary(this));
            block->addWidget(more);
        }
        // The click handler dereferences queueFolder without testing it and relies on this
        // condition; the light does not change that option after construction.
        if (options.queueFolder) {
            block->addSpacing(2);
            auto* reveal = button(tr("Show in File Manager"), QStringLiteral("folder"), QStringLiteral("reveal"), false, this);
            connect(reveal, &QPushButton::clicked, this, [this] {
                const UploadStatusLight::Options& o = m_light->options();
                KivoLog::Log::shared().info(o.logCategory, o.name + " upload light: Show in File Manager — " +
                                                               o.queueFolder->toLocalFile());
                if (o.reveal) o.reveal(*o.queueFolder);
                else FileManager::showItems({*o.queueFolder});
            });
            block->addWidget(reveal, 0, Qt::AlignLeft);
        }
        column->addLayout(block);
    }

    // The same rule as the model's private isStopped; the two must stay alike, or the start hint
    // and the start button would disagree.
    const bool stopped = status.isScanning == false || status.queueState == UploadStatusModel::QueueState::paused;
    // Unlike the two offers after it, this one does not ask whether a closure exists; logAndCall
    // skips an empty one.
    const bool offerStart = status.isEnabled && stopped;
    const bool offerAccount = options.retryAccount && status.accountProblem;
    const bool offerRetry = options.retryFailed && status.failedCount > 0;
    if (offerStart || offerAccount || offerRetry) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        if (offerStart) {
            auto* b = button(tr("Start Uploads"), QStringLiteral("arrow.up.circle.fill"), QStringLiteral("startUploads"), true, this);
            // The closure is looked up in the light's options at the click, not captured while the
            // row is built.
            connect(b, &QPushButton::clicked, this,
                    [this] { logAndCall(QStringLiteral(" uploads STARTED from the upload light — "), m_light->options().start); });
            row->addWidget(b);
        }
        if (offerAccount) {
            auto* b = button(tr("Check Again"), QStringLiteral("arrow.clockwise"), QStringLiteral("checkAgain"), false, this);
            connect(b, &QPushButton::clicked, this, [this] {
                logAndCall(QStringLiteral(" account CHECKED AGAIN from the upload light — "), m_light->options().retryAccount);
            });
            row->addWidget(b);
        }
        if (offerRetry) {
            auto* b = button(tr("Retry Failed"), QStringLiteral("arrow.clockwise"), QStringLiteral("retryFailed"), false, this);
            connect(b, &QPushButton::clicked, this, [this] {
                logAndCall(QStringLiteral(" failed uploads RETRIED from the upload light — "), m_light->options().retryFailed);
            });
            row->addWidget(b);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    if (options.extraAction) {
        auto* b = button(options.extraAction->title, options.extraAction->systemImage, QStringLiteral("extra"), false, this);
        connect(b, &QPushButton::clicked, this, [this] {
            const UploadStatusLight::Options& o = m_light->options();
            // Copy first: closing and logging must not depend on the light's options staying put.
            const UploadStatusLight::Action action = *o.extraAction;
            // An open popup takes mouse and keyboard input, so it is closed before the action,
            // which may open a window of its own.
            m_light->closeDetail();
            KivoLog::Log::shared().info(o.logCategory, o.name + " upload light: " + action.title);
            if (action.perform) action.perform();
        });
        column->addWidget(b, 0, Qt::AlignLeft);
    }
    // An open panel is rebuilt in place, so its height has to follow the new rows.
    adjustSize();
}

void UploadStatusPopover::logAndCall(const QString& what, const std::function<void()>& call)
{
    const UploadStatusLight::Options& o = m_light->options();
    // Logged before the call, so the summary describes the state the user acted on.
    KivoLog::Log::shared().info(o.logCategory, o.name + what + m_light->model().logSummary());
    // Copied: the call may hand the light a new status and rebuild this panel.
    const std::function<void()> copy = call;
    if (copy) copy();
}

void UploadStatusPopover::present()
{
    // The rows come first, because the position is worked out from the size they need.
    rebuild();
    const QWidget* lamp = m_light->lamp();
    const QPoint top = lamp->mapToGlobal(QPoint(lamp->width() / 2, 0));
    const QPoint bottom = lamp->mapToGlobal(QPoint(lamp->width() / 2, lamp->height()));
    const QSize size = sizeHint();
    QPoint at(top.x() - size.width() / 2, top.y() - size.height() - 4);
    // With a lamp from y 150 to 188 and a panel 200 high, the panel's top would be at -54; on a
    // screen whose usable area starts at 0 it goes to 192 instead, below the lamp.
    if (const QScreen* screen = lamp->screen(); screen && at.y() < screen->availableGeometry().top())
        at.setY(bottom.y() + 4);
    move(at);
    show();
}

void UploadStatusPopover::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The summary is taken before the refresh, so the line describes what the user clicked on.
    const UploadStatusLight::Options& o = m_light->options();
    const QString summary = m_light->model().logSummary();
    // If the host answers with setStatus within this call, the panel already counts as visible and
    // is rebuilt inside the event.
    if (o.refresh) o.refresh();
    KivoLog::Log::shared().info(o.logCategory, o.name + " upload light opened — " + summary);
}

} // namespace KivoUIKit
