/*
 * Builds a collapsible section: a header row with a label and chevron, and the content widget
 * below it. A click on the header goes to setExpanded, as does a direct call; it flips the state,
 * turns the chevron, compares the group's height before and after, and runs the height transition
 * between the two.
 */
#include "KivoUIKit/TappableDisclosureGroupStyle.h"

#include "KivoUIKit/DisclosureTapTarget.h"
#include "KivoUIKit/KitMotion.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace KivoUIKit {

TappableDisclosureGroup::TappableDisclosureGroup(QWidget* label, QWidget* content, TappableDisclosureGroupStyle style,
                                                 bool expanded, QWidget* parent)
    : QWidget(parent), m_content(content), m_expanded(expanded)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QWidget(this);
    m_header->setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    m_chevron = new DisclosureChevron(12, m_header);
    label->setParent(m_header);
    // Mouse events pass through the label to the header, so a click on its text toggles too; a
    // control placed inside the label gets no clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (style.placement == TappableDisclosureGroupStyle::ChevronPlacement::leading) {
        row->addWidget(m_chevron);
        row->addWidget(label);
        row->addStretch(1);
    } else {
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(m_chevron);
    }
    disclosureTapTarget(m_header, {[this] { return m_expanded; }, [this](bool on) { setExpanded(on); }});
    column->addWidget(m_header);
    content->setParent(this);
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    column->addWidget(content);
    m_chevron->setExpanded(expanded);
    content->setVisible(expanded);
    m_height = new HeightTransition(this, DisclosureChevron::turnMs);
}

void TappableDisclosureGroup::setExpanded(bool expanded)
{
    if (m_expanded == expanded) return;
    // Taken before the content's visibility changes, because the movement starts from this height.
    const int from = m_height->height();
    m_expanded = expanded;
    m_chevron->setExpanded(expanded);
    m_content->setVisible(expanded);
    const int to = HeightTransition::naturalHeight(this);
    if (isVisible() && from != to) {
        // Closing leaves the content under the shrinking group until the end.
        if (!expanded) m_content->setVisible(true);
        // Reads m_expanded when the run ends, so the state at that moment decides whether the
        // content stays visible.
        m_height->run(from, to, [this] { m_content->setVisible(m_expanded); });
    }
    emit expandedChanged(expanded);
}

} // namespace KivoUIKit
