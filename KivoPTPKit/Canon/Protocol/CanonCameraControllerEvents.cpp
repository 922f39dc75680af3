// GetEvent polling and the one-line summaries of raw replies.

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"

#include <QStringList>

namespace KivoPTPKit {

namespace {
// Polls the camera for events and turns raw replies into short text for the log. Both polling
// methods send GetEvent, throw on an error response and hand the body to CanonEvent::parseAll; one
// of them also writes the raw bytes to the debug log. The summaries work on bytes already
// received, with rawReplySummary choosing the decoder, and they cap what they print so that a
// large reply still fits on one line.
constexpr qsizetype kDumpLimit = 512;
// Bytes per log line, so a full dump of 512 bytes takes 8 rows.
constexpr qsizetype kDumpRow = 64;
} // namespace

QCoro::Task<QList<CanonEvent>> CanonCameraController::pollEvents(bool quiet)
{
    const auto response = co_await send(CanonEOSOpcode::getEvent, {}, std::nullopt, quiet);
    // Throws before parsing, so a refusal can't be mistaken for a poll without events.
    response.throwIfError();
    co_return CanonEvent::parseAll(response.data);
}

QCoro::Task<QList<CanonEvent>> CanonCameraController::pollEventsWithRawDump()
{
    // Outside remote mode nothing is sent, and the caller gets an empty list rather than an error.
    if (!m_hasEnteredRemoteMode) co_return QList<CanonEvent>{};
    const auto response = co_await send(CanonEOSOpcode::getEvent);
    response.throwIfError();
    auto& log = KivoLog::Log::shared();
    const QString category = QStringLiteral("ptp.event");
    // Avoids building the hex text when debug logging is off.
    if (log.wants(KivoLog::LogLevel::debug)) {
        const QByteArray& data = response.data;
        log.debug(category, QStringLiteral("RAW GetEvent response: %1 bytes").arg(data.size()));
        const qsizetype shown = std::min(data.size(), kDumpLimit);
        for (qsizetype row = 0; row < shown; row += kDumpRow) {
            // The last row holds what is left: 100 bytes give a row of 64 at +0000 and one of 36
            // at +0064.
            const QByteArray bytes = data.mid(row, std::min(kDumpRow, shown - row));
            log.debug(category, QString::asprintf("  +%04d: ", int(row)) + QString::fromLatin1(bytes.toHex(' ').toUpper()));
        }
        if (data.size() > kDumpLimit)
            log.debug(category, QStringLiteral("  … (%1 more bytes)").arg(data.size() - kDumpLimit));
    }
    co_return CanonEvent::parseAll(response.data);
}

} // namespace KivoPTPKit

namespace KivoPTPKit {

// Lists at most 12 events, each with its code and whatever handle, size and format can be read,
// while the leading number counts them all: 15 events give "15 event(s): ", 12 items and an
// ellipsis.
QString CanonCameraController::eventsReplySummary(const QByteArray& data)
{
    const auto events = CanonEvent::parseAll(data);
    if (events.isEmpty()) return QStringLiteral("0 events");
    QStringList items;
    for (qsizetype i = 0; i < std::min<qsizetype>(events.size(), 12); ++i) {
        const CanonEvent& e = events[i];
        QString item = QString::asprintf("0x%04X", e.code);
        const auto handle = e.objectHandle();
        // The handle is printed only if the payload has the four bytes to hold one.
        if (handle && e.payload.size() >= 4) item += QString::asprintf(" h=0x%08X", *handle);
        if (const auto size = e.objectFileSize()) item += QStringLiteral(" %1B").arg(*size);
        if (e.code == CanonEOSEvent::requestObjectTransfer || e.code == CanonEOSEvent::requestObjectTransfer64LFN) {
            PTPDecoder decoder(e.payload);
            // Steps over the handle; the format follows at offset 4 and is 16 bits wide here, but
            // 32 bits in the added-object events below.
            decoder.readUInt32();
            if (const auto format = decoder.readUInt16()) item += QString::asprintf(" fmt=0x%04X", unsigned(*format));
        } else if (e.code == CanonEOSEvent::objectAddedEx64 || e.code == CanonEOSEvent::objectInfoAddedEx64) {
            PTPDecoder decoder(e.payload);
            decoder.readUInt32();
            // The offset is 4 only if the handle was really read, so a short payload doesn't yield
            // a format from the wrong place.
            if (decoder.offset() == 4)
                if (const auto format = decoder.readUInt32()) item += QString::asprintf(" fmt=0x%04X", *format);
        }
        items.append(item);
    }
    QString summary = QStringLiteral("%1 event(s): ").arg(events.size()) + items.join(QStringLiteral(", "));
    if (events.size() > 12) summary += QStringLiteral(", …");
    return summary;
}

// Shows the announced count and up to 16 handles. A count of 3 with only two handles in the body
// prints "3 handle(s)", both handles and an ellipsis for the missing one.
QString CanonCameraController::objectHandlesReplySummary(const QByteArray& data)
{
    PTPDecoder decoder(data);
    const auto count = decoder.readUInt32();
    if (!count) return QStringLiteral("unparseable");
    QStringList handles;
    for (quint32 i = 0; i < std::min<quint32>(*count, 16); ++i)
        if (const auto handle = decoder.readUInt32()) handles.append(QString::asprintf("0x%08X", *handle));
    QString summary = QStringLiteral("%1 handle(s)").arg(*count);
    if (!handles.isEmpty()) {
        summary += QStringLiteral(": ") + handles.join(QStringLiteral(", "));
        if (quint32(handles.size()) < *count) summary += QStringLiteral(", …");
    } else if (*count != 0) {
        summary += QStringLiteral(", …");
    }
    return summary;
}

std::optional<QString> CanonCameraController::rawReplySummary(RawDecode decode, const QByteArray& data)
{
    switch (decode) {
    case RawDecode::none: return std::nullopt;
    case RawDecode::events: return eventsReplySummary(data);
    case RawDecode::objectHandles: return objectHandlesReplySummary(data);
    }
    // Reached only if decode holds a value outside the listed cases.
    return std::nullopt;
}

} // namespace KivoPTPKit
