#pragma once
// A canvas: one named output of a print or export order (its templates, what to print, the
// photo effect, and its printer and file destinations), as read from canvas or package XML.
// Only the readers make canvases; callers treat them as read-only.

#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <utility>
#include <vector>

namespace KivoCore {

// (element name, text) pairs of elements that have no field of their own, in document order.
using KivoExtras = std::vector<std::pair<QString, QString>>;

struct KivoCanvasTemplate {
    QUuid id;          // new for every template read
    QString role;
    QString filepath;
};

struct KivoCanvasDestination {
    enum class Kind { printer, filepath };
    // "printer" or "filepath", exactly; anything else is no kind.
    static std::optional<Kind> kindFromRaw(const QString& raw);

    QUuid id;          // new for every destination read
    Kind kind = Kind::filepath;
    std::optional<QString> queue;
    std::optional<QString> model;
    std::optional<QString> papersize;
    std::optional<QString> gravity;   // as written, not interpreted
    std::optional<qint64> copies;
    std::optional<QString> filepath;
    KivoExtras extras;
};

struct KivoCanvas {
    QUrl id;           // the file read (for a canvas inside a package, the package's file)
    QString name;
    std::optional<QString> canvasURL;
    std::vector<KivoCanvasTemplate> templates;
    QString whatToPrint;
    QString photoEffect;
    std::vector<KivoCanvasDestination> destinations;
    KivoExtras extras;
};

} // namespace KivoCore
