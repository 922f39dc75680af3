// The application's process-wide objects over the production engines, buses and settings.

#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/RemoteShutterListener.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

namespace KivoPtpCamera {

// The one folder every engine saves into. Held here until the engines carry it themselves.
static QString& engineSaveDirectory() {
    static QString folder;
    return folder;
}

namespace {

CameraSession::SaveFolderAccess productionSaveFolder() {
    return {[] { return engineSaveDirectory(); }, [](const QString& folder) { engineSaveDirectory() = folder; }};
}

// The engines of this build, in canon, nikon, sony order; none is built yet.
std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> productionEngines() { return {}; }
} // namespace

CameraSession& CameraSession::shared() {
    static CameraSession* session =
        new CameraSession(Platform::UserDefaults::standard(), productionSaveFolder(), &productionEngines);
    return *session;
}

RemoteShutterListener& RemoteShutterListener::shared() {
    static RemoteShutterListener* listener =
        new RemoteShutterListener(CameraSession::shared().router(), QDBusConnection::sessionBus());
    return *listener;
}

} // namespace KivoPtpCamera

namespace KivoPTPKit {

CaptureSaveHealth& CaptureSaveHealth::shared() {
    static CaptureSaveHealth* health = new CaptureSaveHealth(
        [] { return KivoPtpCamera::engineSaveDirectory(); }, Platform::NotificationCenter::defaultCenter());
    return *health;
}

} // namespace KivoPTPKit
