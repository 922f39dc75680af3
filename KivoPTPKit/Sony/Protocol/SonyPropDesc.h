#pragma once
// Sony property descriptions and the reader of the body's whole property list (operation
// 0x9209). The list is read on every poll, so the reader is one forward pass that never
// trusts a count from the body: every read is bounded by the bytes that are there, and
// nothing is reserved ahead from declared counts.
//
// Reply: u32 declared count, 4 bytes not interpreted, then entries until the data ends:
// u16 code, u16 data type, u8 get/set, u8 enabled, factory default, current value, u8 form
// (1 range: min, max, step; 2 enumeration: u16-counted list, and on newer bodies a second
// list when the next u16 is below 0x200 — a following entry's code is never below it).
// Entries of 64/128-bit and array types are walked over, not kept.

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <optional>

namespace KivoPTPKit {

struct SonyPropDump;

struct SonyPropDesc {
    quint16 code = 0;
    PTPDataType dataType = PTPDataType::undefined;
    quint8 getSet = 0;    // as sent; shown only
    quint8 isEnabled = 0; // 1: can be changed now; 2: shown by the body but not settable
    PTPValue current;
    QList<PTPValue> choices; // the body's order; empty for range and no-form properties

    bool isWritable() const { return isEnabled == 1; }
    // Unsigned values as they are, signed ones when not negative; nullopt for strings.
    std::optional<quint32> currentUInt32() const { return current.asUInt32(); }
    // The choices that convert by the same rule, in order.
    QList<quint32> choiceUInt32s() const;

    // Never fails: short or odd data ends the parse and the dump says where.
    static SonyPropDump parseAllDetailed(const QByteArray& data, const QSet<quint16>& keepRaw = {});
    static QMap<quint16, SonyPropDesc> parseAll(const QByteArray& data);

    friend bool operator==(const SonyPropDesc&, const SonyPropDesc&) = default;
};

struct SonyPropDump {
    QMap<quint16, SonyPropDesc> props;    // a code listed twice keeps the later entry
    std::optional<quint32> declaredCount; // absent when the data is shorter than 9 bytes
    bool stoppedEarly = false;            // the parse ended before the data did
    std::optional<quint16> lastCode;      // last entry read or walked over completely
    QMap<quint16, QByteArray> raw;        // requested codes: entry bytes from code to end
    QList<quint16> skippedCodes;          // entries walked over for their type, in order
};

} // namespace KivoPTPKit
