/*
 * Draws the lamp and decides when it must be redrawn. A requested state goes through the hold, and
 * the colours, ring and throb follow the state the hold shows, not the one requested; the hold's
 * signal reaches displayChanged(), which records the start of a colour fade. updateMotion() then
 * keeps a frame loop going while a ring, throb or fade needs it. The loop merely asks for
 * repaints: paintEvent() works out each motion's phase from the kit clock and the stored start
 * times, so a late frame skips ahead instead of slowing the motion.
 */
#include "KivoUIKit/StatusLight.h"

#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/StatusLightHold.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace KivoUIKit {

namespace {

constexpr qint64 frameMs = 33;      // motions never redraw more than 30 times a second
// Shared by the colour fade and the growing or shrinking of the alert mark.
constexpr qint64 fadeMs = 200;
// Seconds for one full turn of the ring; throbPeriod is the length of one throb, also in seconds.
constexpr qreal ringPeriod = 1.1;
constexpr qreal throbPeriod = 1.25;

// Slow at both ends and fastest in the middle: 0.25 gives 0.125 and 0.75 gives 0.875. The clamp
// lets callers pass a time beyond the end and get exactly 1.
qreal easeInOut(qreal x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;
}

// Alpha is blended like the other channels, so colours of different opacity can fade into each
// other.
QColor mix(const QColor& from, const QColor& to, qreal f)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * f),
                            float(from.greenF() + (to.greenF() - from.greenF()) * f),
                            float(from.blueF() + (to.blueF() - from.blueF()) * f),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * f));
}

QPixmap tinted(const QIcon& icon, int size, const QColor& color, qreal dpr)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    if (pixmap.isNull()) return pixmap;
    QPainter p(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colours, so only the glyph's shape
    // survives. rect() counts device pixels while the painter counts logical ones, so at ratio 2
    // the fill overshoots and is clipped, leaving nothing uncovered.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace

// The given state is only stored: until the first show the hold reports ready, and stateColor()
// gives the ready colour. The hold is a child object and is deleted with the light.
StatusLight::StatusLight(QString systemImage, State state, qreal diameter, std::optional<QColor> fill,
                         std::optional<qint64> badge, std::optional<QColor> readyTint, std::optional<qint64> alert,
                         QWidget* parent)
    : QWidget(parent), m_systemImage(std::move(systemImage)), m_state(state), m_diameter(diameter),
      m_fill(std::move(fill)), m_badge(badge), m_readyTint(std::move(readyTint)), m_alert(alert),
      m_hold(new StatusLightHold(this))
{
    m_icon = SymbolIcons::icon(m_systemImage);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(m_hold, &StatusLightHold::shownChanged, this, &StatusLight::displayChanged);
    connect(&SystemMotionSetting::shared(), &SystemMotionSetting::changed, this, &StatusLight::environmentChanged);
}

// A sleeping frame loop still points at this light; cancelling its token makes it return before
// using it.
StatusLight::~StatusLight() { m_motion.cancel(); }

StatusLight::State StatusLight::shownState() const { return m_hold->shown(); }

void StatusLight::setSystemImage(const QString& symbol)
{
    m_systemImage = symbol;
    m_icon = SymbolIcons::icon(symbol);
    update();
}

void StatusLight::setState(State state)
{
    // No update() is needed here, since a change of the shown state arrives through shownChanged.
    // Asking for busy again restarts the hold.
    m_state = state;
    // Off screen the request is only noted; coming on screen applies it (and starts a busy hold).
    if (m_onScreen) m_hold->request(state, statusLightStyle(this).holdMilliseconds(), kitClock(this));
}

void StatusLight::setDiameter(qreal diameter)
{
    m_diameter = diameter;
    updateGeometry();
    update();
}

void StatusLight::setFill(std::optional<QColor> fill)
{
    m_fill = std::move(fill);
    update();
}

void StatusLight::setBadge(std::optional<qint64> badge)
{
    m_badge = badge;
    // In the below position the text's width counts in sizeHint(), so a longer number can widen
    // the light.
    updateGeometry();
    update();
}

void StatusLight::setReadyTint(std::optional<QColor> tint)
{
    m_readyTint = std::move(tint);
    update();
}

void StatusLight::setAlert(std::optional<qint64> alert)
{
    // Only the step between no mark and a mark is animated: 0 to 3 grows, 3 to none shrinks, 3 to
    // 5 just changes the number.
    const bool was = m_alert && *m_alert >= 1;
    const bool is = alert && *alert >= 1;
    // The mark grows in from its centre and shrinks away (fading with it) when colours fade.
    if (was != is && m_onScreen && statusLightStyle(this).colorFade) {
        m_alertStartMs = kitClock(this).monotonicMs();
        m_alertLeaving = was ? m_alert : std::nullopt;
    }
    // Overwritten only now, because a shrinking mark still has to show the old count saved above.
    m_alert = alert;
    updateMotion();
    update();
}

QColor StatusLight::stateColor() const
{
    const StatusLightStyle style = statusLightStyle(this);
    switch (shownState()) {
    case State::ready: return m_readyTint.value_or(style.readyColor);
    case State::busy: return style.busyColor;
    case State::problem: return style.problemColor;
    case State::attention: return style.attentionColor;
    }
    return style.readyColor;
}

// Goes by the shown state, so the ring keeps turning through a hold after the owner has already
// asked for ready.
bool StatusLight::isSpinning() const
{
    return m_onScreen && shownState() == State::busy && statusLightStyle(this).busyRing && !reduceMotion(this);
}

bool StatusLight::isThrobbing() const
{
    return m_onScreen && shownState() == State::problem && statusLightStyle(this).problemThrob && !reduceMotion(this);
}

StatusLight::Metrics StatusLight::metrics(qreal diameter, bool busyRing)
{
    const qreal u = diameter / 38.0;
    const qreal below = std::clamp(0.45 * diameter, 8.0, 13.0);
    return Metrics{u,
                    std::max(11 * u, 7.5),
                    std::max(5 * u, 2.5),
                    std::max(18 * u, 11.0),
                    7 * u,
                    below,
                    below / 2 + diameter / 2 + (busyRing ? 3.5 : 1.0)};
}

QString StatusLight::pillText(qint64 count)
{
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

QString StatusLight::belowText(qint64 count, const QLocale& locale) { return locale.toString(count); }

// The allowance is the same with or without a ring, so switching the ring does not move the disc's
// top edge. At 38 points it is max(5.5, 7 + 1) + 4 = 12.
int StatusLight::margin() const
{
    const Metrics g = metrics(m_diameter, true);
    // Room for the ring (4 + half its width outside), the pills' offset and the shadow.
    return int(std::ceil(std::max(5.5, g.pillOffset + 1) + 4));
}

QSize StatusLight::sizeHint() const
{
    const StatusLightStyle style = statusLightStyle(this);
    const int m = margin();
    int width = int(std::ceil(m_diameter)) + 2 * m;
    int height = width;
    // Only the plain count needs extra room under the disc: a 38-point light asks for 62 by 62,
    // and here for ceil(13 + 4.5) = 18 more in height, even while there is no count.
    if (style.badgePosition == StatusLightBadgePosition::below) {
        const Metrics g = metrics(m_diameter, style.busyRing);
        QFont font = this->font();
        font.setPixelSize(int(std::round(g.belowFont)));
        const QString text = m_badge && *m_badge > 0 ? belowText(*m_badge, locale()) : QStringLiteral("0");
        width = std::max(width, QFontMetrics(font).horizontalAdvance(text) + 4);
        height += int(std::ceil(g.belowFont + 4.5));
    }
    return {width, height};
}

// A hold already running keeps the length it started with; a new minimum applies from the next
// request.
void StatusLight::environmentChanged()
{
    updateGeometry();
    updateMotion();
    update();
}

void StatusLight::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set before the request, because the hold may signal at once and displayChanged() starts a
    // fade only while on screen.
    m_onScreen = true;
    m_hold->request(m_state, statusLightStyle(this).holdMilliseconds(), kitClock(this));
    // Needed besides the call in displayChanged(): a light hidden while busy and shown again still
    // busy gets no signal, yet its ring must restart.
    updateMotion();
}

void StatusLight::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_onScreen = false;
    // The shown state stays as it was; the next showEvent() applies the latest request.
    m_hold->disappear();
    updateMotion();
}

void StatusLight::displayChanged()
{
    const StatusLightStyle style = statusLightStyle(this);
    // The hold has already switched, so stateColor() is the new colour here and the old one
    // survives only in m_lastPainted. Before the first paint there is none, and the fade runs
    // between equal colours.
    if (style.colorFade && m_onScreen) {
        // Fade from whatever colour was on screen a moment ago.
        m_fadeFrom = m_lastPainted.isValid() ? m_lastPainted : stateColor();
        m_fadeStartMs = kitClock(this).monotonicMs();
    } else {
        m_fadeStartMs = -1;
    }
    updateMotion();
    update();
}

bool StatusLight::isFading() const
{
    const qint64 now = kitClock(this).monotonicMs();
    return (m_fadeStartMs >= 0 && now - m_fadeStartMs < fadeMs) || (m_alertStartMs >= 0 && now - m_alertStartMs < fadeMs);
}

void StatusLight::updateMotion()
{
    const bool needed = m_onScreen && (isSpinning() || isThrobbing() || isFading());
    if (needed && !m_framesRunning) {
        // Each loop gets a fresh token, so an earlier loop still asleep on its cancelled copy
        // cannot carry on.
        m_motion = Platform::CancelToken();
        // Set before the call, since a QCoro task starts running immediately and the loop clears
        // the flag itself when it ends.
        m_framesRunning = true;
        frames(m_motion);
    } else if (!needed && m_framesRunning) {
        m_motion.cancel();
        m_framesRunning = false;
    }
}

QCoro::Task<> StatusLight::frames(Platform::CancelToken token)
{
    Platform::Clock* clock = &kitClock(this);
    for (;;) {
        const bool slept = co_await Platform::sleepFor(*clock, std::chrono::milliseconds(frameMs), token);
        if (!slept || token.isCancelled()) co_return;  // the light may be gone
        // Repaint before testing: the first frame past the end of a fade must still be painted, or
        // the blend would stop just short of its final colour.
        update();
        if (!(isSpinning() || isThrobbing() || isFading())) {
            // Lets updateMotion() start a new loop later. The cancelled exit above leaves the flag
            // alone, since by then it may belong to a newer loop.
            m_framesRunning = false;
            co_return;
        }
    }
}

void StatusLight::paintEvent(QPaintEvent*)
{
    const StatusLightStyle style = statusLightStyle(this);
    const Metrics g = metrics(m_diameter, style.busyRing);
    const qint64 nowMs = kitClock(this).monotonicMs();
    const qreal t = nowMs / 1000.0;
    const qreal d = m_diameter;
    const QRectF disc((width() - d) / 2.0, margin(), d, d);
    const QPointF centre = disc.center();

    QColor color = stateColor();
    if (m_fadeStartMs >= 0 && nowMs - m_fadeStartMs < fadeMs)
        color = mix(m_fadeFrom, color, easeInOut(qreal(nowMs - m_fadeStartMs) / fadeMs));
    // Stored after blending, so a state change in mid-fade starts from the colour actually on
    // screen.
    m_lastPainted = color;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // The disc, scaled and faded together while it throbs; badge and alert stay still.
    p.save();
    if (isThrobbing()) {
        // A sine shifted to run from 0 at the start of a period to 1 halfway, at 0.625 s, and
        // back. The scale thus swings between 0.93 and 1.06 and the opacity between 0.62 and 1.
        const qreal w = (std::sin(2 * std::numbers::pi * std::fmod(t, throbPeriod) / throbPeriod - std::numbers::pi / 2) + 1) / 2;
        const qreal scale = 0.93 + 0.13 * w;
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
        p.setOpacity(0.62 + 0.38 * w);
    }
    if (style.shadow) {
        QRadialGradient shade(centre + QPointF(0, 1), d / 2 + 3);
        // The stop lies just inside the disc's edge: at 38 points, 38 / 44 - 0.02 is about 0.84.
        // The shade is even up to there and fades out over the last 3 points.
        shade.setColorAt(d / (d + 6) - 0.02, QColor(0, 0, 0, 128));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawEllipse(centre + QPointF(0, 1), d / 2 + 3, d / 2 + 3);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill.value_or(style.fill));
    p.drawEllipse(disc);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the rim's outer edge meets the disc's edge.
    p.drawEllipse(disc.adjusted(0.75, 0.75, -0.75, -0.75));
    const int glyph = int(std::round(0.5 * d));
    const QPixmap symbol = tinted(m_icon, glyph, color, devicePixelRatioF());
    if (!symbol.isNull())
        p.drawPixmap(QRectF(centre.x() - glyph / 2.0, centre.y() - glyph / 2.0, glyph, glyph), symbol, symbol.rect());
    if (shownState() == State::busy && style.busyRing) {
        // A third of a circle, 4 points outside the disc; static at 12 o'clock with reduce motion.
        const QRectF ring = disc.adjusted(-4, -4, 4, 4);
        // The start angle falls as time passes, which turns the arc clockwise: 0.275 s into a turn
        // the angle is 90, so the arc starts at 3 o'clock. The negative span also runs clockwise,
        // over 0.3 of a circle.
        const qreal angle = reduceMotion(this) ? 0.0 : std::fmod(t, ringPeriod) / ringPeriod * 360.0;
        QPen pen(color, 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts angles counter-clockwise from 3 o'clock in sixteenths of a degree.
        p.drawArc(ring, int((90 - angle) * 16), int(-0.3 * 360 * 16));
    }
    p.restore();

    const auto pill = [&](const QString& text, const QColor& textColor, const QColor& capsule, bool up, qreal grow = 1) {
        QFont font = this->font();
        font.setPixelSize(int(std::round(g.pillFont)));
        font.setWeight(QFont::Black);
        const QFontMetricsF metrics(font);
        const qreal w = std::max(metrics.horizontalAdvance(text) + 2 * g.pillPadding, g.pillMinimum);
        const qreal h = std::max(metrics.height(), g.pillMinimum);
        // The right edge is fixed and longer text extends to the left, so a pill does not leave
        // the margin on that side.
        const qreal right = disc.right() + g.pillOffset;
        const qreal top = up ? disc.top() - g.pillOffset : disc.bottom() + g.pillOffset - h;
        const QRectF rect(right - w, top, w, h);
        p.save();
        if (grow < 1) {
            p.translate(rect.center());
            // The floor keeps the scale above zero, where the transform could no longer be
            // inverted.
            p.scale(std::max(grow, 0.00001), std::max(grow, 0.00001));
            p.translate(-rect.center());
            p.setOpacity(grow);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(capsule);
        p.drawRoundedRect(rect, h / 2, h / 2);
        p.setPen(QPen(QColor(0, 0, 0, 89), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), h / 2, h / 2);
        p.setFont(font);
        p.setPen(textColor);
        p.drawText(rect, Qt::AlignCenter, text);
        p.restore();
    };

    // The capsule takes the blended colour, so the badge fades together with the rim.
    if (m_badge && *m_badge >= 1) {
        switch (style.badgePosition) {
        case StatusLightBadgePosition::topTrailing: pill(pillText(*m_badge), style.badgeText, color, true); break;
        case StatusLightBadgePosition::bottomTrailing: pill(pillText(*m_badge), style.badgeText, color, false); break;
        case StatusLightBadgePosition::hidden: break;
        case StatusLightBadgePosition::below: {
            QFont font = this->font();
            font.setPixelSize(int(std::round(g.belowFont)));
            font.setWeight(QFont::DemiBold);
            p.setFont(font);
            // With busyCountColor set, the count changes colour at once instead of following the
            // fade.
            const QColor countColor =
                shownState() == State::busy && style.busyCountColor ? *style.busyCountColor : color;
            p.setPen(countColor);
            const qreal y = centre.y() + g.belowOffset;
            p.drawText(QRectF(0, y - g.belowFont, width(), 2 * g.belowFont), Qt::AlignCenter,
                       belowText(*m_badge, locale()));
            break;
        }
        }
    }
    // A start of -1 means the mark has never been animated and is drawn at full size. Once
    // progress reaches 1, a leftover m_alertLeaving is no longer drawn.
    const qreal alertProgress =
        m_alertStartMs >= 0 ? easeInOut(qreal(nowMs - m_alertStartMs) / fadeMs) : 1.0;
    if (m_alert && *m_alert >= 1) pill(pillText(*m_alert), Qt::white, style.problemColor, true, alertProgress);
    else if (m_alertLeaving && alertProgress < 1)
        pill(pillText(*m_alertLeaving), Qt::white, style.problemColor, true, 1 - alertProgress);
}

} // namespace KivoUIKit
