#pragma once
// The standard DevicePropDesc dataset (GetDevicePropDesc): writability, factory default,
// current value and the range or enumeration of allowed values.

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <variant>

namespace KivoPTPKit {

struct DevicePropDesc {
    struct Range {
        PTPValue min;
        PTPValue max;
        PTPValue step;
        friend bool operator==(const Range&, const Range&) = default;
    };
    using Enumeration = QList<PTPValue>;
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    using Form = std::variant<Range, Enumeration, None>;

    quint16 propertyCode = 0;
    PTPDataType dataType = PTPDataType::undefined;
    bool isWritable = false;
    PTPValue factoryDefault;
    PTPValue currentValue;
    Form form = None{};

    // The values of an enumeration form; nullopt for range and none.
    std::optional<QList<PTPValue>> allowedValues() const;

    // nullopt as soon as one field is missing or of a type that cannot be read.
    static std::optional<DevicePropDesc> parse(const QByteArray& data);

    friend bool operator==(const DevicePropDesc&, const DevicePropDesc&) = default;
};

} // namespace KivoPTPKit
