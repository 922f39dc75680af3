// The USB Still Image link (PTP over bulk and interrupt endpoints) over a scripted pipe playing
// the camera. The input scripts the device: its first piece is what the interrupt endpoint
// delivers, every further piece one bulk-in transfer (a length word of 0xFFFF is a stall,
// 0xFFFE a silent endpoint). The host runs one GetObject and then a plain transaction.
//
// Promises checked: an accepted data phase is exactly one data container of this transaction,
// whole: the bytes handed to the sink equal its payload and its announced length; the link
// never reports more than it wrote; events are whole event containers; and whatever came
// before, the next transaction starts clean.

#include "fuzz/FuzzSupport.h"

#include "KivoImageCapture/ScriptedPipe.h"
#include "Platform/ImageCapture/Usb/StillImageLink.h"

using KivoFuzz::require;
using KivoImageCapture::ByteArraySink;
using KivoImageCapture::StillImageLink;
using KivoTest::ScriptedPipe;

namespace {

constexpr quint16 getObject = 0x1009;
constexpr quint16 stallWord = 0xFFFF;
constexpr quint16 silenceWord = 0xFFFE;

quint32 le32(const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 le16(const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); }

StillImageLink::Options options()
{
    StillImageLink::Options o;
    o.chunkSize = 128; // two 64-byte packets per read: data phases span reads
    o.statusPollIntervalMs = 0;
    return o;
}

void readEvents(StillImageLink& link)
{
    Platform::UsbStatus status{};
    while (const auto event = link.readEvent(0, status)) {
        require(event->size() >= 12 && le32(*event, 0) == quint32(event->size()), "event of another length than it says");
        require(le16(*event, 4) == 4, "event that is not an event container");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KivoFuzz::Pieces pieces(KivoFuzz::view(data, size));
    ScriptedPipe pipe;
    StillImageLink link(pipe, options());
    pipe.openSessionOf(link);
    if (const auto interrupt = pieces.next())
        for (qsizetype at = 0; at < interrupt->size(); at += 64) pipe.events.push_back(interrupt->mid(at, 64));
    QByteArray stream;
    while (!pieces.atEnd()) {
        const auto word = pieces.peekLength();
        if (word == stallWord || word == silenceWord) {
            pieces.skip(2);
            if (word == stallWord) pipe.deviceStalls();
            else pipe.deviceIsSilent();
            continue;
        }
        const QByteArray transfer = *pieces.next();
        pipe.deviceSends(transfer);
        stream += transfer;
    }
    readEvents(link);

    ByteArraySink sink(4096);
    const auto r = link.transact(getObject, {1}, nullptr, &sink);
    const QByteArray& written = sink.bytes();
    require(written.size() <= stream.size(), "the sink got more than the camera sent");
    require(r.dataInLength <= quint64(written.size()), "the link reports more data than it wrote");
    if (r.ok()) {
        require(r.dataInLength == quint64(written.size()), "the data phase's length differs from the bytes written");
        require(r.responseContainer.size() >= 12, "a response shorter than its header");
        require(r.parameters.size() == size_t((r.responseContainer.size() - 12) / 4), "response parameters miscounted");
        if (!written.isEmpty())
            require(ScriptedPipe::isOneWholeDataPhase(stream, written, r.transactionID),
                    "the data written is not one whole data container of this transaction");
    }

    // Whatever came before, the next transaction starts clean.
    pipe.in.clear();
    const quint32 next = link.nextTransactionID();
    pipe.deviceSends(ScriptedPipe::response(0x2001, next, {next}));
    const auto after = link.transact(0x1004, {}, nullptr, nullptr);
    require(after.ok() && after.parameters == std::vector<quint32>{next}, "the next transaction failed");
    return 0;
}
