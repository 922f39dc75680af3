#include "Platform/ImageCapture/CameraItem.h"
#include "Platform/ImageCapture/CameraDevice.h"

#include <QCoreApplication>
#include <coroutine>

namespace Platform {

CameraItem::~CameraItem() = default;

namespace {
ImageCaptureError goneError() {
    return {ImageCaptureError::Code::deviceRemoved,
            QStringLiteral("The camera is no longer connected. Connect it again and retry."), 0};
}
} // namespace

void CameraFile::requestThumbnail() {
    if (auto* d = device()) d->requestThumbnail(std::static_pointer_cast<CameraFile>(shared_from_this()));
}

void CameraFile::requestDownload(DownloadOptions options, DownloadCompletion completion) {
    auto* d = device();
    if (!d) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion] { completion(std::nullopt, goneError()); },
            Qt::QueuedConnection);
        return;
    }
    d->requestDownload(std::static_pointer_cast<CameraFile>(shared_from_this()), std::move(options),
                       std::move(completion));
}

namespace {
struct DownloadAwaiter {
    std::shared_ptr<CameraFile> file;
    CameraFile::DownloadOptions options;
    std::optional<QString> name;
    std::optional<ImageCaptureError> error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Completions are always delivered through the event loop, never inside this call.
        file->requestDownload(options, [this, handle](std::optional<QString> n, std::optional<ImageCaptureError> e) {
            name = std::move(n);
            error = std::move(e);
            handle.resume();
        });
    }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<QString> CameraFile::download(DownloadOptions options) {
    DownloadAwaiter awaiter{std::static_pointer_cast<CameraFile>(shared_from_this()), std::move(options), {}, {}};
    co_await awaiter;
    if (awaiter.error) throw ImageCaptureException(*awaiter.error);
    if (!awaiter.name)
        throw ImageCaptureException({ImageCaptureError::Code::fileError,
                                     QStringLiteral("Download completed with no filename"), 0});
    co_return *awaiter.name;
}

} // namespace Platform
