#include "KivoPTPKit/Engine/PreviewDecoder.h"

#include "KivoCore/ImageHelpers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <malloc.h>
#include <mutex>

namespace KivoPTPKit {

namespace {

// One thread for every engine's previews: decodes never compete with each other for memory,
// and what they allocate stays in one allocator arena.
QThreadPool& decodingThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives as long as the process: a decode may outlive any owner
        p->setMaxThreadCount(1);
        p->setObjectName(QStringLiteral("preview decoder"));
        // When the application ends, a decode still running finishes before the process's
        // globals go (it would use them half torn down); those still waiting are dropped.
        qAddPostRoutine([] {
            pool->clear();
            pool->waitForDone();
        });
        return p;
    }();
    return *pool;
}

std::atomic<int> queued{0};

std::mutex hookMutex;
std::function<void(const QString&)> beforeDecode;

void runHook(const QString& path)
{
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = beforeDecode;
    }
    if (hook) hook(path);
}

} // namespace

PreviewDecoder::PreviewDecoder(QObject* parent) : QObject(parent) {}

PreviewDecoder* PreviewDecoder::of(QObject* owner)
{
    if (auto* decoder = owner->findChild<PreviewDecoder*>(QString(), Qt::FindDirectChildrenOnly)) return decoder;
    return new PreviewDecoder(owner);
}

std::optional<QImage> PreviewDecoder::decodeNow(const QString& path)
{
    std::optional<QImage> image = KivoCore::ImageHelpers::thumbnailImage(path, maxPixelSize);
    // A photo has no alpha: three bytes a pixel instead of four keep the preview that stays in
    // memory for the whole session a quarter smaller (2.1 MB instead of 2.8 at the bound).
    if (image && !image->hasAlphaChannel() && image->depth() == 32) image->convertTo(QImage::Format_RGB888);
    return image;
}

void PreviewDecoder::setBeforeDecode(std::function<void(const QString&)> hook)
{
    std::lock_guard lock(hookMutex);
    beforeDecode = std::move(hook);
}

void PreviewDecoder::decode(QString path, Done done)
{
    ++queued;
    ++m_pending;
    const quint64 serial = ++*m_newest;
    decodingThread().start([owner = QPointer<PreviewDecoder>(this), newest = m_newest, serial, path = std::move(path),
                            done = std::move(done)]() mutable {
        // A newer preview asked for meanwhile would only replace this one: it is skipped.
        const bool current = serial == newest->load();
        std::optional<QImage> image;
        if (current) {
            runHook(path);
            image = decodeNow(path);
        }
        // Decoding freed far more than the preview keeps; the allocator would hold it for the
        // rest of the run. Handed back once no decode is waiting, not between two of a burst.
        if (--queued == 0) ::malloc_trim(0);
        // The owner is looked at on its own thread, where it can be deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, current, done = std::move(done), image = std::move(image)]() mutable {
                if (!owner) return;
                --owner->m_pending;
                if (current) done(std::move(image));
            },
            Qt::QueuedConnection);
    });
}

} // namespace KivoPTPKit
