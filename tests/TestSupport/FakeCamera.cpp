/*
 * Plays a camera from plain memory, so a test decides what the program sees and checks what it
 * asked for. Values flow outwards: a setter stores one and fires its signal, and listeners read it
 * through the inline getters. Commands flow inwards: they append to `calls` and finish without
 * touching the published values. After setAperture("f/4"), aperture() still gives the old text
 * until the test calls setValue.
 */
#include "TestSupport/FakeCamera.h"

#include <QPointer>

namespace KivoTest {

using KivoPTPKit::PTPExposureSetting;

void FakeCamera::setState(State s)
{
    // The store comes before the signal here and in the other setters, because a directly
    // connected slot may call the getter during the emit and must find the new value. The old
    // value is not compared, so setting the same state twice signals twice.
    state = std::move(s);
    emit connectionStateChanged();
}

void FakeCamera::setName(QString n)
{
    name = std::move(n);
    emit cameraNameChanged();
}

void FakeCamera::setDownloading(bool d)
{
    downloading = d;
    emit isDownloadingChanged();
}

void FakeCamera::setImage(KivoPTPKit::CameraImage i)
{
    image = std::move(i);
    emit lastCapturedImageChanged();
}

void FakeCamera::setValue(Setting s, QString v)
{
    // The enum value is the array index, so `s` must be one of the five settings below. The
    // getters use the same slots by number, as iso() does with values[2].
    values[int(s)] = std::move(v);
    switch (s) {
    case PTPExposureSetting::aperture: emit apertureChanged(); break;
    case PTPExposureSetting::shutterSpeed: emit shutterSpeedChanged(); break;
    case PTPExposureSetting::iso: emit isoChanged(); break;
    case PTPExposureSetting::whiteBalance: emit whiteBalanceChanged(); break;
    case PTPExposureSetting::imageQuality: emit imageQualityChanged(); break;
    }
}

void FakeCamera::setOptions(Setting s, QStringList o)
{
    options[int(s)] = std::move(o);
    switch (s) {
    case PTPExposureSetting::aperture: emit apertureOptionsChanged(); break;
    case PTPExposureSetting::shutterSpeed: emit shutterSpeedOptionsChanged(); break;
    case PTPExposureSetting::iso: emit isoOptionsChanged(); break;
    case PTPExposureSetting::whiteBalance: emit whiteBalanceOptionsChanged(); break;
    case PTPExposureSetting::imageQuality: emit imageQualityOptionsChanged(); break;
    }
}

void FakeCamera::setItems(QList<KivoPTPKit::CameraItem> items)
{
    itemList = std::move(items);
    emit itemsChanged();
}

void FakeCamera::setSaveBacklog(int count, std::optional<QString> reason)
{
    pendingSaves = count;
    saveReason = std::move(reason);
    emit saveBacklogChanged();
}

void FakeCamera::setShootingRefusal(std::optional<QString> why)
{
    refusal = std::move(why);
    emit shootingRefusalChanged();
}

void FakeCamera::setCounts(int count, QList<QUrl> files)
{
    saved = count;
    savedURLs = std::move(files);
    // Both fields are stored by now, so a slot on either signal sees the new count and list
    // together.
    emit savedPhotoCountChanged();
    emit savedPhotoURLsChanged();
}

void FakeCamera::setCard(std::optional<int> count, QList<KivoPTPKit::CardSlot> cards)
{
    cardObjectCount = count;
    cardSlots = std::move(cards);
    emit cardChanged();
}

void FakeCamera::setTracksShutterRelease(bool value)
{
    tracksRelease = value;
    emit tracksShutterReleaseChanged();
}

KivoPTPKit::VendorPieces FakeCamera::vendorPieces(KivoPTPKit::CameraVendor vendor)
{
    // The lambdas hold a QPointer instead of `this`: it turns null when the camera is destroyed,
    // and the readers then answer nullopt or an empty list.
    const QPointer<FakeCamera> self(this);
    KivoPTPKit::VendorPieces pieces;
    pieces.vendor = vendor;
    pieces.cardObjectCount = [self] { return self ? self->cardObjectCount : std::nullopt; };
    pieces.cardSlots = [self] { return self ? self->cardSlots : QList<KivoPTPKit::CardSlot>(); };
    pieces.observeCard = [self](QObject* context, std::function<void()> handler) {
        // With `context` as the receiver, Qt drops the connection when either it or the camera is
        // destroyed.
        if (self) QObject::connect(self, &FakeCamera::cardChanged, context, handler);
    };
    return pieces;
}

QCoro::Task<> FakeCamera::record(QString call)
{
    // A QCoro::Task starts running when called, so the entry is in `calls` before the caller
    // awaits.
    calls << call;
    co_return;
}

QCoro::Task<> FakeCamera::takePicture() { return record(QStringLiteral("takePicture")); }
QCoro::Task<> FakeCamera::setAperture(QString label) { return record("setAperture " + label); }
QCoro::Task<> FakeCamera::setShutterSpeed(QString label) { return record("setShutterSpeed " + label); }
QCoro::Task<> FakeCamera::setISO(QString label) { return record("setISO " + label); }
QCoro::Task<> FakeCamera::setWhiteBalance(QString label) { return record("setWhiteBalance " + label); }
QCoro::Task<> FakeCamera::setImageQuality(QString label) { return record("setImageQuality " + label); }
QCoro::Task<> FakeCamera::refreshAllSettings() { return record(QStringLiteral("refreshAllSettings")); }
QCoro::Task<> FakeCamera::setStillFormatFamily(QString label) { return record("setStillFormatFamily " + label); }
QCoro::Task<> FakeCamera::setJpegQuality(QString label) { return record("setJpegQuality " + label); }
QCoro::Task<> FakeCamera::setStillImageSize(QString label) { return record("setStillImageSize " + label); }

QCoro::Task<QUrl> FakeCamera::download(KivoPTPKit::CameraItem item)
{
    calls << "download " + item.id;
    co_return downloadResult;
}

QCoro::Task<bool> FakeCamera::syncCameraClock(QDateTime dateTime, QTimeZone timeZone)
{
    calls << QStringLiteral("syncCameraClock");
    // Kept even when clockSetResult is false, so a refused sync can be inspected too.
    clockSetTime = dateTime;
    clockSetZone = timeZone;
    co_return clockSetResult;
}

} // namespace KivoTest
