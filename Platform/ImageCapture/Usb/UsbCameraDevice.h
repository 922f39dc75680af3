#pragma once
// A still-image camera on USB: the image-capture layer's CameraDevice over a UsbPipe
// (libusb for real cameras, the simulator's virtual pipe in tests).
//
// Threads: the object lives on the GUI thread. One worker thread per device runs the
// blocking transfers, one transaction at a time and in order (requests of callers first,
// the layer's own catalog reads in the gaps), and hands every result to the GUI thread
// by a queued call. A second thread reads the interrupt endpoint while a session is open and
// queues each event for the GUI thread, which takes them in slices; it wakes every
// `eventPollMs` to look for shutdown, so an idle camera costs next to nothing. At most
// maxWaitingEvents events wait (one identical to a waiting event is not kept twice): a camera
// that floods its interrupt pipe is not read further until the GUI thread has taken some. The destructor aborts the pipe and joins both
// threads; requests still queued complete with a cancelled error.

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/Usb/StillImageLink.h"

#include <functional>
#include <memory>

namespace Platform {
class UsbPipe;
}

namespace KivoImageCapture {

class UsbCameraDevice : public Platform::CameraDevice {
    Q_OBJECT
public:
    struct Options {
        StillImageLink::Options link;
        int eventPollMs = 500;
    };

    // Opens the device and claims its still-image interface. Runs on the worker thread
    // when a session is requested; on failure returns null and fills `error` with the
    // cause and what to do (another program holds the camera, no access rights).
    using PipeOpener = std::function<std::unique_ptr<Platform::UsbPipe>(Platform::ImageCaptureError& error)>;

    UsbCameraDevice(Description description, PipeOpener opener, Options options, QObject* parent = nullptr);
    UsbCameraDevice(Description description, PipeOpener opener, QObject* parent = nullptr);
    ~UsbCameraDevice() override;

    // The device is gone (unplugged). Ends every transfer at once; queued and later
    // requests fail with deviceRemoved. Any thread.
    void markRemoved();
    bool isRemoved() const;

    static constexpr std::size_t maxWaitingEvents = 4096;
    // Events read and not yet handed to the GUI thread's handlers. Any thread.
    std::size_t waitingEventCount() const;

    void requestOpenSession() override;
    void requestCloseSession(CloseCompletion completion = {}) override;
    void requestSendPTPCommand(QByteArray command, std::optional<QByteArray> outData, PTPCompletion completion,
                               std::shared_ptr<Platform::DataSink> dataIn = nullptr) override;
    void requestDeleteFiles(Platform::CameraFileList files, DeleteCompletion completion) override;
    void requestThumbnail(std::shared_ptr<Platform::CameraFile> file) override;
    void requestDownload(std::shared_ptr<Platform::CameraFile> file, Platform::CameraFile::DownloadOptions options,
                         Platform::CameraFile::DownloadCompletion completion) override;

signals:
    // A transfer found the device gone (before or without a hot-unplug report). The
    // provider that listed the device removes it from the service.
    void transportLost();

private:
    struct Worker;
    struct CatalogBuild;
    void takeEvents();
    void onEvent(const QByteArray& event);
    void onTransportGone();
    void startCatalogRead();
    void readObjectIntoCatalog(quint32 handle);

    std::shared_ptr<Worker> m_worker;
    quint64 m_catalogGeneration = 0;
    bool m_catalogReading = false;
    QList<ItemRecord> m_addedDuringCatalogRead;
};

} // namespace KivoImageCapture
