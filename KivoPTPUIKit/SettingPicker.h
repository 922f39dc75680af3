#pragma once
// The row of a changeable camera setting: the label, a "Display only" badge when the camera
// shows the value but does not let the host set it, and a menu of the allowed values with the
// current one checked; a lock reason, when present, stands under the row. The menu is disabled
// when there are no options, the setting is display-only or locked. Choosing an option starts
// one task that awaits `onSelect` with the option text; the row keeps no chosen value of its
// own and shows whatever the engine publishes. GUI thread only.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;

namespace KivoPTPUIKit {

class SettingPicker : public QWidget {
    Q_OBJECT
public:
    using SelectAction = std::function<QCoro::Task<>(QString)>;

    struct Model {
        QString label;
        QString value;
        QStringList options;
        SelectAction onSelect;
        std::optional<QString> lockReason;
        bool isDisplayOnly = false;

        // "—" for an empty value.
        QString displayedValue() const;
        bool isMenuEnabled() const;
        // Exact, case-sensitive comparison with the current value.
        bool isChecked(const QString& option) const { return option == value; }
        // The menu's entries: the options, or the single disabled "No options available".
        QStringList menuEntries() const;
    };

    // Built with label, value, options, isDisplayOnly, lockReason, onSelect.
    SettingPicker(QString label, QString value, QStringList options, bool isDisplayOnly,
                  std::optional<QString> lockReason, SelectAction onSelect, QWidget* parent = nullptr);
    explicit SettingPicker(Model model, QWidget* parent = nullptr);

    void setModel(Model model);
    const Model& model() const { return m_model; }

    // Runs the selection of `option` as the menu does (tests and keyboard users).
    void choose(const QString& option);

    QToolButton* menuButton() const { return m_button; }
    QMenu* menu() const { return m_menu; }
    bool showsDisplayOnlyBadge() const;
    bool showsLockReason() const;

private:
    void rebuild();
    void restoreMarks();

    Model m_model;
    QLabel* m_label = nullptr;
    QToolButton* m_badge = nullptr;
    QToolButton* m_button = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_lockReason = nullptr;
};

} // namespace KivoPTPUIKit
