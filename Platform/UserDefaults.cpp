#include "Platform/UserDefaults.h"

#include "Platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace Platform {

namespace {
// The settings name paired cameras and folders: the file is the owner's only. Each save replaces
// the file with one that keeps these permissions.
void restrictToOwner(const QString& iniFilePath) {
    QFile file(iniFilePath);
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

UserDefaults::UserDefaults(const QString& iniFilePath, QObject* parent)
    : QObject(parent), m_settings((restrictToOwner(iniFilePath), std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))) {}

UserDefaults::~UserDefaults() { m_settings->sync(); }

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        QDir().mkpath(Folders::config());
        QFile::setPermissions(Folders::config(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return new UserDefaults(Folders::config() + QStringLiteral("/KivoPtpCamera.conf"));
    }();
    return *defaults;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) m_defaults.insert(it.key(), it.value());
}

QVariant UserDefaults::object(const QString& key) const {
    const QVariant stored = m_settings->value(key);
    if (stored.isValid()) return stored;
    return m_defaults.value(key);
}

bool UserDefaults::hasStoredValue(const QString& key) const { return m_settings->contains(key); }

QString UserDefaults::string(const QString& key) const {
    const QVariant v = object(key);
    return v.isValid() ? v.toString() : QString();
}

bool UserDefaults::boolean(const QString& key) const {
    const QVariant v = object(key);
    if (!v.isValid()) return false;
    // INI files hand values back as text.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s.toLongLong() != 0;
    }
    return v.toBool();
}

qint64 UserDefaults::integer(const QString& key) const {
    const QVariant v = object(key);
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    if (ok) return i;
    const double dv = v.toDouble(&ok);
    return ok ? qint64(dv) : 0;
}

double UserDefaults::doubleValue(const QString& key) const {
    bool ok = false;
    const double dv = object(key).toDouble(&ok);
    return ok ? dv : 0.0;
}

QByteArray UserDefaults::data(const QString& key) const { return object(key).toByteArray(); }

QStringList UserDefaults::stringList(const QString& key) const {
    const QVariant v = object(key);
    if (!v.isValid()) return {};
    if (v.typeId() == QMetaType::QString) return QStringList{v.toString()};
    return v.toStringList();
}

QVariantMap UserDefaults::dictionary(const QString& key) const { return object(key).toMap(); }
QVariantList UserDefaults::array(const QString& key) const { return object(key).toList(); }

void UserDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    m_settings->setValue(key, value);
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    const bool had = m_settings->contains(key);
    m_settings->remove(key);
    if (had) emit changed(key);
}

QStringList UserDefaults::storedKeys() const { return m_settings->allKeys(); }
void UserDefaults::sync() { m_settings->sync(); }
QString UserDefaults::filePath() const { return m_settings->fileName(); }

QMetaObject::Connection UserDefaults::observe(const QString& key, QObject* context, std::function<void()> handler) {
    return connect(this, &UserDefaults::changed, context, [key, handler = std::move(handler)](const QString& changedKey) {
        if (changedKey == key) handler();
    });
}

} // namespace Platform
