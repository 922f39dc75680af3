/*
 * Shows an upload queue as one lamp and keeps it current. A new status goes through apply, which
 * derives a model and sets the lamp, tooltip and fade target from it; an open popover is then
 * rebuilt from the same status. While the widget is on screen a coroutine asks the host for news
 * at a fixed interval, and hiding the widget cancels it through a token. Clicks and keys lead to
 * openDetail, which creates the popover on first use and keeps it for later.
 */
#include "KivoUIKit/UploadStatusLight.h"

#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/KitMotion.h"
#include "KivoUIKit/UploadStatusPopover.h"
#include "Platform/Clock.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

namespace KivoUIKit {

namespace {
constexpr auto pollInterval = std::chrono::seconds(5);
constexpr qint64 fadeMs = 350;
} // namespace

UploadStatusLight::UploadStatusLight(Status status, Options options, QWidget* parent)
    : QWidget(parent), m_status(std::move(status)), m_options(std::move(options)), m_changes(m_options.logCategory)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_lamp = new StatusLight(m_options.systemImage, StatusLight::State::ready, m_options.diameter, m_options.fill,
                             std::nullopt, m_options.readyTint, std::nullopt, this);
    layout->addWidget(m_lamp);
    // Starts at its final value, so the first showing does not begin with a fade.
    m_lampOpacity = new KitAnimatedValue(this, model().isQuiet() ? 0 : 1, fadeMs, KitAnimatedValue::easeInOut(fadeMs));
    m_lampOpacity->onChange = [this] { applyLampOpacity(); };
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    apply();
}

UploadStatusLight::~UploadStatusLight()
{
    m_polling.cancel();
    // Deleted while the status and options it reads still exist; left to the parent's clean-up of
    // children, the popover would outlive them.
    delete m_popover;
}

UploadStatusModel UploadStatusLight::model() const
{
    return UploadStatusModel(m_status, {m_options.name, m_options.calmWhenPaused, m_options.failuresApart,
                                        m_options.queueFolder, m_options.listFolder});
}

bool UploadStatusLight::isQuiet() const { return model().isQuiet(); }

void UploadStatusLight::setStatus(Status status)
{
    m_status = std::move(status);
    // apply comes first because it closes the popover on a quiet status, which leaves nothing to
    // rebuild.
    apply();
    if (m_onScreen) m_changes.observe(model());
    if (m_popover && m_popover->isVisible()) m_popover->rebuild();
}

void UploadStatusLight::setSessionCount(qint64 count)
{
    if (count == m_options.sessionCount) return;
    m_options.sessionCount = count;
    callRefresh();
}

void UploadStatusLight::apply()
{
    const UploadStatusModel m = model();
    const bool quiet = m.isQuiet();
    m_lamp->setState(m.lightState());
    m_lamp->setBadge(m.badge());
    m_lamp->setAlert(m.alert());
    const QString help = m.helpText();
    setToolTip(help);
    setAccessibleName(help);
    if (quiet) closeDetail();
    m_lampOpacity->setTarget(quiet ? 0 : 1);
    applyLampOpacity();
}

double UploadStatusLight::lampOpacity() const { return m_lampOpacity->value(); }

void UploadStatusLight::applyLampOpacity()
{
    // The lamp keeps its place until it has faded out.
    const double opacity = m_lampOpacity->value();
    // Opacity 0 with target 1 counts as shown, or a fade-in would start on a hidden lamp; 0.4 with
    // target 0 stays shown until it reaches 0.
    const bool shown = opacity > 0 || m_lampOpacity->target() > 0;
    setWidgetOpacity(m_lamp, opacity);
    if (shown != m_lamp->isVisibleTo(this)) {
        m_lamp->setVisible(shown);
        updateGeometry();
    }
}

QSize UploadStatusLight::sizeHint() const { return m_lamp->isVisibleTo(this) ? m_lamp->sizeHint() : QSize(0, 0); }

void UploadStatusLight::callRefresh()
{
    if (m_options.refresh) m_options.refresh();
}

void UploadStatusLight::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_onScreen) return;
    m_onScreen = true;
    callRefresh();
    m_changes.observe(model());
    if (m_options.refresh) {
        // Each showing gets a new token, so a loop left from an earlier one still sees its own
        // cancelled token and ends.
        m_polling = Platform::CancelToken();
        poll(m_polling);
    }
}

void UploadStatusLight::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_onScreen = false;
    m_polling.cancel();
}

// The token is a by-value copy because the wait may end after the destructor has run; the loop
// checks it before using this object again.
QCoro::Task<> UploadStatusLight::poll(Platform::CancelToken token)
{
    Platform::Clock* clock = &kitClock(this);
    for (;;) {
        const bool slept = co_await Platform::sleepFor(*clock, pollInterval, token);
        if (!slept || token.isCancelled()) co_return;  // off screen, or the light is gone
        callRefresh();
    }
}

void UploadStatusLight::openDetail()
{
    if (isQuiet()) return;
    if (!m_popover) m_popover = new UploadStatusPopover(this);
    m_popover->present();
}

bool UploadStatusLight::showsDetail() const { return m_popover && m_popover->isVisible(); }

void UploadStatusLight::closeDetail()
{
    if (m_popover) m_popover->hide();
}

void UploadStatusLight::mouseReleaseEvent(QMouseEvent* event)
{
    // The hit area is the lamp's circle.
    const QRect lamp = m_lamp->geometry();
    const QPointF centre = QRectF(lamp).center();
    const QPointF offset = event->position() - centre;
    // Squared distances need no root: with diameter 38 the limit is 361, so an offset of (10, 10)
    // gives 200 and opens the details, while (15, 15) gives 450 and goes to the base class.
    const qreal radius = m_options.diameter / 2;
    if (event->button() == Qt::LeftButton && m_lamp->isVisible() &&
        offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius) {
        openDetail();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void UploadStatusLight::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openDetail();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace KivoUIKit
