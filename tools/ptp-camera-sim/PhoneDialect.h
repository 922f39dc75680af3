#pragma once
// The phone body of the simulator (make "iphone", USB vendor 0x05AC): a still-image
// responder whose one storage holds DCIM/100APPLE and DCIM/101APPLE with photos and videos
// as a phone lists them (JPEG, HEIC, MOV, PNG), each with a decodable JPEG thumbnail. The
// card shows what a media browser must cope with: the same file name in both folders, a
// file without a name, a write-protected file and a file without a date.
//
// A phone that is locked, or has not yet been told to trust the computer, opens a session
// but offers no storage; once trusted it announces its storage with StoreAdded. Start the
// body untrusted and call trust() to play that.
//
// Threads: every method may be called from any thread.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <mutex>

namespace KivoCameraSim {

class PhoneDialect {
public:
    static constexpr quint16 appleVendorID = 0x05AC;
    static constexpr quint32 storageID = 0x00010001;
    // HEIC has no standard PTP format code: it is listed as undefined.
    static constexpr quint16 formatUndefined = 0x3000;
    static constexpr quint16 formatQuickTime = 0x300D;
    static constexpr quint16 formatPng = 0x380B;

    struct Options {
        bool untrusted = false;   // no storage until trust()
    };

    // The handles of the sample card's files, for tests that look one up.
    struct Sample {
        quint32 folder100 = 0;
        quint32 folder101 = 0;
        quint32 pairIn100 = 0;        // 100APPLE/IMG_0001.JPG
        quint32 pairIn101 = 0;        // 101APPLE/IMG_0001.JPG, same date as its twin
        quint32 heic = 0;             // 100APPLE/IMG_0002.HEIC
        quint32 movie = 0;            // 100APPLE/IMG_0003.MOV
        quint32 writeProtected = 0;   // 100APPLE/IMG_0004.JPG
        quint32 dateless = 0;         // 100APPLE/IMG_0005.PNG
        quint32 nameless = 0;         // 100APPLE, empty file name
    };

    static std::shared_ptr<PhoneDialect> install(VirtualCamera& camera, Options options);

    // The user taps "Trust": the storage appears and is announced with StoreAdded. Does
    // nothing when the storage is offered already.
    void trust();
    bool isTrusted() const;
    Sample sample() const;

    // A new photo in 100APPLE: `ObjectAdded` is posted when `announce` is set. Returns its handle.
    quint32 addPhoto(const QString& name, const QDateTime& taken, quint64 size, bool announce);
    // `count` photos in 100APPLE at once, without events (a full camera roll); one shared
    // thumbnail keeps even 20,000 of them cheap.
    void fillRoll(int count, quint64 size);

    // A small JPEG (160 x 120) of one colour, decodable by Qt's image readers.
    static QByteArray thumbnailJpeg(int shade);

private:
    PhoneDialect(std::weak_ptr<VirtualCamera> camera, Options options) : m_camera(std::move(camera)), m_options(options) {}
    void buildSample(VirtualCamera& camera);

    mutable std::mutex m_mutex;
    std::weak_ptr<VirtualCamera> m_camera;
    Options m_options;
    bool m_trusted = false;
    Sample m_sample;
    int m_nextNumber = 6;
};

// A phone body with the dialect installed; the dialect is handed out through `dialect`.
std::shared_ptr<VirtualCamera> makePhoneBody(PhoneDialect::Options options = {},
                                             std::shared_ptr<PhoneDialect>* dialect = nullptr);

} // namespace KivoCameraSim
