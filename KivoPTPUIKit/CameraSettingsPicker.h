#pragma once
// The compact settings picker for hosts: one section with the five basic settings (aperture,
// shutter speed, ISO, white balance, image quality), each a setting picker whose choice awaits
// the camera's setter; the whole form is disabled unless the camera is connected. GUI thread only.

#include <QGroupBox>
#include <QPointer>

namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPTPUIKit {

class SettingPicker;

class CameraSettingsPicker : public QGroupBox {
    Q_OBJECT
public:
    // The section header: the connected camera's name, else "Camera".
    static QString headerText(bool connected, const QString& cameraName);

    CameraSettingsPicker(KivoPTPKit::PTPCameraManaging* manager, bool showsCameraHeader, QWidget* parent = nullptr);
    QList<SettingPicker*> pickers() const { return m_pickers; }

private:
    void refresh();

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    bool m_showsHeader;
    QList<SettingPicker*> m_pickers;
};

} // namespace KivoPTPUIKit
