#pragma once
// Turning a whole row into the tap target that expands or collapses something: a click anywhere
// across the row's width, its empty space included, toggles a boolean binding. Also the two
// pieces the kit's disclosure views share: the click-to-toggle catcher and the chevron that
// points right when collapsed and down when expanded. GUI thread only.

#include "KivoUIKit/Binding.h"

#include <QObject>
#include <QWidget>

namespace KivoUIKit {

class KitAnimatedValue;

// Calls `toggle` for a left click that starts and ends on the watched widget (clicks that its
// children do not take reach it too), and for Space or Return while it has focus.
class TapToggle : public QObject {
    Q_OBJECT
public:
    TapToggle(QWidget* target, std::function<void()> toggle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_target;
    std::function<void()> m_toggle;
    bool m_pressed = false;
};

// The row takes the full width, content leading, and a click anywhere on it flips `expanded`.
TapToggle* disclosureTapTarget(QWidget* row, Binding<bool> expanded);

// "chevron.right", turned a quarter clockwise while expanded; the turn takes 0.2 s on the kit
// clock while on screen (at once with reduce motion).
class DisclosureChevron : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 turnMs = 200;

    explicit DisclosureChevron(int size, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    // The angle drawn now: 0 (right) to 90 (down).
    qreal angle() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    bool m_expanded = false;
    KitAnimatedValue* m_angle;
};

} // namespace KivoUIKit
