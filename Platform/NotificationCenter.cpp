/*
 * Fans posts out through one signal shared by all names; each observer's lambda filters by name.
 */
#include "Platform/NotificationCenter.h"

namespace Platform {

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so it stays usable while static objects are destroyed at exit.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) { emit posted(name, userInfo); }

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void(const QVariantMap&)> handler) {
    // The name is compared on the context's thread, so queued observers wake for other names too.
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& posted, const QVariantMap& info) {
                       if (posted == name) handler(info);
                   });
}

} // namespace Platform
