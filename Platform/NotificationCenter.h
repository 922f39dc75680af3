#pragma once
// Named notifications with a user-info map ("CanonCameraConnected", {"name": ...}).
// post() delivers synchronously to observers on the posting thread; observers whose
// context object lives on another thread receive it queued.

#include <QObject>
#include <QVariantMap>
#include <functional>

namespace Platform {

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    explicit NotificationCenter(QObject* parent = nullptr);
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});

    // Observes one name for as long as `context` lives (or until disconnected).
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const QVariantMap&)> handler);

signals:
    void posted(const QString& name, const QVariantMap& userInfo);
};

} // namespace Platform
