#pragma once
// The "Shooting Settings" section of the camera settings screen and the closing refresh section.
// `rows()` (pure) lists what the section shows for a camera: read-only lines for the exposure
// mode and the lens, then one picker per changeable setting; the contract's defaults leave the
// vendor extras out, so only engines that supply them show those rows. The widgets rebuild from
// the camera's published state whenever it changes. GUI thread only.

#include "KivoPTPUIKit/SettingPicker.h"

#include <QGroupBox>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPTPUIKit {

struct PTPViewStyle;

class ShootingSettingsSection : public QGroupBox {
    Q_OBJECT
public:
    struct Row {
        enum class Kind { readOnly, picker };
        Kind kind = Kind::picker;
        QString label;
        QString value;
        QStringList options;
        bool isDisplayOnly = false;
        std::optional<QString> lockReason;
        SettingPicker::SelectAction onSelect;   // awaits the setter once on the camera
    };

    static QString header() { return QStringLiteral("Shooting Settings"); }
    // A picker's selection: one awaited call of `setter` on the camera, while it lives.
    using Setter = QCoro::Task<> (KivoPTPKit::PTPCameraManaging::*)(QString);
    static SettingPicker::SelectAction setterAction(KivoPTPKit::PTPCameraManaging& camera, Setter setter);
    static QList<Row> rows(KivoPTPKit::PTPCameraManaging& camera);

    ShootingSettingsSection(KivoPTPKit::PTPCameraManaging* camera, const PTPViewStyle& style, QWidget* parent = nullptr);

    // The labels of the rows on screen, in order.
    QStringList rowLabels() const;
    // The picker row with this label, or nullptr.
    SettingPicker* picker(const QString& label) const;

private:
    void refresh();

    QPointer<KivoPTPKit::PTPCameraManaging> m_camera;
    QVBoxLayout* m_rows = nullptr;
    QList<QWidget*> m_rowWidgets;
    QStringList m_labels;
    QList<Row::Kind> m_kinds;
};

// The last section of the settings screen: "Refresh from Camera", enabled only while connected,
// which awaits refreshAllSettings once, and the caption footer explaining missing options.
class RefreshSection : public QWidget {
    Q_OBJECT
public:
    static QString buttonTitle() { return QStringLiteral("Refresh from Camera"); }
    static QString footer();

    RefreshSection(KivoPTPKit::PTPCameraManaging* camera, const PTPViewStyle& style, QWidget* parent = nullptr);
    QPushButton* button() const { return m_button; }

private:
    void refresh();

    QPointer<KivoPTPKit::PTPCameraManaging> m_camera;
    QPushButton* m_button = nullptr;
};

} // namespace KivoPTPUIKit
