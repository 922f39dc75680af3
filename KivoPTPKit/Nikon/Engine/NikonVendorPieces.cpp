/*
 * Wraps a Nikon camera model in a VendorPieces of callbacks: card object count, card slots and an
 * image-size setting. Each callback holds a QPointer and asks the model at call time, so it gives
 * an empty value once the camera is gone. Setting a size goes through writeImageSize, which makes
 * the same check.
 */
#include "KivoPTPKit/Nikon/Engine/NikonVendorPieces.h"

#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"

#include <QPointer>

namespace KivoPTPKit {

namespace {
QCoro::Task<> writeImageSize(QPointer<NikonCamera> model, QString option)
{
    // Without a camera the task simply finishes and nothing is sent.
    if (model) co_await model->setImageSize(std::move(option));
}
} // namespace

VendorPieces nikonVendorPieces(NikonCamera& camera)
{
    const QPointer<NikonCamera> model(&camera);
    VendorPieces pieces;
    pieces.vendor = CameraVendor::nikon;
    pieces.cardObjectCount = [model]() -> std::optional<int> { return model ? model->cardObjectCount() : std::nullopt; };
    pieces.cardSlots = [model] { return model ? model->cardSlots() : QList<CardSlot>(); };
    // Both signals run the same handler. The connections end with `context`, so whatever the
    // handler captures should live as long as that object.
    pieces.observeCard = [model](QObject* context, std::function<void()> handler) {
        if (!model) return;
        QObject::connect(model, &NikonCamera::cardSlotsChanged, context, handler);
        QObject::connect(model, &NikonCamera::cardObjectCountChanged, context, handler);
    };
    // The image size, by the body's own texts.
    VendorSetting imageSize;
    imageSize.label = QStringLiteral("Image Size");
    imageSize.value = [model] { return model ? model->imageSize() : QString(); };
    imageSize.options = [model] { return model ? model->imageSizeOptions() : QStringList(); };
    imageSize.set = [model](QString option) { return writeImageSize(model, std::move(option)); };
    imageSize.observe = [model](QObject* context, std::function<void()> handler) {
        if (!model) return;
        QObject::connect(model, &NikonCamera::imageSizeChanged, context, handler);
        QObject::connect(model, &NikonCamera::imageSizeOptionsChanged, context, handler);
    };
    pieces.settings.append(imageSize);
    return pieces;
}

} // namespace KivoPTPKit
