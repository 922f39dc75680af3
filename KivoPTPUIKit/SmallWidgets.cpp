/*
 * Draws the status dot, the one-line label and the photo tile background, and builds the caption,
 * colour, symbol and entry-row pieces that camera views share. The two widget classes keep only
 * the values last set; setters store a value and schedule a repaint, and painting works everything
 * else out afresh from the current size, font and palette. For the label, shownText() decides
 * which characters survive at the present width and paintEvent() draws that result, so both must
 * reserve the same room for the icon. The free functions hold no state: they take a font, palette
 * or painter and return or prepare something for the caller.
 */
#include "KivoPTPUIKit/SmallWidgets.h"

#include "KivoUIKit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace KivoPTPUIKit {

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter)
{
    // The size is fixed because paintEvent() fills a square of m_diameter from the origin; a
    // layout that stretched the widget would leave the dot in its top left corner.
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor& color)
{
    if (m_color == color) return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen the ellipse has no outline, so the dot is exactly m_diameter wide and is not
    // clipped at the widget's edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(0, 0, m_diameter, m_diameter));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text)
{
    if (m_text == text) return;
    m_text = text;
    // sizeHint() depends on the text, so the layout must be told as well; a changed tail or colour
    // leaves the hint alone and needs just the repaint.
    updateGeometry();
    update();
}

void ElidedLabel::setKeptTail(const QString& tail)
{
    if (m_tail == tail) return;
    m_tail = tail;
    update();
}

namespace {

// A tail wider than the room: its detail gives way before the words that say the state. In
// "Not saving — disk full · 3 photos waiting" the detail is "disk full"; then the words after the
// count's number ("photos waiting"), so "Not saving" and the number stay while they fit.
QString shortenedTail(const QFontMetrics& fm, const QString& tail, int room)
{
    const QString dash = QStringLiteral(" \u2014 ");
    const int dot = tail.indexOf(QStringLiteral(" \u00B7 "));
    // Positions for "Not saving — disk full · 3 photos waiting": detailAt is 10 and dot is 22. The
    // separators are three characters long, spaces included.
    const int detailAt = tail.indexOf(dash);
    QString lead = dot < 0 ? tail : tail.left(dot);
    const QString rest = dot < 0 ? QString() : tail.mid(dot);
    // A dash counts as leading to a detail only with words before it and only ahead of the dot; a
    // later dash belongs to the count's part and stays in `rest`.
    if (detailAt > 0 && (dot < 0 || detailAt < dot)) {
        lead = tail.left(detailAt);
        // In the example this takes 22 - 10 - 3 = 9 characters from position 13, "disk full".
        // Without a dot the detail runs to the end of the tail.
        const QString detail = tail.mid(detailAt + dash.size(), (dot < 0 ? tail.size() : dot) - detailAt - dash.size());
        // What remains for the detail once the state words, the dash and the whole count part have
        // their room; negative when those alone are too wide.
        const int left = room - fm.horizontalAdvance(lead + dash + rest);
        const QString shortDetail = fm.elidedText(detail, Qt::ElideRight, left);
        // A detail cut down to the bare ellipsis says nothing, so it is refused and the shorter
        // form below, "Not saving …" without the dash, takes its place.
        if (left > 0 && !shortDetail.isEmpty() && shortDetail != QString(QChar(0x2026)))
            return lead + dash + shortDetail + rest;
        lead += QStringLiteral(" \u2026");
    }
    if (fm.horizontalAdvance(lead + rest) <= room) return lead + rest;
    // The count's number stays with its separator: " · 3 pho…".
    static const QRegularExpression countNumber(QStringLiteral("^ \u00B7 \\d+"));
    const QRegularExpressionMatch number = countNumber.match(rest);
    // With no dot `rest` is empty, nothing matches, and the tail falls through to plain elision at
    // the end.
    if (number.hasMatch()) {
        const QString kept = lead + number.captured(0);
        const int left = room - fm.horizontalAdvance(kept);
        const QString words = fm.elidedText(rest.mid(number.capturedLength()), Qt::ElideRight, std::max(0, left));
        // The words may have shrunk to nothing while "Not saving … · 3" is still too wide, so the
        // width is measured again before the number is promised its place.
        if (fm.horizontalAdvance(kept + words) <= room) return kept + words;
    }
    return fm.elidedText(lead + rest, Qt::ElideRight, room);
}

} // namespace

QString ElidedLabel::shownText() const
{
    const QFontMetrics fm(font());
    // The icon is a square as high as the font, set off by one space; paintEvent() computes the
    // same sum.
    const int iconRoom = m_icon.isNull() ? 0 : fm.horizontalAdvance(QLatin1Char(' ')) + fm.height();
    const int textRoom = std::max(0, width() - iconRoom);
    // The tail must really end the text. Text and tail are set by separate calls, so between the
    // two they may disagree, and the label then elides plainly at the end.
    if (m_tail.isEmpty() || !m_text.endsWith(m_tail) || fm.horizontalAdvance(m_text) <= textRoom)
        return fm.elidedText(m_text, Qt::ElideRight, textRoom);
    const int tailWidth = fm.horizontalAdvance(m_tail);
    if (tailWidth >= textRoom) return shortenedTail(fm, m_tail, textRoom);
    QString head = m_text.left(m_text.size() - m_tail.size());
    // The dash between the name and the tail stays with the tail: "Canon E… — Not saving …".
    const QString dash = QStringLiteral(" \u2014 ");
    QString joint;
    if (head.endsWith(dash)) {
        head.chop(dash.size());
        joint = dash;
    }
    // The head gets what the tail and the joint leave: with 200 px of room, a tail of 120 and a
    // joint of 15, it is cut to 65.
    const QString shortHead = fm.elidedText(head, Qt::ElideRight, textRoom - tailWidth - fm.horizontalAdvance(joint));
    // With no head left, the dash would lead from nothing, so the tail stands alone.
    if (shortHead.isEmpty()) return m_tail;
    return shortHead + joint + m_tail;
}

void ElidedLabel::setTrailingIcon(const QIcon& icon)
{
    m_icon = icon;
    updateGeometry();
    update();
}

void ElidedLabel::setTextColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    int width = fm.horizontalAdvance(m_text);
    // Asks for the full, uncut text plus the icon's room. minimumSizeHint() answers width 0, which
    // lets a layout squeeze the label below this and brings the elision into play.
    if (!m_icon.isNull()) width += fm.horizontalAdvance(QLatin1Char(' ')) + fm.height();
    return {width, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics fm(font());
    const int iconSide = m_icon.isNull() ? 0 : fm.height();
    const int iconRoom = m_icon.isNull() ? 0 : fm.horizontalAdvance(QLatin1Char(' ')) + iconSide;
    const int textRoom = std::max(0, width() - iconRoom);
    const QString shown = shownText();
    // The palette is asked at paint time, so a label without a colour of its own follows palette
    // changes.
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QRect textRect(0, 0, textRoom, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (!m_icon.isNull()) {
        // The icon follows the drawn text, not the right edge. With a 4 px space, a 16 px font
        // height and a text 50 px wide, it starts at 54.
        const int x = fm.horizontalAdvance(shown) + fm.horizontalAdvance(QLatin1Char(' '));
        // The icon is drawn whole or not at all.
        if (x + iconSide <= width()) {
            m_icon.paint(&painter, QRect(x, (height() - iconSide) / 2, iconSide, iconSide));
        }
    }
}

void beginTile(QPainter& painter, const QRectF& rect, const QPalette& palette)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addRoundedRect(rect, 6, 6);
    // The clip stays on the painter after the return, so what the caller draws next is cut to the
    // rounded corners too; a caller that needs to draw outside must save and restore the painter.
    painter.setClipPath(path);
    QColor fill = palette.color(QPalette::Mid);
    fill.setAlphaF(0.25);
    painter.fillPath(path, fill);
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // captions carry camera errors and names too
    label->setWordWrap(true);
    // Font and palette come from the parent, which therefore must not be null.
    label->setFont(sizedFont(parent->font(), 11));
    QPalette secondary = label->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(parent->palette()));
    label->setPalette(secondary);
    return label;
}

QFont sizedFont(const QFont& base, int pixelSize, bool monospace)
{
    QFont font = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    font.setPixelSize(pixelSize);
    return font;
}

QColor secondaryTextColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    // Sets the alpha outright instead of blending, so the result adapts to whatever background
    // lies under the text.
    color.setAlphaF(0.6);
    return color;
}

QColor tertiaryTextColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.35);
    return color;
}

QPixmap tintedSymbol(const QString& symbol, int size, const QColor& color)
{
    QPixmap pixmap = KivoUIKit::SymbolIcons::icon(symbol).pixmap(size, size);
    if (pixmap.isNull()) return pixmap;
    QPainter tint(&pixmap);
    // SourceIn keeps the alpha already in the pixmap and replaces its colour, so the symbol's
    // shape and soft edges survive the fill over the whole rectangle.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), color);
    return pixmap;
}

QPushButton* entryRowButton(const QString& symbol, const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto* entry = new QHBoxLayout(button);
    entry->setContentsMargins(6, 0, 6, 0);
    auto* icon = new QLabel(button);
    icon->setPixmap(KivoUIKit::SymbolIcons::icon(symbol).pixmap(14, 14));
    auto* text = new QLabel(title, button);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("title"));
    auto* chevron = new QLabel(button);
    chevron->setPixmap(KivoUIKit::SymbolIcons::icon(QStringLiteral("chevron.right")).pixmap(10, 10));
    // The labels cover the button; letting mouse events through them makes a click on the symbol,
    // title or chevron press the button below.
    for (QLabel* part : {icon, text, chevron}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    entry->addWidget(icon);
    entry->addWidget(text);
    entry->addStretch(1);
    entry->addWidget(chevron);
    // A push button sizes itself by its own text and icon, both empty here, and not by the layout
    // inside it, so the height is set by hand.
    button->setMinimumHeight(26);
    return button;
}

} // namespace KivoPTPUIKit
