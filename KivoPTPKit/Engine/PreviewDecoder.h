#pragma once
// The preview of a saved photo, decoded beside the camera's road rather than on it: the next
// shot's events, download and shutter never wait for a decode. Decodes run one at a time, in
// the order asked, on one thread of their own; each answer comes back on the owner's thread,
// and not at all once the owner is gone. Only the newest preview is shown, so a decode still
// waiting when a newer one is asked of the same decoder is skipped, its answer never given:
// shots faster than their decodes never pile up decodes, nor a preview lagging behind them. A
// preview is never larger than maxPixelSize on its longer side, so even a 45 MP JPEG gets one
// and the full picture is never held (a JPEG is decoded scaled down by the reader itself, a
// HEIF averaged down from its own planes). When a burst of decodes is over, the memory they
// freed is handed back to the system.

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace KivoPTPKit {

class PreviewDecoder : public QObject {
public:
    // The longer side of every preview. The views that keep showing the latest shot are small
    // (the 240-point bench photo, the Wi-Fi view's 220-point-high preview, the 96-point tiles):
    // this covers them at three times the display scale. The photo sheets load the file's own
    // picture at the screen's size; the preview only stands in there until it is in.
    static constexpr int maxPixelSize = 1024;

    using Done = std::function<void(std::optional<QImage>)>;

    explicit PreviewDecoder(QObject* parent = nullptr);

    // The decoder of `owner` (an engine), made its child on first use: its late answers end
    // with the owner.
    static PreviewDecoder* of(QObject* owner);

    // Queues the preview of the photo at `path` (a RAW gives its embedded preview); `done`
    // runs on this object's thread with the preview, or nullopt when the file does not decode.
    void decode(QString path, Done done);

    // The preview itself, decoded on the calling thread; a picture without alpha is kept with
    // three bytes a pixel.
    static std::optional<QImage> decodeNow(const QString& path);

    // Decodes asked of this decoder that are neither answered nor skipped yet.
    int pending() const { return m_pending; }

    // Runs on the decoding thread before each decode (tests hold a decode with it); empty: none.
    static void setBeforeDecode(std::function<void(const QString&)> hook);

private:
    int m_pending = 0;
    std::shared_ptr<std::atomic<quint64>> m_newest = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace KivoPTPKit
