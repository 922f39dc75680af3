#pragma once
// The structured value of the Canon image-quality property (0xD120): one dataset per
// recorded file (RAW and/or JPEG), with its wire form, display labels and JSON form
// (presets store the datasets as JSON).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct CanonImageQualityDataset {
    quint32 format = 0;  // 6 is RAW; every other value is labelled as JPEG
    quint32 size = 0;    // picture size code (sizeLabels)
    quint32 quality = 0; // compression code (qualityLabels)

    static const QMap<quint32, QString>& sizeLabels();
    static const QMap<quint32, QString>& qualityLabels();

    // "RAW", or "Jpeg " + size name + separator + quality name ("Jpeg LargeFine",
    // "Jpeg Small Fine"); unknown codes become "Sz0x%02X" / "Q0x%02X".
    QString fullLabel() const;
    // Size letters plus "1" (fine) or "2" (normal): "L1", "M12"; the format is not looked at.
    QString shorthand() const;

    QJsonObject toJson() const;
    // Absent when a required key is missing or not an unsigned 32-bit number.
    static std::optional<CanonImageQualityDataset> fromJson(const QJsonObject& object);

    friend bool operator==(const CanonImageQualityDataset&, const CanonImageQualityDataset&) = default;
};

struct CanonImageQuality {
    QList<CanonImageQualityDataset> datasets;

    // "" for no dataset, the one dataset's fullLabel, "RAW+<shorthand>" for RAW plus one
    // more, else every fullLabel joined with " + ".
    QString label() const;

    // Wire form: UInt32 count, then per dataset UInt32 16, format, size, quality.
    QByteArray encode() const;
    // Absent unless the count is 1…4 and every block has length 16 and is complete;
    // trailing bytes are ignored.
    static std::optional<CanonImageQuality> decode(const QByteArray& data);
    // Available-list form: UInt32 count m (< 64), then m values back to back. Stops at the
    // first value that does not decode and returns those before it.
    static QList<CanonImageQuality> decodeAvailableList(const QByteArray& data);

    QJsonObject toJson() const;
    static std::optional<CanonImageQuality> fromJson(const QJsonObject& object);

    friend bool operator==(const CanonImageQuality&, const CanonImageQuality&) = default;
};

size_t qHash(const CanonImageQualityDataset& d, size_t seed = 0) noexcept;
size_t qHash(const CanonImageQuality& q, size_t seed = 0) noexcept;

} // namespace KivoPTPKit
