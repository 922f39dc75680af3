#pragma once
// Scroll bars whose thumb is the part that stands out: a thumb drawn in the text colour on a
// plain track, in every window. The desktop's own look can draw the thumb lighter than its
// track; on a page only a little taller than its view the thumb then fills most of the track,
// and the short stretch of track left reads as the thumb, moving against the page.
// GUI thread only.

class QColor;
class QPalette;
class QStyle;

namespace KivoUIKit::ScrollBarLook {

// The track's colour and the thumb's, at rest, for `palette`.
QColor trackColor(const QPalette& palette);
QColor thumbColor(const QPalette& palette);

// A style drawing scroll bars so, everything else as `base` does (it takes `base` over).
QStyle* wrap(QStyle* base);

// The application's style from now on draws its scroll bars so.
void install();

} // namespace KivoUIKit::ScrollBarLook
