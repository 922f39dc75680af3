#pragma once
// Texts from outside (a camera, a network peer, a file name) must show as typed: every label that
// shows one reads it as plain text, never as markup. Widget tests only.

#include <QLabel>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

namespace KivoTest {

// A name that a rich-text label would turn into bold text and an entity.
inline QString markupName() { return QStringLiteral("<b>Bold</b> &amp; <i>co</i>"); }

// Success when at least one label under `root` (or `root` itself) shows `text` and every such
// label shows it as plain text.
inline ::testing::AssertionResult showsAsPlainText(const QWidget& root, const QString& text)
{
    QList<QLabel*> labels = root.findChildren<QLabel*>();
    if (auto* self = qobject_cast<QLabel*>(const_cast<QWidget*>(&root))) labels << self;
    int shown = 0;
    QStringList rich;
    for (QLabel* label : labels) {
        if (!label->text().contains(text)) continue;
        ++shown;
        if (label->textFormat() != Qt::PlainText) rich << label->text();
    }
    if (shown == 0) return ::testing::AssertionFailure() << "no label shows " << text.toStdString();
    if (!rich.isEmpty()) return ::testing::AssertionFailure() << "read as markup: " << rich.join(" | ").toStdString();
    return ::testing::AssertionSuccess();
}

// Success when the tooltip `tip` shows `text` as typed: Qt reads a tooltip that looks like
// markup as markup, so this renders it the way the tooltip does.
inline ::testing::AssertionResult toolTipShowsAsTyped(const QString& tip, const QString& text)
{
    QString shown = tip;
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        shown = document.toPlainText();
    }
    if (shown == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the tooltip shows " << shown.toStdString();
}

} // namespace KivoTest
