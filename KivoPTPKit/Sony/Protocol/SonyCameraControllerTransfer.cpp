// The controller's side of contents-transfer mode: the mode switch, the raw session requests,
// the narrated handshake on the transfer session, the storage probe and the card census.

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <chrono>

namespace KivoPTPKit {

namespace {

// Resends for the requests that go to the session directly here; 50 pauses of 0.1 s make about 5 s
// at most for each.
constexpr double busyRetryDelay = 0.1;
constexpr int busyRetries = 50;

// Fixed widths keep codes and ids apart in the log: a code has four hex digits, as in 0x9805, and
// an id eight, as in 0x00010001.
QString code4(quint16 code) { return QString::asprintf("0x%04X", unsigned(code)); }
QString id8(quint32 id) { return QString::asprintf("0x%08X", id); }
QString okOrRefused(const PTPSession::Response& r)
{
    return r.isOK() ? QStringLiteral("OK") : QString::asprintf("refused 0x%04X", unsigned(r.code));
}
QString unparseable(const QByteArray& data) { return QStringLiteral("unparseable (%1 bytes)").arg(data.size()); }
// Milliseconds to seconds with one decimal, so 1300 gives "1.3".
QString seconds(qint64 ms) { return QString::asprintf("%.1f", double(ms) / 1000.0); }

template <typename... Args>
QList<quint32> params(Args... args)
{
    return QList<quint32>{quint32(args)...};
}

// One narrated line: kept in `lines` and handed to the transfer log at once.
void say(QStringList& lines, const QString& line)
{
    // Both steps are needed: the list goes back to the caller at the end, while the emitted line
    // is already out if a later request throws.
    lines.append(line);
    SonyTransferLog::emitLine(line);
}

} // namespace

// --- mode switch and sessions ----------------------------------------------------------------

QCoro::Task<PTPSession::Response> SonyCameraController::setContentsTransfer(QList<quint32> parameters)
{
    co_return co_await sendRetrying(SonyContentsTransfer::opcode, std::move(parameters), std::nullopt, false);
}

// Goes to the camera as a plain pass-through command: the image-capture layer's own device
// session stays open, so its later close still releases the device.
QCoro::Task<PTPSession::Response> SonyCameraController::closeSessionRaw()
{
    // The session is told nothing beyond this one command, and the response is returned unjudged.
    auto session = m_session;
    co_return co_await session->send(PTPOpcode::closeSession);
}

// Sent once, so a busy answer comes back to the caller like any other refusal.
QCoro::Task<PTPSession::Response> SonyCameraController::openTransferSession()
{
    auto session = m_session;
    co_return co_await session->send(SonyContentsTransfer::openSessionOpcode, SonyContentsTransfer::openTransferParameters);
}

// Unlike initializeSession, a refused step here does not stop the sequence. Each answer becomes a
// line and the next request still goes out, so the log shows how far the body follows. The replies
// stay in local variables, which leaves the controller's device information and supported codes
// describing the first connection.
QCoro::Task<QStringList> SonyCameraController::transferHandshake()
{
    QStringList lines;
    auto session = m_session;
    for (quint32 phase : {1u, 2u}) {
        const auto r = co_await sendRetrying(SonyOpCode::sdioConnect, params(phase, 0, 0), std::nullopt, true);
        say(lines, QStringLiteral("SDIO_Connect %1 \u2192 ").arg(phase) + okOrRefused(r));
    }

    const auto info = co_await session->send(PTPOpcode::getDeviceInfo, {}, std::nullopt, true);
    QString infoLine = QStringLiteral("DeviceInfo \u2192 ");
    if (!info.isOK()) {
        infoLine += okOrRefused(info);
    } else if (const auto parsed = PTPDeviceInfo::parse(info.data); !parsed) {
        infoLine += unparseable(info.data);
    } else {
        // Says whether the card-reading operations are listed on this session, as these are what
        // the census will use.
        QStringList listed;
        for (quint16 code : {PTPOpcode::getStorageIDs, PTPOpcode::getObjectHandles, SonyContentsTransfer::getObjectPropList})
            listed << code4(code) + (parsed->supports(code) ? QStringLiteral(" yes") : QStringLiteral(" no"));
        infoLine += QStringLiteral("OK: %1 opcodes, %2 events (")
                        .arg(parsed->operationsSupported.size())
                        .arg(parsed->eventsSupported.size())
                    + listed.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    say(lines, infoLine);

    // Asked once, without the repeats of initializeSession: empty lists are simply reported as 0
    // codes.
    const auto ext = co_await sendRetrying(SonyOpCode::sdioGetExtDeviceInfo, params(SonyProtocol::v3_00, 1),
                                           std::nullopt, true);
    if (ext.isOK()) {
        const ExtDeviceInfo parsed = parseExtDeviceInfo(ext.data);
        say(lines, QStringLiteral("SDIO_GetExtDeviceInfo \u2192 OK: version ")
                       + (parsed.version ? QString::number(*parsed.version) : QStringLiteral("?"))
                       + QStringLiteral(", %1 codes").arg(parsed.codes.size()));
    } else {
        say(lines, QStringLiteral("SDIO_GetExtDeviceInfo \u2192 ") + okOrRefused(ext));
    }

    const auto third = co_await sendRetrying(SonyOpCode::sdioConnect, params(3, 0, 0), std::nullopt, true);
    say(lines, QStringLiteral("SDIO_Connect 3 \u2192 ") + okOrRefused(third));
    co_return lines;
}

// --- storage probe ---------------------------------------------------------------------------

QMap<int, PTPStorageInfo> SonyCameraController::StorageProbe::bySlot() const
{
    // The upper half of an id is the slot: 0x00010001 is slot 1 and 0x00020001 is slot 2, while
    // 0x00010000 is passed over for its zero lower half. The ids are walked in ascending order and
    // insert replaces, so if two storages share a slot the higher id is kept.
    QMap<int, PTPStorageInfo> out;
    for (auto it = infos.cbegin(); it != infos.cend(); ++it) {
        const quint32 id = it.key();
        if (id < 0x00010000 || id > 0x0002FFFF || (id & 0xFFFF) == 0 || !it->info) continue;
        out.insert(int(id >> 16), *it->info);
    }
    return out;
}

QCoro::Task<SonyCameraController::StorageProbe> SonyCameraController::probeStorage()
{
    StorageProbe probe;
    // Protocol 3 bodies are asked even when DeviceInfo does not list the operation. The others are
    // not, and the refusal text says so. Before the handshake there is no DeviceInfo and the
    // version is 2, so nothing is sent.
    const bool listed = m_deviceInfo && m_deviceInfo->supports(PTPOpcode::getStorageIDs);
    if (!listed && m_protocolVersion != 3) {
        probe.refusal = QStringLiteral("GetStorageIDs not listed in DeviceInfo (protocol %1) \u2014 not tried")
                            .arg(m_protocolVersion);
        co_return probe;
    }
    auto session = m_session;
    PTPSession::Response ids;
    // The catch turns a transport failure into refusal text, which is what lets callers use the
    // probe without a try block of their own.
    try {
        ids = co_await session->send(PTPOpcode::getStorageIDs, {}, std::nullopt, true);
    } catch (const std::exception& e) {
        probe.refusal = QStringLiteral("GetStorageIDs failed: ") + QString::fromUtf8(e.what());
        co_return probe;
    }
    if (!ids.isOK()) {
        // The added note separates an unlisted operation that was tried anyway from a listed one
        // that the body turned down.
        probe.refusal = QStringLiteral("GetStorageIDs refused: ") + code4(ids.code)
                        + (listed ? QString() : QStringLiteral(" (not listed in DeviceInfo)"));
        co_return probe;
    }
    probe.ids = PTPStorageInfo::parseStorageIDs(ids.data);
    // Each id has its own try block, so one unreadable storage does not hide those after it.
    for (const quint32 id : probe.ids) {
        StorageProbe::Info entry;
        try {
            const auto reply = co_await session->send(PTPOpcode::getStorageInfo, params(id), std::nullopt, true);
            if (!reply.isOK())
                entry.detail = QStringLiteral("refused ") + code4(reply.code);
            else if (!(entry.info = PTPStorageInfo::parse(reply.data)))
                entry.detail = unparseable(reply.data);
        } catch (const std::exception& e) {
            entry.detail = QString::fromUtf8(e.what());
        }
        // Inserted on failure too, so an id without information still carries the reason in its
        // detail.
        probe.infos.insert(id, entry);
    }
    co_return probe;
}

// --- card census -----------------------------------------------------------------------------

QCoro::Task<SonyCardContents> SonyCameraController::probeCardContents(Tick tick)
{
    SonyCardContents census;
    // A reference into the result, so each line said below is already part of the census at
    // whichever co_return ends it.
    QStringList& lines = census.lines;
    auto session = m_session;
    Platform::Clock& clock = *m_clock;
    // Monotonic time, so a change of the wall clock during the wait cannot stretch or shorten it.
    const qint64 startMs = clock.monotonicMs();
    const auto sinceStart = [&clock, startMs] { return clock.monotonicMs() - startMs; };

    // 1. Storage IDs, waiting for a card to show up.
    QList<quint32> ids;
    int looks = 0;
    bool stop = false;
    // Looks first and waits afterwards, so a card that is already there costs no pause. With
    // instant replies and 0.5 s pauses, looks fall at 0, 0.5 and so on up to 10.0 s, which makes
    // 21; slow replies or ticks make it fewer.
    for (;;) {
        const auto r = co_await session->sendWithBusyRetry(PTPOpcode::getStorageIDs, {}, std::nullopt, true, busyRetryDelay,
                                                           busyRetries);
        ++looks;
        // A refusal ends the wait instead of being tried again. The census still goes on with no
        // ids, because the later requests do not depend on them.
        if (!r.isOK()) {
            say(lines, QStringLiteral("GetStorageIDs \u2192 ") + code4(r.code));
            break;
        }
        ids = PTPStorageInfo::parseStorageIDs(r.data);
        if (!ids.isEmpty()) break;
        // Tested after the look, so a stop asked for by the tick takes effect once the storages
        // have been read one more time.
        if (stop || double(sinceStart()) / 1000.0 >= SonyContentsTransfer::storageWaitSeconds) break;
        // Not cut short by anything: a cancelled pause would make the looks go back to back.
        co_await Platform::sleepFor(clock, std::chrono::milliseconds(qint64(SonyContentsTransfer::storagePollSeconds * 1000)));
        // The callback may be empty, and calling an empty std::function would throw. The elapsed
        // time is taken after the pause, so it includes the time spent on replies and earlier
        // ticks.
        if (tick) stop = co_await tick(double(sinceStart()) / 1000.0);
    }
    QStringList idTexts;
    for (quint32 id : ids) idTexts << id8(id);
    say(lines, QStringLiteral("storage IDs: ") + (ids.isEmpty() ? QStringLiteral("[] (card not shown)") : idTexts.join(QLatin1Char(' ')))
                   + QStringLiteral(" after ") + seconds(sinceStart()) + QStringLiteral(" s, %1 look").arg(looks)
                   + (looks == 1 ? QString() : QStringLiteral("s")));

    // 2. Storages.
    for (quint32 id : ids) {
        SonyCardContents::Storage storage;
        storage.id = id;
        const auto r = co_await session->send(PTPOpcode::getStorageInfo, params(id), std::nullopt, true);
        if (r.isOK()) storage.info = PTPStorageInfo::parse(r.data);
        if (storage.info) {
            QString line = QStringLiteral("storage ") + id8(id) + QStringLiteral(": ") + SonyCardContents::capacityText(*storage.info);
            if (!storage.info->storageDescription.isEmpty()) line += QStringLiteral(" \u2014 ") + storage.info->storageDescription;
            if (!storage.info->volumeLabel.isEmpty()) line += QStringLiteral(" '") + storage.info->volumeLabel + QLatin1Char('\'');
            say(lines, line);
        } else {
            // An accepted reply that does not parse is told apart from a refusal: the first gives
            // its byte count, the second its response code.
            storage.error = r.isOK() ? unparseable(r.data) : code4(r.code);
            say(lines, QStringLiteral("storage ") + id8(id) + QStringLiteral(": GetStorageInfo \u2192 ") + *storage.error);
        }
        census.storages.append(storage);
    }

    // 3. Date folders: only narrated, nothing of them enters the census.
    const QString folders = QStringLiteral("date folders (0x9805): ");
    // Relies on the codes collected by initializeSession, since transferHandshake does not update
    // them.
    if (supports(SonyContentsTransfer::getObjectPropList)) {
        const auto r = co_await session->sendWithBusyRetry(SonyContentsTransfer::getObjectPropList,
                                                           SonyContentsTransfer::dateFolderListParameters, std::nullopt,
                                                           true, busyRetryDelay, busyRetries);
        if (!r.isOK()) {
            say(lines, folders + QStringLiteral("\u2192 ") + code4(r.code));
        } else if (const auto names = SonyContentsTransfer::propListNames(r.data, SonyContentsTransfer::objectFileName)) {
            // Shows at most six names to keep the line short. With eight names the first six are
            // followed by an ellipsis, while the number in front is the parser's own count.
            const QString shown = names->names.mid(0, 6).join(QStringLiteral(", "));
            say(lines, folders + QString::number(names->count) + QStringLiteral(" \u2014 ")
                           + (shown.isEmpty() ? QStringLiteral("none") : shown)
                           + (names->names.size() > 6 ? QStringLiteral(", \u2026") : QString()));
        } else {
            say(lines, folders + unparseable(r.data));
        }
    } else {
        say(lines, QStringLiteral("date folders: 0x9805 not offered by this body"));
    }

    // 4. Object handles.
    const qint64 handlesAt = clock.monotonicMs();
    const auto handlesReply = co_await session->sendWithBusyRetry(
        PTPOpcode::getObjectHandles, params(SonyContentsTransfer::allStorages, 0, 0), std::nullopt, true, busyRetryDelay,
        busyRetries);
    // Without handles there is nothing left to examine, so the census ends here with the storages
    // it has already gathered.
    if (!handlesReply.isOK()) {
        say(lines, QStringLiteral("GetObjectHandles \u2192 ") + code4(handlesReply.code));
        co_return census;
    }
    // The storage id parser fits because both replies have the same form in PTP: a u32 count
    // followed by that many u32 values.
    QList<quint32> handles = PTPStorageInfo::parseStorageIDs(handlesReply.data);
    // Taken before the list is cut below, so it stays the number of objects on the card and not
    // the number examined.
    census.handleCount = int(handles.size());
    say(lines, QStringLiteral("objects: ") + SonyCardContents::grouped(census.handleCount) + QStringLiteral(" handles (")
                   + seconds(clock.monotonicMs() - handlesAt) + QStringLiteral(" s)"));
    if (handles.isEmpty()) co_return census;
    // Sorting must come before the cut. Of 1250 handles this keeps the 400 largest, while cutting
    // first would keep whichever ones the body happened to list first. The smaller of the two
    // sizes is used so that a short list is not padded with zero handles.
    std::sort(handles.begin(), handles.end(), std::greater<quint32>());
    handles.resize(std::min<qsizetype>(handles.size(), SonyContentsTransfer::objectInfoLimit));

    // 5. Object information; only the failures before the first success are narrated.
    QList<SonyCardObject> objects;
    // One request per object, without busy resends, so a busy answer just loses that object.
    for (quint32 handle : handles) {
        const auto r = co_await session->send(PTPOpcode::getObjectInfo, params(handle), std::nullopt, true);
        std::optional<SonyCardObject> object = r.isOK() ? SonyCardObject::parse(r.data, handle) : std::nullopt;
        if (object) {
            objects.append(*object);
        } else if (objects.isEmpty()) {
            say(lines, QStringLiteral("GetObjectInfo ") + id8(handle) + QStringLiteral(" \u2192 ")
                           + (r.isOK() ? QStringLiteral("unparseable") : code4(r.code)));
        }
    }

    // 6. Tally.
    census.tally(objects);
    // Gives both figures because they differ when the list was cut or some objects could not be
    // read, and the counts cover just the examined ones.
    say(lines, QStringLiteral("kinds (%1 of %2 read): ").arg(census.examined).arg(census.handleCount)
                   + SonyCardContents::countsText(census.counts));

    // 7. The newest picture and its thumbnail.
    if (!census.newest) {
        // The newest picture is chosen by the tally from the objects read, so this can also happen
        // when each information request failed.
        say(lines, QStringLiteral("no picture found"));
        co_return census;
    }
    const SonyCardObject newest = *census.newest;
    // The temporary byte arrays behind qUtf8Printable last until the end of this full expression,
    // which covers the formatting. Storing those pointers in variables first would leave them
    // dangling.
    say(lines, QString::asprintf("newest: %s %s %s MB (handle 0x%08X, format %s)", qUtf8Printable(newest.filename),
                                 qUtf8Printable(newest.captureDateText),
                                 qUtf8Printable(KivoCore::ByteCount::binaryMegabyteFigure(newest.size)),
                                 newest.handle, qUtf8Printable(code4(newest.format))));
    // A refused or empty thumbnail is narrated and leaves the field unset; the rest of the census
    // is complete by now and is returned either way.
    const auto thumb = co_await session->send(PTPOpcode::getThumb, params(newest.handle), std::nullopt, true);
    if (!thumb.isOK())
        say(lines, QStringLiteral("thumbnail: GetThumb \u2192 ") + code4(thumb.code));
    else if (thumb.data.isEmpty())
        say(lines, QStringLiteral("thumbnail: GetThumb \u2192 empty"));
    else {
        census.thumbnail = thumb.data;
        say(lines, QStringLiteral("thumbnail: ") + KivoCore::ByteCount::binaryKilobyteText(quint64(thumb.data.size())));
    }
    co_return census;
}

} // namespace KivoPTPKit
