#pragma once
// The Canon setting codec: labels to camera codes and back through the Canon value tables.
// Image quality is declined (its value is not a single code). It only answers with labels
// that lead back to the same code, so a doubled shutter label maps to its first code only.

#include "KivoPTPKit/Camera/PTPSettingCodec.h"

namespace KivoPTPKit {

class CanonSettingCodec final : public PTPSettingCodec {
public:
    std::optional<quint16> raw(const QString& label, PTPSetting setting) const override;
    std::optional<QString> label(quint16 raw, PTPSetting setting) const override;
};

} // namespace KivoPTPKit
