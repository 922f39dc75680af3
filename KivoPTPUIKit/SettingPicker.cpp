/*
 * Draws one setting row from a Model and passes the user's choice to the model's action. The
 * widgets are built once; each setModel replaces the whole model, and rebuild refills label,
 * badge, menu and lock reason from it. A click in the menu first puts the check marks back and
 * then goes through choose, which starts the action without waiting. The new value appears only
 * when the owner calls setModel again.
 */
#include "KivoPTPUIKit/SettingPicker.h"

#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

namespace {
const QString noOptionsText = QStringLiteral("No options available");

// Started and left to run: the row neither waits for it nor cancels it. The action holds what it
// needs (the camera it was built for) by itself.
QCoro::Task<> runSelection(SettingPicker::SelectAction action, QString option)
{
    // `action` is a by-value parameter and so lives in the coroutine's frame: its captures stay
    // alive during the await even if setModel replaces the model meanwhile. An empty action ends
    // the task at once.
    if (action) co_await action(std::move(option));
}
} // namespace

QString SettingPicker::Model::displayedValue() const { return value.isEmpty() ? QStringLiteral("—") : value; }

// lockReason counts as soon as it holds a value, so even an empty text locks the menu.
bool SettingPicker::Model::isMenuEnabled() const { return !options.isEmpty() && !isDisplayOnly && !lockReason; }

QStringList SettingPicker::Model::menuEntries() const { return options.isEmpty() ? QStringList{noOptionsText} : options; }

// Model is filled by position, and its order differs from this parameter list: onSelect comes
// before lockReason, and isDisplayOnly is last.
SettingPicker::SettingPicker(QString label, QString value, QStringList options, bool isDisplayOnly,
                             std::optional<QString> lockReason, SelectAction onSelect, QWidget* parent)
    : SettingPicker(Model{std::move(label), std::move(value), std::move(options), std::move(onSelect),
                          std::move(lockReason), isDisplayOnly},
                    parent)
{
}

SettingPicker::SettingPicker(Model model, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_badge = new QToolButton(this);
    m_badge->setText(QStringLiteral("Display only"));
    m_badge->setIcon(KivoUIKit::SymbolIcons::icon(QStringLiteral("lock.fill")));
    m_badge->setIconSize(QSize(9, 9));
    m_badge->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_badge->setFocusPolicy(Qt::NoFocus);
    // The badge is a button only to get an icon beside its text; it takes neither focus nor
    // clicks.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setFont(sizedFont(font(), 9));
    m_badge->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 7px; padding: 1px 6px; "
                                          "background: rgba(128,128,128,38); }"));
    m_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_button = new QToolButton(this);
    m_button->setPopupMode(QToolButton::InstantPopup);
    // The value, followed by the menu's own chevron.
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_button->setAutoRaise(true);
    m_menu = new QMenu(m_button);
    m_button->setMenu(m_menu);
    line->addWidget(m_label);
    line->addStretch(1);
    line->addWidget(m_badge);
    line->addWidget(m_button);
    column->addLayout(line);
    m_lockReason = captionLabel({}, this);
    column->addWidget(m_lockReason);
    // Must stay last, since rebuild touches every widget created above.
    setModel(std::move(model));
}

void SettingPicker::setModel(Model model)
{
    m_model = std::move(model);
    rebuild();
}

void SettingPicker::rebuild()
{
    m_label->setText(m_model.label);
    m_badge->setVisible(m_model.isDisplayOnly);
    m_button->setText(m_model.displayedValue());
    // Deletes the old actions, which the menu owns, and their connections with them.
    m_menu->clear();
    if (m_model.options.isEmpty()) {
        m_menu->addAction(noOptionsText)->setEnabled(false);
    } else {
        for (const QString& option : m_model.options) {
            QAction* action = m_menu->addAction(option);
            // restoreMarks reads the option back from here to compare it with the current value.
            action->setData(option);
            action->setCheckable(true);
            // With value "5.6" and options "4", "5.6", "8" only the second is marked; a value
            // missing from the options leaves the menu without a mark.
            action->setChecked(m_model.isChecked(option));
            connect(action, &QAction::triggered, this, [this, option] {
                // Qt flips the mark of a checkable item on every click; the mark shows only what
                // the camera publishes, so put it back until the engine reports a new value.
                restoreMarks();
                choose(option);
            });
        }
    }
    m_button->setEnabled(m_model.isMenuEnabled());
    m_lockReason->setVisible(m_model.lockReason.has_value());
    m_lockReason->setText(m_model.lockReason.value_or(QString()));
}

void SettingPicker::restoreMarks()
{
    for (QAction* action : m_menu->actions()) {
        // setChecked does not emit triggered, so this cannot start another selection. The "No
        // options available" entry is not checkable and is skipped.
        if (action->isCheckable()) action->setChecked(m_model.isChecked(action->data().toString()));
    }
}

void SettingPicker::choose(const QString& option)
{
    // Callers can come here without the menu, so the disabled state and the list of options are
    // checked again.
    if (!m_model.isMenuEnabled() || !m_model.options.contains(option)) return;
    runSelection(m_model.onSelect, option);
}

// isHidden reports the row's own setting; isVisible would be false as long as the window is not
// shown.
bool SettingPicker::showsDisplayOnlyBadge() const { return !m_badge->isHidden(); }
bool SettingPicker::showsLockReason() const { return !m_lockReason->isHidden(); }

} // namespace KivoPTPUIKit
