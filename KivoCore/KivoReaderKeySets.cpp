/*
 * Decides from the element name, its text and the open scopes whether an unclaimed element is kept
 * as an extra; empty text is dropped in all three functions.
 */
#include "KivoCore/KivoReaderKeySets.h"

namespace KivoCore {

KivoExtrasTarget kivoDestinationExtrasTarget(const QString& text) {
    return text.isEmpty() ? KivoExtrasTarget::drop : KivoExtrasTarget::destination;
}

KivoExtrasTarget kivoCanvasExtrasTarget(const KivoCanvasKeySets& keys, const QString& name, const QString& text,
                                        bool outputOpen) {
    if (!outputOpen || keys.canvasHandledKeys.contains(name) || text.isEmpty()) return KivoExtrasTarget::drop;
    return KivoExtrasTarget::canvas;
}

KivoExtrasTarget kivoPackageExtrasTarget(const KivoPackageKeySets& keys, const QString& name, const QString& text,
                                         bool outputOpen, bool packageOpen) {
    if (outputOpen && !keys.canvasHandledKeys.contains(name) && !text.isEmpty()) return KivoExtrasTarget::canvas;
    // An open output is tested again so that a name the canvas handles, such as layout, is dropped
    // and does not become a package extra.
    if (!packageOpen || outputOpen || keys.packageHandledKeys.contains(name) || text.isEmpty())
        return KivoExtrasTarget::drop;
    return KivoExtrasTarget::package;
}

} // namespace KivoCore
