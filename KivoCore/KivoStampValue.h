#pragma once
// The text a stamp layer shows, made at output time from the stamp's fields and a context
// that describes the photo being output with its package, template and group.

#include "KivoCore/KivoTemplateModel.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace KivoCore {

struct KivoStampContext {
    std::optional<QString> filename;      // the photo's file name, with its extension
    QDateTime now;                        // the moment the date and time stamps show
    std::optional<QString> packageName;
    std::optional<QString> templateName;
    std::optional<QString> groupCode;

    // Every text absent; `now` is the moment of first use, then kept.
    static const KivoStampContext& empty();
};

// The stamp's prefix followed by its value, or nothing when the stamp has nothing to show.
// Dates and times use the default QLocale and the local time zone.
std::optional<QString> resolveStampValue(const KivoStampLayer& stamp, const KivoStampContext& context);

} // namespace KivoCore
