#pragma once
// The Canon EOS dialect of the simulated camera: remote and event mode, GetEvent records
// (property values, allowed-value lists, new objects and transfer requests, AvailableShots),
// the capture destination 0xD11C and what it does to where a shot is stored, remote release
// (half and full press) creating a JPEG and/or RAW by the image-quality setting, whole
// (0x9104) and block-wise (0x101B, built in) object reads, TransferComplete, the 0x9109
// folder listing, property writes 0x9110, host capacity 0x911A and UI lock. Beside the
// exposure settings the body reports drive mode 0xD106, focus mode 0xD108 and EVF output device
// 0xD1B0 with the values and lists an EOS R's first event dump carries.
//
// Where a shot goes, by capture destination:
//  - 4 (host only): into camera memory (storage 0, not on the card), announced by a
//    transfer request (0xC186, or 0xC1B8 with `announce64LFN`); TransferComplete frees it.
//  - 5 / 6 (card 1 / card 2 and host): onto the card in that slot (storage ID slot << 16,
//    low half non-zero), in DCIM/100CANON, announced by a transfer request.
//  - anything else (the body's own default is card only): onto the first card, announced
//    by ObjectAddedEx (0xC181).
// While the destination includes the host and no host capacity was announced, the body
// reports 0 available shots and refuses a full press with Device busy.
//
// Threads: operations run with the camera locked on the thread that delivers them; the
// public methods here may be called from any thread. The dialect's own state has its own
// lock, which is never held while the camera is called.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace KivoCameraSim {

class CanonEOSDialect : public std::enable_shared_from_this<CanonEOSDialect> {
public:
    struct Options {
        quint64 jpegSize = 2'500'000;
        quint64 rawSize = 6'000'000;
        quint32 availableShots = 999;
        // Announce host transfers with 0xC1B8 (read in blocks) instead of 0xC186.
        bool announce64LFN = false;
        // Shots still in the body's memory (never acknowledged with TransferComplete) are
        // announced again in the first event dump of every new session, as a body keeps
        // objects waiting for the host across a reconnect.
        bool reannounceWaitingShots = false;
        // New JPEG shots carry bytes that are no picture, as a damaged file is.
        bool undecodableShots = false;
        // The first GetEvent in event mode carries no property dump: no records at all, the
        // terminator alone (the reply an idle body gives, as in an EOS 60D's and an EOS R's
        // captured empty GetEvent), as from a body that went before its dump was sent. Later
        // GetEvents carry no property record either (no value change, no list).
        bool withholdsPropertyDump = false;
        // The first GetEvent in event mode answers with the terminator alone and the property
        // dump comes with the next one, as some bodies send it a poll late (seen from an EOS
        // emulator that answered the first GetEvent empty and dumped on the second, 0.3 s later).
        bool dumpsOnSecondPoll = false;
        // Each new shot's announcement (0xC181, 0xC186, 0xC1B8) gives its size this many bytes
        // off; its ObjectInfo and its data keep the real size (a body whose event record of a
        // file is wrong while the file itself is whole).
        qint64 announcedSizeError = 0;
    };

    // Canon EOS property codes the simulator keeps.
    enum Property : quint16 {
        aperture = 0xD101,
        shutterSpeed = 0xD102,
        iso = 0xD103,
        exposureMode = 0xD105,
        driveMode = 0xD106,
        focusMode = 0xD108,
        whiteBalance = 0xD109,
        availableShots = 0xD11B,
        captureDestination = 0xD11C,
        imageQuality = 0xD120,
        evfOutputDevice = 0xD1B0,
    };

    // The press modes of RemoteReleaseOn / RemoteReleaseOff.
    enum PressMode : quint32 { halfPress = 1, fullPress = 2, fullPressWithFocus = 3 };
    // Canon's own response code: the body cannot do it now (focus not found, still writing).
    static constexpr quint16 notReady = 0xA102;

    // Installs the Canon operations on `camera`; the camera's handlers keep the dialect alive.
    static std::shared_ptr<CanonEOSDialect> install(VirtualCamera& camera, Options options);
    static std::shared_ptr<CanonEOSDialect> install(VirtualCamera& camera) { return install(camera, Options{}); }

    quint32 remoteMode() const;
    quint32 eventMode() const;
    std::optional<quint32> propertyValue(quint16 code) const;
    // The image-quality value as the wire form (dataset count, then 16-byte blocks).
    QByteArray imageQualityBytes() const;
    bool hostCapacityKnown() const;
    // Handles the host has confirmed with TransferComplete, in order.
    QList<quint32> completedTransfers() const;

    // The camera's own controls: a dial turned (the new value is announced by 0xC189), a
    // different allowed list (0xC18A), the shutter button pressed on the body.
    void turnDial(quint16 code, quint32 value);
    void setAllowedValues(quint16 code, QList<quint32> values);
    QList<quint32> allowedValues(quint16 code) const;
    // From the next session on, the body sends no list of choices for `code` at all.
    void removeAllowedValues(quint16 code);
    QList<quint32> pressShutterButton();
    void setOptions(Options options);

    // Shots left on the card of each slot that holds one (a slot not listed has no card).
    // While set, AvailableShots follows the capture destination: 5 and 6 report the shots
    // of card 1 and card 2, host-only reports the host's. Unset: every destination reports
    // the host's.
    void setCardShots(std::optional<QMap<int, quint32>> shotsBySlot);
    // Called after every property the host wrote with 0x9110 (not the image quality), on the
    // thread that delivered the write, with no lock of the dialect held.
    void setPropertyWriteObserver(std::function<void(quint16 code, quint32 value)> observer);

private:
    struct Record {
        quint32 code;
        QByteArray payload;
    };

    explicit CanonEOSDialect(Options options);
    void registerOperations(VirtualCamera& camera);
    QByteArray deviceInfoEx() const;
    void resetLink();
    QList<quint32> capture(VirtualCamera& camera);
    void queueInitialDump();
    void queueWaitingShots(VirtualCamera& camera);
    void queueValue(quint16 code);
    void queueAllowedList(quint16 code);
    void refreshAvailableShots();
    quint32 availableShotsNow() const;
    bool destinationIncludesHost() const;

    mutable std::mutex m_mutex;
    std::weak_ptr<VirtualCamera> m_camera;
    Options m_options;
    quint32 m_remoteMode = 0;
    quint32 m_eventMode = 0;
    quint32 m_dumpedSession = 0; // the session whose event mode last dumped everything
    bool m_dumpDeferred = false;  // the dump goes out after the next GetEvent's reply
    bool m_hostCapacityKnown = false;
    QMap<quint16, quint32> m_values;
    QMap<quint16, QList<quint32>> m_allowed;
    QByteArray m_imageQuality;
    QList<QByteArray> m_allowedQualities;
    QList<Record> m_pending;
    QList<quint32> m_completed;
    bool m_halfPressed = false;
    bool m_fullPressed = false;
    std::optional<QMap<int, quint32>> m_cardShots;
    std::function<void(quint16, quint32)> m_writeObserver;
};

// A Canon EOS body with the dialect installed and one card with a few photos.
std::shared_ptr<VirtualCamera> makeCanonEosBody();

} // namespace KivoCameraSim
