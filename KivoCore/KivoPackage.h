#pragma once
// A package: a priced bundle of outputs (a name, a product code, a flat price or price tiers,
// extra fields and its canvases), as read from package XML. Only the reader makes packages;
// callers treat them as read-only.

#include "KivoCore/KivoCanvas.h"

namespace KivoCore {

struct KivoPackagePrice {
    qint64 startQuantity = 1;   // the quantity from which the tier applies
    QString amount;             // as written, not converted to a number
};

struct KivoPackage {
    QUrl id;                    // the file read; also the id of every canvas of the package
    QString name;
    std::optional<QString> plucode;
    std::vector<KivoPackagePrice> prices;
    std::optional<QString> flatPrice;
    KivoExtras extras;
    std::vector<KivoCanvas> canvases;
};

} // namespace KivoCore
