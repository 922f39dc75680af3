#pragma once
// The ObjectInfo dataset (GetObjectInfo) as the image-capture layer reads it for its item
// catalog. Readers of camera data never fail: missing or malformed fields give absent values.

#include "PTPWire/PTPCodes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct PTPObjectInfo {
    quint32 storageID = 0;
    quint16 objectFormat = 0;
    quint32 compressedSize = 0;      // 0xFFFFFFFF: 4 GB or more
    quint32 imagePixWidth = 0;
    quint32 imagePixHeight = 0;
    quint32 parentObject = 0;
    QString filename;
    std::optional<QDateTime> captureDate;
    std::optional<QDateTime> modificationDate;

    bool isFolder() const { return objectFormat == PTPObjectFormat::association; }
    // nullopt when even the storage id and format are missing.
    static std::optional<PTPObjectInfo> parse(const QByteArray& data);
};

} // namespace KivoPTPKit
