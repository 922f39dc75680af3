#pragma once
// Photos a body announced that are not saved yet, kept per body in the user defaults across
// connections and restarts: a download cut by a quit, a killed process or a lost link is
// asked for again at the next connection to that body. Stored under one key as a map from
// the body's key to a list of {"handle", "size", "format"} entries. GUI thread.

#include "Platform/UserDefaults.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace KivoPTPKit::CanonEngine::WaitingShots {

inline const QString kKey = QStringLiteral("KivoPTPKit.canon.waitingShots");

struct Shot {
    quint64 size = 0;   // announced size; 0 when the body did not say
    quint32 format = 0; // announced object format; 0 when the body did not say
};

inline QHash<quint32, Shot> load(const Platform::UserDefaults& defaults, const QString& body)
{
    QHash<quint32, Shot> shots;
    for (const QVariant& entry : defaults.dictionary(kKey).value(body).toList()) {
        const QVariantMap map = entry.toMap();
        bool ok = false;
        const quint32 handle = map.value(QStringLiteral("handle")).toUInt(&ok);
        if (!ok || handle == 0) continue;
        shots.insert(handle, Shot{map.value(QStringLiteral("size")).toULongLong(), map.value(QStringLiteral("format")).toUInt()});
    }
    return shots;
}

inline void store(Platform::UserDefaults& defaults, const QString& body, const QHash<quint32, Shot>& shots)
{
    QVariantMap all = defaults.dictionary(kKey);
    if (shots.isEmpty()) {
        if (!all.contains(body)) return;
        all.remove(body);
    } else {
        QVariantList list;
        for (auto it = shots.cbegin(); it != shots.cend(); ++it)
            list << QVariantMap{{QStringLiteral("handle"), it.key()},
                                {QStringLiteral("size"), it.value().size},
                                {QStringLiteral("format"), it.value().format}};
        all.insert(body, list);
    }
    if (all.isEmpty())
        defaults.remove(kKey);
    else
        defaults.set(kKey, all);
}

inline void remember(Platform::UserDefaults& defaults, const QString& body, quint32 handle, Shot shot)
{
    QHash<quint32, Shot> shots = load(defaults, body);
    const auto known = shots.constFind(handle);
    if (known != shots.cend() && known->size == shot.size && known->format == shot.format) return;
    shots.insert(handle, shot);
    store(defaults, body, shots);
}

inline void forget(Platform::UserDefaults& defaults, const QString& body, quint32 handle)
{
    QHash<quint32, Shot> shots = load(defaults, body);
    if (!shots.remove(handle)) return;
    store(defaults, body, shots);
}

} // namespace KivoPTPKit::CanonEngine::WaitingShots
