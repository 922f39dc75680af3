/*
 * Shows a row of capsule tabs with an indicator that slides to the chosen one. Clicks go to
 * choose() and changed selections to followSelection(); both set m_shown, the key on display, and
 * with motion allowed use moveIndicator() to start the slide() coroutine. A click's commit waits
 * for the slide to end, so m_shown and selectionKey() can differ until then. A negative
 * m_slideStartMs means nothing slides. eventFilter() records the buttons' geometry in m_frames,
 * which indicatorRect() needs before it can place anything.
 */
#include "KivoUIKit/PillTabs.h"

#include "KivoUIKit/ActivitySpinner.h"
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace KivoUIKit {

namespace {

constexpr qint64 slideMs = 250;      // the spring's response
constexpr qint64 slideFrameMs = 16;

// metrics() fills these by position, so reordering the fields means reordering its lists. The
// small list gives hPadding 8, vPadding 2, rowSpacing 4, tabSpacing 2, trackPadding 2 and spinner
// 10.
struct Metrics {
    qreal fontScale;
    int hPadding, vPadding, rowSpacing, tabSpacing, trackPadding, spinner;
};

Metrics metrics(PillTabsSize size)
{
    switch (size) {
    case PillTabsSize::small: return {0.85, 8, 2, 4, 2, 2, 10};
    case PillTabsSize::medium: return {0.92, 14, 4, 6, 4, 3, 14};
    case PillTabsSize::regular: return {1.0, 14, 4, 6, 4, 3, 14};
    }
    return {1.0, 14, 4, 6, 4, 3, 14};
}

// Multiplies the colour's own alpha instead of replacing it: 0.5 with a factor of 0.6 becomes 0.3.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// A critically damped spring with a 0.25 s response, from 0 to 1.
qreal spring(qreal seconds)
{
    // At 125 ms omega * seconds is pi and the result about 0.82; at 250 ms it is about 0.986. The
    // curve only approaches 1, so the end of slide() covers the last bit by switching to the
    // target itself.
    const qreal omega = 2 * M_PI / (slideMs / 1000.0);
    return 1 - (1 + omega * seconds) * std::exp(-omega * seconds);
}

QRectF lerp(const QRectF& a, const QRectF& b, qreal f)
{
    return {a.x() + (b.x() - a.x()) * f, a.y() + (b.y() - a.y()) * f, a.width() + (b.width() - a.width()) * f,
            a.height() + (b.height() - a.height()) * f};
}

// One tab: spinner (when asked), symbol and title, on a transparent capsule the control draws
// behind. Clicking anywhere in the capsule chooses it.
class PillTabButton : public QAbstractButton {
public:
    PillTabButton(const PillTabsView::Tab& tab, PillTabsView* control)
        : QAbstractButton(control), m_tab(tab), m_control(control)
    {
        setCheckable(true);
        setText(tab.title);
        setAccessibleName(tab.title);
        setFocusPolicy(Qt::TabFocus);
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * metrics(control->pillSize()).fontScale);
        setFont(f);
        // The busy spinner: "Busy" to screen readers inside its tab, a thin ring in the tab's text
        // colour. It exists only while its tab is busy; clicks go through it to the tab.
        if (tab.busy.value_or(false)) {
            // The colour is a function, not a value, so the ring can follow foreground() when the
            // tab's selection changes.
            m_spinner = new ActivitySpinner({metrics(control->pillSize()).spinner, 1.6, 1,
                                             [this] { return withAlpha(foreground(), 0.8); }},
                                            this);
        }
    }

    // The raised style sets the shown tab in a heavier weight, which can change the text width.
    // The size hint and the spinner's place both depend on that width, so they are renewed with
    // the font.
    void setShownSelected(bool on)
    {
        if (m_shownSelected == on) return;
        m_shownSelected = on;
        QFont f = font();
        f.setWeight(on && m_control->pillStyle() == PillTabsStyle::raised ? QFont::DemiBold : QFont::Normal);
        setFont(f);
        updateGeometry();
        placeSpinner();
        update();
        if (m_spinner) m_spinner->update();
    }

    QSize sizeHint() const override
    {
        const Metrics m = metrics(m_control->pillSize());
        const QFontMetrics fm(font());
        // Reserves spinner room whenever the tab has a busy value, even false, so turning busy
        // does not change the width. At medium size, a title 60 wide with font height 16, a symbol
        // and a busy value needs 60 + 22 + 20 + 28 = 130.
        int width = contentWidth(fm, m, m_tab.busy.has_value()) + 2 * m.hPadding;
        return {width, std::max(fm.height(), m.spinner) + 2 * m.vPadding};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Metrics m = metrics(m_control->pillSize());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics fm(font());
        int x = contentLeft(fm, m);
        const int mid = height() / 2;
        // The spinner is a child widget that paints itself; only its room is skipped here.
        if (m_spinner) x += m.spinner + m.rowSpacing;
        if (m_tab.systemImage) {
            const int icon = fm.height();
            const QIcon symbol = SymbolIcons::icon(*m_tab.systemImage);
            if (!symbol.isNull()) symbol.paint(&p, QRect(x, mid - icon / 2, icon, icon));
            // Advances even when no symbol was found, because contentWidth() has counted the room.
            x += icon + m.rowSpacing;
        }
        p.setPen(foreground());
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_tab.title);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        placeSpinner();
    }

private:
    // Follows the displayed key, so a tab's text takes its selected colour when the slide starts,
    // not when the indicator arrives.
    QColor foreground() const
    {
        const QColor primary = palette().color(QPalette::WindowText);
        switch (m_control->pillStyle()) {
        case PillTabsStyle::accent: return m_shownSelected ? QColor(Qt::white) : primary;
        case PillTabsStyle::neutral: return primary;
        case PillTabsStyle::raised: return m_shownSelected ? primary : withAlpha(primary, 0.6);
        }
        return primary;
    }

    // What shows is centred; an idle spinner's room only keeps the tab's width steady.
    int contentLeft(const QFontMetrics& fm, const Metrics& m) const
    {
        return (width() - contentWidth(fm, m, m_spinner != nullptr)) / 2;
    }

    // Uses the same contentLeft() as paintEvent(), which keeps the spinner in the gap left there
    // for it.
    void placeSpinner()
    {
        if (!m_spinner) return;
        const Metrics m = metrics(m_control->pillSize());
        m_spinner->move(contentLeft(QFontMetrics(font()), m), height() / 2 - m.spinner / 2);
    }

    int contentWidth(const QFontMetrics& fm, const Metrics& m, bool withSpinner) const
    {
        int width = fm.horizontalAdvance(m_tab.title);
        if (m_tab.systemImage) width += fm.height() + m.rowSpacing;
        if (withSpinner) width += m.spinner + m.rowSpacing;
        return width;
    }

    PillTabsView::Tab m_tab;
    PillTabsView* m_control;
    bool m_shownSelected = false;
    ActivitySpinner* m_spinner = nullptr;
};

} // namespace

PillTabsView::PillTabsView(PillTabsSize size, PillTabsStyle style, QWidget* parent)
    : QWidget(parent), m_size(size), m_style(style)
{
    const Metrics m = metrics(size);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(m.trackPadding, m.trackPadding, m.trackPadding, m.trackPadding);
    row->setSpacing(m.tabSpacing);
    row->setSizeConstraint(QLayout::SetFixedSize);  // its ideal size, neither stretched nor squeezed
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// slide() tests its token after each sleep before touching a member, so cancelling keeps a waiting
// slide away from the destroyed view.
PillTabsView::~PillTabsView() { m_slide.cancel(); }

QSize PillTabsView::sizeHint() const { return layout()->sizeHint(); }

void PillTabsView::setKeyedTabs(const QList<Tab>& tabs)
{
    for (QAbstractButton* old : std::as_const(m_buttons)) {
        // Hiding takes the old button out of view at once. deleteLater() keeps it alive until
        // control is back in the event loop, which matters if new tabs are set from its own click.
        old->hide();
        old->deleteLater();
    }
    m_buttons.clear();
    m_tabs = tabs;
    for (const Tab& tab : tabs) {
        auto* button = new PillTabButton(tab, this);
        // Installed before the button joins the layout, so its first placement already reaches
        // m_frames.
        button->installEventFilter(this);
        const int key = tab.key;
        connect(button, &QAbstractButton::clicked, this, [this, key] { choose(key); });
        layout()->addWidget(button);
        m_buttons.insert(key, button);
    }
    syncChecks();
    update();
}

QAbstractButton* PillTabsView::buttonForKey(int key) const { return m_buttons.value(key); }

QList<QAbstractButton*> PillTabsView::buttons() const
{
    QList<QAbstractButton*> list;
    // m_tabs supplies the order on screen; m_buttons is looked up by key.
    for (const Tab& tab : m_tabs) list << m_buttons.value(tab.key);
    return list;
}

std::optional<int> PillTabsView::displayedKey() const
{
    if (m_shown) return m_shown;
    return selectionKey();
}

std::optional<QRectF> PillTabsView::indicatorRect() const
{
    const std::optional<int> key = displayedKey();
    if (!key || !m_buttons.contains(*key) || !m_frames.contains(*key)) return std::nullopt;
    const QRectF target = m_frames.value(*key);
    // The target is read from m_frames each time, so a layout change during a slide is followed.
    // Sliding from x 0 to 80, the indicator is near 66 after 125 ms.
    if (m_slideStartMs < 0) return target;
    const qreal seconds = (kitClock(this).monotonicMs() - m_slideStartMs) / 1000.0;
    return lerp(m_slideFrom, target, std::min<qreal>(1.0, spring(seconds)));
}

void PillTabsView::choose(int key)
{
    if (displayedKey() == key) return;
    if (reduceMotion(this)) {
        m_slide.cancel();
        m_slideStartMs = -1;
        // Set before the commit, so if committing leads back to followSelection(), the key already
        // matches and nothing moves.
        m_shown = key;
        syncChecks();
        update();
        commit(key);
        return;
    }
    // The key is passed as the target and as what to commit on arrival.
    moveIndicator(key, key);
}

void PillTabsView::followSelection()
{
    const int key = selectionKey();
    if (m_shown == key) {
        syncChecks();
        return;
    }
    if (reduceMotion(this)) {
        m_slide.cancel();
        m_slideStartMs = -1;
        m_shown = key;
        syncChecks();
        update();
        return;
    }
    // The selection has already changed here, so there is nothing to commit when the slide ends.
    moveIndicator(key, std::nullopt);
}

void PillTabsView::moveIndicator(int key, std::optional<int> commitWhenDone)
{
    // A new target takes over from wherever the indicator is now; the old slide never commits.
    const std::optional<QRectF> from = indicatorRect();
    m_slide.cancel();
    // Only now may m_shown change: indicatorRect() above needed the old key to find where the
    // indicator was.
    m_shown = key;
    syncChecks();
    // Without a starting place or a visible view there is nothing to animate, so the commit
    // happens at once.
    if (!from || !isVisible()) {
        m_slideStartMs = -1;
        update();
        if (commitWhenDone) commit(*commitWhenDone);
        return;
    }
    m_slideFrom = *from;
    m_slideStartMs = kitClock(this).monotonicMs();
    // A cancelled token would end the new slide at its first check, so each slide gets a fresh
    // one.
    m_slide = Platform::CancelToken();
    slide(m_slide, commitWhenDone);
}

// Repaints about every 16 ms while indicatorRect() works out the position from the clock, so a
// late frame skips ahead and does not lengthen the slide. The token is this slide's own parameter;
// giving m_slide a new token later cannot revive a cancelled run.
QCoro::Task<> PillTabsView::slide(Platform::CancelToken token, std::optional<int> commitWhenDone)
{
    Platform::Clock* clock = &kitClock(this);
    const qint64 start = m_slideStartMs;
    for (;;) {
        const bool slept = co_await Platform::sleepFor(*clock, std::chrono::milliseconds(slideFrameMs), token);
        if (!slept || token.isCancelled()) co_return;  // retargeted, hidden or gone
        update();
        if (clock->monotonicMs() - start >= slideMs) break;
    }
    // Marks the slide as over before committing, so a hideEvent() caused by the commit does not
    // commit a second time.
    m_slideStartMs = -1;
    update();
    if (commitWhenDone && m_shown == commitWhenDone) commit(*commitWhenDone);
}

void PillTabsView::commit(int key)
{
    commitKey(key);
    // The selection may have changed in the commit, so the checked states are read afresh.
    syncChecks();
}

// The checked state follows the committed selection, while the look follows the displayed key;
// during a click's slide they name different tabs. The cast holds because setKeyedTabs() puts only
// PillTabButton objects into m_buttons.
void PillTabsView::syncChecks()
{
    const int selected = selectionKey();
    const std::optional<int> displayed = displayedKey();
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->setChecked(it.key() == selected);
        static_cast<PillTabButton*>(it.value())->setShownSelected(displayed == it.key());
    }
}

void PillTabsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming into view starts at the current selection, without a slide from an earlier key.
    m_shown = selectionKey();
    syncChecks();
}

void PillTabsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Leaving the screen ends a slide where it was going, commit included.
    if (m_slideStartMs >= 0) {
        m_slide.cancel();
        m_slideStartMs = -1;
        // A slide from followSelection() heads for the selection itself, so this commits only a
        // click whose slide was cut short.
        if (m_shown && *m_shown != selectionKey()) commit(*m_shown);
    }
}

bool PillTabsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
            if (it.value() == watched) {
                // The geometry is in this view's coordinates, the same ones paintEvent() draws in.
                m_frames.insert(it.key(), it.value()->geometry());
                update();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PillTabsView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor primary = pal.color(QPalette::WindowText);
    // Inset by half a pixel on each side, so the antialiased edge stays inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor trackColor;
    switch (m_style) {
    case PillTabsStyle::accent: trackColor = withAlpha(primary, 0.6 * 0.12); break;
    case PillTabsStyle::neutral: trackColor = Qt::transparent; break;
    case PillTabsStyle::raised: trackColor = withAlpha(primary, 0.07); break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, radius, radius);
    if (m_style == PillTabsStyle::raised) {
        p.setPen(QPen(withAlpha(primary, 0.1 * 0.5), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    const std::optional<QRectF> indicator = indicatorRect();
    if (!indicator) return;
    QColor fill;
    switch (m_style) {
    case PillTabsStyle::accent: fill = pal.color(QPalette::Highlight); break;
    case PillTabsStyle::neutral: fill = withAlpha(primary, 0.6 * 0.22); break;
    case PillTabsStyle::raised: fill = isDark(pal) ? QColor(255, 255, 255, 51) : QColor(Qt::white); break;
    }
    const qreal r = indicator->height() / 2;
    if (m_style == PillTabsStyle::raised) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 30));
        // A faint shadow, 0.75 larger on each side and 0.5 lower than the indicator. It has to be
        // drawn before the fill, which covers its middle.
        p.drawRoundedRect(indicator->translated(0, 0.5).adjusted(-0.75, -0.75, 0.75, 0.75), r + 0.75, r + 0.75);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(*indicator, r, r);
}

} // namespace KivoUIKit
