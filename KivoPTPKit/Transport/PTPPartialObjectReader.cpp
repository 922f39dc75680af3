/*
 * Fetches an object block by block in one coroutine: each pass asks the session for the next
 * range, measures how far the sink grew, and advances the offset by that amount. The sink's growth
 * is the only measure of progress, so nothing else may write to the sink while a read runs. A
 * refused block ends the read with an exception, a failed sink with an early return.
 */
#include "KivoPTPKit/Transport/PTPPartialObjectReader.h"

#include "KivoLog/Log.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "Platform/Clock.h"
#include "Platform/DataSink.h"

#include <algorithm>

namespace KivoPTPKit {

QCoro::Task<quint64> PTPPartialObjectReader::read(std::shared_ptr<PTPSession> session, Platform::Clock* clock,
                                                  quint32 handle, std::optional<quint64> size,
                                                  std::shared_ptr<Platform::DataSink> sink)
{
    const QString category = QStringLiteral("ptp.download");
    auto& log = KivoLog::Log::shared();
    const QByteArray h = QString::asprintf("0x%08X", handle).toLatin1();
    const bool known = size && *size > 0;
    if (known && *size > 0xFFFFFFFFull) throw PTPSession::PTPError::cameraError(PTPResponse::generalError); // 32-bit offsets
    // The whole object is announced to the sink once, so a memory buffer reserves it once.
    if (known) sink->begin(*size);
    const qint64 start = clock->monotonicMs();
    quint32 offset = 0;
    quint64 received = 0;
    int blocks = 0;
    for (;;) {
        // The subtraction cannot wrap, because the loop ends once the offset would reach the size.
        // A size of 2,500,000 gives requests of 1,048,576, 1,048,576 and 402,848 bytes when each
        // block arrives full.
        const quint32 requested = known ? quint32(std::min<quint64>(*size - offset, blockSize)) : blockSize;
        const quint64 before = sink->size();
        // Built outside the awaiting expression: g++ 12 cannot keep an initializer list's
        // array alive across a co_await.
        QList<quint32> parameters{handle, offset, requested};
        const auto response = co_await session->sendWithBusyRetryInto(PTPOpcode::getPartialObject, std::move(parameters),
                                                                      sink, blocks > 0, 0.1, 50);
        const quint64 n = sink->size() - before;
        if (!response.isOK()) {
            log.error(category, QString::asprintf("GetPartialObject (0x101B) handle=%s offset=%u code=0x%04X after %llu bytes",
                                                  h.constData(), offset, unsigned(response.code),
                                                  static_cast<unsigned long long>(received)));
            throw PTPSession::PTPError::cameraError(response.code);
        }
        received += n;
        // Tested before the end conditions, so a sink that stopped growing because it failed is
        // not taken for the end of the object.
        if (sink->failure()) co_return received;
        const int blocksBefore = blocks++;
        // With a known size a short block does not end the read: if 1,000 of 3,000 bytes arrive,
        // the next request asks for 2,000 at offset 1,000. An empty block does end it, and the
        // count returned may then be below the size.
        const bool done = n == 0 || (!known && n < requested) || blocksBefore >= maxBlocksBeforeLast
                          || (known && quint64(offset) + n >= *size);
        if (done) break;
        // Only a read of unknown size can get here: 4,096 full blocks end at 0x100000000, one past
        // the largest offset.
        if (quint64(offset) + n > 0xFFFFFFFFull) {
            // The next request's offset would not fit in its 32-bit parameter.
            log.error(category, QString::asprintf("GetPartialObject (0x101B) handle=%s: object passes 4 GiB after %llu bytes",
                                                  h.constData(), static_cast<unsigned long long>(received)));
            throw PTPSession::PTPError::cameraError(PTPResponse::generalError);
        }
        offset += quint32(n);
    }
    QString line = QString::asprintf("GetPartialObject (0x101B) handle=%s: %llu bytes in %d block(s), %.2fs", h.constData(),
                                     static_cast<unsigned long long>(received), blocks,
                                     double(clock->monotonicMs() - start) / 1000.0);
    if (known) line += QStringLiteral(" (announced %1)").arg(*size);
    log.info(category, line);
    if (received == 0) throw PTPSession::PTPError::cameraError(PTPResponse::generalError);
    co_return received;
}

} // namespace KivoPTPKit
