/*
 * Presents the application's Sony model to the card window as the small interface in the header.
 * State queries go straight to the model, and its three change signals are merged into one
 * `changed`, after which a listener reads the state again. The two mode changes run as static
 * coroutines that work on a guarded pointer instead of on the adapter.
 */
#include "KivoPtpCamera/CardInfo/CardInfoCamera.h"

#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"

#include <QPointer>

namespace KivoPtpCamera {

CardInfoCamera::~CardInfoCamera() = default;

namespace {

// The card window's view of the application's Sony model; the model lives for the whole run,
// and a model that went anyway reads as a body that is not connected.
class SonyCardInfoCamera final : public CardInfoCamera {
public:
    explicit SonyCardInfoCamera(KivoPTPKit::SonyCamera& sony) : m_sony(&sony)
    {
        using Contract = KivoPTPKit::PTPCameraManaging;
        // One loop can connect both signals because their member pointers have the same type.
        for (auto signal : {&Contract::connectionStateChanged, &Contract::cameraNameChanged})
            connect(&sony, signal, this, &CardInfoCamera::changed);
        connect(&sony, &KivoPTPKit::SonyCamera::isInContentsTransferChanged, this, &CardInfoCamera::changed);
    }

    bool isConnected() const override { return m_sony && m_sony->connectionState().isConnected(); }
    QString cameraName() const override { return m_sony ? m_sony->cameraName() : QString(); }
    bool isInContentsTransfer() const override { return m_sony && m_sony->isInContentsTransfer(); }
    QCoro::Task<std::optional<QByteArray>> reconnectInContentsTransfer() override { return enter(m_sony); }
    QCoro::Task<> reconnectForShooting() override { return leave(m_sony); }
    // The sink belongs to the process and not to a body, so this works even when the model is
    // gone.
    void setTransferLogSink(TransferLogSink sink) override { KivoPTPKit::SonyTransferLog::setSink(std::move(sink)); }

private:
    // Static, with the pointer taken by value: the coroutine keeps its own copy and never touches
    // the adapter after a suspension.
    static QCoro::Task<std::optional<QByteArray>> enter(QPointer<KivoPTPKit::SonyCamera> sony)
    {
        if (!sony) co_return std::nullopt;
        QCoro::Task<KivoPTPKit::SonyCardContents> census = sony->reconnectInContentsTransfer();
        const KivoPTPKit::SonyCardContents contents = co_await std::move(census);
        co_return contents.thumbnail;
    }
    static QCoro::Task<> leave(QPointer<KivoPTPKit::SonyCamera> sony)
    {
        if (!sony) co_return;
        QCoro::Task<QStringList> lines = sony->reconnectForShooting();
        co_await std::move(lines);
    }

    QPointer<KivoPTPKit::SonyCamera> m_sony;
};

} // namespace

std::shared_ptr<CardInfoCamera> CardInfoCamera::forSony(KivoPTPKit::SonyCamera& sony)
{
    return std::make_shared<SonyCardInfoCamera>(sony);
}

} // namespace KivoPtpCamera
