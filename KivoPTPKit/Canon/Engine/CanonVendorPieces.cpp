/*
 * Builds a set of callbacks through which generic screens read a Canon model and watch it for
 * changes. Each callback captures the same guarded pointer by value, so the set may outlive the
 * camera; reads then give empty values and observers connect nothing.
 */
#include "KivoPTPKit/Canon/Engine/CanonVendorPieces.h"

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"

#include <QPointer>

namespace KivoPTPKit {

VendorPieces canonVendorPieces(CanonCamera& camera)
{
    const QPointer<CanonCamera> model(&camera);
    VendorPieces pieces;
    pieces.vendor = CameraVendor::canon;
    pieces.cardObjectCount = [model]() -> std::optional<int> {
        return model ? model->cardObjectCount() : std::nullopt;
    };
    pieces.cardSlots = [model] { return model ? model->cardSlots() : QList<CardSlot>(); };
    pieces.observeCard = [model](QObject* context, std::function<void()> handler) {
        if (!model) return;
        // Tied to `context`, so both connections end with the observer or the model. One handler
        // serves both signals and must read the values afresh.
        QObject::connect(model, &CanonCamera::cardSlotsChanged, context, handler);
        QObject::connect(model, &CanonCamera::cardObjectCountChanged, context, handler);
    };
    pieces.cameraZone = [model]() -> VendorPieces::CameraZone {
        if (!model) return {};
        return {model->cameraUTCOffsetSeconds(), model->cameraSummerTime()};
    };
    // An empty result means the match is unknown, which callers must keep apart from false.
    pieces.cameraZoneMatches = [model](const QTimeZone& zone, const QDateTime& at) -> std::optional<bool> {
        return model ? model->cameraZoneMatches(zone, at) : std::nullopt;
    };
    pieces.observeCameraZone = [model](QObject* context, std::function<void()> handler) {
        if (!model) return;
        QObject::connect(model, &CanonCamera::cameraUTCOffsetSecondsChanged, context, handler);
        QObject::connect(model, &CanonCamera::cameraSummerTimeChanged, context, handler);
    };
    return pieces;
}

} // namespace KivoPTPKit
