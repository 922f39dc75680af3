/*
 * Turns a PTP operation into a command container, hands it to the camera device and turns the
 * device's answer back into a response code, parameters and in-data. Both transaction calls end in
 * one coroutine. The weak device pointer is the only state, so once it is cleared or the device is
 * destroyed, the next call throws notConnected.
 */
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "KivoPTPKit/Transport/PTPSession.h"

#include "Platform/ImageCapture/CameraDevice.h"

namespace KivoPTPKit {

ICCTransport::ICCTransport(Platform::CameraDevice* camera) : m_camera(camera) {}

ICCTransport::~ICCTransport() = default;

Platform::CameraDevice* ICCTransport::camera() const { return m_camera.data(); }

void ICCTransport::setCamera(Platform::CameraDevice* camera) { m_camera = camera; }

bool ICCTransport::isOpen() const { return !m_camera.isNull(); }

// Only forgets the device: a transaction already running holds its own pointer and runs to its
// end.
void ICCTransport::close() { m_camera.clear(); }

QCoro::Task<PTPTransportReply> ICCTransport::transact(quint16 opcode, QList<quint32> parameters,
                                                      std::optional<QByteArray> payload) {
    return transactInto(opcode, std::move(parameters), std::move(payload), nullptr);
}

QCoro::Task<PTPTransportReply> ICCTransport::transactInto(quint16 opcode, QList<quint32> parameters,
                                                          std::optional<QByteArray> payload,
                                                          std::shared_ptr<Platform::DataSink> dataIn) {
    QPointer<Platform::CameraDevice> camera = m_camera;
    if (!camera) throw PTPSession::PTPError::notConnected();
    const QByteArray command = PTPContainer::command(opcode, parameters, 0);
    // The device may go away while the transaction runs: it still completes the call
    // (with an error), and nothing of this transport is touched after the wait.
    auto reply = co_await camera->sendPTPCommand(command, std::move(payload), std::move(dataIn));
    // Checked before parsing, so a failed call reports the device's own description and not
    // invalidResponse.
    if (reply.error) throw PTPSession::PTPError::osError(reply.error->localizedDescription());
    auto response = PTPContainer::parseResponse(reply.response);
    if (!response) throw PTPSession::PTPError::invalidResponse();
    // A PTP code other than OK is returned, not thrown; the caller has to check it.
    co_return PTPTransportReply{response->code, response->parameters, std::move(reply.inData)};
}

} // namespace KivoPTPKit
