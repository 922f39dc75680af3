/*
 * Holds the engines' shared settings in memory and signals real changes only. Each setter stores
 * the new value before it emits, so a listener that reads the setting back sees the new one.
 */
#include "KivoPTPKit/Engine/EngineSettings.h"

#include "Platform/Folders.h"

namespace KivoPTPKit {

EngineSettings::EngineSettings(QObject* parent) : QObject(parent) {}

EngineSettings& EngineSettings::shared()
{
    // Lives for the whole run, like the engines that read it.
    static EngineSettings* settings = new EngineSettings;
    return *settings;
}

QString EngineSettings::saveDirectory() const
{
    // Filling in the default emits no signal.
    if (!m_saveDirectory) m_saveDirectory = Platform::Folders::defaultSaveFolder();
    return *m_saveDirectory;
}

void EngineSettings::setSaveDirectory(const QString& folder)
{
    // An unset folder equals no string, so a first call made before saveDirectory() was read
    // signals even when it passes the default folder.
    if (m_saveDirectory == folder) return;
    m_saveDirectory = folder;
    emit saveDirectoryChanged();
}

void EngineSettings::setTreatsRawAsPhoto(bool on)
{
    if (m_treatsRawAsPhoto == on) return;
    m_treatsRawAsPhoto = on;
    emit treatsRawAsPhotoChanged();
}

void EngineSettings::setAutoApplyPresetsOnConnect(bool on)
{
    if (m_autoApplyPresetsOnConnect == on) return;
    m_autoApplyPresetsOnConnect = on;
    emit autoApplyPresetsOnConnectChanged();
}

void EngineSettings::setAutoSyncClockOnConnect(bool on)
{
    if (m_autoSyncClockOnConnect == on) return;
    m_autoSyncClockOnConnect = on;
    emit autoSyncClockOnConnectChanged();
}

} // namespace KivoPTPKit
