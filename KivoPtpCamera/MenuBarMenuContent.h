#pragma once
// The tray icon's menu: the way back to the floating panel, to the three mini forms, to a few
// diagnostics and to quitting. Every entry is a plain, always enabled action. Without a tray
// (a bare X server) the same menu is the panel's context menu. GUI thread only.

#include <QStringList>

class QMenu;

namespace KivoPtpCamera {

class CameraSession;

namespace MenuBarMenuContent {

// Fills `menu` (top to bottom as the user sees it); the actions act on `session` and on the
// process-wide panel and application.
void populate(QMenu& menu, CameraSession& session);

// The entries' texts in order, "-" for a separator, submenu entries indented by two spaces.
QStringList layout(const QMenu& menu);

} // namespace MenuBarMenuContent
} // namespace KivoPtpCamera
