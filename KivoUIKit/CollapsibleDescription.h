#pragma once
// A text shown as a one-line summary that opens to its full height when clicked: a disclosure
// chevron in front, a click anywhere on the row (or Space) toggles. The state starts as given and
// is kept by the view from then on. The height change takes 0.2 s with the chevron's turn (kit
// clock, at once with reduce motion). GUI thread only.

#include <QWidget>

class QLabel;

namespace KivoUIKit {

class DisclosureChevron;
class HeightTransition;

class CollapsibleDescriptionModifier : public QWidget {
    Q_OBJECT
public:
    // Takes `content` into the row; its text is the description.
    CollapsibleDescriptionModifier(QLabel* content, bool initiallyExpanded, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void toggle();
    QLabel* content() const { return m_content; }
    // The text on screen: the first line cut with "…" while collapsed, the whole text expanded.
    QString shownText() const;
    void setText(const QString& text);
    HeightTransition* heightTransition() const { return m_height; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void showWholeText();

    QLabel* m_content;
    DisclosureChevron* m_chevron;
    HeightTransition* m_height;
    QString m_text;
    bool m_expanded;
};

// Wraps `content` (which loses its place in any layout: put the result there instead).
CollapsibleDescriptionModifier* collapsibleDescription(QLabel* content, bool initiallyExpanded);

} // namespace KivoUIKit
