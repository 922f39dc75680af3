#include "KivoPTPUIKit/CardBackupPickerView.h"

#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

CardBackupPickerView::CardBackupPickerView(CardBackupPickerModel* model, bool showsContainer,
                                           const PTPViewStyle& style, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* content = this;
    if (showsContainer) {
        auto* section = new QGroupBox(this);
        applyRowBackground(section, style);
        outer->addWidget(section);
        content = section;
        PTPStyledFormModifier(style).apply(this);
        // A host that styles the picker's surroundings after it was built restyles it too.
        observePtpViewStyle(this, [this, section] {
            const PTPViewStyle now = ptpViewStyle(this);
            applyRowBackground(section, now);
            PTPStyledFormModifier(now).apply(this);
        });
    }
    auto* column = showsContainer ? new QVBoxLayout(content) : outer;
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(rowTitle(), content));
    row->addStretch(1);
    m_button = new QToolButton(content);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_button->setAutoRaise(true);
    m_menu = new QMenu(m_button);
    m_button->setMenu(m_menu);
    row->addWidget(m_button);
    column->addLayout(row);
    m_infoRows = new QVBoxLayout;
    column->addLayout(m_infoRows);
    if (showsContainer && m_model) {
        m_footer = captionLabel(m_model->footerText(), content);
        outer->addWidget(m_footer);
    }
    // Queued: a choice changes the model from inside its menu item's own signal, and the
    // rebuild replaces the menu's items.
    if (m_model) {
        connect(m_model, &CardBackupPickerModel::changed, this, &CardBackupPickerView::refresh, Qt::QueuedConnection);
    }
    refresh();
}

void CardBackupPickerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every time the row comes on screen, the model reads the card slots again (when connected).
    if (m_model) m_model->refreshCardSlots();
}

QList<CardBackupInfoRow> CardBackupPickerView::shownInfoRows() const { return m_shownInfo; }

void CardBackupPickerView::choose(const QString& value)
{
    for (QAction* action : m_menu->actions()) {
        if (action->data().toString() == value && action->isEnabled()) action->trigger();
    }
}

void CardBackupPickerView::restoreMarks()
{
    if (!m_model) return;
    const QList<CardBackupOption> options = m_model->options();
    for (QAction* action : m_menu->actions()) {
        for (const CardBackupOption& option : options) {
            if (option.value == action->data().toString()) action->setChecked(m_model->isMarked(option));
        }
    }
}

void CardBackupPickerView::refresh()
{
    m_menu->clear();
    if (!m_model) return;
    m_button->setText(m_model->selectedTitle());
    for (const CardBackupOption& option : m_model->options()) {
        // The item's detail goes in the menu's second column, beside its title.
        QAction* action = m_menu->addAction(option.title + QLatin1Char('\t') + option.subtitle);
        action->setData(option.value);
        action->setCheckable(true);
        action->setChecked(m_model->isMarked(option));
        action->setEnabled(option.enabled);
        const QPointer<CardBackupPickerModel> model = m_model;
        connect(action, &QAction::triggered, this, [this, model, option] {
            // Qt flips the mark on every click; only the model's published choice marks an item.
            restoreMarks();
            if (model) model->choose(option);
        });
    }
    const QList<CardBackupInfoRow> info = m_model->infoRows();
    if (info == m_shownInfo) return;
    m_shownInfo = info;
    qDeleteAll(m_infoWidgets);
    m_infoWidgets.clear();
    for (const CardBackupInfoRow& item : info) {
        auto* line = new QWidget(this);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(item.label, line);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        layout->addStretch(1);
        auto* value = new QLabel(item.value, line);   // a card's label as the camera reports it
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        layout->addWidget(value);
        m_infoRows->addWidget(line);
        m_infoWidgets << line;
    }
}

} // namespace KivoPTPUIKit
