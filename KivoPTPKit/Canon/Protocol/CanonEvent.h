#pragma once
// One record of a Canon EOS GetEvent (0x9116) data phase, and the reader that splits a data
// phase into records. Records are kept whole (code and payload); the typed accessors read
// the fields of the record codes that carry objects and property values and answer absent
// for anything the payload does not hold. Nothing here throws or logs.

#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace KivoPTPKit {

struct CanonEvent {
    quint32 code = 0;   // CanonEOSEvent code
    QByteArray payload; // the record's bytes after its 8-byte header

    // 0xC189 / 0xC18A: low 16 bits of the word at offset 0.
    std::optional<quint16> propertyCode() const;
    // 0xC189: the word at offset 4.
    std::optional<quint32> propertyValue() const;
    // 0xC189 with more than 4 payload bytes: payload from offset 4 (strings, arrays,
    // image-quality values).
    std::optional<QByteArray> propertyValueData() const;
    // 0xC18A with more than 8 payload bytes: payload from offset 8 (count and values).
    std::optional<QByteArray> availableValuesData() const;
    // 0xC18A: the allowed values (count at offset 8, below 512; values from offset 12,
    // as many as are present).
    std::optional<QList<quint32>> availablePropertyValues() const;
    // Object records (0xC181, 0xC186, 0xC190, 0xC193, 0xC1A7, 0xC1A9, 0xC1B8, 0xC1F6).
    std::optional<quint32> objectHandle() const;
    // 0xC186 / 0xC1B8: 32-bit size at 12; 0xC1A7 / 0xC1A9: 64-bit size at 12 (high word 0
    // when missing); 0xC181: 32-bit size at 20.
    std::optional<quint64> objectFileSize() const;
    // 0xC186 / 0xC1B8: 16-bit format after the handle; 0xC1A7 / 0xC1A9: 32-bit at offset 4.
    std::optional<quint32> objectFormatCode() const;

    // Splits a GetEvent data phase into records, in order. Stops at a record whose size is
    // below 8 or runs past the data, and after the terminator record (size 8, code 0),
    // which is kept: bodies may leave stale bytes behind it that must not become events.
    static QList<CanonEvent> parseAll(const QByteArray& data);

    friend bool operator==(const CanonEvent&, const CanonEvent&) = default;
};

} // namespace KivoPTPKit
