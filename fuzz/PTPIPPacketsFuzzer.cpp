// PTP/IP packet bodies, both directions: what the host reads from a camera (Init_Command_Ack,
// Init_Fail, Cmd_Response, Event, Start_Data) and what the simulator reads from a host. Every
// reader gets the whole input as a body. Values read must fit the body, and the answers the
// host reads must survive being written and read again.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "KivoPTPKit/Transport/PTPIPPeer.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = KivoFuzz::view(data, size);
    const qsizetype n = body.size();
    if (const auto peer = PTPIPPacket::parseInitCommandAck(body)) {
        require(n >= 26, "Init_Command_Ack accepted from fewer than 26 bytes");
        require(peer->cameraGUID.size() == 16, "camera GUID not 16 bytes");
        require(peer->cameraName.size() <= n / 2, "camera name longer than the body");
        require(peer->cameraID().size() == 32, "camera id not 32 hex digits");
    }
    (void)PTPIPPacket::initFailReason(body);
    if (const auto response = PTPIPPacket::parseCmdResponse(body)) {
        require(response->parameters.size() <= n / 4, "more response parameters than the body holds");
        const auto again = PTPIPPacket::parseCmdResponse(
            PTPIPPacket::cmdResponseBody(response->code, response->transactionID, response->parameters));
        require(again && again->code == response->code && again->parameters == response->parameters,
                "Cmd_Response changes when written and read again");
    }
    if (const auto event = PTPIPPacket::parseEvent(body)) {
        require(event->parameters.size() <= n / 4, "more event parameters than the body holds");
        const auto again = PTPIPPacket::parseEvent(PTPIPPacket::eventBody(event->code, event->transactionID, event->parameters));
        require(again && again->code == event->code && again->transactionID == event->transactionID &&
                    again->parameters == event->parameters,
                "Event changes when written and read again");
    }
    if (const auto start = PTPIPPacket::parseStartData(body)) {
        const auto again = PTPIPPacket::parseStartData(PTPIPPacket::startDataBody(start->transactionID, start->totalLength));
        require(again && again->totalLength == start->totalLength, "Start_Data changes when written and read again");
    }
    if (const auto request = PTPIPPacket::parseInitCommandRequest(body)) require(request->guid.size() <= n, "GUID longer than the body");
    if (const auto request = PTPIPPacket::parseCmdRequest(body))
        require(request->parameters.size() <= n / 4, "more request parameters than the body holds");
    (void)PTPIPPacket::parseInitEventRequest(body);
    return 0;
}
