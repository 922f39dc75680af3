#pragma once
// The constant key sets of the canvas and package readers and the one decision they make:
// which elements that a reader does not handle itself are kept as (name, text) extras of a
// destination, a canvas or a package, and which are dropped. Membership is exact and
// case-sensitive.

#include <QSet>
#include <QString>

namespace KivoCore {

struct KivoCanvasKeySets {
    const QSet<QString> knownDestKeys {QStringLiteral("queue"),    QStringLiteral("model"),
                                       QStringLiteral("papersize"), QStringLiteral("gravity"),
                                       QStringLiteral("copies"),   QStringLiteral("filepath")};
    const QSet<QString> canvasHandledKeys {QStringLiteral("output"),     QStringLiteral("template"),
                                           QStringLiteral("destination"), QStringLiteral("layout"),
                                           QStringLiteral("whattoprint"), QStringLiteral("photoEffect"),
                                           QStringLiteral("filepath")};
};

struct KivoPackageKeySets : KivoCanvasKeySets {
    const QSet<QString> packageHandledKeys {QStringLiteral("data"), QStringLiteral("package"),
                                            QStringLiteral("output"), QStringLiteral("price"),
                                            QStringLiteral("quantity")};
};

// Where an element that its reader did not dispatch itself goes.
enum class KivoExtrasTarget { drop, destination, canvas, package };

// Inside a destination, for a name that is not one of knownDestKeys nor "destination".
KivoExtrasTarget kivoDestinationExtrasTarget(const QString& text);
// The canvas reader, outside a destination.
KivoExtrasTarget kivoCanvasExtrasTarget(const KivoCanvasKeySets& keys, const QString& name, const QString& text,
                                        bool outputOpen);
// The package reader, outside a destination.
KivoExtrasTarget kivoPackageExtrasTarget(const KivoPackageKeySets& keys, const QString& name, const QString& text,
                                         bool outputOpen, bool packageOpen);

} // namespace KivoCore
