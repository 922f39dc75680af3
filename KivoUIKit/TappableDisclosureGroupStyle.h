#pragma once
// A disclosure group whose whole header row opens and closes it: the label and a chevron on the
// leading or trailing side, a click anywhere on the row toggles, and the content sits right
// under the row while open. The group grows and shrinks with the chevron's turn (kit clock, at
// once with reduce motion). GUI thread only.

#include <QWidget>

namespace KivoUIKit {

class DisclosureChevron;
class HeightTransition;

struct TappableDisclosureGroupStyle {
    enum class ChevronPlacement { leading, trailing };
    explicit TappableDisclosureGroupStyle(ChevronPlacement chevron) : placement(chevron) {}
    ChevronPlacement placement;
};

class TappableDisclosureGroup : public QWidget {
    Q_OBJECT
public:
    // Takes `label` into the header row and `content` below it.
    TappableDisclosureGroup(QWidget* label, QWidget* content, TappableDisclosureGroupStyle style, bool expanded = false,
                            QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QWidget* header() const { return m_header; }
    DisclosureChevron* chevron() const { return m_chevron; }
    HeightTransition* heightTransition() const { return m_height; }

signals:
    void expandedChanged(bool expanded);

private:
    QWidget* m_header;
    QWidget* m_content;
    DisclosureChevron* m_chevron;
    HeightTransition* m_height;
    bool m_expanded;
};

} // namespace KivoUIKit
