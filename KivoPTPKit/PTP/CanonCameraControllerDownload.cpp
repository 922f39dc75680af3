// Object download (whole-object and block-wise reads) and transfer completion.

#include "KivoPTPKit/PTP/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/PTP/CanonCodes.h"
#include "KivoPTPKit/Wire/PTPCodes.h"
#include "Platform/Clock.h"

#include <QIODevice>

namespace KivoPTPKit {

namespace {

const QString kDownload = QStringLiteral("ptp.download");

constexpr quint32 kBlockSize = 0x100000;       // 1 MiB per GetPartialObject
// 4,096 full blocks already make 4 GiB, so a download of unknown size throws at the 32-bit offset
// check before this cap counts. What the cap bounds is a download of known size whose replies keep
// coming back short.
constexpr int kMaxBlocksBeforeLast = 4096;      // at most 4,097 blocks per object
// An announced size is only a promise: the buffer reserved up front is capped, and grows
// as data really arrives.
constexpr quint64 kMaxReservation = 512ull * 1024 * 1024;

QString handleText(quint32 handle) { return QString::asprintf("0x%08X", handle); }

QString seconds(qint64 ms) { return QString::asprintf("%.2f", double(ms) / 1000.0); }

} // namespace

// Where downloaded blocks go: a buffer (the bytes are the result) or a device (streamed).
class CanonCameraController::DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // Called at most once, before the first block, and only by the block-wise path when the size
    // is known.
    virtual void reserve(quint64 bytes) = 0;
    // Blocks come in object order; the last one may be empty.
    virtual void write(const QByteArray& block) = 0;
};

class CanonCameraController::BufferSink final : public CanonCameraController::DownloadSink {
public:
    void reserve(quint64 bytes) override { buffer.reserve(qsizetype(std::min(bytes, kMaxReservation))); }
    void write(const QByteArray& block) override
    {
        // A whole-object reply finds no reservation and is taken over as it is. After a
        // reservation that holds the first block, that block is appended instead, because
        // assigning would throw the reserved space away.
        if (buffer.isEmpty() && buffer.capacity() < block.size()) buffer = block; // shares, no copy
        else buffer.append(block);
    }
    QByteArray buffer;
};

class CanonCameraController::DeviceSink final : public CanonCameraController::DownloadSink {
public:
    explicit DeviceSink(QIODevice* device) : m_device(device) {}
    void reserve(quint64) override {}
    void write(const QByteArray& block) override
    {
        // A device may accept only part of a block, so the loop advances by what was taken. Zero
        // counts as failure too, since retrying a device that takes nothing could loop forever.
        qsizetype done = 0;
        while (done < block.size()) {
            const qint64 n = m_device->write(block.constData() + done, block.size() - done);
            if (n <= 0) throw SinkWriteError(QStringLiteral("write failed: ") + m_device->errorString());
            done += qsizetype(n);
        }
    }

private:
    // Not owned: the caller has to keep the device alive until the download task has finished.
    QIODevice* m_device;
};

// Collects the object in memory. The buffer is moved out only after the download has returned, so
// when it throws the caller gets no partial bytes.
QCoro::Task<QByteArray> CanonCameraController::downloadObject(quint32 handle, std::optional<quint64> expectedSize,
                                                              bool chunked)
{
    auto sink = std::make_shared<BufferSink>();
    co_await downloadInto(handle, expectedSize, chunked, sink);
    co_return std::move(sink->buffer);
}

// Goes straight to block-wise reads, without trying 0x9104 first.
QCoro::Task<QByteArray> CanonCameraController::downloadObjectChunked(quint32 handle, std::optional<quint64> size)
{
    auto sink = std::make_shared<BufferSink>();
    co_await downloadChunkedInto(handle, size, sink);
    co_return std::move(sink->buffer);
}

QCoro::Task<quint64> CanonCameraController::downloadObjectTo(quint32 handle, std::optional<quint64> expectedSize,
                                                             bool chunked, QIODevice* sink)
{
    // Checked before a request goes to the camera, so an unusable destination does not start a
    // transfer.
    if (!sink || !sink->isWritable()) throw SinkWriteError(QStringLiteral("download destination is not writable"));
    co_return co_await downloadInto(handle, expectedSize, chunked, std::make_shared<DeviceSink>(sink));
}

// The whole-object read ends in one of three ways: its data goes to the sink in a single write,
// lasting busy switches to block-wise reads, or the transfer is cancelled and an error thrown. The
// result is the number of bytes handed to the sink.
QCoro::Task<quint64> CanonCameraController::downloadInto(quint32 handle, std::optional<quint64> expectedSize,
                                                         bool chunked, std::shared_ptr<DownloadSink> sink)
{
    auto& log = KivoLog::Log::shared();
    const QString h = handleText(handle);
    if (chunked) {
        log.info(kDownload, QStringLiteral("downloadObject handle=%1 — 0xC1B8 shot: GetPartialObject (0x101B) in 1 MB blocks, not 0x9104").arg(h));
        co_return co_await downloadChunkedInto(handle, expectedSize, sink);
    }
    log.debug(kDownload, QStringLiteral("downloadObject handle=%1 — sending Canon GetObject (0x9104) only").arg(h));
    const qint64 start = m_clock.monotonicMs();
    const auto response = co_await sendBusyRetried(CanonEOSOpcode::getObject, params(handle));
    log.debug(kDownload, QString::asprintf("  GetObject (0x9104): code=0x%04X dataLen=%lld", unsigned(response.code),
                                           static_cast<long long>(response.data.size())));
    // An OK reply without data is no success: it runs on to the cancel path and is reported as
    // generalError.
    if (response.isOK() && !response.data.isEmpty()) {
        sink->write(response.data);
        co_return quint64(response.data.size());
    }
    if (response.code == PTPResponse::deviceBusy) {
        // A body that never leaves busy is not told to cancel: that would drop the shot.
        log.error(kDownload, QStringLiteral("download still BUSY for handle=%1 after %2s — not cancelling")
                                 .arg(h, seconds(m_clock.monotonicMs() - start)));
        log.info(kDownload, QStringLiteral("0x9104 never left busy for handle=%1 — falling back to GetPartialObject (0x101B) chunks").arg(h));
        QString failure;
        try {
            co_return co_await downloadChunkedInto(handle, expectedSize, sink);
        } catch (const SinkWriteError&) {
            // A destination failure reaches the caller unchanged, so it is not reported as a busy
            // camera.
            throw;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        log.error(kDownload, QStringLiteral("chunked fallback also failed for handle=%1: %2").arg(h, failure));
        // Throws the busy state that led to the fallback; the later chunk error is only logged.
        // Blocks already streamed to a device stay there.
        throw PTPSession::PTPError::cameraError(PTPResponse::deviceBusy);
    }
    log.error(kDownload, QString::asprintf("download failed for handle=%s code=0x%04X — sending CancelTransfer",
                                           qPrintable(h), unsigned(response.code)));
    // Best effort: an exception from the cancel is dropped so that the caller gets the error of
    // the download itself.
    try {
        co_await send(CanonEOSOpcode::cancelTransfer, params(handle));
    } catch (const std::exception&) {
    }
    throw PTPSession::PTPError::cameraError(response.isOK() ? PTPResponse::generalError : response.code);
}

QCoro::Task<quint64> CanonCameraController::downloadChunkedInto(quint32 handle, std::optional<quint64> size,
                                                                std::shared_ptr<DownloadSink> sink)
{
    auto& log = KivoLog::Log::shared();
    const QString h = handleText(handle);
    // An announced size of 0 is treated like none: nothing is reserved, and the end is found from
    // the replies.
    const bool known = size && *size > 0;
    if (known && *size > 0xFFFFFFFFull) throw PTPSession::PTPError::cameraError(PTPResponse::generalError); // 32-bit offsets
    if (known) sink->reserve(*size);
    const qint64 start = m_clock.monotonicMs();
    quint32 offset = 0;
    quint64 received = 0;
    int blocks = 0;
    for (;;) {
        // For a known 2,500,000 bytes the requests are 1,048,576, 1,048,576 and 402,848. The
        // subtraction cannot go below zero, since the loop ends as soon as offset plus the block
        // reaches the size.
        const quint32 requested = known ? quint32(std::min<quint64>(*size - offset, kBlockSize)) : kBlockSize;
        const auto response = co_await sendBusyRetried(PTPOpcode::getPartialObject, params(handle, offset, requested),
                                                       std::nullopt, blocks > 0);
        // An error reply ends the download even after good blocks; those already passed to the
        // sink are not taken back.
        if (!response.isOK()) {
            log.error(kDownload, QString::asprintf("GetPartialObject (0x101B) handle=%s offset=%u code=0x%04X after %llu bytes",
                                                   qPrintable(h), offset, unsigned(response.code),
                                                   static_cast<unsigned long long>(received)));
            throw PTPSession::PTPError::cameraError(response.code);
        }
        const quint64 n = quint64(response.data.size());
        sink->write(response.data);
        received += n;
        const int blocksBefore = blocks++;
        // A short block marks the end only when the size is unknown; with a known size the rest is
        // requested from the new offset. An object of unknown size that is an exact multiple of 1
        // MiB ends only on a further, empty reply. Reaching the cap ends the loop without an
        // error, so the count returned is what arrived, not what was announced.
        const bool done = n == 0 || (!known && n < requested) || blocksBefore >= kMaxBlocksBeforeLast
                          || (known && quint64(offset) + n >= *size);
        if (done) break;
        // Reached only with an unknown size: a known one is at most 4294967295 and has ended the
        // loop by then.
        if (quint64(offset) + n > 0xFFFFFFFFull) {
            // The next request's offset would not fit in its 32-bit parameter.
            log.error(kDownload, QString::asprintf("GetPartialObject (0x101B) handle=%s: object passes 4 GiB after %llu bytes",
                                                   qPrintable(h), static_cast<unsigned long long>(received)));
            throw PTPSession::PTPError::cameraError(PTPResponse::generalError);
        }
        // Advances by the bytes that arrived, not by those requested, so a short reply leaves no
        // gap.
        offset += quint32(n);
    }
    QString line = QString::asprintf("GetPartialObject (0x101B) handle=%s: %llu bytes in %d block(s), %ss", qPrintable(h),
                                     static_cast<unsigned long long>(received), blocks,
                                     qPrintable(seconds(m_clock.monotonicMs() - start)));
    if (known) line += QStringLiteral(" (announced %1)").arg(*size);
    log.info(kDownload, line);
    // Receiving nothing is an error, so a returned count is above zero.
    if (received == 0) throw PTPSession::PTPError::cameraError(PTPResponse::generalError);
    co_return received;
}

// Exceptions are swallowed and the reply is not looked at, so the log line records the attempt,
// not the camera's consent.
QCoro::Task<> CanonCameraController::notifyTransferComplete(quint32 handle)
{
    try {
        co_await sendBusyRetried(CanonEOSOpcode::transferComplete, params(handle));
    } catch (const std::exception&) {
    }
    KivoLog::Log::shared().debug(kDownload, QStringLiteral("TransferComplete sent for handle=%1").arg(handleText(handle)));
}

} // namespace KivoPTPKit
