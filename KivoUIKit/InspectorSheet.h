#pragma once
// Two pieces around the photo detail view. PhotoDetailPreview draws a photo from its thumbnail
// on a white mat with a soft shadow, or a grey 4:3 placeholder with the photo symbol.
// InspectorSheet presents a browsable sequence: given the items' identities, the presented
// index (absent: nothing) and functions for each item's record, thumbnail and prefetching, it
// shows the detail view for the presented item, steps by rewriting the index, and asks the
// caller to prefetch the presented item and its two neighbours whenever the index changes.
// GUI thread only; prefetch runs there and must return quickly.

#include "KivoCore/UnifiedPhotoInfo.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace KivoUIKit {

class PhotoDetailView;

class PhotoDetailPreview : public QWidget {
    Q_OBJECT
public:
    explicit PhotoDetailPreview(std::optional<QImage> thumbnail, QWidget* parent = nullptr);
    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> m_thumbnail;
};

class InspectorSheet : public QWidget {
    Q_OBJECT
public:
    struct Sources {
        std::function<std::optional<KivoCore::UnifiedPhotoInfo>(const QString&)> infoFor;
        std::function<std::optional<QImage>(const QString&)> thumbnailFor;
        std::function<void(const QString&)> prefetch;   // absent: no prefetching
    };

    InspectorSheet(QStringList items, std::optional<qint64> presentedIndex, Sources sources, QWidget* parent = nullptr);

    // The caller's binding: setting it shows that item (or nothing).
    void setPresentedIndex(std::optional<qint64> index);
    std::optional<qint64> presentedIndex() const { return m_index; }
    // The positions to prefetch for index `i` of `count` items: i, then i − 1 and i + 1 when valid.
    static QList<qint64> prefetchOrder(qint64 i, qint64 count);

    // The detail view shown, or null when nothing is presented.
    PhotoDetailView* detailView() const { return m_detail; }

signals:
    // The sheet stepped: the binding's new value.
    void presentedIndexChanged(std::optional<qint64> index);

private:
    void present();

    QStringList m_items;
    std::optional<qint64> m_index;
    Sources m_sources;
    QPointer<PhotoDetailView> m_detail;
    std::optional<qint64> m_prefetchedFor;
};

} // namespace KivoUIKit
