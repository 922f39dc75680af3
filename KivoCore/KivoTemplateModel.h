#pragma once
// A template: a page size and an ordered list of layers (graphic, image, text box, node, stamp),
// with the defaults every reader fills in. Plain values, freely copied. Geometry is in the
// units of the file. Only the readers make templates and layers; callers treat them as read-only.

#include "KivoCore/KivoTemplateValues.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace KivoCore {

// How a graphic fills its frame.
enum class KivoGravity { fill, resizeAspect, resizeAspectFill };
// "resizeaspect" and "resizeaspectfill" in any letter case; anything else (absent too) is fill.
KivoGravity kivoGravity(const std::optional<QString>& text);

enum class KivoTemplateOrientation { landscape, portrait, neutral };

struct KivoShadowAttrs {
    bool enabled = false;
    double blur = 0;
    KivoColor color = KivoColor::opaqueBlack();
    QSizeF offset {0, 0};
    bool operator==(const KivoShadowAttrs&) const = default;
};

struct KivoBorderAttrs {
    bool enabled = false;
    bool clipsContent = false;
    KivoColor color = KivoColor::opaqueBlack();
    double width = 0;
    bool operator==(const KivoBorderAttrs&) const = default;
};

struct KivoBackgroundAttrs {
    bool enabled = false;
    KivoColor color = KivoColor::opaqueWhite();
    bool operator==(const KivoBackgroundAttrs&) const = default;
};

struct KivoLayerBase {
    QRectF frame;
    qint64 zindex = 0;   // carried as read; the model never sorts by it
};

struct KivoGraphicLayer : KivoLayerBase {
    QString filepath;
    KivoGravity gravity = KivoGravity::fill;
    bool hasMovableFrame = false;
    bool hasReplaceableContent = false;
};

struct KivoImageLayer : KivoLayerBase {
    QString key;
    QString filepath;
};

struct KivoNodeLayer : KivoLayerBase {
    QString filepath;
    QString key;
};

// The text fields and decorations shared by text boxes and stamps.
struct KivoTextStyle {
    QString fontName = QStringLiteral("Helvetica");
    double fontSize = 16;   // also whenever the file gives a size not greater than 0
    KivoColor color = KivoColor::opaqueBlack();
    QString textAlignment = QStringLiteral("left");
    double textOpacity = 1.0;
    double rotation = 0;
    bool autorotate = false;
    bool excludeFromPrintToFile = false;
    bool excludeFromPrintToPrinter = false;
    std::optional<KivoShadowAttrs> shadow;
    std::optional<KivoBorderAttrs> border;
    std::optional<KivoBackgroundAttrs> background;
};

struct KivoTextboxLayer : KivoLayerBase, KivoTextStyle {
    QString string;
    bool hasMovableFrame = false;
    bool hasReplaceableContent = false;
};

// A text made at output time from the photo's name, the date, the time or the stamp context.
struct KivoStampLayer : KivoLayerBase, KivoTextStyle {
    QString key;            // what the stamp shows: "filename", "date", …
    QString stringFormat;   // for a date stamp, the date style
    QString prefixString;   // put in front of the resolved value
    bool hideExtension = false;
    bool hideImageNumber = false;
};

using KivoLayer = std::variant<KivoGraphicLayer, KivoImageLayer, KivoTextboxLayer, KivoNodeLayer, KivoStampLayer>;

inline qint64 kivoLayerZindex(const KivoLayer& layer) {
    return std::visit([](const KivoLayerBase& base) { return base.zindex; }, layer);
}

struct KivoTemplate {
    QSizeF size {0, 0};
    std::vector<KivoLayer> layers;   // in the order their elements end in the file

    // The template at `path`; nothing when the path is empty, names no file or does not read.
    static std::optional<KivoTemplate> load(const QString& path);
    // The process-wide sample template, looked up once (shared data folder, then the
    // installed resources); nothing when none reads.
    static const std::optional<KivoTemplate>& sample();
    // The lookup behind sample(), with the places given: `sharedSamplePath` is tried first,
    // then the resource folder (nothing when unknown). Logs each step (category "kivo", debug).
    static std::optional<KivoTemplate> findSample(const QString& sharedSamplePath,
                                                  const std::optional<QString>& resourceFolder);
};

// The installed data folder of the application (<prefix>/share/KivoPtpCamera next to the
// executable's bin folder); nothing when it does not exist, as in a build tree.
std::optional<QString> kivoInstalledResourceFolder();

} // namespace KivoCore
