/*
 * Stores the style as one variant under a fixed key and has the affected viewers fetch it again
 * through of().
 */
#include "KivoUIKit/LogViewerStyle.h"

#include "KivoUIKit/LogViewerView.h"
#include "KivoUIKit/ViewEnvironment.h"

#include <QWidget>

namespace KivoUIKit {

namespace {
constexpr const char* key = "logViewerStyle";
} // namespace

QColor LogViewerStyle::resolvedError() const { return errorColor.value_or(QColor(215, 48, 39)); }
QColor LogViewerStyle::resolvedInfo() const { return infoColor.value_or(QColor(32, 105, 220)); }
QColor LogViewerStyle::resolvedDebug() const { return debugColor.value_or(QColor(128, 128, 128)); }

bool LogViewerStyle::set(QWidget* widget, const LogViewerStyle& style)
{
    if (!widget) return false;
    // An equal style already in force is no change: no viewer restyles.
    const QVariant current = ViewEnvironment::read(widget, key);
    if (current.canConvert<LogViewerStyle>() && current.value<LogViewerStyle>() == style) return false;
    // Stored before any applyStyle() call, because each viewer looks the style up for itself.
    ViewEnvironment::set(widget, key, QVariant::fromValue(style));
    if (auto* viewer = qobject_cast<LogViewerView*>(widget)) viewer->applyStyle();
    // findChildren() searches all depths but leaves out `widget` itself, hence the separate cast
    // above.
    for (LogViewerView* viewer : widget->findChildren<LogViewerView*>()) viewer->applyStyle();
    return true;
}

LogViewerStyle LogViewerStyle::of(const QWidget* widget)
{
    const QVariant value = ViewEnvironment::read(widget, key);
    // A missing value, or one of another type, counts as no style.
    return value.canConvert<LogViewerStyle>() ? value.value<LogViewerStyle>() : unstyled();
}

} // namespace KivoUIKit
