#pragma once
// The USB transport: PTP transactions through the image-capture layer's pass-through call
// of a camera device. The transport builds the command container (transaction id 0: the
// layer below numbers the transactions on the wire) and reads the response container the
// layer hands back. It does not drive USB itself and delivers no events: USB events reach
// the engines through the device's own event handler and signals.
//
// Thread: GUI thread. The device is held weakly; once it is gone, or after close(), the
// transport is closed and transactions fail with notConnected. Transactions are run by the
// device one at a time in order of arrival.

#include "KivoPTPKit/Transport/PTPTransport.h"

#include <QPointer>

namespace Platform {
class CameraDevice;
}

namespace KivoPTPKit {

class ICCTransport final : public PTPTransport {
public:
    explicit ICCTransport(Platform::CameraDevice* camera);
    ~ICCTransport() override;

    // The camera device; null once it is gone or after close().
    Platform::CameraDevice* camera() const;
    void setCamera(Platform::CameraDevice* camera);

    PTPTransportKind kind() const override { return PTPTransportKind::usb; }
    bool isOpen() const override;
    // Fails with notConnected (no device), osError (the layer's error: its description,
    // e.g. a time-out or an unplugged camera) or invalidResponse (a response container
    // shorter than 8 bytes). The layer sets the time limits; none is added here.
    QCoro::Task<PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters,
                                            std::optional<QByteArray> payload) override;
    // The in-data goes to `dataIn` on the device's worker thread as it arrives.
    QCoro::Task<PTPTransportReply> transactInto(quint16 opcode, QList<quint32> parameters,
                                                std::optional<QByteArray> payload,
                                                std::shared_ptr<Platform::DataSink> dataIn) override;
    std::shared_ptr<PTPEventStream> events() const override { return nullptr; }
    void close() override;

private:
    QPointer<Platform::CameraDevice> m_camera;
};

} // namespace KivoPTPKit
