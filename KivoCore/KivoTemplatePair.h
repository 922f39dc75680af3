#pragma once
// Template pairs: one template saved twice, in landscape and in portrait, as two files in one
// folder whose names differ only in an orientation word at the end ("Wedding_ls.xml",
// "Wedding_p.xml"). Also the lookup of a named folder of shared template data.

#include "KivoCore/KivoTemplateModel.h"

#include <QString>
#include <optional>

namespace KivoCore {

struct KivoTemplatePair {
    struct Name {
        QString base;
        KivoTemplateOrientation orient = KivoTemplateOrientation::neutral;
    };
    // Base name and orientation of a template file path. Never fails.
    static Name parse(const QString& filePath);
    // The file of the `desired` orientation beside `currentPath` (same base name, letter case
    // ignored, extension "xml" in any case), else a same-base file without orientation; never
    // the current file itself. Nothing when the current file already has that orientation.
    static std::optional<QString> findSibling(const QString& currentPath, KivoTemplateOrientation desired);
};

// The folder `name` of shared data: under the shared data folder when it exists there, else
// under `resourceFolder` when that is known and holds it, else under the user's Documents
// folder (whether it exists or not).
QString kivoFolder(const QString& name, const std::optional<QString>& resourceFolder = kivoInstalledResourceFolder());

} // namespace KivoCore
