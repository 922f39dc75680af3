/*
 * Supplies default bodies for optional members of the camera contract: coroutines that finish
 * without effect, and helpers that forward to other virtual members.
 */
#include "KivoPTPKit/Camera/PTPCameraManaging.h"

namespace KivoPTPKit {

PTPCameraManaging::~PTPCameraManaging() = default;

void PTPCameraManaging::changeTracksShutterRelease(const std::function<void(bool&)>& change)
{
    // The callback edits a local copy, so the engine sees one setter call after it returns, even
    // when the value is unchanged.
    bool value = tracksShutterRelease();
    change(value);
    setTracksShutterRelease(value);
}

QCoro::Task<bool> PTPCameraManaging::syncCameraClock()
{
    // Not a coroutine itself: the engine's form starts at once, while `this` is certainly alive.
    return syncCameraClock(QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
}

QCoro::Task<bool> PTPCameraManaging::syncCameraClock(QDateTime, QTimeZone) { co_return false; }

QCoro::Task<> PTPCameraManaging::refreshCameraClock() { co_return; }

QCoro::Task<> PTPCameraManaging::setStillFormatFamily(QString) { co_return; }

QCoro::Task<> PTPCameraManaging::setJpegQuality(QString) { co_return; }

QCoro::Task<> PTPCameraManaging::setStillImageSize(QString) { co_return; }

} // namespace KivoPTPKit
