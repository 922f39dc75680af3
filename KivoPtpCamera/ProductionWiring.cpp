// The application's process-wide objects over the production engines, buses and settings.

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CardBackupPicker.h"
#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"
#include "KivoPTPKit/Nikon/Engine/NikonVendorPieces.h"
#include "KivoPTPUIKit/NikonCardBackupPicker.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"
#include "KivoPTPKit/Sony/Engine/SonyVendorPieces.h"
#include "KivoPTPUIKit/SonyCardBackupPicker.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoCore/AppVersionInfo.h"
#include "KivoPTPUIKit/PTPCameraStatusBanner.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/CardInfo/CardInfoWindow.h"
#include "KivoPtpCamera/Panel/MorePrefsTab.h"
#include "KivoPtpCamera/RemoteShutterListener.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

namespace KivoPtpCamera {

// The one folder every engine saves into: the engine settings that all engines read.
static QString engineSaveDirectory() { return KivoPTPKit::EngineSettings::shared().saveDirectory(); }

namespace {

CameraSession::SaveFolderAccess productionSaveFolder() {
    return {[] { return engineSaveDirectory(); },
            [](const QString& folder) { KivoPTPKit::EngineSettings::shared().setSaveDirectory(folder); }};
}

// The Canon engine as the router sees it: the observable model over the process-wide engine,
// with the auto-start session policy, and the Canon pieces of the screens registered for it.
class CanonRoutedEngine final : public KivoPTPKit::RoutedEngine {
public:
    CanonRoutedEngine()
        : m_camera(KivoPTPKit::CanonCamera::SessionPolicy::autoStart),
          m_pieces(KivoPTPKit::VendorPieceProvider::shared().add(m_camera, KivoPTPUIKit::canonScreenPieces(m_camera)))
    {
    }
    KivoPTPKit::CameraVendor vendor() const override { return KivoPTPKit::CameraVendor::canon; }
    KivoPTPKit::PTPCameraManaging& camera() override { return m_camera; }
    void setConnectionEnabled(bool enabled) override { m_camera.setConnectionEnabled(enabled); }
    void connectDiscoveredDevice() override { m_camera.connectDiscoveredDevice(); }

private:
    KivoPTPKit::CanonCamera m_camera;
    KivoPTPKit::VendorPieceProvider::Registration m_pieces;   // ends before the model goes
};

// The Nikon engine as the router sees it. The body stays operable while tethered (its own
// release and rear display): host control is not asked for, and that is set before the model
// (and so the engine) exists.
class NikonRoutedEngine final : public KivoPTPKit::RoutedEngine {
public:
    NikonRoutedEngine()
        : m_camera(policyWithoutHostControl()),
          m_pieces(KivoPTPKit::VendorPieceProvider::shared().add(m_camera, pieces(m_camera)))
    {
    }
    KivoPTPKit::CameraVendor vendor() const override { return KivoPTPKit::CameraVendor::nikon; }
    KivoPTPKit::PTPCameraManaging& camera() override { return m_camera; }
    void setConnectionEnabled(bool enabled) override { m_camera.setConnectionEnabled(enabled); }
    void connectDiscoveredDevice() override { m_camera.connectDiscoveredDevice(); }

private:
    static KivoPTPKit::NikonCamera::SessionPolicy policyWithoutHostControl() {
        KivoPTPKit::NikonCameraManager::entersHostControl = false;
        return KivoPTPKit::NikonCamera::SessionPolicy::autoStart;
    }
    static KivoPTPKit::VendorPieces pieces(KivoPTPKit::NikonCamera& camera) {
        KivoPTPKit::VendorPieces p = KivoPTPKit::nikonVendorPieces(camera);
        const QPointer<KivoPTPKit::NikonCamera> model(&camera);
        p.makeCardBackupPicker = [model](QObject* parent) -> QObject* {
            return model ? new KivoPTPUIKit::NikonCardBackupPicker(*model, parent) : nullptr;
        };
        return p;
    }
    KivoPTPKit::NikonCamera m_camera;
    KivoPTPKit::VendorPieceProvider::Registration m_pieces;   // ends before the model goes
};

// The Sony engine as the router sees it: the observable model over the process-wide engine,
// with the auto-start session policy, and the Sony pieces (card summary, card-backup picker,
// card information window).
class SonyRoutedEngine final : public KivoPTPKit::RoutedEngine {
public:
    SonyRoutedEngine()
        : m_camera(KivoPTPKit::SonyCamera::SessionPolicy::autoStart),
          m_pieces(KivoPTPKit::VendorPieceProvider::shared().add(m_camera, pieces(m_camera)))
    {
    }
    KivoPTPKit::CameraVendor vendor() const override { return KivoPTPKit::CameraVendor::sony; }
    KivoPTPKit::PTPCameraManaging& camera() override { return m_camera; }
    void setConnectionEnabled(bool enabled) override { m_camera.setConnectionEnabled(enabled); }
    void connectDiscoveredDevice() override { m_camera.connectDiscoveredDevice(); }

private:
    static KivoPTPKit::VendorPieces pieces(KivoPTPKit::SonyCamera& camera)
    {
        KivoPTPKit::VendorPieces pieces = KivoPTPKit::sonyVendorPieces(camera);
        const QPointer<KivoPTPKit::SonyCamera> model(&camera);
        pieces.makeCardBackupPicker = [model](QObject* parent) -> QObject* {
            return model ? new KivoPTPUIKit::SonyCardBackupPicker(*model, parent) : nullptr;
        };
        pieces.openCardInformation = [model] {
            if (model) CardInfoWindow::openCardInfoPanel(*model);
        };
        return pieces;
    }

    KivoPTPKit::SonyCamera m_camera;
    KivoPTPKit::VendorPieceProvider::Registration m_pieces;   // ends before the model goes
};

// The engine-wide switches the settings screen mirrors the user's choices into.
void registerEngineSwitches() {
    KivoPTPUIKit::PTPCameraSettingsScreen::engineSwitches() = {
        [](bool value) { KivoPTPKit::CanonCameraManager::treatsRawAsPhoto = value; },
        [](bool value) { KivoPTPKit::CanonCameraManager::autoSyncClockOnConnect = value; }};
    // The Canon link the hosts' status banner reads: the transport and the engine's Wi-Fi state.
    KivoPTPUIKit::PTPCameraStatusBanner::canonLink() = {
        [] {
            const auto& engine = KivoPTPKit::CanonCameraManager::shared();
            KivoPTPUIKit::PTPCameraStatusBanner::LinkFacts facts;
            facts.transportIsWiFi = engine.transportKind() == KivoPTPKit::PTPTransportKind::wifi;
            facts.isWiFiMonitorActive = engine.isWiFiMonitorActive();
            facts.isOnWiFi = engine.isOnWiFi();
            facts.currentSSID = engine.currentSSID();
            facts.isOnCameraNetwork = engine.isOnCameraNetwork();
            facts.cameraNetworkJoinStartedAt = engine.cameraNetworkJoinStartedAt();
            return facts;
        },
        [](QObject* context, std::function<void()> handler) {
            using Engine = KivoPTPKit::CanonCameraManager;
            const Engine* engine = &Engine::shared();
            for (auto signal : {&Engine::transportKindChanged, &Engine::wifiConfigurationChanged, &Engine::isOnWiFiChanged,
                                &Engine::currentSSIDChanged, &Engine::isOnCameraNetworkChanged,
                                &Engine::cameraNetworkJoinStartedAtChanged})
                QObject::connect(engine, signal, context, handler);
        }};
}

// The engines of this build, in canon, nikon, sony order.
std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> productionEngines() {
    std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
    engines.push_back(std::make_unique<CanonRoutedEngine>());
    engines.push_back(std::make_unique<NikonRoutedEngine>());
    engines.push_back(std::make_unique<SonyRoutedEngine>());
    registerEngineSwitches();
    return engines;
}
} // namespace

CameraSession& CameraSession::shared() {
    static CameraSession* session = [] {
        auto* hub = new CameraSession(Platform::UserDefaults::standard(), productionSaveFolder(), &productionEngines);
        // The Wi-Fi dialler starts once the router runs: the paired camera decides (its pass
        // phrase is read from the keyring when a join needs it), then every change of the
        // settings decides again.
        auto& pairing = KivoPTPKit::WiFiPairingController::shared();
        pairing.apply(QStringLiteral("launch"));
        pairing.observeDefaults();
        // The More Prefs tab, the Wi-Fi mark and the pairing menu over the shared Canon engine.
        MorePrefsTab::registerPanelPieces();
        return hub;
    }();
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
        [] { return KivoPtpCamera::engineSaveDirectory(); }, Platform::NotificationCenter::defaultCenter(),
        &CanonCameraManager::shared());
    static const bool identified = [] {
        // The report names the program and the system (os-release's pretty name).
        const auto& version = KivoCore::AppVersionInfo::current();
        health->setReportIdentity({version.appName, version.version, version.build, version.osDescription});
        return true;
    }();
    Q_UNUSED(identified);
    return *health;
}

} // namespace KivoPTPKit
