#pragma once
// The switches every camera engine reads: the one save folder all engines share, RAW files
// counted as photos, and the connect-time preset auto-apply and clock sync. One observable
// object for the process, written by the host and the settings screen; GUI thread.

#include <QObject>
#include <QString>
#include <optional>

namespace KivoPTPKit {

class EngineSettings : public QObject {
    Q_OBJECT

public:
    explicit EngineSettings(QObject* parent = nullptr);

    // The process-wide settings that the production engines read.
    static EngineSettings& shared();

    // The folder every photo is saved into; the default folder (computed on first use)
    // until the host sets one.
    QString saveDirectory() const;
    void setSaveDirectory(const QString& folder);
    // RAW files count as photos in the save-folder lists and downloads.
    bool treatsRawAsPhoto() const { return m_treatsRawAsPhoto; }
    void setTreatsRawAsPhoto(bool on);
    bool autoApplyPresetsOnConnect() const { return m_autoApplyPresetsOnConnect; }
    void setAutoApplyPresetsOnConnect(bool on);
    bool autoSyncClockOnConnect() const { return m_autoSyncClockOnConnect; }
    void setAutoSyncClockOnConnect(bool on);

signals:
    void saveDirectoryChanged();
    void treatsRawAsPhotoChanged();
    void autoApplyPresetsOnConnectChanged();
    void autoSyncClockOnConnectChanged();

private:
    mutable std::optional<QString> m_saveDirectory;
    bool m_treatsRawAsPhoto = false;
    bool m_autoApplyPresetsOnConnect = true;
    bool m_autoSyncClockOnConnect = false;
};

// A type-level switch of an engine class that forwards to the shared settings, so that
// `Engine::treatsRawAsPhoto = true` and `if (Engine::treatsRawAsPhoto)` read and write the
// one process-wide value.
template <bool (EngineSettings::*Get)() const, void (EngineSettings::*Set)(bool)>
struct EngineSwitch {
    operator bool() const { return (EngineSettings::shared().*Get)(); }
    const EngineSwitch& operator=(bool on) const
    {
        (EngineSettings::shared().*Set)(on);
        return *this;
    }
};

} // namespace KivoPTPKit
