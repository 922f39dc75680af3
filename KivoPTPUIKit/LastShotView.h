#pragma once
// Three small camera views a host places where it likes: the last photo the engine captured
// (fitted into a rounded square, or a "No shots yet" placeholder), the round shutter button
// (enabled only while connected; each press starts one task that awaits takePicture), and a
// horizontal strip of photo tiles. None keeps state of its own. GUI thread only.

#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include "KivoPTPKit/CameraItem.h"

namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPTPUIKit {

class LastShotView : public QWidget {
    Q_OBJECT
public:
    LastShotView(KivoPTPKit::PTPCameraManaging* manager, double size, QWidget* parent = nullptr);
    void setManager(KivoPTPKit::PTPCameraManaging* manager);
    QSize sizeHint() const override;
    // True while the placeholder (no image yet) is drawn.
    bool showsPlaceholder() const;
    static QString placeholderText() { return QStringLiteral("No shots yet"); }
    // Where an image of `imageSize` lands inside a square of `side`: fitted, aspect kept.
    static QRectF fittedRect(QSizeF imageSize, double side);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    QMetaObject::Connection m_connection;
    double m_size;
};

class ShutterButton : public QToolButton {
    Q_OBJECT
public:
    explicit ShutterButton(KivoPTPKit::PTPCameraManaging* manager, QWidget* parent = nullptr);
    void setManager(KivoPTPKit::PTPCameraManaging* manager);

private:
    void refresh();
    void press();

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    QMetaObject::Connection m_connection;
};

class PhotoThumbnailStrip : public QScrollArea {
    Q_OBJECT
public:
    PhotoThumbnailStrip(QList<KivoPTPKit::CameraItem> items, double tileSize, QWidget* parent = nullptr);
    void setItems(QList<KivoPTPKit::CameraItem> items);
    int tileCount() const;
    // The rectangle a thumbnail of `imageSize` fills inside a tile of `side`: filled, aspect kept,
    // centred, so the overflow is cut by the tile's clip.
    static QRectF filledRect(QSizeF imageSize, double side);

private:
    double m_tileSize;
    QWidget* m_row = nullptr;
};

} // namespace KivoPTPUIKit
