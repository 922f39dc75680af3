#pragma once
// The user defaults: settings under fixed keys ("prefLogLevel", "KivoPTPKit.ptpip.clientGUID")
// kept in an INI file through QSettings. Registered defaults answer for keys that hold no
// value. GUI thread only. `changed(key)` is emitted after every set/remove of that key.

#include <QObject>
#include <QVariant>
#include <QStringList>
#include <functional>
#include <memory>

class QSettings;

namespace Platform {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // A store over the given INI file (tests: a file in a temporary folder).
    explicit UserDefaults(const QString& iniFilePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The application's store: $XDG_CONFIG_HOME/KivoPtpCamera/KivoPtpCamera.conf.
    static UserDefaults& standard();

    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant object(const QString& key) const;
    // True when a value is stored (registered defaults do not count).
    bool hasStoredValue(const QString& key) const;

    QString string(const QString& key) const;          // "" when absent
    bool boolean(const QString& key) const;            // false when absent
    qint64 integer(const QString& key) const;          // 0 when absent or not a number
    double doubleValue(const QString& key) const;      // 0 when absent or not a number
    QByteArray data(const QString& key) const;         // empty when absent
    QStringList stringList(const QString& key) const;  // empty when absent
    QVariantMap dictionary(const QString& key) const;  // empty when absent
    QVariantList array(const QString& key) const;      // empty when absent

    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QStringList storedKeys() const;
    void sync();

    QString filePath() const;

    // Calls `handler` on the GUI thread after every change of `key`, for as long as `context` lives.
    QMetaObject::Connection observe(const QString& key, QObject* context, std::function<void()> handler);

signals:
    void changed(const QString& key);

private:
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_defaults;
};

} // namespace Platform
