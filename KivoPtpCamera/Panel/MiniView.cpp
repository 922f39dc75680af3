/*
 * Shows a camera session in a very small space, either as a white strip with a chevron and banner
 * or, in mini3, as an icon badge. A BannerBinding signals each refresh, and refreshDot() then
 * reads the session's current manager and passes the result to the badge. Mouse input goes the
 * other way: a Ctrl-click sets the session to full mode, a plain chevron click toggles the title
 * bar, and a Ctrl-drag on the badge is handed to the current FloatingHostPanel. Without a current
 * panel, dragging and the title bar toggle do nothing.
 */
#include "KivoPtpCamera/Panel/MiniView.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/BannerBinding.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

namespace KivoPtpCamera {

using Dot = KivoPTPUIKit::CameraBannerView::Dot;

namespace {

// Shared by the strip and the badge. It does nothing without Ctrl, or when the session is already
// in full mode.
void expandOnCtrl(CameraSession& session, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ControlModifier) && session.windowSizeMode() != WindowSizeMode::full)
        session.setWindowSizeMode(WindowSizeMode::full);
}

// The mini3 badge: the application's icon with the status dot in its bottom-right corner. The
// whole square is the click target; a Ctrl-press that travels moves the panel instead.
class MiniBadge : public QWidget {
public:
    MiniBadge(MiniView* view) : QWidget(view), m_view(view)
    {
        setToolTip(expandHint());
    }
    static QString expandHint() { return QStringLiteral("Ctrl-click to expand"); }
    Dot dot = Dot::red;
    int waiting = 0; // photos waiting to be saved, drawn on the icon while there are any

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn at the square's own size (the icon is scalable): a smaller image scaled up blurs.
        const QIcon icon = KivoPtpCameraApp::applicationIcon();
        // The icon stays square and centred when the widget is not: in 60 by 48 it is 48 wide and
        // starts at x 6.
        const int side = qMin(width(), height());
        const QPixmap image = icon.pixmap(QSize(side, side), devicePixelRatioF());
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), image);
        // A 10 pixel circle that ends 12 pixels short of the right and bottom edges; in a 64 pixel
        // square it spans 42 to 52 both ways.
        const QRectF circle(width() - 12 - 10, height() - 12 - 10, 10, 10);
        painter.setBrush(KivoPTPUIKit::CameraBannerView::color(dot));
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(circle);
        if (waiting > 0) {
            // The count as an app-icon badge in the top-right corner: the square is too small
            // for the sentence, which the help text carries.
            QFont font = painter.font();
            font.setBold(true);
            font.setPixelSize(11);
            painter.setFont(font);
            const QString text = QString::number(waiting);
            const QFontMetrics fm(font);
            const int h = fm.height() + 2;
            // At least as wide as high, so a single digit sits in a circle. With a font height of
            // 14, h is 16: a 7 pixel digit needs 15 and gets 16, while 14 pixels of text give a
            // pill 22 wide.
            const int w = std::max(h, fm.horizontalAdvance(text) + 8);
            const QRectF pill(width() - w - 2, 2, w, h);
            painter.setBrush(KivoPTPUIKit::CameraBannerView::color(Dot::red));
            painter.setPen(QPen(Qt::white, 1.0));
            painter.drawRoundedRect(pill, h / 2.0, h / 2.0);
            painter.setPen(Qt::white);
            painter.drawText(pill, Qt::AlignCenter, text);
        }
    }
    // Records where the pointer and the window were, as the base for the whole drag, and lets the
    // panel decide from the modifiers at this moment whether dragging is allowed.
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressAt = event->globalPosition().toPoint();
        m_topLeftAtPress = window()->pos();
        m_moved = false;
        if (auto* owner = FloatingHostPanel::current()) owner->miniDragGate(event->modifiers());
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const QPoint pointer = event->globalPosition().toPoint();
        // Small jitter still counts as a click. With a drag distance of 10, a shift of (6, 3) adds
        // up to 9 and is ignored, (6, 4) reaches 10 and starts the drag. Once started, the drag
        // also follows shorter distances, back to the starting point.
        if (!m_moved && (pointer - m_pressAt).manhattanLength() < QApplication::startDragDistance()) return;
        auto* owner = FloatingHostPanel::current();
        // Returns before m_moved is set, so pointer travel that was not allowed to drag leaves the
        // release free to count as a click.
        if (!owner || !owner->isMovableByWindowBackground()) return;
        m_moved = true;
        // Passes the positions from the press and not the last step, so clamping at a screen edge
        // does not add up to an offset between pointer and panel.
        owner->dragMini(m_pressAt, m_topLeftAtPress, pointer);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click needs the left button, no drag since the press, and a release inside the badge.
        // The modifiers are those held at the release, so Ctrl must still be down then.
        if (event->button() == Qt::LeftButton && !m_moved && rect().contains(event->position().toPoint()))
            m_view->badgeAction(event->modifiers());
    }

private:
    MiniView* m_view;
    QPoint m_pressAt;
    QPoint m_topLeftAtPress;
    bool m_moved = false;
};

} // namespace

MiniView::MiniView(CameraSession& session, WindowSizeMode mode, QWidget* parent)
    : QWidget(parent), m_session(session), m_mode(mode)
{
    // Light whatever the desktop's scheme: the strip is white.
    QPalette light = QApplication::style()->standardPalette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    setPalette(light);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (mode == WindowSizeMode::mini3) {
        auto* badge = new MiniBadge(this);
        m_badge = badge;
        row->addWidget(badge);
        // There is no banner to fill in this form, hence the null; the binding is used for its
        // refreshed signal.
        auto* binding = new BannerBinding(session, nullptr, this);
        connect(binding, &BannerBinding::refreshed, this, &MiniView::refreshDot);
    } else {
        row->setContentsMargins(6, 0, 0, 0);
        row->setSpacing(4);
        m_chevron = new QToolButton(this);
        m_chevron->setAutoRaise(true);
        m_chevron->setArrowType(Qt::RightArrow);
        m_chevron->setFixedSize(12, 12);
        m_chevron->setToolTip(QStringLiteral("Click: show/hide title bar — Ctrl-click: full view"));
        m_chevron->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
        // clicked() carries no modifiers, so the keyboard state is read when the click arrives.
        connect(m_chevron, &QToolButton::clicked, this, [this] { stripAction(QGuiApplication::keyboardModifiers()); });
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
        m_banner = new KivoPTPUIKit::CameraBannerView(nullptr, 0, 0, std::nullopt, std::nullopt, this);
        row->addWidget(m_banner, 1, Qt::AlignVCenter);
        auto* binding = new BannerBinding(session, m_banner, this);
        connect(binding, &BannerBinding::refreshed, this, &MiniView::refreshDot);
    }
    // The strip's corner shape depends on the title bar, so a change needs a repaint.
    connect(&session, &CameraSession::miniTitleBarShownChanged, this, qOverload<>(&QWidget::update));
    // Sets the first state directly, without waiting for a refreshed signal.
    refreshDot();
}

// Takes the dot from the same content() function the banner class offers, so the colour rules stay
// in one place. The zeros and empty values stand in for inputs not supplied here, and the rest of
// the result is dropped. No manager means red.
Dot MiniView::statusDot(const KivoPTPKit::PTPCameraManaging* manager)
{
    if (!manager) return Dot::red;
    return KivoPTPUIKit::CameraBannerView::content(manager->connectionState(), {}, manager->isDownloading(), 0, 0, {},
                                                   {}, KivoPTPUIKit::CameraBannerView::saveTrouble(manager))
        .dot;
}

void MiniView::refreshDot()
{
    auto* manager = m_session.router().manager();
    m_dot = statusDot(manager);
    // m_badge is null in the strip form, and the cast keeps it null, so the strip updates m_dot
    // and nothing more.
    if (auto* badge = static_cast<MiniBadge*>(m_badge)) {
        badge->dot = m_dot;
        badge->waiting = manager ? manager->pendingSaveCount() : 0;
        const auto trouble = KivoPTPUIKit::CameraBannerView::saveTrouble(manager);
        // A save problem goes in front of the hint, because the badge has no room to print it.
        badge->setToolTip(trouble ? *trouble + QStringLiteral(" — ") + MiniBadge::expandHint() : MiniBadge::expandHint());
        badge->update();
    }
}

// The strip answers with the banner's status text. The badge answers with its count and tool tip,
// for example "3 Ctrl-click to expand" with three photos waiting and no save problem.
QString MiniView::shownText() const
{
    if (m_banner) return m_banner->shownStatusText();
    const auto* badge = static_cast<const MiniBadge*>(m_badge);
    if (!badge) return {};
    return (badge->waiting > 0 ? QString::number(badge->waiting) + QLatin1Char(' ') : QString()) + badge->toolTip();
}

void MiniView::stripAction(Qt::KeyboardModifiers modifiers)
{
    // Returns after expanding, so a Ctrl-click does not toggle the title bar as well.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        expandOnCtrl(m_session, modifiers);
        return;
    }
    if (auto* owner = FloatingHostPanel::current()) owner->toggleMiniChrome();
}

void MiniView::badgeAction(Qt::KeyboardModifiers modifiers) { expandOnCtrl(m_session, modifiers); }

void MiniView::paintEvent(QPaintEvent*)
{
    // The badge paints itself; a white background here would show around its icon.
    if (m_mode == WindowSizeMode::mini3) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Square corners meet the title bar above without gaps; without a title bar the strip is
    // rounded by 8 pixels.
    if (m_session.miniTitleBarShown())
        painter.drawRect(rect());
    else
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace KivoPtpCamera
