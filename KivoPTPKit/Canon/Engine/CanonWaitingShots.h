#pragma once
// Photos a body announced that are not saved yet, kept per body in the user defaults across
// connections and restarts: a download cut by a quit, a killed process or a lost link is
// asked for again at the next connection to that body. Stored under one key as a map from
// the body's key to a list of {"handle", "size", "format", "name", "info"} entries. GUI thread.

#include "Platform/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace KivoPTPKit {
class CanonCameraController;
}

namespace KivoPTPKit::CanonEngine::WaitingShots {

inline const QString kKey = QStringLiteral("KivoPTPKit.canon.waitingShots");

struct Shot {
    quint64 size = 0;   // the object's size; 0 when the body did not say
    quint32 format = 0; // its object format; 0 when the body did not say
    QString name;       // its file name on the body; empty when not known
    // Size and name as the body's own ObjectInfo gave them. Otherwise the size is the one an
    // event record announced, which a body can get wrong about a file it holds all the same.
    bool fromObjectInfo = false;
    friend bool operator==(const Shot&, const Shot&) = default;
};

// Whether `now`, what the body's ObjectInfo says it holds under a remembered handle, is the
// remembered photo rather than another one under a reused handle: the same format, and the
// same name and size where those were read from the body's ObjectInfo before. An announced
// size is never compared.
inline bool isSamePhoto(const Shot& remembered, const Shot& now)
{
    if (remembered.format && now.format != remembered.format) return false;
    if (!remembered.name.isEmpty() && now.name != remembered.name) return false;
    if (remembered.fromObjectInfo && remembered.size && now.size != remembered.size) return false;
    return true;
}

// What the body holds under `handle`, as its ObjectInfo (GetObjectInfo 0x1008) says; none
// when it holds nothing there or the exchange fails.
QCoro::Task<std::optional<Shot>> heldOnBody(std::shared_ptr<CanonCameraController> controller, quint32 handle);

inline QHash<quint32, Shot> load(const Platform::UserDefaults& defaults, const QString& body)
{
    QHash<quint32, Shot> shots;
    for (const QVariant& entry : defaults.dictionary(kKey).value(body).toList()) {
        const QVariantMap map = entry.toMap();
        bool ok = false;
        const quint32 handle = map.value(QStringLiteral("handle")).toUInt(&ok);
        if (!ok || handle == 0) continue;
        shots.insert(handle, Shot{map.value(QStringLiteral("size")).toULongLong(), map.value(QStringLiteral("format")).toUInt(),
                                  map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("info")).toBool()});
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
        for (auto it = shots.cbegin(); it != shots.cend(); ++it) {
            QVariantMap entry{{QStringLiteral("handle"), it.key()},
                              {QStringLiteral("size"), it.value().size},
                              {QStringLiteral("format"), it.value().format}};
            if (!it.value().name.isEmpty()) entry.insert(QStringLiteral("name"), it.value().name);
            if (it.value().fromObjectInfo) entry.insert(QStringLiteral("info"), true);
            list << entry;
        }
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
    if (known != shots.cend() && *known == shot) return;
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
