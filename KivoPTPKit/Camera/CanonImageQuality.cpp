/*
 * Translates image-quality values between wire bytes, display labels and JSON. decode() and
 * decodeAvailableList() share readQuality(), which moves one decoder past each value it reads, so
 * values lying back to back can be taken in turn. encode() writes the same layout without the
 * limits that reading applies: a value with no dataset, or with more than four, encodes to bytes
 * that decode() rejects.
 */
#include "KivoPTPKit/Camera/CanonImageQuality.h"

#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QStringList>

namespace KivoPTPKit {

namespace {

constexpr quint32 kRawFormat = 6;
// The length word counts itself and the three fields after it: four UInt32 of 4 bytes.
constexpr quint32 kBlockLength = 16;

// Short forms for the codes in sizeLabels(). An unknown code shows as unpadded hex, so 17 gives
// "Sz11".
QString sizeLetters(quint32 size)
{
    switch (size) {
    case 0: return QStringLiteral("L");
    case 1: return QStringLiteral("M");
    case 2: return QStringLiteral("S");
    case 5: return QStringLiteral("M1");
    case 6: return QStringLiteral("M2");
    case 14: return QStringLiteral("S1");
    case 15: return QStringLiteral("S2");
    case 16: return QStringLiteral("S3");
    default: return QString::asprintf("Sz%X", unsigned(size));
    }
}

// On failure the decoder may be left in the middle of a value, so a caller must not read on from
// it.
std::optional<CanonImageQuality> readQuality(PTPDecoder& decoder)
{
    const auto count = decoder.readUInt32();
    if (!count || *count < 1 || *count > 4) return std::nullopt;
    CanonImageQuality quality;
    for (quint32 i = 0; i < *count; ++i) {
        const auto length = decoder.readUInt32();
        if (!length || *length != kBlockLength) return std::nullopt;
        const auto format = decoder.readUInt32();
        const auto size = decoder.readUInt32();
        const auto q = decoder.readUInt32();
        if (!format || !size || !q) return std::nullopt;
        quality.datasets.append({*format, *size, *q});
    }
    return quality;
}

std::optional<quint32> jsonUInt32(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // The range is tested first because converting a negative or too large double to an unsigned
    // integer is undefined. The round trip through quint64 then rejects fractions: 2.5 becomes 2,
    // which differs.
    if (d < 0 || d > 4294967295.0 || d != double(quint64(d))) return std::nullopt;
    return quint32(d);
}

} // namespace

const QMap<quint32, QString>& CanonImageQualityDataset::sizeLabels()
{
    static const QMap<quint32, QString> labels{
        {0, QStringLiteral("Large")},    {1, QStringLiteral("Middle")},
        {2, QStringLiteral("Small")},    {5, QStringLiteral("Middle1")},
        {6, QStringLiteral("Middle2")},  {14, QStringLiteral("Small-1")},
        {15, QStringLiteral("Small2")},  {16, QStringLiteral("Small3")},
    };
    return labels;
}

const QMap<quint32, QString>& CanonImageQualityDataset::qualityLabels()
{
    static const QMap<quint32, QString> labels{
        {2, QStringLiteral("Normal")},
        {3, QStringLiteral("Fine")},
        {4, QStringLiteral("Lossless")},
        {5, QStringLiteral("SuperFine")},
    };
    return labels;
}

QString CanonImageQualityDataset::fullLabel() const
{
    // Size and quality are ignored here, so RAW datasets that differ only in those share one
    // label.
    if (format == kRawFormat) return QStringLiteral("RAW");
    const QString sizeName = sizeLabels().value(size, QString::asprintf("Sz0x%02X", unsigned(size)));
    const QString qualityName =
        qualityLabels().value(quality, QString::asprintf("Q0x%02X", unsigned(quality)));
    // Size 14 with quality 3 gives "Jpeg Small-1 Fine", but size 5 with quality 3 gives "Jpeg
    // Middle1Fine".
    const bool spaced = sizeName.contains(QLatin1Char('-')) || sizeName.startsWith(QLatin1String("Small"));
    return QStringLiteral("Jpeg ") + sizeName + (spaced ? QStringLiteral(" ") : QString()) + qualityName;
}

QString CanonImageQualityDataset::shorthand() const
{
    QString s = sizeLetters(size);
    // Other qualities add nothing, so the result is for display and does not identify a dataset:
    // size 1 with quality 3 and size 5 with quality 4 both give "M1".
    if (quality == 3) s += QLatin1Char('1');
    else if (quality == 2) s += QLatin1Char('2');
    return s;
}

QJsonObject CanonImageQualityDataset::toJson() const
{
    // QJsonValue has no quint32 constructor, and a double holds every 32-bit value exactly.
    return QJsonObject{{QStringLiteral("format"), double(format)},
                       {QStringLiteral("size"), double(size)},
                       {QStringLiteral("quality"), double(quality)}};
}

std::optional<CanonImageQualityDataset> CanonImageQualityDataset::fromJson(const QJsonObject& object)
{
    const auto format = jsonUInt32(object, "format");
    const auto size = jsonUInt32(object, "size");
    const auto quality = jsonUInt32(object, "quality");
    if (!format || !size || !quality) return std::nullopt;
    return CanonImageQualityDataset{*format, *size, *quality};
}

QString CanonImageQuality::label() const
{
    if (datasets.isEmpty()) return QString();
    if (datasets.size() == 1) return datasets.first().fullLabel();
    // RAW has to come first: RAW then size 0, quality 3 gives "RAW+L1", while the reverse order
    // gives "Jpeg LargeFine + RAW".
    if (datasets.size() == 2 && datasets.first().format == kRawFormat)
        return QStringLiteral("RAW+") + datasets.at(1).shorthand();
    QStringList parts;
    for (const auto& d : datasets) parts.append(d.fullLabel());
    return parts.join(QStringLiteral(" + "));
}

QByteArray CanonImageQuality::encode() const
{
    PTPEncoder encoder;
    encoder.writeUInt32(quint32(datasets.size()));
    for (const auto& d : datasets) {
        encoder.writeUInt32(kBlockLength);
        encoder.writeUInt32(d.format);
        encoder.writeUInt32(d.size);
        encoder.writeUInt32(d.quality);
    }
    return encoder.data();
}

std::optional<CanonImageQuality> CanonImageQuality::decode(const QByteArray& data)
{
    PTPDecoder decoder(data);
    return readQuality(decoder);
}

QList<CanonImageQuality> CanonImageQuality::decodeAvailableList(const QByteArray& data)
{
    PTPDecoder decoder(data);
    QList<CanonImageQuality> values;
    const auto count = decoder.readUInt32();
    // An unreadable or too large count gives an empty list, which a caller cannot tell from a list
    // that is really empty.
    if (!count || *count >= 64) return values;
    for (quint32 i = 0; i < *count; ++i) {
        auto value = readQuality(decoder);
        // Values carry no total length to skip by, so after a bad one the start of the next is
        // unknown.
        if (!value) break;
        values.append(std::move(*value));
    }
    return values;
}

QJsonObject CanonImageQuality::toJson() const
{
    QJsonArray array;
    for (const auto& d : datasets) array.append(d.toJson());
    return QJsonObject{{QStringLiteral("datasets"), array}};
}

// One bad dataset rejects the whole value. An empty array is accepted and gives a value with no
// datasets.
std::optional<CanonImageQuality> CanonImageQuality::fromJson(const QJsonObject& object)
{
    const auto value = object.value(QStringLiteral("datasets"));
    if (!value.isArray()) return std::nullopt;
    CanonImageQuality quality;
    for (const auto& item : value.toArray()) {
        if (!item.isObject()) return std::nullopt;
        auto dataset = CanonImageQualityDataset::fromJson(item.toObject());
        if (!dataset) return std::nullopt;
        quality.datasets.append(*dataset);
    }
    return quality;
}

// Covers the same fields as the defaulted comparison; a field added to the struct should be added
// here too.
size_t qHash(const CanonImageQualityDataset& d, size_t seed) noexcept
{
    return qHashMulti(seed, d.format, d.size, d.quality);
}

// Order counts, as it does in the list comparison.
size_t qHash(const CanonImageQuality& q, size_t seed) noexcept
{
    return qHashRange(q.datasets.begin(), q.datasets.end(), seed);
}

} // namespace KivoPTPKit
