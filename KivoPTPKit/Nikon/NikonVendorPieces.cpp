/*
 * Wraps a Nikon camera's card object count and card slots in callbacks that query the model when
 * called and return empty values once it is gone.
 */
#include "KivoPTPKit/Nikon/NikonVendorPieces.h"

#include "KivoPTPKit/Nikon/NikonCamera.h"

#include <QPointer>

namespace KivoPTPKit {

VendorPieces nikonVendorPieces(NikonCamera& camera)
{
    const QPointer<NikonCamera> model(&camera);
    VendorPieces pieces;
    pieces.vendor = CameraVendor::nikon;
    pieces.cardObjectCount = [model]() -> std::optional<int> { return model ? model->cardObjectCount() : std::nullopt; };
    pieces.cardSlots = [model] { return model ? model->cardSlots() : QList<CardSlot>(); };
    // Either signal runs the handler, until `context` or the camera is destroyed.
    pieces.observeCard = [model](QObject* context, std::function<void()> handler) {
        if (!model) return;
        QObject::connect(model, &NikonCamera::cardSlotsChanged, context, handler);
        QObject::connect(model, &NikonCamera::cardObjectCountChanged, context, handler);
    };
    return pieces;
}

} // namespace KivoPTPKit
