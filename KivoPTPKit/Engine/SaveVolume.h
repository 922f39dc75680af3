#pragma once
// How an engine reaches the save folder's volume: opens photo writers in it and asks how much
// room it has left. Null members mean the real file system; tests put a full or refusing
// volume in front (a writer whose sink reports the disk full, no room left).

#include "KivoPTPKit/Engine/PhotoWriter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace KivoPTPKit {

struct SaveVolume {
    // null: PhotoWriter::open.
    std::function<QCoro::Task<std::shared_ptr<PhotoWriter>>(QString folder)> open;
    // Free bytes for an unprivileged writer; blocking, called on the thread pool; nullopt
    // when unknown. null: the file system's own figure.
    std::function<std::optional<quint64>(QString folder)> freeBytes;

    QCoro::Task<std::shared_ptr<PhotoWriter>> openWriter(QString folder) const;
    // The free bytes of the folder's volume, read on the thread pool.
    QCoro::Task<std::optional<quint64>> room(QString folder) const;
    // Whether the folder takes a file of `bytes` now: a writer opens in it and the volume has
    // that much room (an unknown figure counts as room). Leaves nothing behind.
    QCoro::Task<bool> takes(QString folder, quint64 bytes) const;
};

} // namespace KivoPTPKit
