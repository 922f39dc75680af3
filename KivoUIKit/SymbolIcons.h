#pragma once
// The one table from the system symbol names the screens use ("camera.aperture", "photo",
// "chevron.up.chevron.down", …) to freedesktop theme icons, with a Qt standard icon as the
// fallback when the theme has none. GUI thread only.

#include <QIcon>
#include <QString>

namespace KivoUIKit {

class SymbolIcons {
public:
    struct Entry {
        const char* symbol;       // the symbol name the screens use
        const char* themeName;    // freedesktop icon name
        int standardPixmap;       // QStyle::StandardPixmap used when the theme has no icon; -1: none
    };

    // The icon for a symbol name; an unknown name gives a null icon.
    static QIcon icon(const QString& symbol);
    // The freedesktop name a symbol maps to; empty for an unknown name.
    static QString themeName(const QString& symbol);
    static bool isKnown(const QString& symbol);
};

} // namespace KivoUIKit
