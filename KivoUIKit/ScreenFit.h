#pragma once
// Windows that fit the screen they open on. A window larger than the screen's available area
// (the screen minus panels and docks) is made smaller, never below its minimum while that
// minimum fits (on a smaller screen the minimum gives way to the area), and its frame, title bar
// and borders included, is moved wholly onto the area by the smallest move.
//
// A window system tells a window's frame only once it has framed the window, after it was shown.
// Until then the frame last seen on a framed window of this application stands in for it, and a
// window is fitted again when its own frame becomes known. GUI thread only.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>

class QObject;
class QScreen;
class QWidget;

namespace KivoUIKit::ScreenFit {

// The outer rectangle a window takes on `available`: `frame` is its outer rectangle now,
// `margins` the frame around its content and `minimum` the content's minimum size. The right and
// bottom edges are moved in first, then the left and top ones.
QRect fitted(QRect frame, const QMargins& margins, QSize minimum, const QRect& available);

// The frame around `window`'s content: what the window system reports once the window is framed,
// before that the frame last seen on a framed window; none for a frameless window.
QMargins frameMargins(const QWidget* window);
// `window`'s outer rectangle with its frame as frameMargins() tells it.
QRect frameGeometry(const QWidget* window);
// The screen `window` is fitted to: the one under the centre of its frame, else the one it is
// on, else the primary screen.
QScreen* screenFor(const QWidget* window);

// Fits `window` (a top-level widget) to its screen now.
void fit(QWidget* window);

// Calls `onKnown` each time the frame the window system reports around `window` changes, as
// when the window is framed after it was shown. The watch is a child of `context` and ends with
// it (or when deleted).
QObject* whenFrameKnown(QWidget* window, QObject* context, std::function<void()> onKnown);

// From now on every top-level window is fitted each time it is shown and again once its frame is
// known. Pop-ups, tool tips and windows shown full screen or maximized are left as they are.
void install();

} // namespace KivoUIKit::ScreenFit
