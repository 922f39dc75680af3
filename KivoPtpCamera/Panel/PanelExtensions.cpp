/*
 * Holds the single registry of panel pieces, created on first use.
 */
#include "KivoPtpCamera/Panel/PanelExtensions.h"

namespace KivoPtpCamera {

PanelExtensions& PanelExtensions::shared()
{
    static PanelExtensions extensions;
    return extensions;
}

} // namespace KivoPtpCamera
