/*
 * Stands in for a camera without any hardware: state lives in members, and changes are announced
 * through the signals of PTPCameraManaging. Setters compare first, store next and emit last, so a
 * slot that reads the value back sees the new one and a repeated value stays silent. The search
 * and disconnect calls all go through setConnectionState, the five camera settings through store.
 * QCoro tasks start eagerly, so the coroutine bodies here have run by the time the call returns.
 */
#include "KivoPtpCamera/MockCameraManager.h"

#include "Platform/Folders.h"
#include "Platform/PhotoFileWriter.h"

#include <QDir>
#include <stdexcept>

namespace KivoPtpCamera {

using KivoPTPKit::PTPConnectionState;

const QStringList& MockCameraManager::apertureChoices()
{
    static const QStringList choices{"f/1.8", "f/2.8", "f/4", "f/5.6", "f/8", "f/11"};
    return choices;
}

const QStringList& MockCameraManager::shutterSpeedChoices()
{
    static const QStringList choices{"1/30", "1/60", "1/125", "1/250", "1/500", "1/1000"};
    return choices;
}

const QStringList& MockCameraManager::isoChoices()
{
    static const QStringList choices{"100", "200", "400", "800", "1600", "3200"};
    return choices;
}

const QStringList& MockCameraManager::whiteBalanceChoices()
{
    static const QStringList choices{"Auto", "Daylight", "Cloudy", "Tungsten", "Fluorescent"};
    return choices;
}

const QStringList& MockCameraManager::imageQualityChoices()
{
    static const QStringList choices{"JPEG Fine L", "RAW", "RAW + JPEG Fine L"};
    return choices;
}

// The starting values are f/4, 1/125, 400, Auto and JPEG Fine L. They are picked by index, so
// reordering or shortening a choice list changes them or puts the index out of range.
MockCameraManager::MockCameraManager(QObject* parent)
    : PTPCameraManaging(parent),
      m_aperture(apertureChoices().at(2)),
      m_shutterSpeed(shutterSpeedChoices().at(2)),
      m_iso(isoChoices().at(2)),
      m_whiteBalance(whiteBalanceChoices().at(0)),
      m_imageQuality(imageQualityChoices().at(0))
{
}

// Derived from the connection state rather than stored, which is why setConnectionState has to
// watch it for changes.
QString MockCameraManager::cameraName() const
{
    return m_state.isConnected() ? QStringLiteral("Mock Canon") : QString();
}

void MockCameraManager::setConnectionState(PTPConnectionState state)
{
    if (state == m_state) return;
    // Taken before the state is replaced, to compare afterwards. Searching to disconnected leaves
    // the name empty and emits only connectionStateChanged; connected to disconnected emits all
    // three signals.
    const QString name = cameraName();
    m_state = std::move(state);
    emit connectionStateChanged();
    if (cameraName() != name) {
        emit cameraNameChanged();
        emit reportedModelChanged();
    }
}

void MockCameraManager::setItems(QList<KivoPTPKit::CameraItem> items)
{
    if (items == m_items) return;
    m_items = std::move(items);
    emit itemsChanged();
}

void MockCameraManager::setSavedPhotoCount(int count)
{
    if (count == m_savedPhotoCount) return;
    m_savedPhotoCount = count;
    emit savedPhotoCountChanged();
}

void MockCameraManager::setSavedPhotoURLs(QList<QUrl> urls)
{
    if (urls == m_savedPhotoURLs) return;
    m_savedPhotoURLs = std::move(urls);
    emit savedPhotoURLsChanged();
}

void MockCameraManager::setDownloading(bool downloading)
{
    if (downloading == m_downloading) return;
    m_downloading = downloading;
    emit isDownloadingChanged();
}

void MockCameraManager::startSearching() { setConnectionState(PTPConnectionState::searching()); }
void MockCameraManager::stopSearching() { setConnectionState(PTPConnectionState::disconnected()); }
void MockCameraManager::disconnect() { setConnectionState(PTPConnectionState::disconnected()); }

QCoro::Task<> MockCameraManager::takePicture()
{
    // Only the count moves: no item or URL is added, and the connection state is not consulted.
    setSavedPhotoCount(m_savedPhotoCount + 1);
    co_return;
}

// Shared body of the five setters: `field` selects the member and `changed` the signal that
// belongs to it, so the two must be passed as a pair. The label is not checked against the choice
// lists. From the initial state, setting "f/4" emits nothing, while "f/8" emits apertureChanged
// once.
QCoro::Task<> MockCameraManager::store(QString MockCameraManager::*field, QString label, void (PTPCameraManaging::*changed)())
{
    if (this->*field != label) {
        this->*field = std::move(label);
        emit(this->*changed)();
    }
    co_return;
}

QCoro::Task<> MockCameraManager::setAperture(QString label)
{
    return store(&MockCameraManager::m_aperture, std::move(label), &PTPCameraManaging::apertureChanged);
}

QCoro::Task<> MockCameraManager::setShutterSpeed(QString label)
{
    return store(&MockCameraManager::m_shutterSpeed, std::move(label), &PTPCameraManaging::shutterSpeedChanged);
}

QCoro::Task<> MockCameraManager::setISO(QString label)
{
    return store(&MockCameraManager::m_iso, std::move(label), &PTPCameraManaging::isoChanged);
}

QCoro::Task<> MockCameraManager::setWhiteBalance(QString label)
{
    return store(&MockCameraManager::m_whiteBalance, std::move(label), &PTPCameraManaging::whiteBalanceChanged);
}

QCoro::Task<> MockCameraManager::setImageQuality(QString label)
{
    return store(&MockCameraManager::m_imageQuality, std::move(label), &PTPCameraManaging::imageQualityChanged);
}

QCoro::Task<> MockCameraManager::refreshAllSettings() { co_return; }

QCoro::Task<QUrl> MockCameraManager::download(KivoPTPKit::CameraItem item)
{
    // Never a fixed path in the shared /tmp, and never a camera's name used as a path: a name
    // like "../x" or a planted link there would point a screen's open or share elsewhere.
    const QString folder = Platform::Folders::privateTempFolder();
    const QString name = Platform::PhotoFileName::sanitizedBaseName(item.name);
    // Thrown inside a coroutine, this reaches the caller when the task is awaited, not at the call
    // itself.
    if (folder.isEmpty() || name.isEmpty()) throw std::runtime_error("the preview camera has no place for this item");
    // Only the path is composed; no file is written here.
    co_return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

} // namespace KivoPtpCamera
