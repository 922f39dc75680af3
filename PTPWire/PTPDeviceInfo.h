#pragma once
// The DeviceInfo dataset (GetDeviceInfo), shared by all engines: supported operations,
// events and properties, and the body's identity. Strict about the code lists, lenient
// about the four trailing texts.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <type_traits>

namespace KivoPTPKit {

class PTPDecoder;

struct PTPDeviceInfo {
    quint32 vendorExtensionID = 0;
    QSet<quint16> operationsSupported;
    QSet<quint16> eventsSupported;
    QSet<quint16> devicePropertiesSupported;
    QString manufacturer;
    QString model;
    QString deviceVersion;
    QString serialNumber;

    // nullopt when a field up to ImageFormats is missing; an unreadable text becomes empty.
    static std::optional<PTPDeviceInfo> parse(const QByteArray& data);
    // A PTP array of 16-bit codes in dataset order; nullopt when the count or any code is
    // missing (no partial list). Also used by the vendor layers for their code lists.
    static std::optional<QList<quint16>> readCodeSet(PTPDecoder& decoder);

    bool supports(quint16 opcode) const { return operationsSupported.contains(opcode); }
    // A vendor layer's operation code enumeration (its values are the raw codes).
    template <typename Code>
        requires std::is_enum_v<Code>
    bool supports(Code opcode) const { return operationsSupported.contains(quint16(opcode)); }
    // The maker comes from the manufacturer text: bodies of every maker report vendor
    // extension 6 (or other values) there, so the extension id says nothing.
    bool isCanon() const;

    friend bool operator==(const PTPDeviceInfo&, const PTPDeviceInfo&) = default;
};

} // namespace KivoPTPKit
