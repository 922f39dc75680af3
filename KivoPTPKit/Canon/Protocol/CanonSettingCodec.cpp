#include "KivoPTPKit/Canon/Protocol/CanonSettingCodec.h"

#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"

namespace KivoPTPKit {

namespace {

struct Table {
    QString (*label)(quint16);
    std::optional<quint16> (*raw)(const QString&);
};

std::optional<Table> tableFor(PTPSetting setting)
{
    switch (setting) {
    case PTPSetting::aperture: return Table{CanonApertureValues::label, CanonApertureValues::raw};
    case PTPSetting::shutterSpeed: return Table{CanonShutterValues::label, CanonShutterValues::raw};
    case PTPSetting::iso: return Table{CanonISOValues::label, CanonISOValues::raw};
    case PTPSetting::whiteBalance: return Table{CanonWhiteBalanceValues::label, CanonWhiteBalanceValues::raw};
    case PTPSetting::imageQuality: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<quint16> CanonSettingCodec::raw(const QString& label, PTPSetting setting) const
{
    const auto table = tableFor(setting);
    if (!table) return std::nullopt;
    return table->raw(label);
}

std::optional<QString> CanonSettingCodec::label(quint16 raw, PTPSetting setting) const
{
    const auto table = tableFor(setting);
    if (!table) return std::nullopt;
    const QString text = table->label(raw);
    // The fallback text ("Av 0x0009") has no entry, and a doubled label belongs to its
    // first code: either way there is no label that leads back to `raw`.
    if (table->raw(text) != raw) return std::nullopt;
    return text;
}

} // namespace KivoPTPKit
