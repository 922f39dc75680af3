#pragma once
// Memory-card slots of a Sony body as the property list reports them: status, enabled flag,
// shots left and storage info classified into card in / checking / no card or full / not
// reported, with the texts the card-backup picker, the settings screen and the preferences
// show; the Rec. Media values; and the counter of shots also written to the body's card
// during a session. Plain values, used on the GUI thread by the engine.

#include "PTPWire/PTPStorageInfo.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>

namespace KivoPTPKit {

namespace SonySlotStatus {
inline constexpr quint32 ok = 0;
inline constexpr quint32 checking = 4; // the body is still checking the card
QString name(quint32 status);
} // namespace SonySlotStatus

struct SonySlotState {
    struct Reading {
        enum class Kind { cardIn, notReported, checking, noCardOrFull };
        Kind kind = Kind::notReported;
        quint32 shotsLeft = 0; // cardIn only
        friend bool operator==(const Reading&, const Reading&) = default;
    };

    int slot = 1;
    std::optional<quint32> status; // 0xD248 / 0xD256
    quint8 isEnabled = 0;          // enabled byte of the status property
    std::optional<quint32> shotsLeft; // 0xD249 / 0xD257
    std::optional<PTPStorageInfo> storage;

    SonySlotState with(std::optional<PTPStorageInfo> newStorage) const;
    Reading reading() const;
    std::optional<bool> hasCard() const;
    bool isKnown() const { return status.has_value() && isEnabled != 0; }
    QString category() const;
    std::optional<QString> storageCardText() const;
    QString summary() const;

    static QString summaries(const QList<SonySlotState>& states);
    static QString onCardText(const QList<SonySlotState>& states, int savedThisSession = 0);

    friend bool operator==(const SonySlotState&, const SonySlotState&) = default;
};

namespace SonyRecMedia {
inline constexpr quint32 slot1 = 1;
inline constexpr quint32 slot2 = 2;
inline constexpr quint32 simultaneous = 0x101;
inline constexpr quint32 sort = 0x102;
QString label(quint32 raw);
QList<int> slotNumbers(quint32 raw); // the slots that record ("slots" is a Qt keyword)
} // namespace SonyRecMedia

struct SonyCardWriteCounter {
    QMap<int, int> pulsesBySlot;
    QSet<QString> cardBackedStems;
    QMap<int, quint32> lastWriting;

    // Writing-state values (0xD197 / 0xD198) by slot: a rise to 2 from a seen value counts.
    void observe(const QMap<int, quint32>& writing);
    void noteCardBackedShot(const QString& stem);
    int pulses() const;
    int count() const;
};

} // namespace KivoPTPKit
