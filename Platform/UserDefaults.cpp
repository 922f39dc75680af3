#include "Platform/UserDefaults.h"

#include "KivoLog/Log.h"
#include "Platform/Folders.h"
#include "Platform/OwnFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Platform {

namespace {
// Far more than any settings file of this application holds; a larger one is not the store's.
constexpr qint64 maxFileBytes = 8'000'000;

// The settings name paired cameras and folders: the file is the owner's only. Each save replaces
// the file with one that keeps these permissions.
void restrictToOwner(const QString& iniFilePath) {
    QFile file(iniFilePath);
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

// Writes the changes of one store to its file, in the order they were made, on a thread of its
// own: its QSettings lives and syncs there only. Changes that queue up while a save runs go into
// the next save together.
class UserDefaults::Writer {
public:
    explicit Writer(QString iniFilePath) : m_path(std::move(iniFilePath)), m_thread([this] { run(); }) {}
    // Writes what is still queued, then ends the thread.
    ~Writer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_queuedSignal.notify_all();
        m_thread.join();
    }

    // An invalid value removes the key.
    void change(QString key, QVariant value) {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back({std::move(key), std::move(value)});
            ++m_queued;
        }
        m_queuedSignal.notify_all();
    }

    // Why the file stopped being written during the run, if it did.
    std::optional<QString> problem() const {
        std::lock_guard lock(m_mutex);
        return m_problem;
    }

    void waitUntilWritten() {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_queued;
        m_writtenSignal.wait(lock, [&] { return m_written >= target; });
    }

private:
    struct Change {
        QString key;
        QVariant value;
    };

    void run() {
        QSettings settings(m_path, QSettings::IniFormat);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_queuedSignal.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty()) return;   // stopping, and everything is written
            std::deque<Change> batch;
            batch.swap(m_pending);
            const quint64 upTo = m_queued;
            const bool writing = !m_problem;
            lock.unlock();
            // A save reads the file again and replaces it (through links): something other than
            // a regular file put at the path meanwhile is neither read nor replaced, and the
            // store keeps its values in memory for the rest of the run.
            std::optional<QString> problem = writing ? OwnFile::problem(m_path, maxFileBytes) : std::nullopt;
            if (writing && !problem) {
                for (const Change& c : batch) {
                    if (c.value.isValid())
                        settings.setValue(c.key, c.value);
                    else
                        settings.remove(c.key);
                }
                settings.sync();
                // Each change asks QSettings for a save through an event to itself, which this
                // thread (no event loop) never delivers: the save is done, the request goes.
                QCoreApplication::removePostedEvents(&settings, QEvent::UpdateRequest);
            }
            if (problem)
                KivoLog::Log::shared().error(QStringLiteral("settings"), QStringLiteral("settings no longer saved: ") +
                                                                           QDir::toNativeSeparators(m_path) + QStringLiteral(" is ") +
                                                                           *problem + QStringLiteral(" — changes are kept until the quit"));
            lock.lock();
            if (problem) m_problem = QDir::toNativeSeparators(m_path) + QStringLiteral(" is ") + *problem;
            m_written = upTo;
            m_writtenSignal.notify_all();
        }
    }

    const QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_queuedSignal;
    std::condition_variable m_writtenSignal;
    std::deque<Change> m_pending;   // guarded by m_mutex, as are the counters, the flag and the problem
    std::optional<QString> m_problem;
    quint64 m_queued = 0;
    quint64 m_written = 0;
    bool m_stopping = false;
    std::thread m_thread;   // last: starts once the members above exist
};

UserDefaults::UserDefaults(const QString& iniFilePath, QObject* parent) : QObject(parent), m_filePath(QFileInfo(iniFilePath).absoluteFilePath()) {
    // A pipe at the path would hang the start, a device or directory would be written through
    // or chmodded: the store then runs on its defaults and never touches the path.
    if (const std::optional<QString> problem = OwnFile::problem(iniFilePath, maxFileBytes)) {
        m_openProblem = QDir::toNativeSeparators(m_filePath) + QStringLiteral(" is ") + *problem;
        return;
    }
    restrictToOwner(iniFilePath);
    {
        const QSettings file(iniFilePath, QSettings::IniFormat);
        for (const QString& key : file.allKeys()) m_values.insert(key, file.value(key));
    }
    m_writer = std::make_unique<Writer>(iniFilePath);
}

UserDefaults::~UserDefaults() = default;   // the writer writes what is queued before it ends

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
    const QVariant stored = m_values.value(key);
    if (stored.isValid()) return stored;
    return m_defaults.value(key);
}

bool UserDefaults::hasStoredValue(const QString& key) const { return m_values.contains(key); }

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
    m_values.insert(key, value);
    if (m_writer) m_writer->change(key, value);
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    const bool had = m_values.contains(key);
    // As in the file: a key goes with the keys of its group ("a" takes "a/b" along).
    const QString group = key + QLatin1Char('/');
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (key.isEmpty() || it.key() == key || it.key().startsWith(group))
            it = m_values.erase(it);
        else
            ++it;
    }
    if (m_writer) m_writer->change(key, QVariant());
    if (had) emit changed(key);
}

QStringList UserDefaults::storedKeys() const { return m_values.keys(); }
void UserDefaults::sync() {
    if (m_writer) m_writer->waitUntilWritten();
}

std::optional<QString> UserDefaults::fileProblem() const {
    if (m_openProblem) return m_openProblem;
    return m_writer ? m_writer->problem() : std::nullopt;
}
QString UserDefaults::filePath() const { return m_filePath; }

QMetaObject::Connection UserDefaults::observe(const QString& key, QObject* context, std::function<void()> handler) {
    return connect(this, &UserDefaults::changed, context, [key, handler = std::move(handler)](const QString& changedKey) {
        if (changedKey == key) handler();
    });
}

} // namespace Platform
