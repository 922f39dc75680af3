#pragma once
// The close confirmation: "Oops — Go Back" (also Escape), "Quit and Relaunch" and "Quit" on a
// rounded, shadowed pill; none of them is a default button, so Return and Enter do nothing. The
// full panel shows it over its top edge; the mini forms, too small to hold it, show it in a small
// floating panel of its own next to the host panel.
// GUI thread only.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;

namespace KivoPtpCamera {

class CloseConfirmPill : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onGoBack;
        std::function<void()> onQuitAndRelaunch;
        std::function<void()> onQuit;
    };
    CloseConfirmPill(Actions actions, QWidget* parent = nullptr);

    QPushButton* goBackButton() const { return m_goBack; }
    QPushButton* quitAndRelaunchButton() const { return m_relaunch; }
    QPushButton* quitButton() const { return m_quit; }
    // Takes the keyboard focus as the pill opens, so Escape goes back: "Oops — Go Back" holds it.
    void takeFocus();

    // Where the separate panel of `size` goes: centred above the host panel, below it when it
    // would pass the top of `visible`, the top-right corner without a host; then kept 4 points
    // inside `visible`. Desktop coordinates (y downwards).
    static QPoint separatePanelOrigin(QSize size, std::optional<QRect> host, const QRect& visible);

private:
    QPushButton* m_goBack = nullptr;
    QPushButton* m_relaunch = nullptr;
    QPushButton* m_quit = nullptr;
};

} // namespace KivoPtpCamera
