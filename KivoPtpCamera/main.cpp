#include "KivoPtpCamera/KivoPtpCameraApp.h"

#include <QApplication>
#include <QTimer>

#if KIVO_HAS_KIVOCAMERASIM
#include "tools/ptp-camera-sim/SimulatedBodies.h"
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    KivoPtpCamera::KivoPtpCameraApp::describeApplication();
#if KIVO_HAS_KIVOCAMERASIM
    // KIVO_SIMULATED_CAMERA=canon plugs a simulated body in before the engines start looking.
    const auto simulatedBody = KivoCameraSim::attachFromEnvironment();
#endif
    KivoPtpCamera::KivoPtpCameraApp app;
    QTimer::singleShot(0, &app, [&app] { app.applicationDidFinishLaunching(); });
    return application.exec();
}
