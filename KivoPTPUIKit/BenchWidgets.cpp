/*
 * Builds the labels, command buttons and transcript rows of the benches, with helpers for
 * recolouring texts, emptying layouts and copying. The row builders share captionFont() and
 * label(), which settle text size and plain-text display in one place. Widgets belong to the
 * parent passed in, and nothing is remembered between calls. A transcript row takes its mark's
 * colour while it is built, so a new style reaches it when the row is built again, whereas texts
 * listed for paintStyledTexts() are recoloured in place.
 */
#include "KivoPTPUIKit/BenchWidgets.h"

#include "KivoPTPUIKit/PTPViewStyle.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace KivoPTPUIKit::BenchWidgets {

QFont captionFont(qreal scale, bool bold, bool mono)
{
    QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // The size comes from the application font for the monospaced face too, so both faces have the
    // same point size at the same scale.
    f.setPointSizeF(QFont().pointSizeF() * scale);
    f.setBold(bold);
    return f;
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary)
{
    auto* l = new QLabel(text, parent);
    // Bench texts carry what the camera says (names, errors, values): never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    if (secondary) l->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return l;
}

QString colorCss(const QColor& c) { return QStringLiteral("color: %1;").arg(c.name()); }

void paintStyledTexts(const QList<StyledText>& texts, const PTPViewStyle& style)
{
    // A widget destroyed since it was listed reads as null through its QPointer and is skipped, so
    // the list needs no upkeep when rows go away.
    for (const StyledText& text : texts)
        if (text.widget) text.widget->setStyleSheet(colorCss((style.*text.role)()));
}

// Nested layouts are emptied before their own item is deleted, since deleting a layout leaves its
// widgets alive. For items that hold no widget, widget() is null and the delete does nothing.
// Widgets die at once, so do not call this from a signal or event handler of a widget inside the
// layout.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->layout()) clearLayout(item->layout());
        delete item->widget();
        delete item;
    }
}

namespace {

// A one-line caption that shrinks its font down to three quarters of its size to fit the row,
// and only then cuts the text with an ellipsis.
class OneLineCaption : public QLabel {
public:
    OneLineCaption(const QString& text, const QFont& font, QWidget* parent) : QLabel(text, parent)
    {
        setFont(font);
        // Ignoring the width hint lets the layout make the label narrower than its text; otherwise
        // a long caption would widen the row and the shrinking in paintEvent() would not come into
        // play.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont f = font();
        const qreal full = f.pointSizeF();
        const int width = contentsRect().width();
        // A 10-point caption is tried at 10, 9.5, 9 and so on, and the first size that fits is
        // kept.
        for (qreal scale = 1.0; scale >= 0.75; scale -= 0.05) {
            f.setPointSizeF(full * scale);
            if (QFontMetrics(f).horizontalAdvance(text()) <= width) break;
        }
        // Repeated subtraction of 0.05 can land just under 0.75 and end the loop before that step,
        // so the smallest size is set explicitly when nothing has fitted.
        if (QFontMetrics(f).horizontalAdvance(text()) > width) f.setPointSizeF(full * 0.75);
        painter.setFont(f);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(f).elidedText(text(), Qt::ElideRight, width));
    }
};

class SteadyScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override
    {
        // Called with the focus still on the control that is being disabled or hidden: hand
        // the focus on as any widget does, without the scroll area's scroll-to.
        const QWidget* leaving = focusWidget();
        // isEnabled() is also false when an ancestor was disabled, so disabling a container of
        // rows counts here as well.
        if (leaving && (!leaving->isEnabled() || leaving->isHidden())) return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
};

} // namespace

QScrollArea* steadyScrollArea(QWidget* parent) { return new SteadyScrollArea(parent); }

QPushButton* commandButton(const QString& opcodeText, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(parent);
    auto* inner = new QHBoxLayout(b);
    inner->setContentsMargins(8, 2, 8, 2);
    inner->setSpacing(10);
    auto* op = label(opcodeText, captionFont(0.8, false, true), b, true);
    op->setFixedWidth(52);
    inner->addWidget(op);
    inner->addWidget(new OneLineCaption(caption, captionFont(0.9), b), 1);
    // Must follow the creation of both labels, because it finds them as children. Presses and
    // hovering then reach the button itself wherever the pointer is on the row.
    for (auto* child : b->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // QPushButton works out its size hint from its own text and icon, which are empty here, and
    // not from a layout placed inside it. The height therefore has to come from the inner layout.
    b->setMinimumHeight(inner->sizeHint().height() + 4);
    b->setToolTip(caption);
    return b;
}

QWidget* transcriptRow(const BenchRules::TranscriptRow& row, const PTPViewStyle& style, QWidget* parent,
                       bool selectableDetail)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("transcriptRow"));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* mark = label(row.ok ? QStringLiteral("✔") : QStringLiteral("✖"), captionFont(0.8), w);
    mark->setStyleSheet(colorCss(row.ok ? style.resolvedStatusSuccess() : style.resolvedStatusError()));
    h->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(label(row.mainLine, captionFont(0.8, false, true), w));
    if (row.detail) {
        auto* detail = label(*row.detail, captionFont(0.8, false, true), w, true);
        if (selectableDetail) detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(detail);
    }
    h->addLayout(texts);
    h->addStretch(1);
    h->addWidget(label(row.elapsedText, captionFont(0.8, false, true), w, true), 0, Qt::AlignTop);
    return w;
}

void copyPlainText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace KivoPTPUIKit::BenchWidgets
