#pragma once
// One download of a camera file through the image-capture layer, awaited on the GUI thread:
// `co_await ItemDownload{file, options}` gives the written file's name or the layer's error.
// The outcome lives in shared state because the coroutine machinery may copy the awaiter.

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/CameraItem.h"

#include <coroutine>
#include <memory>
#include <optional>

namespace KivoPTPKit {

struct ItemDownload {
    struct Outcome {
        std::optional<QString> name;
        std::optional<Platform::ImageCaptureError> error;
    };
    std::shared_ptr<Platform::CameraFile> file;
    Platform::CameraFile::DownloadOptions options;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The completion always comes through the event loop, never inside this call.
        file->requestDownload(options, [outcome = outcome, handle](std::optional<QString> name,
                                                                   std::optional<Platform::ImageCaptureError> error) {
            outcome->name = std::move(name);
            outcome->error = std::move(error);
            handle.resume();
        });
    }
    Outcome await_resume() { return std::move(*outcome); }
};

} // namespace KivoPTPKit
