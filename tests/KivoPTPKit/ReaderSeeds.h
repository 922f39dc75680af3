#pragma once
// Valid inputs of the camera-data and preset readers, made with the project's own encoders:
// the seeds of the fixed-seed fuzz tests and of the coverage-guided harnesses (fuzz/).

#include "KivoPTPKit/Presets/CameraPreset.h"
#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QList>
#include <utility>

namespace KivoTest::ReaderSeeds {

inline constexpr KivoPTPKit::PTPDataType allDataTypes[] = {
    KivoPTPKit::PTPDataType::undefined,   KivoPTPKit::PTPDataType::int8,        KivoPTPKit::PTPDataType::uint8,
    KivoPTPKit::PTPDataType::int16,       KivoPTPKit::PTPDataType::uint16,      KivoPTPKit::PTPDataType::int32,
    KivoPTPKit::PTPDataType::uint32,      KivoPTPKit::PTPDataType::int64,       KivoPTPKit::PTPDataType::uint64,
    KivoPTPKit::PTPDataType::int128,      KivoPTPKit::PTPDataType::uint128,     KivoPTPKit::PTPDataType::arrayInt8,
    KivoPTPKit::PTPDataType::arrayUInt8,  KivoPTPKit::PTPDataType::arrayInt16,  KivoPTPKit::PTPDataType::arrayUInt16,
    KivoPTPKit::PTPDataType::arrayInt32,  KivoPTPKit::PTPDataType::arrayUInt32, KivoPTPKit::PTPDataType::arrayInt64,
    KivoPTPKit::PTPDataType::arrayUInt64, KivoPTPKit::PTPDataType::string,
};

// Property descriptions: a UInt16 range (0x5007) and a string enumeration.
inline QList<QByteArray> propertyDescriptions()
{
    KivoPTPKit::PTPEncoder range;
    for (int v : {0x5007, 0x0004}) range.writeUInt16(quint16(v));
    range.writeUInt8(1);
    for (int v : {280, 300}) range.writeUInt16(quint16(v));
    range.writeUInt8(1);
    for (int v : {100, 800, 10}) range.writeUInt16(quint16(v));
    KivoPTPKit::PTPEncoder enumeration;
    enumeration.writeUInt16(0xD001);
    enumeration.writeUInt16(0xFFFF);
    enumeration.writeUInt8(1);
    enumeration.writeString(QStringLiteral("a"));
    enumeration.writeString(QStringLiteral("b"));
    enumeration.writeUInt8(2);
    enumeration.writeUInt16(3);
    for (auto s : {"a", "bb", "ccc"}) enumeration.writeString(QString::fromLatin1(s));
    return {range.data(), enumeration.data()};
}

// Nikon event replies: GetEvent (0x90C7) and GetEventEx (0x941C).
inline QList<QByteArray> nikonEventReplies()
{
    KivoPTPKit::PTPEncoder events;
    events.writeUInt16(3);
    for (auto [code, param] : {std::pair{0x4002u, 0x00010001u}, {0xC101u, 0u}, {0xC102u, 0u}}) {
        events.writeUInt16(quint16(code));
        events.writeUInt32(param);
    }
    KivoPTPKit::PTPEncoder eventsEx;
    eventsEx.writeUInt16(2);
    for (quint16 v : {0xC101, 3}) eventsEx.writeUInt16(v);
    for (quint32 p : {1u, 2u, 3u}) eventsEx.writeUInt32(p);
    for (quint16 v : {0x4006, 1}) eventsEx.writeUInt16(v);
    eventsEx.writeUInt32(0x5007);
    return {events.data(), eventsEx.data()};
}

// An ObjectInfo dataset of a JPEG on the first card.
inline QByteArray objectInfo()
{
    KivoPTPKit::PTPEncoder objectInfo;
    objectInfo.writeUInt32(0x00010001);
    for (quint16 v : {0x3801, 0}) objectInfo.writeUInt16(v);
    objectInfo.writeUInt32(1'500'000);
    objectInfo.writeUInt16(0x3801);
    for (quint32 v : {1u, 2u, 3u, 4u, 5u, 6u, 0u}) objectInfo.writeUInt32(v);
    objectInfo.writeUInt16(0);
    objectInfo.writeUInt64(0);
    objectInfo.writeString(QStringLiteral("DSC_0001.JPG"));
    return objectInfo.data();
}

// An export bundle and a preset file as the application writes them, then two bundles that
// must be refused: a version far beyond any integer, and a raw value beyond any integer.
inline QList<QByteArray> presetFiles()
{
    using namespace KivoPTPKit;
    const QDateTime exported(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    const CameraPresetStore::Preset values{{QStringLiteral("f/5.6"), 0x30},
                                           {QStringLiteral("1/125"), 0x6D},
                                           {QStringLiteral("400"), std::nullopt},
                                           {QStringLiteral("Daylight"), 1},
                                           {QStringLiteral("RAW"), std::nullopt}};
    CameraPreset preset = CameraPreset::make(QStringLiteral("studio"), exported, QStringLiteral("Canon Inc."),
                                             QStringLiteral("Canon EOS R6"), values);
    preset.imageQuality = PresetImageQuality(QStringLiteral("RAW"), 0x0406);
    preset.jpegQuality = QStringLiteral("Fine");
    return {
        CameraPresetStore::encodeBundle({2, exported, {{QStringLiteral("canoninc_canon_r6"), values}}}),
        preset.encode(),
        R"({"exportedAt":"2025-03-01T09:30:00Z","presets":{},"version":1e19})",
        R"({"exportedAt":"2025-03-01T09:30:00Z","presets":{"k":{"aperture":{"label":"f/4","raw":1e19},)"
        R"("shutterSpeed":"1/60","iso":"100","whiteBalance":"Auto","imageQuality":"RAW"}},"version":2})",
    };
}

} // namespace KivoTest::ReaderSeeds
