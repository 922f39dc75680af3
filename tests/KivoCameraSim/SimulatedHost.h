#pragma once
// Operations run on a simulated body as a host sends them, outside USB (session rules and
// scripted faults apply), numbered one transaction after the other.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <optional>
#include <vector>

namespace KivoTest {

class SimulatedHost {
public:
    explicit SimulatedHost(KivoCameraSim::VirtualCamera& camera) : m_camera(camera) {}

    // The body's answer; nullopt when it kept silent. `data`: the out-data phase, if any.
    std::optional<KivoCameraSim::OperationReply> run(quint16 opcode, std::vector<quint32> parameters = {},
                                                     std::optional<QByteArray> data = std::nullopt) {
        KivoCameraSim::OperationRequest request;
        request.opcode = opcode;
        request.transactionID = ++m_transactionID;
        request.parameters = std::move(parameters);
        request.data = std::move(data);
        return m_camera.execute(request);
    }

private:
    KivoCameraSim::VirtualCamera& m_camera;
    quint32 m_transactionID = 0;
};

} // namespace KivoTest
