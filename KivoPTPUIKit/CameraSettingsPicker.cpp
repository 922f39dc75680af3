/*
 * Shows five camera settings as pickers that are created once and then refilled. Twelve camera
 * signals lead to the same refresh(), which reads the current values and options again and gives
 * each picker a new model. A choice goes the other way, through the setter action stored in that
 * model. The manager is held weakly and may be null.
 */
#include "KivoPTPUIKit/CameraSettingsPicker.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"

#include <QVBoxLayout>

namespace KivoPTPUIKit {

using M = KivoPTPKit::PTPCameraManaging;

// A connected camera with an empty name also gives "Camera", so the title isn't blank.
QString CameraSettingsPicker::headerText(bool connected, const QString& cameraName)
{
    return connected && !cameraName.isEmpty() ? cameraName : QStringLiteral("Camera");
}

CameraSettingsPicker::CameraSettingsPicker(KivoPTPKit::PTPCameraManaging* manager, bool showsCameraHeader,
                                           QWidget* parent)
    : QGroupBox(parent), m_manager(manager), m_showsHeader(showsCameraHeader)
{
    auto* column = new QVBoxLayout(this);
    // The pickers start with empty models; their number must cover the models list in refresh(),
    // which fills them by index.
    for (int i = 0; i < 5; ++i) {
        m_pickers << new SettingPicker(SettingPicker::Model{}, this);
        column->addWidget(m_pickers.last());
    }
    if (m_manager) {
        // The signals can share one list because they have the same member pointer type.
        for (auto signal : {&M::connectionStateChanged, &M::cameraNameChanged, &M::apertureChanged, &M::shutterSpeedChanged,
                            &M::isoChanged, &M::whiteBalanceChanged, &M::imageQualityChanged, &M::apertureOptionsChanged,
                            &M::shutterSpeedOptionsChanged, &M::isoOptionsChanged, &M::whiteBalanceOptionsChanged,
                            &M::imageQualityOptionsChanged}) {
            connect(m_manager, signal, this, &CameraSettingsPicker::refresh);
        }
    }
    refresh();
}

void CameraSettingsPicker::refresh()
{
    const bool connected = m_manager && m_manager->connectionState().isConnected();
    setTitle(m_showsHeader ? headerText(connected, m_manager ? m_manager->cameraName() : QString()) : QString());
    setEnabled(connected);
    // With no manager the pickers keep their last models, but the group is already disabled above.
    if (!m_manager) return;
    M& camera = *m_manager;
    const QList<SettingPicker::Model> models{
        {QStringLiteral("Aperture"), camera.aperture(), camera.apertureOptions(),
         ShootingSettingsSection::setterAction(camera, &M::setAperture), std::nullopt, false},
        {QStringLiteral("Shutter Speed"), camera.shutterSpeed(), camera.shutterSpeedOptions(),
         ShootingSettingsSection::setterAction(camera, &M::setShutterSpeed), std::nullopt, false},
        {QStringLiteral("ISO"), camera.iso(), camera.isoOptions(), ShootingSettingsSection::setterAction(camera, &M::setISO), std::nullopt, false},
        {QStringLiteral("White Balance"), camera.whiteBalance(), camera.whiteBalanceOptions(),
         ShootingSettingsSection::setterAction(camera, &M::setWhiteBalance), std::nullopt, false},
        {QStringLiteral("Image Quality"), camera.imageQuality(), camera.imageQualityOptions(),
         ShootingSettingsSection::setterAction(camera, &M::setImageQuality), std::nullopt, false},
    };
    // Position decides the pairing, so the order of the models is the order on screen.
    for (int i = 0; i < models.size(); ++i) m_pickers[i]->setModel(models[i]);
}

} // namespace KivoPTPUIKit
