#pragma once
// The user defaults: settings under fixed keys ("prefLogLevel", "KivoPTPKit.ptpip.clientGUID")
// kept in an INI file through QSettings. Registered defaults answer for keys that hold no
// value. GUI thread only. `changed(key)` is emitted after every set/remove of that key.
//
// The file is read once, when the store is made; from then on the values live in memory and
// every change is written to the file by a writer thread of the store, in order, soon after
// it was made. Saving the file waits for the disk (a lock file and the new file are each
// forced to disk), which on a busy disk takes a noticeable time: the GUI thread never does it.

#include <QMap>
#include <QObject>
#include <QVariant>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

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
    // Blocks until every change made before is in the file (tests, and a store going away).
    void sync();

    QString filePath() const;
    // Why the store does not keep its values in its file ("<path> is a named pipe"): the path
    // holds something other than a regular file of a settings file's size, found at start (the
    // store then runs on its defaults) or at a save (the store keeps its values in memory).
    // Nothing while the file is used.
    std::optional<QString> fileProblem() const;

    // Calls `handler` on the GUI thread after every change of `key`, for as long as `context` lives.
    QMetaObject::Connection observe(const QString& key, QObject* context, std::function<void()> handler);

signals:
    void changed(const QString& key);

private:
    class Writer;
    QString m_filePath;
    std::optional<QString> m_openProblem;
    QVariantMap m_values;
    QVariantMap m_defaults;
    std::unique_ptr<Writer> m_writer;
};

} // namespace Platform
