#pragma once
// Widgets the Canon and the Nikon raw-command benches draw alike: caption-sized texts, the
// command row with its opcode column, a transcript row, and the plain-text copy. GUI thread.

#include "KivoPTPUIKit/BenchRules.h"

#include <QFont>
#include <QString>

class QColor;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace KivoPTPUIKit {

struct PTPViewStyle;

namespace BenchWidgets {

// The platform font scaled: 0.85 caption, 0.8 caption-2; optionally bold or monospaced.
QFont captionFont(qreal scale = 0.85, bool bold = false, bool mono = false);
QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary = false);
QString colorCss(const QColor& color);
// Empties a layout of rows rebuilt on each refresh, nested row layouts and their widgets too.
void clearLayout(QLayout* layout);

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
