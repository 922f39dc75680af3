#pragma once
// A disclosure group whose whole header row opens and closes it: the label and a chevron on the
// leading or trailing side, a click anywhere on the row toggles, and the content sits right
// under the row while open. GUI thread only.

#include <QWidget>

namespace KivoUIKit {

class DisclosureChevron;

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

signals:
    void expandedChanged(bool expanded);

private:
    QWidget* m_header;
    QWidget* m_content;
    DisclosureChevron* m_chevron;
    bool m_expanded;
};

} // namespace KivoUIKit
