// Object download (whole-object and block-wise reads) and transfer completion.

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Transport/PTPPartialObjectReader.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "Platform/Clock.h"
#include "Platform/DataSink.h"

#include <QIODevice>

namespace KivoPTPKit {

namespace {

// Fetches an object from the camera into memory, a device or a caller's sink, and reports the end
// of a transfer. Nearly all requests pass through downloadInto, which picks the way to read:
// blocks when the caller asks for them, otherwise Canon's GetObject, with the block read as
// fallback while the camera stays busy and the standard reads as fallback once it refuses. That
// refusal is remembered in m_eosGetObjectRefused, so later downloads go straight to the standard
// reads. Bytes go to the sink as they arrive, so each step checks the sink's own failure before it
// trusts a response and reports it as SinkWriteError.
const QString kDownload = QStringLiteral("ptp.download");

// An announced size is only a promise: the buffer reserved up front is capped, and grows
// as data really arrives.
constexpr qsizetype kMaxReservation = 512 * 1024 * 1024;

QString handleText(quint32 handle) { return QString::asprintf("0x%08X", handle); }

QString seconds(qint64 ms) { return QString::asprintf("%.2f", double(ms) / 1000.0); }

// A device as the destination of a streamed download.
class DeviceSink final : public Platform::DataSink {
public:
    // The device is borrowed, not owned: it must stay alive and open until the download has
    // finished.
    explicit DeviceSink(QIODevice* device) : m_device(device) {}
    bool write(const std::uint8_t* data, std::size_t length) override
    {
        // A failure is final. Accepting later data after a lost piece would leave a hole in the
        // output.
        if (m_failure) return false;
        std::size_t done = 0;
        // QIODevice::write may take only part of the data, so the rest is offered again from where
        // it stopped.
        while (done < length) {
            const qint64 n = m_device->write(reinterpret_cast<const char*>(data) + done, qint64(length - done));
            // Zero counts as a failure too, since a device that takes nothing would keep this loop
            // running forever.
            if (n <= 0) {
                m_failure = QStringLiteral("write failed: ") + m_device->errorString();
                return false;
            }
            done += std::size_t(n);
        }
        // Only blocks written in full are counted; the part of a failing block that did get
        // through is not.
        m_size += length;
        return true;
    }
    quint64 size() const override { return m_size; }
    std::optional<QString> failure() const override { return m_failure; }

private:
    QIODevice* m_device;
    quint64 m_size = 0;
    std::optional<QString> m_failure;
};

} // namespace

// Collects the object in memory and moves the bytes out once the download has returned; on failure
// the exception passes through and the partial data is dropped with the sink.
QCoro::Task<QByteArray> CanonCameraController::downloadObject(quint32 handle, std::optional<quint64> expectedSize,
                                                              bool chunked)
{
    auto sink = std::make_shared<Platform::ByteArraySink>(kMaxReservation);
    co_await downloadInto(handle, expectedSize, chunked, sink);
    co_return std::move(sink->bytes());
}

// Goes directly to the block read and never tries 0x9104 or the standard GetObject.
QCoro::Task<QByteArray> CanonCameraController::downloadObjectChunked(quint32 handle, std::optional<quint64> size)
{
    auto sink = std::make_shared<Platform::ByteArraySink>(kMaxReservation);
    co_await downloadChunkedInto(handle, size, sink);
    co_return std::move(sink->bytes());
}

QCoro::Task<quint64> CanonCameraController::downloadObjectTo(quint32 handle, std::optional<quint64> expectedSize,
                                                             bool chunked, QIODevice* sink)
{
    // Checked before anything is sent, so an unusable destination costs no exchange with the
    // camera.
    if (!sink || !sink->isWritable()) throw SinkWriteError(QStringLiteral("download destination is not writable"));
    co_return co_await downloadInto(handle, expectedSize, chunked, std::make_shared<DeviceSink>(sink));
}

QCoro::Task<quint64> CanonCameraController::downloadObjectTo(quint32 handle, std::optional<quint64> expectedSize,
                                                             bool chunked, std::shared_ptr<Platform::DataSink> sink)
{
    // A sink that has already failed is turned away with its own message.
    if (!sink || sink->failure()) throw SinkWriteError(sink ? *sink->failure() : QStringLiteral("no download destination"));
    co_return co_await downloadInto(handle, expectedSize, chunked, std::move(sink));
}

// Returns the number of bytes this call added to the sink, or throws SinkWriteError for the
// destination and other exceptions for the camera or the transport.
QCoro::Task<quint64> CanonCameraController::downloadInto(quint32 handle, std::optional<quint64> expectedSize,
                                                         bool chunked, std::shared_ptr<Platform::DataSink> sink)
{
    auto& log = KivoLog::Log::shared();
    const QString h = handleText(handle);
    if (chunked) {
        log.info(kDownload, QStringLiteral("downloadObject handle=%1 — 0xC1B8 shot: GetPartialObject (0x101B) in 1 MB blocks, not 0x9104").arg(h));
        co_return co_await downloadChunkedInto(handle, expectedSize, sink);
    }
    if (m_eosGetObjectRefused) co_return co_await downloadStandardInto(handle, expectedSize, sink);
    log.debug(kDownload, QStringLiteral("downloadObject handle=%1 — sending Canon GetObject (0x9104) only").arg(h));
    const qint64 start = m_clock.monotonicMs();
    // The sink may already hold data, so the bytes received are a difference: from 100 to 1100 is
    // 1000 received.
    const quint64 before = sink->size();
    Response response;
    try {
        response = co_await sendBusyRetriedInto(CanonEOSOpcode::getObject, params(handle), sink);
    } catch (const std::exception&) {
        // A destination that stopped taking bytes is the cause, whatever the transport says.
        if (const auto failure = sink->failure()) throw SinkWriteError(*failure);
        throw;
    }
    const quint64 received = sink->size() - before;
    log.debug(kDownload, QString::asprintf("  GetObject (0x9104): code=0x%04X dataLen=%lld", unsigned(response.code),
                                           static_cast<long long>(received)));
    // Comes before the response check, because the camera can answer OK although the destination
    // lost the data.
    if (const auto failure = sink->failure()) throw SinkWriteError(*failure);
    // OK without any data is not a success; it goes on to the cancel and fallback steps below.
    if (response.isOK() && received > 0) co_return received;
    if (response.code == PTPResponse::deviceBusy) {
        // A body that never leaves busy is not told to cancel: that would drop the shot.
        log.error(kDownload, QStringLiteral("download still BUSY for handle=%1 after %2s — not cancelling")
                                 .arg(h, seconds(m_clock.monotonicMs() - start)));
        log.info(kDownload, QStringLiteral("0x9104 never left busy for handle=%1 — falling back to GetPartialObject (0x101B) chunks").arg(h));
        QString failure;
        try {
            co_return co_await downloadChunkedInto(handle, expectedSize, sink);
        } catch (const SinkWriteError&) {
            throw;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        log.error(kDownload, QStringLiteral("chunked fallback also failed for handle=%1: %2").arg(h, failure));
        // The block read's own error is only logged; the caller sees the busy state that led here.
        throw PTPSession::PTPError::cameraError(PTPResponse::deviceBusy);
    }
    log.error(kDownload, QString::asprintf("download failed for handle=%s code=0x%04X — sending CancelTransfer",
                                           qPrintable(h), unsigned(response.code)));
    // The cancel is a courtesy to the camera. If it fails, the error is ignored so that the
    // original refusal is still what gets handled and reported.
    try {
        co_await send(CanonEOSOpcode::cancelTransfer, params(handle));
    } catch (const std::exception&) {
    }
    // An OK response without data has no error code of its own, so it is reported as a general
    // error.
    const quint16 refusal = response.isOK() ? PTPResponse::generalError : response.code;
    // A body that lists the EOS read but refuses it may still hand the object out through
    // the standard reads it lists. Nothing has reached the destination yet, so it can take
    // the object from the start.
    if (received == 0 && co_await listsStandardReads()) {
        const quint64 read = co_await downloadStandardInto(handle, expectedSize, sink);
        // Set only after the standard read has succeeded. If that read throws, the flag stays as
        // it was and the next download tries 0x9104 again.
        if (!m_eosGetObjectRefused) {
            m_eosGetObjectRefused = true;
            log.info(kDownload, QString::asprintf("Canon GetObject (0x9104) refused with 0x%04X — this body's objects are read with "
                                                  "the standard GetObject (0x1009) / GetPartialObject (0x101B) from now on",
                                                  unsigned(refusal)));
        }
        co_return read;
    }
    throw PTPSession::PTPError::cameraError(refusal);
}

// Asks for the camera's DeviceInfo once and keeps its operation list. A reply that is absent or
// can't be parsed is kept as an empty set, which counts as listing neither read and isn't asked
// for again while it is held.
QCoro::Task<bool> CanonCameraController::listsStandardReads()
{
    if (!m_deviceOperations) {
        const std::optional<QByteArray> data = co_await probeDeviceInfo();
        const std::optional<PTPDeviceInfo> info = data ? PTPDeviceInfo::parse(*data) : std::nullopt;
        m_deviceOperations = info ? info->operationsSupported : QSet<quint16>{};
    }
    co_return m_deviceOperations->contains(PTPOpcode::getObject) || m_deviceOperations->contains(PTPOpcode::getPartialObject);
}

// The standard reads, in the body's order of preference: the whole object (0x1009), else
// 1 MiB blocks (0x101B), each only where the body's DeviceInfo lists it.
QCoro::Task<quint64> CanonCameraController::downloadStandardInto(quint32 handle, std::optional<quint64> expectedSize,
                                                                 std::shared_ptr<Platform::DataSink> sink)
{
    // Called to fill m_deviceOperations; the answer itself isn't needed, since each operation is
    // checked separately below.
    co_await listsStandardReads();
    const QSet<quint16> operations = m_deviceOperations.value_or(QSet<quint16>{});
    // The error reported if the camera lists neither read; a failed GetObject replaces it with its
    // own code.
    quint16 code = PTPResponse::operationNotSupported;
    if (operations.contains(PTPOpcode::getObject)) {
        const quint64 before = sink->size();
        Response response;
        try {
            response = co_await sendBusyRetriedInto(PTPOpcode::getObject, params(handle), sink);
        } catch (const std::exception&) {
            if (const auto failure = sink->failure()) throw SinkWriteError(*failure);
            throw;
        }
        if (const auto failure = sink->failure()) throw SinkWriteError(*failure);
        const quint64 received = sink->size() - before;
        KivoLog::Log::shared().debug(kDownload, QString::asprintf("  GetObject (0x1009): code=0x%04X dataLen=%lld", unsigned(response.code),
                                                                  static_cast<long long>(received)));
        if (response.isOK() && received > 0) co_return received;
        code = response.isOK() ? PTPResponse::generalError : response.code;
        // Bytes of a failed read are in the destination: the next attempt starts afresh.
        if (received > 0) throw PTPSession::PTPError::cameraError(code);
    }
    // Reached when GetObject isn't listed or delivered no bytes, so the blocks start in an
    // untouched destination.
    if (operations.contains(PTPOpcode::getPartialObject)) co_return co_await downloadChunkedInto(handle, expectedSize, sink);
    throw PTPSession::PTPError::cameraError(code);
}

// Wraps the block reader so that a failed sink surfaces as SinkWriteError, whether the reader
// threw or returned normally.
QCoro::Task<quint64> CanonCameraController::downloadChunkedInto(quint32 handle, std::optional<quint64> size,
                                                                std::shared_ptr<Platform::DataSink> sink)
{
    quint64 received = 0;
    try {
        received = co_await PTPPartialObjectReader::read(m_session, &m_clock, handle, size, sink);
    } catch (const std::exception&) {
        if (const auto failure = sink->failure()) throw SinkWriteError(*failure);
        throw;
    }
    if (const auto failure = sink->failure()) throw SinkWriteError(*failure);
    co_return received;
}

// The streaming counterpart of sendBusyRetried: the reply's data goes to the sink instead of being
// held in the response.
QCoro::Task<PTPSession::Response> CanonCameraController::sendBusyRetriedInto(quint16 opcode, QList<quint32> parameters,
                                                                             std::shared_ptr<Platform::DataSink> sink)
{
    auto session = m_session;
    co_return co_await session->sendWithBusyRetryInto(opcode, std::move(parameters), std::move(sink), false, 0.1, 50);
}

// Best effort: an exception is swallowed and the response isn't examined, so a finished download
// can't fail here. The log line marks the attempt, not its outcome.
QCoro::Task<> CanonCameraController::notifyTransferComplete(quint32 handle)
{
    try {
        co_await sendBusyRetried(CanonEOSOpcode::transferComplete, params(handle));
    } catch (const std::exception&) {
    }
    KivoLog::Log::shared().debug(kDownload, QStringLiteral("TransferComplete sent for handle=%1").arg(handleText(handle)));
}

} // namespace KivoPTPKit
