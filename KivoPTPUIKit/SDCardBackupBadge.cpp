/*
 * Turns what a camera reports about its card slots into one of four states and paints it.
 * SDCardBadgeState::resolve() holds the whole decision; the badge and the combo icon each observe
 * the reporting object and call it again from their own refresh(), so neither passes state to the
 * other. Both keep a plain pointer to the reporting interface beside a QPointer to the same
 * object, and the QPointer has to be tested before the plain one is used. A destroyed camera
 * therefore resolves to hidden at the next refresh.
 */
#include "KivoPTPUIKit/SDCardBackupBadge.h"

#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using Kind = SDCardBadgeState::Kind;

// The order of the tests matters: no connection hides the badge before any slot is looked at. A
// preference other than "card1" or "card2" means no backup slot is chosen, which shows as unused
// if some slot holds a card and hidden otherwise. With a chosen slot the result is active or
// missing, never hidden.
SDCardBadgeState SDCardBadgeState::resolve(const KivoPTPKit::SDCardBackupReporting& reporting,
                                           const QString& backupSlotPref)
{
    if (!reporting.connectionState().isConnected()) return hidden();
    const QList<KivoPTPKit::CardSlot> cardSlotList = reporting.cardSlots();
    int wanted = 0;
    if (backupSlotPref == QLatin1String("card1")) wanted = 1;
    else if (backupSlotPref == QLatin1String("card2")) wanted = 2;
    if (wanted == 0) {
        const bool anyCard = std::any_of(cardSlotList.begin(), cardSlotList.end(), [](const auto& s) { return s.hasMedia; });
        return anyCard ? unused() : hidden();
    }
    const bool specific = reporting.backupIsSlotSpecific();
    for (const KivoPTPKit::CardSlot& slot : cardSlotList) {
        // When the camera cannot tell which slot takes the backup, the first card found counts.
        // When it can, only the wanted slot does: with "card2" chosen and a card in slot 1 alone,
        // the result is missing.
        if (slot.hasMedia && (!specific || slot.slot == wanted)) return active(slot.capacityBadgeText());
    }
    return missing();
}

const KivoPTPKit::SDCardBackupReporting* cardBackupReporting(const QObject* camera)
{
    // A cross cast from QObject to an interface unrelated to it by inheritance, so it needs the
    // run-time type; a null camera gives null.
    return dynamic_cast<const KivoPTPKit::SDCardBackupReporting*>(camera);
}

// --- Badge ---

SDCardBackupBadge::SDCardBackupBadge(const KivoPTPKit::SDCardBackupReporting& reporting, QFont iconFont,
                                     int badgeSize, bool showsSizeText, double cardRotationDegrees, QWidget* parent)
    : QWidget(parent), m_reporting(&reporting), m_alive(const_cast<QObject*>(dynamic_cast<const QObject*>(&reporting))),
      m_iconFont(std::move(iconFont)), m_badgeSize(badgeSize), m_showsSizeText(showsSizeText),
      m_rotation(cardRotationDegrees)
{
    reporting.observeCardBackup(this, [this] { refresh(); });
    refresh();
}

void SDCardBackupBadge::refresh()
{
    // The slot preference is read anew each time, so a changed choice shows at the next refresh.
    m_state = m_alive ? SDCardBadgeState::resolve(*m_reporting, m_reporting->cardBackupSlot()) : SDCardBadgeState::hidden();
    // A badge with nothing to say takes no room (a parentless one is never shown by itself).
    if (parentWidget()) setVisible(m_state.kind != Kind::hidden);
    // The size hint depends on whether the state carries a capacity text, so the layout has to ask
    // for it again.
    updateGeometry();
    update();
}

QSize SDCardBackupBadge::sizeHint() const
{
    const int card = QFontMetrics(m_iconFont).height();
    const int text = m_showsSizeText && m_state.sizeText ? m_badgeSize + 4 : 0;
    // The 6 points are the 1 point margin before the card plus the 5 points the status mark sticks
    // out. With a card of 20 and a badge of 10 the mark spans 16 to 26, which is exactly card + 6.
    return {card + 6, card + 6 + text};
}

void SDCardBackupBadge::paintEvent(QPaintEvent*)
{
    if (m_state.kind == Kind::hidden) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int card = QFontMetrics(m_iconFont).height();
    const QRectF cardRect(1, 1, card, card);
    QColor tint = m_state.kind == Kind::active    ? QColor(52, 199, 89)
                  : m_state.kind == Kind::missing ? QColor(255, 59, 48)
                                                  : secondaryTextColor(palette());
    // The card: the symbol tinted to the state colour, turned about its centre.
    QPixmap symbol = KivoUIKit::SymbolIcons::icon(QStringLiteral("sdcard")).pixmap(card, card);
    {
        QPainter tinting(&symbol);
        // SourceIn keeps the symbol's alpha and replaces its colour, so the fill tints only the
        // drawn shape. The enclosing block ends this painter before the pixmap is drawn.
        tinting.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinting.fillRect(symbol.rect(), tint);
    }
    painter.save();
    // With the origin at the card's centre, the rotation turns about that point and the pixmap is
    // drawn from minus half its size.
    painter.translate(cardRect.center());
    painter.rotate(m_rotation);
    painter.drawPixmap(QPointF(-card / 2.0, -card / 2.0), symbol);
    painter.restore();
    if (m_state.kind == Kind::missing || m_state.kind == Kind::unused) {
        // The status mark over the bottom-trailing corner, not turned, shifted 5 points out.
        const QRectF mark(cardRect.right() - m_badgeSize + 5, cardRect.bottom() - m_badgeSize + 5, m_badgeSize, m_badgeSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_state.kind == Kind::missing ? QColor(255, 59, 48) : QColor(142, 142, 147));
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 1.5));
        QFont glyph = font();
        // Keeps the glyph at 6 pixels or more: a badge of 8 would otherwise give 5.
        glyph.setPixelSize(std::max(6, m_badgeSize - 3));
        glyph.setBold(true);
        painter.setFont(glyph);
        painter.drawText(mark, Qt::AlignCenter, m_state.kind == Kind::missing ? QStringLiteral("?") : QStringLiteral("×"));
    }
    if (m_state.kind == Kind::active && m_showsSizeText && m_state.sizeText) {
        QFont text = font();
        text.setPixelSize(m_badgeSize);
        text.setBold(true);
        painter.setFont(text);
        painter.setPen(secondaryTextColor(palette()));
        painter.drawText(QRectF(0, cardRect.bottom() + 1, width(), m_badgeSize + 3), Qt::AlignHCenter, *m_state.sizeText);
    }
}

// --- Combo icon ---

SDCardCameraComboIcon::SDCardCameraComboIcon(const KivoPTPKit::SDCardBackupReporting& reporting, QFont cardFont,
                                             int cardBadgeSize, int sizeTextSize, int overlap,
                                             bool showsBaseWhenCardHidden, QWidget* baseIcon, QWidget* parent)
    : QWidget(parent), m_reporting(&reporting),
      m_alive(const_cast<QObject*>(dynamic_cast<const QObject*>(&reporting))),
      m_showsBaseWhenHidden(showsBaseWhenCardHidden), m_base(baseIcon)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(overlap);
    if (m_base) {
        // Reparenting hands ownership to the combo; a null base icon leaves just the card.
        m_base->setParent(this);
        row->addWidget(m_base, 0, Qt::AlignVCenter);
    }
    // The badge's own capacity text is off because the combo shows it in m_size.
    m_badge = new SDCardBackupBadge(reporting, std::move(cardFont), cardBadgeSize, false, 30, this);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    if (m_base) m_base->raise();   // drawn above the card where they overlap
    column->addLayout(row);
    m_size = new QLabel(this);
    QFont sizeFont = font();
    sizeFont.setPixelSize(sizeTextSize);
    sizeFont.setBold(true);
    m_size->setFont(sizeFont);
    m_size->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryTextColor(palette()).name(QColor::HexArgb)));
    column->addWidget(m_size, 0, Qt::AlignRight);
    reporting.observeCardBackup(this, [this] { refresh(); });
    refresh();
}

void SDCardCameraComboIcon::refresh()
{
    const SDCardBadgeState state =
        m_alive ? SDCardBadgeState::resolve(*m_reporting, m_reporting->cardBackupSlot()) : SDCardBadgeState::hidden();
    // The badge hides itself through its own refresh, so here only the case where the base icon
    // must go too hides the whole combo.
    m_hiddenWhole = state.kind == Kind::hidden && !m_showsBaseWhenHidden;
    if (parentWidget()) setVisible(!m_hiddenWhole);
    const bool showsSize = state.kind == Kind::active && state.sizeText;
    m_size->setText(state.sizeText.value_or(QString()));
    m_size->setVisible(showsSize);
}

} // namespace KivoPTPUIKit
