#pragma once
// The four Canon code-to-label tables (aperture, shutter speed, ISO, white balance).
// Labels are the texts the screens offer and presets store; lookups compare them exactly
// and take the first match in table order, which matters for the shutter labels that
// stand under two neighbouring codes.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <span>

namespace KivoPTPKit {

struct CanonValueEntry {
    quint16 raw;
    const char* label; // ASCII
};

// Shared lookups over one table; `fallbackFormat` is a printf format with one %04X.
namespace CanonValueTable {
QString label(std::span<const CanonValueEntry> table, quint16 raw, const char* fallbackFormat);
std::optional<quint16> raw(std::span<const CanonValueEntry> table, const QString& label);
}

namespace CanonApertureValues {
std::span<const CanonValueEntry> table();
QString label(quint16 raw);                      // "Av 0x%04X" when not in the table
std::optional<quint16> raw(const QString& label);
}

namespace CanonShutterValues {
std::span<const CanonValueEntry> table();
QString label(quint16 raw);                      // "Tv 0x%04X"
std::optional<quint16> raw(const QString& label);
}

namespace CanonISOValues {
std::span<const CanonValueEntry> table();
QString label(quint16 raw);                      // "ISO 0x%04X"
std::optional<quint16> raw(const QString& label);
}

namespace CanonWhiteBalanceValues {
std::span<const CanonValueEntry> table();
QString label(quint16 raw);                      // "unknown (WB 0x%04X)"
std::optional<quint16> raw(const QString& label);
}

} // namespace KivoPTPKit
