#pragma once
// Three small camera views a host places where it likes: the last photo the engine captured
// (fitted into a rounded square; without one in memory, as after a relaunch, the newest saved
// file's own picture, read and decoded off the GUI thread, or its icon and name when it cannot be
// decoded; or a "No shots yet" placeholder before any photo is saved), the round shutter button
// (enabled only while connected; each press starts one task that awaits takePicture), and a
// horizontal strip of photo tiles. None keeps state of its own. GUI thread only.

#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QUrl>
#include <QToolButton>
#include <QWidget>

#include "KivoPTPKit/Camera/CameraItem.h"

class QPainter;

namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPTPUIKit {

// Which saved photo is the newest, told from the engine's list alone (no file is read): the
// engine appends each new file at the end until its next rescan lists them all newest first.
class NewestSavedPhoto {
public:
    // Feeds the engine's current list; returns the newest file (empty for an empty list).
    QUrl update(const QList<QUrl>& urls);
    QUrl url() const { return m_newest; }

private:
    QSet<QUrl> m_known;
    QUrl m_newest;
};

// Draws a saved file without a picture into `rect`: the photo symbol over the file's name.
void paintSavedFile(QPainter& painter, const QRectF& rect, const QString& fileName, const QFont& font, const QPalette& palette);

class LastShotView : public QWidget {
    Q_OBJECT
public:
    LastShotView(KivoPTPKit::PTPCameraManaging* manager, double size, QWidget* parent = nullptr);
    void setManager(KivoPTPKit::PTPCameraManaging* manager);
    QSize sizeHint() const override;
    // True while the placeholder (no image and no saved photo yet) is drawn.
    bool showsPlaceholder() const;
    // The saved file shown in place of the engine's preview (empty while the engine has one).
    QUrl shownFile() const;
    // True while the shown file's own picture is drawn (it was decoded).
    bool showsFilePicture() const;
    static QString placeholderText() { return QStringLiteral("No shots yet"); }
    // Where an image of `imageSize` lands inside a square of `side`: fitted, aspect kept.
    static QRectF fittedRect(QSizeF imageSize, double side);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Starts reading the shown file's picture once per file.
    void loadShownFile();

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_urlsConnection;
    NewestSavedPhoto m_newest;
    double m_size;
    QUrl m_requestedFile;
    QUrl m_pictureFile;  // the file `m_picture` was decoded from
    QImage m_picture;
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
