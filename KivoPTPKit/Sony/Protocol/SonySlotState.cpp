/*
 * Classifies each memory-card slot from its status, enabled byte, shots left and storage info, and
 * words the result for display. reading() makes that decision, and hasCard(), category(),
 * summary() and onCardText() build on it, so a change there shows up in all of them. The remaining
 * functions name recording-media values and count shots written to the card. That counter does
 * keep state: observe() compares each new writing value with the one it stored before.
 */
#include "KivoPTPKit/Sony/Protocol/SonySlotState.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Camera/CardSlot.h"

#include <QLocale>

namespace KivoPTPKit {

namespace {
// A reported capacity of 0 is treated like absent storage info.
bool hasCapacity(const std::optional<PTPStorageInfo>& storage)
{
    return storage && storage->maxCapacity != 0;
}

// Uses the default QLocale, so the grouping sign differs between users: 12000 reads "12,000" in US
// English.
QString grouped(qint64 n)
{
    return QLocale().toString(n);
}
} // namespace

QString SonySlotStatus::name(quint32 status)
{
    switch (status) {
    case 0: return QStringLiteral("OK");
    case 1: return QStringLiteral("no card");
    case 2: return QStringLiteral("card error");
    case 3: return QStringLiteral("recognizing / locked");
    case 4: return QStringLiteral("DB error");
    case 5: return QStringLiteral("recognizing");
    case 6: return QStringLiteral("locked + DB error");
    case 7: return QStringLiteral("DB error, needs format");
    case 8: return QStringLiteral("read-only card");
    default: return QStringLiteral("unknown");
    }
}

// Leaves this object as it is and returns a changed copy.
SonySlotState SonySlotState::with(std::optional<PTPStorageInfo> newStorage) const
{
    SonySlotState copy = *this;
    copy.storage = std::move(newStorage);
    return copy;
}

SonySlotState::Reading SonySlotState::reading() const
{
    using Kind = Reading::Kind;
    // Without a usable status, the storage info alone decides. The 0 then means that no shot count
    // is known, not that the card is full.
    if (!status || isEnabled == 0) return hasCapacity(storage) ? Reading{Kind::cardIn, 0} : Reading{Kind::notReported, 0};
    // A non-zero count settles it whatever the status says. Past this line the count is 0 or
    // absent, so only the status is left to tell the two remaining kinds apart.
    if (shotsLeft && *shotsLeft != 0) return {Kind::cardIn, *shotsLeft};
    return {*status == SonySlotStatus::checking ? Kind::checking : Kind::noCardOrFull, 0};
}

// Has three outcomes: nullopt means undecided, for a slot that is being checked or not reported.
// Callers must not read it as "no card". A full card gives false, since reading() does not
// separate it from an empty slot.
std::optional<bool> SonySlotState::hasCard() const
{
    switch (reading().kind) {
    case Reading::Kind::cardIn: return true;
    case Reading::Kind::noCardOrFull: return false;
    default: return std::nullopt;
    }
}

QString SonySlotState::category() const
{
    switch (reading().kind) {
    case Reading::Kind::cardIn: return QStringLiteral("card in");
    case Reading::Kind::checking: return QStringLiteral("checking");
    case Reading::Kind::noCardOrFull: return QStringLiteral("no card or full");
    case Reading::Kind::notReported: return QStringLiteral("not reported");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind is not handled.
    return QString();
}

std::optional<QString> SonySlotState::storageCardText() const
{
    if (!hasCapacity(storage)) return std::nullopt;
    const auto capacity = CardSlot::capacityText(storage->maxCapacity);
    if (!capacity) return std::nullopt;
    return *capacity + QStringLiteral(" card, ") + KivoCore::ByteCount::text(storage->freeSpaceBytes) + QStringLiteral(" free");
}

QString SonySlotState::summary() const
{
    const QString head = QStringLiteral("Slot ") + QString::number(slot);
    const Reading r = reading();
    switch (r.kind) {
    case Reading::Kind::notReported: return head + QStringLiteral(": not reported by the camera");
    case Reading::Kind::checking: return head + QStringLiteral(": checking card\u2026");
    case Reading::Kind::noCardOrFull: return head + QStringLiteral(": no card or card full");
    case Reading::Kind::cardIn: break;
    }
    const auto storageText = storageCardText();
    // Falls back to "card in" when there is no capacity text. With 350 shots left and no storage
    // info, slot 1 reads "Slot 1: card in, 350 shots left".
    QString text = head + QStringLiteral(": ") + (storageText ? *storageText : QStringLiteral("card in"));
    // A count of 0 is left out because here it means unknown. The dot separates the count from
    // storage text that already contains a comma.
    if (r.shotsLeft != 0)
        text += (storageText ? QStringLiteral(" \u00B7 ") : QStringLiteral(", ")) + grouped(r.shotsLeft) + QStringLiteral(" shots left");
    return text;
}

QString SonySlotState::summaries(const QList<SonySlotState>& states)
{
    // An unreported slot is called unused only if some other slot is reported. When none is, there
    // is nothing to conclude from, and each slot gives its own summary.
    const bool anyKnown = std::any_of(states.cbegin(), states.cend(), [](const SonySlotState& s) { return s.isKnown(); });
    QStringList parts;
    for (const auto& s : states) {
        if (anyKnown && !s.isKnown() && !hasCapacity(s.storage))
            parts.append(QStringLiteral("Slot ") + QString::number(s.slot)
                         + QStringLiteral(": not used by the camera's current Rec. Media setting"));
        else
            parts.append(s.summary());
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString SonySlotState::onCardText(const QList<SonySlotState>& states, int savedThisSession)
{
    // Holds pointers into `states`, which is valid because the list outlives this call and is not
    // changed in it.
    QList<const SonySlotState*> withCard;
    for (const auto& s : states)
        if (s.hasCard() == true) withCard.append(&s);
    QString line;
    // The branches run from most to least certain: cards found, then a check in progress, then a
    // reported slot without a card, and last the dash for nothing known.
    if (withCard.size() == 1) {
        const SonySlotState& s = *withCard.first();
        const auto capacity = hasCapacity(s.storage) ? CardSlot::capacityText(s.storage->maxCapacity) : std::nullopt;
        line = capacity ? *capacity + QStringLiteral(" card in slot ") + QString::number(s.slot)
                        : QStringLiteral("Card in slot ") + QString::number(s.slot);
    } else if (withCard.size() > 1) {
        QStringList numbers;
        for (const auto* s : withCard) numbers.append(QString::number(s->slot));
        line = QStringLiteral("Cards in slots ") + numbers.join(QStringLiteral(" + "));
    } else if (std::any_of(states.cbegin(), states.cend(),
                           [](const SonySlotState& s) { return s.reading().kind == Reading::Kind::checking; })) {
        line = QStringLiteral("Checking card\u2026");
    } else if (std::any_of(states.cbegin(), states.cend(), [](const SonySlotState& s) { return s.isKnown(); })) {
        line = QStringLiteral("No card");
    } else {
        line = QStringLiteral("\u2014");
    }
    if (savedThisSession <= 0) return line;
    const QString saved = grouped(savedThisSession) + QStringLiteral(" saved this session");
    // A bare dash is replaced by the saved count, since "— · 3 saved this session" would say
    // nothing more.
    return line == QStringLiteral("\u2014") ? saved : line + QStringLiteral(" \u00B7 ") + saved;
}

QString SonyRecMedia::label(quint32 raw)
{
    switch (raw) {
    case slot1: return QStringLiteral("Slot 1");
    case slot2: return QStringLiteral("Slot 2");
    case simultaneous: return QStringLiteral("Both slots");
    case sort: return QStringLiteral("Sort (RAW and JPEG/HEIF to different slots)");
    default: return QStringLiteral("Unknown (0x") + QString::number(raw, 16) + QLatin1Char(')');
    }
}

// A value that is not known gives an empty list, so callers must be ready for no slots at all.
QList<int> SonyRecMedia::slotNumbers(quint32 raw)
{
    switch (raw) {
    case slot1: return {1};
    case slot2: return {2};
    case simultaneous:
    case sort: return {1, 2};
    default: return {};
    }
}

void SonyCardWriteCounter::observe(const QMap<int, quint32>& writing)
{
    for (auto it = writing.cbegin(); it != writing.cend(); ++it) {
        const auto last = lastWriting.constFind(it.key());
        // Counts only the step into 2. The first value seen for a slot is just a baseline, so the
        // sequence 2, 2, 1, 2 gives one pulse. The old value must be read before the insert below
        // overwrites it.
        if (*it == 2 && last != lastWriting.cend() && *last != 2) ++pulsesBySlot[it.key()];
        lastWriting.insert(it.key(), *it);
    }
}

// Upper-casing makes the set ignore case, so "dsc01" and "DSC01" count as one shot, as do several
// files that share a stem.
void SonyCardWriteCounter::noteCardBackedShot(const QString& stem)
{
    if (!stem.isEmpty()) cardBackedStems.insert(stem.toUpper());
}

int SonyCardWriteCounter::pulses() const
{
    int sum = 0;
    for (int n : pulsesBySlot) sum += n;
    return sum;
}

// Takes the larger of two tallies instead of their sum, because the same shot can appear in both:
// 5 pulses and 3 stems give 5.
int SonyCardWriteCounter::count() const
{
    return std::max(pulses(), int(cardBackedStems.size()));
}

} // namespace KivoPTPKit
