#pragma once
// Reading one object with the standard partial read, GetPartialObject (0x101B), in blocks of
// at most 1 MiB: for bodies whose whole-object read is slow to start or refused, and for any
// engine that wants an object in pieces. Every block goes from the transport straight into
// the caller's sink (a download's file, or one buffer), so each byte is written once and no
// block is held on its own.
//
// GUI thread; the session's transactions run one at a time.

#include <QCoro/QCoroTask>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {

class PTPSession;

struct PTPPartialObjectReader {
    static constexpr quint32 blockSize = 0x100000;
    // Blocks read before the one that must be the last: at most 4,097 blocks per object.
    static constexpr int maxBlocksBeforeLast = 4096;

    // Reads object `handle` into `sink` and returns the bytes read. With a known `size`
    // (present and above 0) the requests ask for what is still missing and the read ends at
    // that size; without one, a block shorter than asked for ends it. Each request is
    // busy-retried (0.1 s, 50 times); only the first writes the wire trace. Log lines go to
    // "ptp.download". Fails with PTPSession::PTPError: cameraError(code) for a refused block
    // (what was read is the caller's to drop), cameraError(0x2002) for a size beyond 32-bit
    // offsets or an object that yielded no byte. Stops early, without failing, once the sink
    // has failed (the caller reads its failure()).
    static QCoro::Task<quint64> read(std::shared_ptr<PTPSession> session, Platform::Clock* clock, quint32 handle,
                                     std::optional<quint64> size, std::shared_ptr<Platform::DataSink> sink);
};

} // namespace KivoPTPKit
