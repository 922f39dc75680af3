#pragma once
// Translates between an engine's setting labels and the camera's 16-bit codes, so that
// presets can store the code beside the label. Pure look-ups.

#include "KivoPTPKit/Camera/PTPSetting.h"

#include <QString>
#include <optional>

namespace KivoPTPKit {

class PTPSettingCodec {
public:
    virtual ~PTPSettingCodec() = default;
    virtual std::optional<quint16> raw(const QString& label, PTPSetting setting) const = 0;
    virtual std::optional<QString> label(quint16 raw, PTPSetting setting) const = 0;
};

} // namespace KivoPTPKit
