/*
 * Fills the vendor-neutral bundle of callbacks for a Sony camera, each reading the live model
 * through a weak pointer and falling back to an empty answer once it is gone.
 */
#include "KivoPTPKit/Sony/Engine/SonyVendorPieces.h"

#include "KivoPTPKit/Sony/Engine/SonyCamera.h"

#include <QPointer>

namespace KivoPTPKit {

VendorPieces sonyVendorPieces(SonyCamera& camera)
{
    const QPointer<SonyCamera> model(&camera);
    VendorPieces pieces;
    pieces.vendor = CameraVendor::sony;
    // Evaluated at each call, so the caller gets the slots as they are then.
    pieces.cardSlots = [model] { return model ? model->cardSlots() : QList<CardSlot>(); };
    // A Sony body reports no image count: its slots and the shots also saved to the card.
    pieces.onCardText = [model] {
        return model ? SonySlotState::onCardText(model->slotStates(), model->savedToCardThisSession()) : QStringLiteral("\u2014");
    };
    pieces.observeCard = [model](QObject* context, std::function<void()> handler) {
        // With the model gone, no connection is made and the handler never runs. Otherwise the
        // connections end with the context object.
        if (!model) return;
        QObject::connect(model, &SonyCamera::cardSlotsChanged, context, handler);
        QObject::connect(model, &SonyCamera::slotStatesChanged, context, handler);
        QObject::connect(model, &SonyCamera::savedToCardThisSessionChanged, context, handler);
    };
    return pieces;
}

} // namespace KivoPTPKit
