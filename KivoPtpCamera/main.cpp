#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <malloc.h>

#include "Platform/ImageCapture/Usb/LibusbCameraMonitor.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

int main(int argc, char** argv) {
    // A closed pipe (a vanished terminal or log reader, a Wi-Fi camera dropping its socket) is an
    // error to handle where it happens, never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Every shot passes tens of megabytes through large buffers (the decode of its preview, the
    // preview itself). With the allocator's sliding thresholds, a freed buffer raises them, so
    // the next ones come from the arenas and their pages stay with the process for good. Fixed
    // thresholds (which turn the sliding off) give each large buffer its own mapping, returned
    // to the system when freed, and trim an arena once its free top passes a few pages.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    // Each thread that allocates (the decoders' pool among them) would otherwise get an arena of
    // its own, up to eight per core, each keeping its free pages; two are enough for this
    // application's few busy threads.
    ::mallopt(M_ARENA_MAX, 2);
    QApplication application(argc, argv);
    KivoPtpCamera::KivoPtpCameraApp::describeApplication();
    // Start-up creates and shows the floating host panel through this factory.
    KivoPtpCamera::FloatingHostPanel::install();
    decltype(KivoCameraSim::attachFromEnvironment()) simulatedBody;
    // Only once the single-instance check has let this instance go on.
    KivoPtpCamera::KivoPtpCameraApp app([&simulatedBody] {
        // Real cameras on USB: enumeration and hot-plug feed the image-capture service.
        KivoImageCapture::LibusbCameraMonitor::startShared();
        // KIVO_SIMULATED_CAMERA=canon plugs a simulated body in before the engines start looking.
        simulatedBody = KivoCameraSim::attachFromEnvironment();
    });
    QTimer::singleShot(0, &app, [&app] { app.applicationDidFinishLaunching(); });
    return application.exec();
}
