/*
 * Passes thumbnail and download requests from a camera file to its device, and offers the download
 * as a coroutine too. The file looks its device up at each call, as the device may be gone by
 * then. download() runs on top of requestDownload(): an awaiter stores the outcome in shared
 * state, resumes the coroutine from the completion, and the coroutine then returns the name or
 * throws.
 */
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
    // With no device the call ends here without an answer, unlike requestDownload(), which reports
    // an error.
    if (auto* d = device()) d->requestThumbnail(std::static_pointer_cast<CameraFile>(shared_from_this()));
}

void CameraFile::requestDownload(DownloadOptions options, DownloadCompletion completion) {
    auto* d = device();
    if (!d) {
        // Queued, so that the completion runs after this call has returned, as DownloadAwaiter
        // expects of it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion] { completion(std::nullopt, goneError()); },
            Qt::QueuedConnection);
        return;
    }
    d->requestDownload(std::static_pointer_cast<CameraFile>(shared_from_this()), std::move(options),
                       std::move(completion));
}

namespace {
// The awaiter may be copied by the coroutine machinery: the outcome lives in shared state.
struct DownloadAwaiter {
    struct Outcome {
        std::optional<QString> name;
        std::optional<ImageCaptureError> error;
    };
    std::shared_ptr<CameraFile> file;
    CameraFile::DownloadOptions options;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Completions are always delivered through the event loop, never inside this call.
        file->requestDownload(options, [outcome = outcome, handle](std::optional<QString> n, std::optional<ImageCaptureError> e) {
            outcome->name = std::move(n);
            outcome->error = std::move(e);
            // The rest of download() runs inside this call. The completion may come only once: a
            // second resume would hit a coroutine that is no longer suspended here.
            handle.resume();
        });
    }
    Outcome await_resume() { return std::move(*outcome); }
};
} // namespace

// The awaiter's shared pointer keeps the file alive while the download is pending.
QCoro::Task<QString> CameraFile::download(DownloadOptions options) {
    // A named awaiter: g++ 12 mishandles brace-initialised temporaries inside co_await.
    DownloadAwaiter awaiter{std::static_pointer_cast<CameraFile>(shared_from_this()), std::move(options)};
    auto outcome = co_await awaiter;
    if (outcome.error) throw ImageCaptureException(*outcome.error);
    if (!outcome.name)
        throw ImageCaptureException({ImageCaptureError::Code::fileError,
                                     QStringLiteral("Download completed with no filename"), 0});
    co_return *outcome.name;
}

} // namespace Platform
