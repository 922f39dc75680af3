/*
 * Keeps one choice per camera model in the user defaults, with no copy in memory: each access
 * decodes the whole JSON object, and each change writes it back whole. Reading a model's choice
 * can itself write, since an unknown model is given a stored value at once.
 */
#include "KivoPTPKit/Engine/CardBackupStore.h"

#include "KivoLog/Log.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace KivoPTPKit {

QString CardBackupStore::modelKey(const QString& manufacturer, const QString& model)
{
    // Lower-casing makes "Canon Inc." and "CANON INC." share one entry.
    return manufacturer.toLower() + QLatin1Char('|') + model.toLower();
}

QMap<QString, QString> CardBackupStore::map() const
{
    QMap<QString, QString> out;
    const QJsonDocument doc = QJsonDocument::fromJson(m_defaults.data(QString::fromLatin1(byModelKey)));
    // Missing or malformed data gives a document that is not an object, so it reads as an empty
    // store.
    if (!doc.isObject()) return out;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A store with a member that is not a text does not decode: read it as empty.
        if (!it.value().isString()) return {};
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

void CardBackupStore::writeMap(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) object.insert(it.key(), it.value());
    m_defaults.set(QString::fromLatin1(byModelKey), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString CardBackupStore::cardBackupSlot(const QString& manufacturer, const QString& model)
{
    if (model.isEmpty()) return QStringLiteral("off");
    const QString key = modelKey(manufacturer, model);
    QMap<QString, QString> store = map();
    // A stored choice wins, so the legacy value is looked at only once per model.
    if (const auto it = store.constFind(key); it != store.cend()) return *it;
    const QString legacy = m_defaults.string(QString::fromLatin1(legacyKey));
    const QString seeded = legacy.isEmpty() ? QStringLiteral("off") : legacy;
    // Even a seeded "off" is stored; later changes to the legacy value then no longer affect this
    // model.
    store.insert(key, seeded);
    writeMap(store);
    KivoLog::Log::shared().info(QStringLiteral("ptp"),
                                QStringLiteral("card backup: first sighting of %1 — seeded %2").arg(key, seeded)
                                    + (seeded == QLatin1String("off") ? QString() : QStringLiteral(" (from legacy global pref)")));
    return seeded;
}

void CardBackupStore::setCardBackupSlot(const QString& slot, const QString& manufacturer, const QString& model)
{
    if (model.isEmpty()) return;
    // The other models' entries are read first because writeMap() replaces everything.
    QMap<QString, QString> store = map();
    store.insert(modelKey(manufacturer, model), slot);
    writeMap(store);
}

} // namespace KivoPTPKit
