#pragma once
// The one table from the system symbol names the screens use ("camera.aperture", "photo",
// "chevron.up.chevron.down", …) to freedesktop theme icons. When the desktop's icon theme has
// none (any desktop but a few), the application's own drawing of the symbol (an SVG resource)
// stands in, and only without one a Qt standard icon. GUI thread only.

#include <QIcon>
#include <QString>
#include <QStringList>

namespace KivoUIKit {

class SymbolIcons {
public:
    struct Entry {
        const char* symbol;       // the symbol name the screens use
        const char* themeName;    // freedesktop icon name
        int standardPixmap;       // QStyle::StandardPixmap used when the theme has no icon; -1: none
    };

    // The icon for a symbol name: the theme's, else the application's drawing, else the style's
    // stand-in; a name with none of these gives a null icon.
    static QIcon icon(const QString& symbol);
    // The theme's icon or the application's drawing, never a stand-in of another shape (a check
    // mark for a camera); null when there is none.
    static QIcon drawnIcon(const QString& symbol);
    // The application's own icon: the installed theme's "kivoptpcamera", else the built-in one.
    static QIcon applicationIcon();
    // Where the application's drawing of a symbol lives (it may not exist).
    static QString drawingPath(const QString& symbol);
    // The freedesktop name a symbol maps to; empty for an unknown name.
    static QString themeName(const QString& symbol);
    static bool isKnown(const QString& symbol);
    // Every symbol name of the table, in its order.
    static QStringList knownSymbols();
};

} // namespace KivoUIKit
