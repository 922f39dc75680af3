#pragma once
// What the preset code needs of a camera: the camera contract and setting-by-setting access
// to it.

#include "KivoPTPKit/Camera/PTPCameraManaging.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace KivoPTPKit {

namespace PresetCamera {

QString currentLabel(const PTPCameraManaging& camera, PTPSetting setting);
QStringList options(const PTPCameraManaging& camera, PTPSetting setting);
// Awaits the camera's setter for `setting` with `label`; nothing when the camera has gone.
QCoro::Task<> set(QPointer<PTPCameraManaging> camera, PTPSetting setting, QString label);

} // namespace PresetCamera
} // namespace KivoPTPKit
