#pragma once
// The Sony PC Remote dialect of the simulated camera: the SDIO operations listed in
// DeviceInfo, the SDIO_Connect phases, the vendor information reply (0x9202, protocol 3.00
// or a 2.00 body), the whole property list (0x9209, in the newer two-list layout or the
// older one-list layout of 2.00 bodies) from a property table seeded with a real a7S III
// list, direct writes (0x9205) that honour each property's get/set and enabled bytes (Access
// Denied, 0x200F) and its range or first list (Invalid DeviceProp Value, 0x201C; the second list
// of the newer layout names what the body may report, not what it takes), the 64-bit ones too (a
// 3.00 session also takes a 16-bit value sent as 32 bits), the clock write (0xD223, one payload
// form only: the PTP string with ".0" and a zone suffix) and read (0x9248, fixed-field layout),
// button presses and dial steps (0x9207: through the first list; a property the host may not set
// is refused as its write is), and the
// image buffer: a full press puts the shot in the buffer, 0xD215 counts the waiting images
// above 0x8000, and GetObjectInfo / GetObject on 0xFFFFC001 serve the oldest one (GetObject
// takes it out of the buffer). What a shot gives follows the file type 0xD253: an ARW
// (0xB101), a JPEG or a HEIF, or an ARW followed by the JPEG or HEIF of the same shot as two
// images in the buffer. After a full press, the next property-list reads can be
// answered busy, as bodies do while they write. The waiting image is one of the camera's
// objects (storage 0) under 0xFFFFC001 while it waits.
//
// Where a shot goes follows the save destination 0xD222 and the card slots: with 0x11 (or
// 0x10) and a card in slot 1 the shot is also written to the card, which pulses the slot's
// writing state 0xD197 to 2 until the image is fetched and counts one shot less on the card.
// A half press focuses (0xD213 reads 2 in autofocus) and the release lets go (1). On a 2.00
// body every dial steps through its list (the shutter from long to short). A stuck buffer
// keeps serving its front image and never counts down, as bodies do after some faults.
//
// Contents-transfer mode: after CloseSession the body takes 0x9210 [1, 1] as the opening of a
// transfer session, 0x9212 [1, 0] switches the mode on and [0, 1] off. In the mode the cards
// are plain storages (GetStorageIDs, GetStorageInfo, GetObjectHandles, GetObjectInfo, GetThumb,
// and 0x9805 listing the folders' names); a card can take a few empty GetStorageIDs answers to
// show up, announced by StoreAdded. In PC Remote mode the body keeps its cards to itself:
// GetStorageIDs lists nothing, GetObjectHandles and GetNumObjects find nothing whatever storage
// they name, GetStorageInfo refuses (Invalid StorageID, 0x2008), and GetObjectInfo, GetObject,
// GetPartialObject, GetThumb and DeleteObject refuse every handle but the buffer's 0xFFFFC001
// (Invalid ObjectHandle, 0x2009): a responder that shows no storage has no objects to give.
// Once the
// host closes the transfer session the body is a PC Remote body again at the next
// OpenSession, or, when told so, never answers one again.
//
// Threads: operations run with the camera locked on the thread that delivers them; the
// public methods may be called from any thread. The dialect's state has its own lock, never
// held while the camera is called.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <memory>
#include <mutex>
#include <optional>

namespace KivoCameraSim {

class SonyDialect : public std::enable_shared_from_this<SonyDialect> {
public:
    struct Options {
        quint16 protocolVersion = 300; // 200: a 2.00 body (older list layout)
        quint64 jpegSize = 1'200'000;
        quint64 rawSize = 3'000'000;   // bytes of an ARW (--raw-size counts where set)
        bool offersClockRead = true;   // 0x9248 listed and answered
        int busyListReadsAfterCapture = 0;
        int emptyStorageLooks = 0;        // in transfer mode: empty GetStorageIDs answers before the card
        bool reopensAfterTransfer = true; // false: OpenSession after transfer mode is never answered
    };
    enum class Mode { shooting, closed, transferSession, contentsTransfer, leftTransfer };

    static constexpr quint32 inMemoryHandle = 0xFFFFC001;

    static std::shared_ptr<SonyDialect> install(VirtualCamera& camera, Options options);
    static std::shared_ptr<SonyDialect> install(VirtualCamera& camera) { return install(camera, Options{}); }
    // The published a7S III list the table starts from (the 0x9209 data phase).
    static QByteArray a7SIIIPropertyList();

    // SDIO_Connect phases received, in order.
    QList<quint32> connectPhases() const;
    std::optional<KivoPTPKit::PTPValue> propertyValue(quint16 code) const;
    // The camera's side: a property becomes settable (1), display-only (2) or off (0).
    void setEnabled(quint16 code, quint8 enabled);
    bool halfPressed() const;
    // The camera's side of one card slot (1 or 2): its status (0 ok, 1 no card, 4 checking;
    // absent: the status property is not reported), enabled byte and shots left.
    void setSlot(int slot, std::optional<quint8> status, quint8 enabled, std::optional<quint32> shotsLeft);
    // Shots the body wrote to its card.
    int cardWrites() const;
    // The buffer keeps its front image after GetObject (0xD215 never counts down).
    void setBufferStuck(bool stuck);
    // Each notch of 0x9207 on `code` moves this many places (a body that skips values).
    void setStepStride(quint16 code, int stride);
    // Makes the next captures' pictures (their JPEG or HEIF, not an ARW) from `bytes` (a test's
    // decodable photo) instead of the generated ones; empty: back to generated.
    void setImageBytes(QByteArray bytes);
    // The next image fetched from the buffer is sent `bytes` short of the size its information
    // announces (a transfer the body cut short).
    void setNextImageShortBy(quint64 bytes);
    // The camera's side sets a property's current value (a dial turned on the body).
    void setValue(quint16 code, KivoPTPKit::PTPValue value);
    // The body stops listing `code` (a body without that setting).
    void removeProperty(quint16 code);
    // Writes of `code` are answered OK but the body keeps its value.
    void setIgnoresWrites(quint16 code, bool ignores);
    // The body's own shutter button: one image into the buffer.
    void pressShutterButton(VirtualCamera& camera);
    // The body's clock now (host time plus what the last clock write implied).
    QDateTime cameraClock() const;
    Mode mode() const;

private:
    struct Property {
        quint16 code = 0;
        quint16 dataType = 0;
        QByteArray head;      // code, type, get/set, enabled (enabled at byte 5)
        QByteArray defaultValue;
        std::optional<KivoPTPKit::PTPValue> current; // absent: walked-over type, bytes kept
        QByteArray currentBytes;
        QByteArray form;      // form flag and lists as the newer layout sends them
        QByteArray olderForm; // the same with the first list only
        QList<KivoPTPKit::PTPValue> settable; // the first list: what a write may set, what a dial steps through
    };

    explicit SonyDialect(Options options);
    template <typename F>
    auto locked(F read) const
    {
        std::lock_guard lock(m_mutex);
        return read();
    }
    void seed(const QByteArray& list);
    void registerOperations(VirtualCamera& camera);
    QByteArray propertyList() const;
    QByteArray vendorInformation() const;
    OperationReply write(quint16 code, const QByteArray& data); // lock taken
    static bool settableNow(const Property& p);
    std::optional<KivoPTPKit::PTPValue> decodedWrite(const Property& p, const QByteArray& data) const; // lock held
    OperationReply writeBytes(Property& p, const QByteArray& data);                                   // lock held
    OperationReply writeClock(const QByteArray& data);
    OperationReply stepProperty(quint16 code, qint8 notches);
    QByteArray areaTimeZoneReply() const;
    void setCurrent(Property& p, KivoPTPKit::PTPValue value);
    void countWaitingImages(); // 0xD215 follows the buffer; lock held
    void capture(VirtualCamera& camera);
    OperationReply takeBufferedImage(VirtualCamera& camera);
    void registerTransferOperations(VirtualCamera& camera);
    OperationReply storageIDs(VirtualCamera& camera);
    void guardTheCards(VirtualCamera& camera); // PC Remote mode: card requests refused
    bool showsTheCards() const;
    static OperationReply folderNames(VirtualCamera& camera, const OperationRequest& request);

    mutable std::mutex m_mutex;
    Options m_options;
    quint16 m_activeVersion; // the version the host asked for in 0x9202, at most the body's
    QMap<quint16, Property> m_properties;
    QList<quint32> m_connectPhases;
    qint64 m_clockOffsetMs = 0;
    bool m_halfPressed = false;
    void setPropertyValue(quint16 code, KivoPTPKit::PTPValue value); // lock held
    std::optional<quint32> currentUInt32(quint16 code) const;       // lock held
    bool writesToCard() const;                                       // lock held
    void followFamily(quint32 family);                               // lock held
    void followHostVersion();                                        // lock held

    QList<SimObject> m_buffer; // the front one is served under inMemoryHandle
    int m_cardWrites = 0;
    bool m_bufferStuck = false;
    QMap<quint16, int> m_strides;
    QByteArray m_imageBytes;
    quint64 m_nextShortBy = 0;
    QSet<quint16> m_ignoredWrites;
    Mode m_mode = Mode::shooting;
    int m_storageLooks = 0;
};

// An a7S III body with the dialect installed.
std::shared_ptr<VirtualCamera> makeSonyBody();

} // namespace KivoCameraSim
