/*
 * Lays out the card window and keeps its widgets in step with a presenter that holds the state.
 * Button clicks go to the presenter, whose signals come back to refresh the controls, the
 * thumbnail or the log, so no widget is changed directly by a click handler. Showing and hiding
 * the widget tells the presenter when to take and drop the transfer log. The log follows its
 * newest row through a flag shared by `addRow` and the two scroll bar handlers.
 */
#include "KivoPtpCamera/CardInfo/CardInfoView.h"

#include "KivoUIKit/SymbolIcons.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace {
const QColor orange(255, 149, 0);
constexpr int thumbnailWidth = 140;

// Scales the given font to 85 percent, so 10 pt becomes 8.5 pt.
QFont captionFont(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}
} // namespace

// The presenter is a child of the view, so Qt deletes it with the view and the raw pointer needs
// no delete.
CardInfoView::CardInfoView(std::shared_ptr<CardInfoCamera> sony, Platform::Clock& clock, QWidget* parent)
    : QWidget(parent), m_presenter(new CardInfoPresenter(std::move(sony), clock, this))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(12, 12, 12, 12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_connect = new QPushButton(QStringLiteral("Connect in transfer mode"), this);
    m_connect->setDefault(true);
    m_back = new QPushButton(QStringLiteral("Back to shooting"), this);
    auto* spinner = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into Qt's busy indicator, which moves without showing
    // progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 12);
    m_spinner = spinner;
    buttons->addWidget(m_connect);
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    buttons->addWidget(m_spinner, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    auto* warning = new QHBoxLayout;
    warning->setSpacing(4);
    m_warningIcon = new QLabel(this);
    // The icon gets the height of the caption font, so it lines up with the first line of the
    // wrapped warning.
    const int iconSize = QFontMetrics(captionFont(font())).height();
    m_warningIcon->setPixmap(KivoUIKit::SymbolIcons::icon(QStringLiteral("exclamationmark.triangle")).pixmap(iconSize));
    m_warning = new QLabel(CardInfoPresenter::warningText, this);
    m_warning->setFont(captionFont(font()));
    m_warning->setWordWrap(true);
    warning->addWidget(m_warningIcon, 0, Qt::AlignTop);
    warning->addWidget(m_warning, 1);
    column->addLayout(warning);

    auto* content = new QHBoxLayout;
    content->setSpacing(10);
    m_thumbnail = new QLabel(this);
    m_thumbnail->setFixedWidth(thumbnailWidth);
    m_thumbnail->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_thumbnail->setToolTip(QStringLiteral("Thumbnail of the newest picture on the card"));
    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse);   // selectable, no caret
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setFont(captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    m_log->document()->setDocumentMargin(6);
    content->addWidget(m_thumbnail, 0, Qt::AlignTop);
    content->addWidget(m_log, 1);
    column->addLayout(content, 1);

    // The returned task is dropped on purpose: a QCoro task starts at the call and runs on without
    // its handle.
    connect(m_connect, &QPushButton::clicked, this, [this] { m_presenter->connectInTransferMode(); });
    connect(m_back, &QPushButton::clicked, this, [this] { m_presenter->backToShooting(); });
    connect(m_presenter, &CardInfoPresenter::controlsChanged, this, &CardInfoView::refreshControls);
    connect(m_presenter, &CardInfoPresenter::thumbnailChanged, this, &CardInfoView::refreshThumbnail);
    connect(m_presenter, &CardInfoPresenter::lineAppended, this, &CardInfoView::addRow);
    // The range grows when the log lays out text after `addRow` has already scrolled. `setValue`
    // does not emit `actionTriggered`, so the scrolling done here leaves the follow flag set and
    // only scroll actions clear it.
    connect(m_log->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_followNewest) scrollToNewest();
    });
    // Scrolling up to read stops the following until the next line arrives.
    connect(m_log->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_followNewest = false; });
    for (const Line& line : m_presenter->lines()) addRow(line);
    // The signals report only later changes, so the starting state is fetched once by hand.
    refreshControls();
    refreshThumbnail();
}

CardInfoView::~CardInfoView() = default;

void CardInfoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // May append the greeting, which arrives in the log through `lineAppended` like any other
    // line.
    m_presenter->shown();
}

void CardInfoView::hideEvent(QHideEvent* event)
{
    m_presenter->hidden();
    QWidget::hideEvent(event);
}

void CardInfoView::keyPressEvent(QKeyEvent* event)
{
    // Qt has separate codes for the main Return key and the keypad's Enter.
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && m_connect->isEnabled()) {
        m_connect->click();
        return;
    }
    // With the button disabled, Return takes the default path like any other key.
    QWidget::keyPressEvent(event);
}

void CardInfoView::refreshControls()
{
    const CardInfoPresenter::Controls controls = m_presenter->controls();
    m_connect->setEnabled(controls.connectEnabled);
    m_back->setEnabled(controls.backEnabled);
    m_spinner->setVisible(controls.spinnerShown);
    QPalette palette = m_warning->palette();
    // The grey comes from the view's palette and not from the label's, whose WindowText this
    // method overwrites.
    palette.setColor(QPalette::WindowText, controls.warningEmphasised ? orange : this->palette().color(QPalette::PlaceholderText));
    m_warning->setPalette(palette);
}

void CardInfoView::refreshThumbnail()
{
    const auto& image = m_presenter->thumbnail();
    m_thumbnail->setVisible(image.has_value());
    if (!image) {
        m_thumbnail->clear();
        return;
    }
    // The height follows the width: a 160 x 120 picture becomes 140 x 105.
    const QPixmap pixmap = QPixmap::fromImage(*image).scaledToWidth(thumbnailWidth, Qt::SmoothTransformation);
    m_thumbnail->setPixmap(pixmap);
}

void CardInfoView::addRow(const Line& line)
{
    m_log->appendPlainText(CardInfoPresenter::rowText(line));
    // The newest line stays in view however long the log grows. The log lays its text out
    // lazily: the scroll range may grow only later, and then the view follows it.
    m_followNewest = true;
    scrollToNewest();
}

void CardInfoView::scrollToNewest()
{
    QScrollBar* bar = m_log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Asks for the widget's own hidden flag, not `isVisible`, which would be false whenever the window
// itself is off screen.
bool CardInfoView::spinnerShown() const { return !m_spinner->isHidden(); }

bool CardInfoView::warningIsOrange() const { return m_warning->palette().color(QPalette::WindowText) == orange; }

bool CardInfoView::thumbnailShown() const { return !m_thumbnail->isHidden(); }

bool CardInfoView::lastLineInView() const
{
    // When all rows fit, value and maximum are equal and this is true as well.
    const QScrollBar* bar = m_log->verticalScrollBar();
    return bar->value() == bar->maximum();
}

} // namespace KivoPtpCamera
