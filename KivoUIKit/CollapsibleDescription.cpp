/*
 * Keeps the whole description in m_text and derives the label's text from it: render() shows
 * either the full wrapped text or one cut line, to match m_expanded. A click or key reaches
 * toggle() through the TapToggle; it renders the new state, measures it and has the height
 * transition run between the two heights. setText() and a resize while collapsed come back to
 * render() too.
 */
#include "KivoUIKit/CollapsibleDescription.h"

#include "KivoUIKit/DisclosureTapTarget.h"
#include "KivoUIKit/KitMotion.h"

#include <QHBoxLayout>
#include <QLabel>

namespace KivoUIKit {

CollapsibleDescriptionModifier::CollapsibleDescriptionModifier(QLabel* content, bool initiallyExpanded, QWidget* parent)
    : QWidget(parent), m_content(content), m_text(content->text()), m_expanded(initiallyExpanded)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_chevron = new DisclosureChevron(10, this);
    m_height = new HeightTransition(this, DisclosureChevron::turnMs);
    row->addWidget(m_chevron, 0, Qt::AlignTop);
    content->setParent(this);
    // With its width hint ignored, the label can be laid out narrower than its text, so a long
    // line is cut instead of widening the row.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(content, 1);
    setFocusPolicy(Qt::TabFocus);
    new TapToggle(this, [this] { toggle(); });
    render();
}

void CollapsibleDescriptionModifier::toggle()
{
    // Taken before render() changes the label, as the run needs the old height to start from.
    const int from = m_height->height();
    m_expanded = !m_expanded;
    render();
    const int to = HeightTransition::naturalHeight(this);
    if (!isVisible() || from == to) return;
    // Closing keeps the whole text under the shrinking row and cuts it to one line at the end.
    if (!m_expanded) showWholeText();
    m_height->run(from, to, [this] {
        if (!m_expanded) render();
    });
}

void CollapsibleDescriptionModifier::showWholeText()
{
    m_content->setWordWrap(true);
    m_content->setText(m_text);
}

QString CollapsibleDescriptionModifier::shownText() const { return m_content->text(); }

void CollapsibleDescriptionModifier::setText(const QString& text)
{
    m_text = text;
    render();
}

void CollapsibleDescriptionModifier::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // During a closing run the label still holds the whole text, and a render here would cut it to
    // one line too early.
    if (!m_expanded && !m_height->isRunning()) render();
}

void CollapsibleDescriptionModifier::render()
{
    m_chevron->setExpanded(m_expanded);
    if (m_expanded) {
        showWholeText();
    } else {
        m_content->setWordWrap(false);
        const QString firstLine = m_text.section(u'\n', 0, 0);
        const int width = m_content->width() > 0 ? m_content->width() : m_content->sizeHint().width();
        QString line = m_content->fontMetrics().elidedText(firstLine, Qt::ElideRight, width);
        // elidedText() marks only a cut it makes itself: "First\nSecond" in a wide row comes back
        // as "First", so the mark for the hidden lines is added here, giving "First…".
        if (firstLine != m_text && !line.endsWith(QChar(0x2026))) line += QChar(0x2026);
        m_content->setText(line);
    }
    setAccessibleName(m_text);
    setAccessibleDescription(m_expanded ? tr("Collapses the description") : tr("Shows the full description"));
    updateGeometry();
}

CollapsibleDescriptionModifier* collapsibleDescription(QLabel* content, bool initiallyExpanded)
{
    return new CollapsibleDescriptionModifier(content, initiallyExpanded, content->parentWidget());
}

} // namespace KivoUIKit
