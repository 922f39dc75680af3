#pragma once
// The card-backup choice per camera model ("off", "card1" or "card2"), one store shared by
// the Canon, Nikon and Sony engines: a compact JSON object under "prefCardBackupSlotByModel"
// whose member names are model keys ("canon inc.|canon eos r6") and whose values are the
// choices. A model seen for the first time is seeded from the former global choice under
// "prefCardBackupSlot". GUI thread (user defaults).

#include <QMap>
#include <QString>

namespace Platform {
class UserDefaults;
}

namespace KivoPTPKit {

class CardBackupStore {
public:
    static constexpr auto legacyKey = "prefCardBackupSlot";
    static constexpr auto byModelKey = "prefCardBackupSlotByModel";

    explicit CardBackupStore(Platform::UserDefaults& defaults) : m_defaults(defaults) {}

    // Manufacturer and model lower-cased, joined by "|".
    static QString modelKey(const QString& manufacturer, const QString& model);

    // The model's choice; "off" for an empty model name. The first sighting of a model
    // stores its seeded choice and logs it.
    QString cardBackupSlot(const QString& manufacturer, const QString& model);
    // Stores one model's choice (nothing for an empty model name).
    void setCardBackupSlot(const QString& slot, const QString& manufacturer, const QString& model);

    // The whole store; empty when missing or unreadable.
    QMap<QString, QString> map() const;
    // Replaces the whole store.
    void writeMap(const QMap<QString, QString>& map);

private:
    Platform::UserDefaults& m_defaults;
};

} // namespace KivoPTPKit
