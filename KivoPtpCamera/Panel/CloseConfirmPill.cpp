/*
 * Asks whether to go back, relaunch or quit, and passes the answer to callbacks; the widget itself
 * neither quits nor closes anything. Buttons and the Escape shortcut are wired once in the
 * constructor, with Escape sharing the callback of the first button. The owner calls takeFocus
 * when the pill opens, and may use separatePanelOrigin to place it in a window of its own.
 */
#include "KivoPtpCamera/Panel/CloseConfirmPill.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>

namespace KivoPtpCamera {

CloseConfirmPill::CloseConfirmPill(Actions actions, QWidget* parent) : QWidget(parent)
{
    auto* outer = new QHBoxLayout(this);
    // The margin leaves room around the body for its shadow, which is drawn outside the frame.
    outer->setContentsMargins(8, 8, 8, 8);
    auto* body = new QFrame(this);
    body->setObjectName(QStringLiteral("closeConfirmPill"));
    body->setStyleSheet(QStringLiteral("#closeConfirmPill { background: palette(window); border-radius: 12px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(body);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    body->setGraphicsEffect(shadow);
    outer->addWidget(body);

    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    m_goBack = new QPushButton(QStringLiteral("Oops — Go Back"), body);
    m_relaunch = new QPushButton(QStringLiteral("Quit and Relaunch"), body);
    m_quit = new QPushButton(QStringLiteral("Quit"), body);
    row->addWidget(m_goBack);
    row->addSpacing(16);
    row->addStretch(1);
    row->addWidget(m_relaunch);
    row->addWidget(m_quit);
    for (QPushButton* button : {m_goBack, m_relaunch, m_quit}) {
        // No default button: Return or Enter tapped after an accidental close click must not end
        // the session mid-shoot. A click or Space presses a button; Escape goes back.
        button->setAutoDefault(false);
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        button->setFont(small);
    }
    // Wraps a callback so that an empty one does nothing instead of throwing. It is copied,
    // because the Actions parameter is gone once the constructor returns.
    auto run = [](const std::function<void()>& action) {
        return [action] {
            if (action) action();
        };
    };
    connect(m_goBack, &QPushButton::clicked, this, run(actions.onGoBack));
    connect(m_relaunch, &QPushButton::clicked, this, run(actions.onQuitAndRelaunch));
    connect(m_quit, &QPushButton::clicked, this, run(actions.onQuit));
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works wherever the focus is inside the window, but the window has to be active.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, run(actions.onGoBack));
}

void CloseConfirmPill::takeFocus()
{
    // The pill answers the keyboard only with the focus: its window is activated (the mini forms'
    // own panel included; the strip itself never takes the focus).
    m_goBack->setFocus(Qt::ActiveWindowFocusReason);
    QWidget* host = window();
    if (host->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) return;
    host->raise();
    host->activateWindow();
}

QPoint CloseConfirmPill::separatePanelOrigin(QSize size, std::optional<QRect> host, const QRect& visible)
{
    const int width = size.width();
    const int height = size.height();
    // Computed as x plus width because QRect::right() is one less.
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();
    int x;
    int y;
    // For a 300 by 50 panel and a 200 by 100 host at (100, 30) on a screen starting at (0, 0), x
    // is 100 + 100 - 150 = 50. Above the host y would be -26, so the panel goes below, at 136.
    if (host) {
        x = host->x() + host->width() / 2 - width / 2;
        y = host->y() - 6 - height;
        if (y < visible.y()) y = host->y() + host->height() + 6;
    } else {
        x = visibleRight - width - 12;
        y = visible.y() + 28;
    }
    // The outer max wins, so a panel too large for the area keeps its left and top edges inside.
    x = std::max(visible.x() + 4, std::min(x, visibleRight - width - 4));
    y = std::max(visible.y() + 4, std::min(y, visibleBottom - height - 4));
    return {x, y};
}

} // namespace KivoPtpCamera
