/*
 * Maps a PTPSetting onto the matching member of the camera, so that code working through a preset
 * can read, list and write settings one by one through the same three calls. The two readers take
 * the camera by reference and so need a live one; the writer is a coroutine and takes a QPointer,
 * which turns null once the camera is destroyed.
 */
#include "KivoPTPKit/Presets/PresetCamera.h"

namespace KivoPTPKit {

namespace PresetCamera {

QString currentLabel(const PTPCameraManaging& camera, PTPSetting setting) {
    switch (setting) {
    case PTPSetting::aperture: return camera.aperture();
    case PTPSetting::shutterSpeed: return camera.shutterSpeed();
    case PTPSetting::iso: return camera.iso();
    case PTPSetting::whiteBalance: return camera.whiteBalance();
    case PTPSetting::imageQuality: break;
    }
    return camera.imageQuality();
}

QStringList options(const PTPCameraManaging& camera, PTPSetting setting) {
    switch (setting) {
    case PTPSetting::aperture: return camera.apertureOptions();
    case PTPSetting::shutterSpeed: return camera.shutterSpeedOptions();
    case PTPSetting::iso: return camera.isoOptions();
    case PTPSetting::whiteBalance: return camera.whiteBalanceOptions();
    case PTPSetting::imageQuality: break;
    }
    return camera.imageQualityOptions();
}

// The label is taken by value because the coroutine must still own it while the camera's setter is
// suspended.
QCoro::Task<> set(QPointer<PTPCameraManaging> camera, PTPSetting setting, QString label) {
    if (!camera) co_return;
    switch (setting) {
    case PTPSetting::aperture: co_await camera->setAperture(label); break;
    case PTPSetting::shutterSpeed: co_await camera->setShutterSpeed(label); break;
    case PTPSetting::iso: co_await camera->setISO(label); break;
    case PTPSetting::whiteBalance: co_await camera->setWhiteBalance(label); break;
    case PTPSetting::imageQuality: co_await camera->setImageQuality(label); break;
    }
}


} // namespace PresetCamera
} // namespace KivoPTPKit
