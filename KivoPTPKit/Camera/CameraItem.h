#pragma once
// One photo an engine knows (on the camera or in the download list).

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

class QImage;

namespace Platform {
class CameraFile;
}

namespace KivoPTPKit {

// An image shared between an engine and the screens; nullptr means none. Only the screens
// and the engines' image helpers need the complete QImage type, so this module stays free of
// the GUI library.
using CameraImage = std::shared_ptr<const QImage>;

struct CameraItem {
    QString id;                       // identity within its engine
    QString name;                     // file name shown to the user
    std::optional<QDateTime> createdAt;
    bool isNew = false;               // not yet seen by the user
    CameraImage thumbnail;
    // Weak link to the image-capture layer's file on the camera; expired once that file is gone.
    std::weak_ptr<Platform::CameraFile> underlyingFile;

    // Equal when id and isNew are equal: a new thumbnail does not make a different item.
    friend bool operator==(const CameraItem& a, const CameraItem& b) { return a.id == b.id && a.isNew == b.isNew; }
    friend bool operator!=(const CameraItem& a, const CameraItem& b) { return !(a == b); }
};

} // namespace KivoPTPKit
