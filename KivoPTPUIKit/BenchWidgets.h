#pragma once
// Widgets the Canon and the Nikon raw-command benches draw alike: caption-sized texts, the
// command row with its opcode column, a transcript row, and the plain-text copy. GUI thread.

#include "KivoPTPUIKit/BenchRules.h"

#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>

class QColor;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QWidget;

namespace KivoPTPUIKit {

struct PTPViewStyle;

namespace BenchWidgets {

// The platform font scaled: 0.85 caption, 0.8 caption-2; optionally bold or monospaced.
QFont captionFont(qreal scale = 0.85, bool bold = false, bool mono = false);
QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary = false);
QString colorCss(const QColor& color);

// Texts a bench colours once when built, by one role of the view style each: kept, so that a
// style set after the bench was built reaches them too (paint them again with the new style).
using StyleRole = QColor (PTPViewStyle::*)() const;
struct StyledText {
    QPointer<QWidget> widget;
    StyleRole role;
};
void paintStyledTexts(const QList<StyledText>& texts, const PTPViewStyle& style);
// Empties a layout of rows rebuilt on each refresh, nested row layouts and their widgets too.
void clearLayout(QLayout* layout);

// The scrolling region of a bench's command rows. It scrolls to a control that Tab brings into
// focus, but never when the focus only passes on because the focused row was disabled or hidden
// (a bench disables its rows while a command runs): the rows stay under the pointer.
QScrollArea* steadyScrollArea(QWidget* parent);

// One command row: the opcode ("0x1001") in a 52-point monospaced column, then the caption
// on one line; the whole row is the button.
QPushButton* commandButton(const QString& opcodeText, const QString& caption, QWidget* parent);

// One transcript row: the success or failure mark, the main line over the detail (secondary),
// and the elapsed time at the end. With `selectableDetail` the detail's text can be copied.
QWidget* transcriptRow(const BenchRules::TranscriptRow& row, const PTPViewStyle& style, QWidget* parent,
                       bool selectableDetail);

// Empties the clipboard, then puts `text` on it as plain text.
void copyPlainText(const QString& text);

} // namespace BenchWidgets
} // namespace KivoPTPUIKit
