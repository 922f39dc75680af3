#pragma once
// The Sony PC Remote command layer for one body on USB: the connect handshake, the property
// list read with its diagnostic lines and change log, direct property writes, button-style
// controls and dial steps, the clock write and read, and the fetch of the image waiting in
// the body's buffer. One controller per connection, over that connection's session.
//
// Thread: GUI thread only. Operations are coroutines that interleave only at their waits
// (transactions and 0.1 s busy pauses); everything after a successful property read runs
// without suspending. The owner keeps the controller alive until its operations have ended.
// Busy answers (0x2019) are resent every 0.1 s, at most 50 times; the waits do not observe
// cancellation, so every loop here is bounded instead. Errors are PTPSession::PTPError
// (transport failures unchanged, refusals as cameraError) and SonyError.

#include "PTPWire/PTPDeviceInfo.h"
#include "PTPWire/PTPStorageInfo.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDiff.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {

// What is kept of an ObjectInfo dataset.
struct SonyObjectInfo {
    quint16 objectFormat = 0;
    quint32 objectSize = 0;
    QString filename; // empty when the dataset carries none

    bool isJPEG() const;
    // nullopt when the storage id, format, protection or size is missing.
    static std::optional<SonyObjectInfo> parse(const QByteArray& data);
    friend bool operator==(const SonyObjectInfo&, const SonyObjectInfo&) = default;
};

class SonyCameraController {
public:
    // The body does not offer PC Remote control; what() names the model and what to do.
    class SonyError : public std::exception {
    public:
        enum class Kind { notInPCRemoteMode, pcRemoteUnavailable };
        static SonyError notInPCRemoteMode(QString model);
        static SonyError pcRemoteUnavailable(QString model);
        Kind kind() const { return m_kind; }
        const QString& model() const { return m_model; }
        QString errorDescription() const { return m_text; }
        const char* what() const noexcept override { return m_utf8.constData(); }

    private:
        SonyError(Kind kind, QString model);
        Kind m_kind;
        QString m_model;
        QString m_text;
        QByteArray m_utf8;
    };

    // `clock` serves the handshake's pauses and the change log's instants; it must outlive
    // the controller. Sends nothing.
    SonyCameraController(std::shared_ptr<PTPSession> session, Platform::Clock& clock);
    ~SonyCameraController();
    SonyCameraController(const SonyCameraController&) = delete;
    SonyCameraController& operator=(const SonyCameraController&) = delete;

    const std::shared_ptr<PTPSession>& session() const { return m_session; }
    // Set by the handshake only.
    const std::optional<PTPDeviceInfo>& deviceInfo() const { return m_deviceInfo; }
    // 3 when the body reported protocol 3.00 (direct writes), otherwise 2 (step writes).
    int protocolVersion() const { return m_protocolVersion; }
    const QSet<quint16>& supportedCodes() const { return m_supportedCodes; }
    bool supports(quint16 code) const { return m_supportedCodes.contains(code); }

    // --- handshake -----------------------------------------------------------------------
    // DeviceInfo, PC Remote check, SDIO_Connect 1 and 2, vendor information (repeated while
    // its code lists are empty, at most 20 times), SDIO_Connect 3, then the priority mode:
    // taken for the application when `hostPriority`, otherwise handed back to the camera.
    // The priority step never fails the handshake.
    QCoro::Task<> initializeSession(bool hostPriority);
    QCoro::Task<> sdioConnect(quint32 phase);

    // --- property list -------------------------------------------------------------------
    // 0x9209, parsed; logs the parse summary and card-slot bytes when they change and feeds
    // the change log. A reply that parses short still succeeds.
    QCoro::Task<QMap<quint16, SonyPropDesc>> readAllProperties();
    void parseAllProperties(const SonyPropDump& dump);
    // The whole table on the first call of a controller, then one line per change.
    void logPropertyChanges(const QMap<quint16, SonyPropDesc>& props);

    // --- writes and controls -------------------------------------------------------------
    // 0x9205 with the value in its own width (the caller picks the case of the property's type).
    QCoro::Task<> setDirect(quint16 code, PTPValue value);
    // 0x9205 on 0xD223 with prepared clock bytes; a refusal is returned, not thrown.
    QCoro::Task<PTPSession::Response> setDateTimeRaw(QByteArray payload);
    // 0x9248; a refusal is returned, not thrown.
    QCoro::Task<PTPSession::Response> readAreaTimeZone();
    // The DeviceInfo read by the handshake lists 0x9248.
    bool listsAreaTimeZoneRead() const;
    // 0x9207 with a UInt16 value (buttons: 2 presses, 1 releases).
    QCoro::Task<> control(quint16 code, quint16 value);
    // 0x9207 with a one-byte signed notch count. Counts beyond −128…127 are clamped, so an
    // oversized request moves as far as the byte allows in the asked direction.
    QCoro::Task<> step(quint16 code, int notches);
    QCoro::Task<> shutter(bool half, bool pressed);
    // GetObjectInfo / GetObject, sent once (a busy answer is a refusal).
    QCoro::Task<SonyObjectInfo> getObjectInfo(quint32 handle);
    QCoro::Task<QByteArray> downloadObject(quint32 handle);
    // GetObject with the data phase streamed into `sink` as it arrives (a download's file);
    // throws as downloadObject does.
    QCoro::Task<> downloadObjectInto(quint32 handle, std::shared_ptr<Platform::DataSink> sink);

    // The body's storages: GetStorageIDs, then GetStorageInfo per ID. Never throws: a body
    // that does not list, refuses or fails GetStorageIDs gives only the refusal text.
    struct StorageProbe {
        struct Info {
            std::optional<PTPStorageInfo> info;
            QString detail; // why GetStorageInfo failed, when `info` is absent
        };
        std::optional<QString> refusal;
        QList<quint32> ids;
        QMap<quint32, Info> infos;
        // Successful infos of slot storages (0x0001xxxx, 0x0002xxxx, low half not 0) by slot.
        QMap<int, PTPStorageInfo> bySlot() const;
    };
    QCoro::Task<StorageProbe> probeStorage();

    // --- contents-transfer mode --------------------------------------------------------------
    // The card census, taken once the body is in contents-transfer mode: storages (waiting up
    // to 10 s for a card, a look every 0.5 s, `tick` awaited after each pause with the seconds
    // since the start; true ends the wait after one more look), their capacity, the date
    // folders, the object handles, the information of at most 400 objects (largest handles
    // first) and the newest picture's thumbnail. Every step is one line, emitted at once to
    // the transfer log and kept in the result. Refusals become lines; only a session that
    // cannot send makes it throw.
    using Tick = std::function<QCoro::Task<bool>(double elapsedSeconds)>;
    QCoro::Task<SonyCardContents> probeCardContents(Tick tick);
    // 0x9212 with the caller's parameters (busy retry). A refusal is returned, not thrown.
    QCoro::Task<PTPSession::Response> setContentsTransfer(QList<quint32> parameters);
    // CloseSession on the wire only: the image-capture layer keeps its device session.
    QCoro::Task<PTPSession::Response> closeSessionRaw();
    // 0x9210 [1, 1]: the transfer session. A refusal is returned, not thrown.
    QCoro::Task<PTPSession::Response> openTransferSession();
    // The PC Remote handshake again, on the transfer session, one narrated line per request;
    // changes nothing of the controller. Throws only when the session cannot send.
    QCoro::Task<QStringList> transferHandshake();

    // The 0x9202 reply: u16 version, then two u32-counted lists of u16 codes (properties,
    // then controls). A list that cannot be read counts as empty; no version without 2 bytes.
    struct ExtDeviceInfo {
        std::optional<quint16> version;
        QList<quint16> codes; // first list, then second; duplicates kept
    };
    static ExtDeviceInfo parseExtDeviceInfo(const QByteArray& data);

    // The one data byte step() sends for `notches`.
    static quint8 stepByte(int notches);
    // The card-slot codes whose raw entry bytes every read logs.
    static const QSet<quint16>& cardSlotCodes();

private:
    QCoro::Task<PTPSession::Response> sendRetrying(quint16 opcode, QList<quint32> parameters,
                                                   std::optional<QByteArray> payload, bool quiet);
    QCoro::Task<> settlePriority(bool hostPriority);

    std::shared_ptr<PTPSession> m_session;
    Platform::Clock* m_clock;
    std::optional<PTPDeviceInfo> m_deviceInfo;
    int m_protocolVersion = 2;
    QSet<quint16> m_supportedCodes;
    std::optional<SonyPropDiff::Snapshot> m_lastSnapshot;
    SonyPropDiff::NoiseFilter m_noise{5.0, 3};
    QMap<quint16, QByteArray> m_lastBenchRaw;
    QString m_lastParseSummary;
};

} // namespace KivoPTPKit
