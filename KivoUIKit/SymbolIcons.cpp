/*
 * Turns symbol names into icons by trying sources in a fixed order: the desktop theme's icon from
 * the table, then a drawing in the application's resources, then a standard pixmap of the current
 * widget style. A symbol with no usable source gives a null icon, so callers must be ready for
 * one. The table feeds the first and last steps; the drawing is found by the symbol's name alone.
 */
#include "KivoUIKit/SymbolIcons.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

#include <array>

namespace KivoUIKit {

namespace {

// Marks a table row that has no standard pixmap to fall back on; icon() must test for it before
// casting the number to a QStyle value.
constexpr int none = -1;

// Kept in symbol order for reading; a handful of entries, so a linear search is fine.
constexpr auto table = std::to_array<SymbolIcons::Entry>({
    {"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    {"arrow.counterclockwise", "edit-undo", QStyle::SP_ArrowBack},
    {"arrow.down.circle", "go-down", QStyle::SP_ArrowDown},
    {"arrow.triangle.2.circlepath", "view-refresh", QStyle::SP_BrowserReload},
    {"arrow.up.circle.fill", "go-up", QStyle::SP_ArrowUp},
    {"arrowtriangle.down.fill", "pan-down-symbolic", QStyle::SP_ArrowDown},
    {"arrowtriangle.right.fill", "pan-end-symbolic", QStyle::SP_ArrowRight},
    {"cable.connector.horizontal", "drive-removable-media", QStyle::SP_DriveHDIcon},
    {"camera.aperture", "camera-photo", QStyle::SP_DialogApplyButton},
    {"camera.badge.ellipsis", "camera-photo", QStyle::SP_DialogApplyButton},
    {"camera.fill", "camera-photo", QStyle::SP_DialogApplyButton},
    {"camera.shutter.button", "camera-photo", QStyle::SP_DialogApplyButton},
    {"checkmark", "object-select-symbolic", QStyle::SP_DialogApplyButton},
    {"checkmark.circle", "emblem-ok-symbolic", QStyle::SP_DialogApplyButton},
    {"checkmark.circle.fill", "emblem-ok-symbolic", QStyle::SP_DialogApplyButton},
    {"checkmark.seal.fill", "emblem-default", QStyle::SP_DialogApplyButton},
    {"chevron.left", "go-previous-symbolic", QStyle::SP_ArrowLeft},
    {"chevron.right", "go-next-symbolic", QStyle::SP_ArrowRight},
    {"chevron.up.chevron.down", "pan-down-symbolic", QStyle::SP_TitleBarUnshadeButton},
    {"clock.arrow.2.circlepath", "preferences-system-time", QStyle::SP_BrowserReload},
    {"doc.on.doc", "edit-copy", QStyle::SP_FileIcon},
    {"doc.text", "text-x-generic", QStyle::SP_FileIcon},
    {"ellipsis.circle", "view-more-symbolic", QStyle::SP_ToolBarHorizontalExtensionButton},
    {"exclamationmark.triangle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"exclamationmark.triangle.fill", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"eye", "view-reveal-symbolic", none},
    {"eye.slash", "view-conceal-symbolic", none},
    {"folder", "folder", QStyle::SP_DirIcon},
    {"info.circle", "dialog-information", QStyle::SP_MessageBoxInformation},
    {"lock.fill", "changes-prevent-symbolic", none},
    {"lock.trianglebadge.exclamationmark", "changes-prevent", QStyle::SP_MessageBoxWarning},
    {"magnifyingglass", "edit-find", none},
    {"photo", "image-x-generic", QStyle::SP_FileIcon},
    {"questionmark.circle.fill", "dialog-question", QStyle::SP_MessageBoxQuestion},
    {"sdcard", "media-flash", QStyle::SP_DriveHDIcon},
    {"square.and.arrow.down", "document-save", QStyle::SP_DialogSaveButton},
    {"square.and.arrow.up", "document-send", QStyle::SP_DialogSaveButton},
    {"stethoscope", "applications-engineering", QStyle::SP_MessageBoxInformation},
    {"trash", "user-trash", QStyle::SP_TrashIcon},
    {"tray.and.arrow.down", "document-save", QStyle::SP_DialogSaveButton},
    {"usb", "drive-removable-media", QStyle::SP_DriveHDIcon},
    {"wifi", "network-wireless", QStyle::SP_DriveNetIcon},
    {"wifi.exclamationmark", "network-wireless-acquiring", QStyle::SP_DriveNetIcon},
    {"wifi.slash", "network-wireless-offline", QStyle::SP_DriveNetIcon},
    {"xmark.circle", "edit-clear", QStyle::SP_LineEditClearButton},
    {"xmark.circle.fill", "edit-clear", QStyle::SP_LineEditClearButton},
    {"xmark.octagon.fill", "dialog-error", QStyle::SP_MessageBoxCritical},
});

// The match is exact and case-sensitive. The returned pointer leads into the constant table, so it
// stays valid while the program runs; an unknown symbol gives null.
const SymbolIcons::Entry* find(const QString& symbol)
{
    for (const auto& entry : table) {
        if (symbol == QLatin1String(entry.symbol)) return &entry;
    }
    return nullptr;
}

} // namespace

// Only builds the name, so "eye" gives ":/kivo/symbols/eye.svg" whether or not such a drawing
// exists.
QString SymbolIcons::drawingPath(const QString& symbol)
{
    return QStringLiteral(":/kivo/symbols/") + symbol + QStringLiteral(".svg");
}

QIcon SymbolIcons::drawnIcon(const QString& symbol)
{
    // A symbol outside the table skips the theme but can still have a drawing.
    if (const Entry* entry = find(symbol)) {
        QIcon themed = QIcon::fromTheme(QString::fromLatin1(entry->themeName));
        if (!themed.isNull()) return themed;
    }
    const QString path = drawingPath(symbol);
    // Checked first because a QIcon made from a missing file does not count as null, which would
    // keep icon() from reaching its last fallback.
    if (!QFile::exists(path)) return {};
    QIcon drawn(path);
    // Without the SVG icon engine the file cannot be drawn: no icon rather than an empty one.
    return drawn.pixmap(16, 16).isNull() ? QIcon() : drawn;
}

QIcon SymbolIcons::icon(const QString& symbol)
{
    QIcon drawn = drawnIcon(symbol);
    if (!drawn.isNull()) return drawn;
    const Entry* entry = find(symbol);
    // For "eye" the table holds none, so without a theme icon or a drawing the result is a null
    // icon; "usb" in the same position gets the style's drive icon.
    if (!entry || entry->standardPixmap == none || !QApplication::style()) return {};
    return QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(entry->standardPixmap));
}

// The theme's icon wins, and the built-in drawing is used only when the theme has none.
QIcon SymbolIcons::applicationIcon()
{
    return QIcon::fromTheme(QStringLiteral("kivoptpcamera"), QIcon(QStringLiteral(":/kivo/kivoptpcamera.svg")));
}

// Names cannot be mapped back to symbols, because several share one: "camera.fill" and
// "camera.aperture" both give "camera-photo". An unknown symbol gives an empty string.
QString SymbolIcons::themeName(const QString& symbol)
{
    const Entry* entry = find(symbol);
    return entry ? QString::fromLatin1(entry->themeName) : QString();
}

// Tells only whether the table has the symbol; icon() may still find a drawing for one it lacks.
bool SymbolIcons::isKnown(const QString& symbol) { return find(symbol) != nullptr; }

// Builds a new list on each call, in table order.
QStringList SymbolIcons::knownSymbols()
{
    QStringList out;
    for (const auto& entry : table) out << QString::fromLatin1(entry.symbol);
    return out;
}

} // namespace KivoUIKit
