/*
 * Builds the log viewer's widgets and ties them to a model it owns as a child object. Clicks and
 * typing call the model; its changed() signal leads to refresh(), which copies counts, flags and
 * visibility into the widgets, and filteredLinesChanged() leads to showLines(), which hands over
 * the text. Colours take a separate path: applyStyle() derives a palette from the parent and the
 * style in force, then forces the text to be rebuilt. Nothing is read from disk until the first
 * showEvent(). Closing, sharing and confirming a delete go through callbacks that get defaults in
 * the constructor and are tested for emptiness before use.
 */
#include "KivoUIKit/LogViewerView.h"

#include "KivoUIKit/FileManager.h"
#include "KivoUIKit/LogTextView.h"
#include "KivoUIKit/LogViewerStyle.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace KivoUIKit {

namespace {

// Needs a font sized in points, since pointSizeF() is -1 for one sized in pixels. A 10 pt font
// with factor 1.1 becomes 11 pt. The weight is set either way, so leaving out `bold` also removes
// boldness.
QFont scaled(QFont font, double factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QToolButton* symbolButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setToolTip(help);
    button->setIconSize(QSize(16, 16));
    return button;
}

QLabel* secondary(const QString& text, double factor, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(scaled(label->font(), factor));
    // A palette role rather than a fixed colour, so these labels follow the palette that
    // applyStyle() sets.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

struct Chip {
    LogLine::Level level;
    const char* title;
    QColor color;
};
// The order is shared with m_chips, the flags in refresh(), the click handlers and chip(); change
// them together. The colours are fixed here, so a host's level colours reach the text but not
// these chips.
const Chip chips[3] = {{LogLine::Level::error, "Errors", QColor(215, 48, 39)},
                       {LogLine::Level::info, "Info", QColor(32, 105, 220)},
                       {LogLine::Level::debug, "Debug", QColor(128, 128, 128)}};

// A chip that is on gets a solid fill, white text and a full-strength edge; one that is off is
// transparent with a 40% edge and 60% text. The see-through colours need the HexArgb form because
// the plain name drops alpha: the red edge at 0.4 becomes #66d73027.
void styleChip(QToolButton* button, const Chip& chip, bool on)
{
    QColor faded = chip.color;
    faded.setAlphaF(0.6);
    QColor edge = chip.color;
    edge.setAlphaF(on ? 1.0 : 0.4);
    button->setText((on ? QStringLiteral("✓ ") : QStringLiteral("⊘ ")) + QLatin1String(chip.title));
    button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 11px; padding: 3px 8px;"
                                         " font-weight: bold; background: %2; color: %3; }")
                              .arg(edge.name(QColor::HexArgb), on ? chip.color.name() : QStringLiteral("transparent"),
                                   on ? QStringLiteral("white") : faded.name(QColor::HexArgb)));
}

// Only the roles set here change, in all colour groups; others, such as the highlight, keep the
// incoming palette's values.
QPalette darkPalette(QPalette palette)
{
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::Base, QColor(24, 24, 24));
    palette.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    palette.setColor(QPalette::Button, QColor(50, 50, 50));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, QColor(230, 230, 230));
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    return palette;
}

} // namespace

LogViewerView::LogViewerView(std::optional<QString> logFile, QWidget* parent, Platform::Clock* clock,
                             LogViewerModel::SinkSource sinks)
    : QWidget(parent)
{
    // Being a child of the view, the model is destroyed with it. A null `clock` means the system
    // clock.
    m_model = new LogViewerModel(std::move(logFile), clock ? *clock : Platform::Clock::system(), std::move(sinks), this);
    // window() is the top-level window, so when the view is embedded this default closes the
    // host's whole window.
    dismiss = [this] { window()->close(); };
    share = [](const QList<QUrl>& files) { FileManager::showItems(files); };
    // The question does not block: open() returns at once and `answer` is called later, from
    // finished(). The box deletes itself after closing.
    confirmDelete = [this](std::function<void(bool)> answer) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this app's log files?"),
                                    QStringLiteral("Removes this app's current and rotated log files. Logs belonging to "
                                                   "other apps in the same folder are not affected. This cannot be undone."),
                                    QMessageBox::NoButton, this);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* destroy = box->addButton(QStringLiteral("Delete Logs"), QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        // Comparing with the one destructive button makes every other way out, Escape included,
        // answer false.
        connect(box, &QMessageBox::finished, this, [box, destroy, answer] { answer(box->clickedButton() == destroy); });
        box->open();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(12, 12, 12, 12);
    headerColumn->setSpacing(8);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Log"), header);
    title->setFont(scaled(title->font(), 1.1, true));
    actions->addWidget(title);
    actions->addStretch(1);
    m_copy = symbolButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy all filtered lines"), header);
    m_share = symbolButton(QStringLiteral("square.and.arrow.up"), QString(), header);
    m_reload = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload from disk"), header);
    m_delete = symbolButton(QStringLiteral("trash"), QStringLiteral("Delete this app's log files"), header);
    m_done = new QPushButton(QStringLiteral("Done"), header);
    m_done->setDefault(true);
    for (QWidget* w : {static_cast<QWidget*>(m_copy), static_cast<QWidget*>(m_share), static_cast<QWidget*>(m_reload),
                       static_cast<QWidget*>(m_delete), static_cast<QWidget*>(m_done)})
        actions->addWidget(w);
    headerColumn->addLayout(actions);

    auto* searchRow = new QFrame(header);
    searchRow->setObjectName(QStringLiteral("searchRow"));
    // The #searchRow selector keeps the style on the frame; without it the background and radius
    // would spread to the label and the field inside.
    searchRow->setStyleSheet(QStringLiteral("#searchRow { background: rgba(128,128,128,0.12); border-radius: 8px; }"));
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(12, 8, 12, 8);
    searchLayout->setSpacing(8);
    auto* glass = new QLabel(searchRow);
    const QIcon glassIcon = SymbolIcons::icon(QStringLiteral("magnifyingglass"));
    if (glassIcon.isNull())
        glass->setText(QStringLiteral("⌕"));
    else
        glass->setPixmap(glassIcon.pixmap(14, 14));
    glass->setForegroundRole(QPalette::PlaceholderText);
    m_search = new QLineEdit(searchRow);
    m_search->setPlaceholderText(QStringLiteral("Filter"));
    m_search->setFrame(false);
    // Frameless and transparent, so the row's rounded background shows through the field.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_clearSearch = symbolButton(QStringLiteral("xmark.circle.fill"), QString(), searchRow);
    if (m_clearSearch->icon().isNull()) m_clearSearch->setText(QStringLiteral("✕"));
    searchLayout->addWidget(glass);
    searchLayout->addWidget(m_search, 1);
    searchLayout->addWidget(m_clearSearch);
    headerColumn->addWidget(searchRow);

    auto* levels = new QHBoxLayout;
    levels->setSpacing(8);
    levels->addWidget(secondary(QStringLiteral("Show:"), 0.85, header));
    // The chips get no text or colours here; styleChip() supplies both on each refresh().
    for (int i = 0; i < 3; ++i) {
        m_chips[i] = new QToolButton(header);
        m_chips[i]->setCursor(Qt::PointingHandCursor);
        m_chips[i]->setFont(scaled(m_chips[i]->font(), 0.9, true));
        levels->addWidget(m_chips[i]);
    }
    levels->addStretch(1);
    m_count = secondary(QString(), 0.85, header);
    QFont countFont = m_count->font();
    countFont.setStyleHint(QFont::Monospace);
    m_count->setFont(countFont);
    levels->addWidget(m_count);
    headerColumn->addLayout(levels);

    // A widget of its own rather than a bare layout, so that hiding it removes the text and button
    // together and frees their space.
    m_tailRow = new QWidget(header);
    auto* tail = new QHBoxLayout(m_tailRow);
    tail->setContentsMargins(0, 0, 0, 0);
    tail->setSpacing(8);
    m_tailText = secondary(QString(), 0.85, m_tailRow);
    m_loadWhole = new QPushButton(QStringLiteral("Load whole log"), m_tailRow);
    m_loadWhole->setFont(scaled(m_loadWhole->font(), 0.85));
    tail->addWidget(m_tailText);
    tail->addWidget(m_loadWhole);
    tail->addStretch(1);
    headerColumn->addWidget(m_tailRow);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* content = new QWidget(this);
    auto* stack = new QGridLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    m_text = new LogTextView(content);
    m_empty = new QWidget(content);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new QLabel(m_empty);
    const QIcon docIcon = SymbolIcons::icon(QStringLiteral("doc.text"));
    if (!docIcon.isNull()) emptyIcon->setPixmap(docIcon.pixmap(48, 48));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("No Log Lines"), m_empty);
    emptyTitle->setFont(scaled(emptyTitle->font(), 1.1, true));
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyText = secondary(QStringLiteral("No content in the current log file yet.\nRestart the app or take an action "
                                               "to generate entries."),
                                0.9, m_empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    m_badge = new QFrame(content);
    m_badge->setObjectName(QStringLiteral("loadingBadge"));
    m_badge->setStyleSheet(QStringLiteral("#loadingBadge { background: palette(window); border-radius: 14px;"
                                          " border: 1px solid rgba(0,0,0,0.12); }"));
    auto* badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(12, 8, 12, 8);
    badgeRow->setSpacing(8);
    auto* spinner = new QProgressBar(m_badge);
    // An empty range turns the bar into a moving busy indicator, as the length of a read is not
    // known ahead.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    badgeRow->addWidget(spinner);
    badgeRow->addWidget(secondary(QStringLiteral("Reading log…"), 0.9, m_badge));
    // All three share one grid cell. Siblings stack in creation order, so the badge, created last,
    // lies over the text; its centre alignment keeps it at its own size while the other two fill
    // the cell.
    stack->addWidget(m_empty, 0, 0);
    stack->addWidget(m_text, 0, 0);
    stack->addWidget(m_badge, 0, 0, Qt::AlignCenter);
    column->addWidget(content, 1);

    setWindowTitle(QStringLiteral("Logs"));
    // An embedded child does not paint its background by default; without this the Window colour
    // chosen in applyStyle() would not show there.
    setAutoFillBackground(true);

    connect(m_copy, &QToolButton::clicked, m_model, &LogViewerModel::copyFilteredLines);
    connect(m_share, &QToolButton::clicked, this, [this] {
        QList<QUrl> urls;
        // The files are asked for again at the click, as the list may have emptied since the
        // button was enabled.
        for (const QString& file : m_model->logFiles()) urls << QUrl::fromLocalFile(file);
        if (!urls.isEmpty() && share) share(urls);
    });
    connect(m_reload, &QToolButton::clicked, m_model, &LogViewerModel::reload);
    connect(m_delete, &QToolButton::clicked, this, &LogViewerView::askToDelete);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (dismiss) dismiss();
    });
    connect(m_search, &QLineEdit::textChanged, m_model, &LogViewerModel::setSearchText);
    // Clearing goes through the field, whose textChanged() then updates the model, so the two
    // texts stay equal.
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    connect(m_loadWhole, &QPushButton::clicked, m_model, &LogViewerModel::loadWholeLog);
    // The chips are not checkable: the model holds the on/off state, and refresh() repaints them
    // after its changed().
    connect(m_chips[0], &QToolButton::clicked, this, [this] { m_model->setShowError(!m_model->showError()); });
    connect(m_chips[1], &QToolButton::clicked, this, [this] { m_model->setShowInfo(!m_model->showInfo()); });
    connect(m_chips[2], &QToolButton::clicked, this, [this] { m_model->setShowDebug(!m_model->showDebug()); });
    connect(m_model, &LogViewerModel::changed, this, &LogViewerView::refresh);
    connect(m_model, &LogViewerModel::filteredLinesChanged, this, &LogViewerView::showLines);

    // Both calls use the model and the finished widgets, so they have to stay at the end.
    applyStyle();
    refresh();
}

QToolButton* LogViewerView::chip(LogLine::Level level) const
{
    switch (level) {
    case LogLine::Level::error: return m_chips[0];
    case LogLine::Level::debug: return m_chips[2];
    // A level without a chip of its own gets the Info chip.
    default: return m_chips[1];
    }
}

void LogViewerView::applyStyle()
{
    const LogViewerStyle style = LogViewerStyle::of(this);
    // Starts from the parent's palette, not its own, which still carries the previous style;
    // otherwise a viewer that was once dark would stay dark after the scheme is removed.
    QPalette palette = parentWidget() ? parentWidget()->palette() : QPalette();
    if (style.colorScheme == LogViewerStyle::ColorScheme::dark) palette = darkPalette(palette);
    else if (style.colorScheme == LogViewerStyle::ColorScheme::light) palette = QPalette(QColor(239, 239, 239));
    // Comes after the scheme, because the fallback is the chosen palette's Base: a dark viewer
    // without a background of its own gets (24, 24, 24).
    palette.setColor(QPalette::Window, style.background.value_or(palette.color(QPalette::Base)));
    if (style.tint) {
        palette.setColor(QPalette::Highlight, *style.tint);
        palette.setColor(QPalette::Link, *style.tint);
    }
    // Set before showLines(), since plain lines take their colour from the palette.
    setPalette(palette);
    m_text->invalidate();  // new colours: rebuild even for the same lines
    showLines();
}

void LogViewerView::showLines()
{
    const LogViewerStyle style = LogViewerStyle::of(this);
    // autoTail is passed as true, so each newly applied filter leaves the view at the end of the
    // text, while a repeated version keeps the scroll position.
    m_text->setLines(m_model->filteredLines(), m_model->filterVersion(), true,
                     {style.resolvedError(), style.resolvedInfo(), style.resolvedDebug()});
}

// Rereads every value on each changed() instead of tracking what moved, so it may run at any time.
// The log text itself is left to showLines().
void LogViewerView::refresh()
{
    const LogViewerModel& m = *m_model;
    m_copy->setIcon(SymbolIcons::icon(m.justCopied() ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")));
    // A tool button shows only its icon by default, so this text is seen just when the icon is
    // null.
    m_copy->setText(m.justCopied() ? QStringLiteral("✓") : QString());
    m_copy->setEnabled(m.canCopy());
    // Asked once for both buttons, since each logFiles() call goes back to the sink.
    const bool hasFiles = !m.logFiles().isEmpty();
    m_share->setEnabled(hasFiles);
    m_delete->setEnabled(hasFiles);
    m_clearSearch->setVisible(!m.searchText().isEmpty());
    const bool flags[3] = {m.showError(), m.showInfo(), m.showDebug()};
    for (int i = 0; i < 3; ++i) styleChip(m_chips[i], chips[i], flags[i]);
    m_count->setText(m.countText());
    m_tailRow->setVisible(m.isTail());
    m_tailText->setText(m.tailText());
    // Off during a read, so a second whole-file load cannot be started from here while one is
    // running.
    m_loadWhole->setEnabled(!m.isLoading());
    // Judged by the raw lines: a search without matches leaves a blank text area, not the "No Log
    // Lines" page. A first load shows the badge alone, an empty result shows that page, and a
    // reload shows the old lines under the badge.
    const bool empty = m.rawLines().isEmpty();
    m_empty->setVisible(empty && !m.isLoading());
    m_text->setVisible(!empty);
    m_badge->setVisible(m.isLoading());
}

void LogViewerView::askToDelete()
{
    if (!confirmDelete) return;
    // The answer may come long after this call, when the view is already gone; the guarded pointer
    // turns it into a no-op then.
    QPointer<LogViewerView> self(this);
    confirmDelete([self](bool confirmed) {
        // The returned task is dropped and runs on; it ends in a reload, which updates the buttons
        // and the text.
        if (confirmed && self) self->m_model->deleteLogFiles();
    });
}

void LogViewerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again after each hide, so the flag limits the automatic load to the first.
    // Later showings keep the lines until Reload is pressed.
    if (m_started) return;
    m_started = true;
    m_model->start();
}

void LogViewerView::keyPressEvent(QKeyEvent* event)
{
    // A default button reacts to Return only inside a QDialog, which this widget is not, so the
    // key is handled here. It is consumed even when `dismiss` is empty and does not travel on to
    // the parent.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (dismiss) dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace KivoUIKit
