#pragma once
// The part of a PTP ObjectInfo dataset that the Nikon download path needs.

#include <QByteArray>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct NikonObjectInfo {
    quint32 storageID = 0;
    quint16 objectFormat = 0;
    quint32 objectSize = 0;     // ObjectCompressedSize
    quint32 parentObject = 0;   // 0: none
    QString filename;           // as the camera names it; not yet a file name of ours

    // nullopt unless the data reaches to the end of ParentObject (42 bytes); a missing or
    // unreadable file name is the empty text.
    static std::optional<NikonObjectInfo> parse(const QByteArray& data);

    bool isJPEG() const;
    bool isFolder() const;
    // An image the camera holds in its SDRAM has no parent folder.
    bool isInSDRAM() const { return parentObject == 0; }

    friend bool operator==(const NikonObjectInfo&, const NikonObjectInfo&) = default;
};

} // namespace KivoPTPKit
