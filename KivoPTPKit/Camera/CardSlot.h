#pragma once
// One memory-card slot with its capacity texts; produced by all three engines.

#include <QString>
#include <optional>

namespace KivoPTPKit {

struct CardSlot {
    int slot = 0;                 // 1 or 2 on two-slot bodies
    bool hasMedia = false;
    std::optional<quint64> capacityBytes;
    std::optional<quint64> freeBytes;
    std::optional<QString> label; // volume label

    // The used-space values are absent unless both sizes are known and free <= capacity.
    std::optional<quint64> usedBytes() const;
    // More than 64,000,000 bytes (decimal) used.
    std::optional<bool> likelyHasContent() const;
    // "<size> used", the size in the decimal file style ("63.9 GB used", as KivoCore::ByteCount writes sizes).
    std::optional<QString> usedText() const;
    // Capacity in decimal gigabytes, rounded half away from zero.
    std::optional<qint64> capacityGB() const;
    // "64" up to 999 GB, else terabytes to the nearest half: "1T", "1.5T".
    std::optional<QString> capacityBadgeText() const;
    // capacityText(capacityBytes): "64 GB", "1 TB", "1.5 TB".
    std::optional<QString> capacityFullText() const;

    static std::optional<QString> capacityText(std::optional<quint64> capacityBytes);

    friend bool operator==(const CardSlot&, const CardSlot&) = default;
};

} // namespace KivoPTPKit
