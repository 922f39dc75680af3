#pragma once
// Texts from outside (a camera, a network peer, a file name) show as typed. A QLabel takes
// Qt::PlainText for that; a tooltip has no format setting and is read as markup whenever it
// looks like markup, so it gets its text already converted.

#include <QString>
#include <QTextDocument>

namespace KivoUIKit {

// A tooltip that shows `text` literally ("<b>x</b>" with its brackets); empty for no tooltip.
inline QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace KivoUIKit
