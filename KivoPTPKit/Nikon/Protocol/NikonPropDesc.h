#pragma once
// A Nikon body's answer to GetDevicePropDesc (0x1014) as the command layer and the bench use
// it: code, type, writability, the current value and the choices of an enumeration form.
// Lenient where the standard DevicePropDesc reader is strict: a reply that ends early keeps
// what was read, and a type without a value reading gives a description without values.

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace KivoPTPKit {

struct NikonPropDesc {
    quint16 code = 0;
    PTPDataType dataType = PTPDataType::undefined;
    bool isWritable = false;               // GetSet is exactly 1
    std::optional<PTPValue> current;       // absent when the reply holds no readable value
    QList<PTPValue> choices;               // enumeration form only, in reply order

    // nullopt when the property code, the data type (or a code that names no type) or the
    // GetSet byte is missing. Bytes after the last field read are ignored.
    static std::optional<NikonPropDesc> parse(const QByteArray& data);

    // The unsigned reading (PTPValue::asUInt32) of the current value.
    std::optional<quint32> currentUInt32() const;
    // The unsigned readings of the choices, in order; choices without one are left out.
    QList<quint32> choiceUInt32s() const;

    friend bool operator==(const NikonPropDesc&, const NikonPropDesc&) = default;
};

} // namespace KivoPTPKit
