/*
 * Feeds a camera banner from the router's state. Signals from the router, from its current manager
 * and from the optional Canon engine hook all end in one refresh, which reads the whole state anew
 * and hands it to the banner in a single call, so no signal has to carry data. When the router
 * swaps its manager, the signal connections move to the new one before that refresh.
 */
#include "KivoPtpCamera/Panel/BannerBinding.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"

namespace KivoPtpCamera {

BannerBinding::BannerBinding(CameraSession& session, KivoPTPUIKit::CameraBannerView* banner, QObject* parent)
    : QObject(parent), m_session(session), m_banner(banner)
{
    auto& router = m_session.router();
    connect(&router, &KivoPTPKit::CameraVendorRouter::managerChanged, this, [this] {
        observeManager();
        refresh();
    });
    connect(&router, &KivoPTPKit::CameraVendorRouter::bannerVendorChanged, this, &BannerBinding::refresh);
    connect(&router, &KivoPTPKit::CameraVendorRouter::activeVendorChanged, this, &BannerBinding::refresh);
    if (const auto& observe = PanelExtensions::shared().observeCanonEngine) observe(this, [this] { refresh(); });
    observeManager();
    refresh();
}

void BannerBinding::observeManager()
{
    // The old manager's connections go first; otherwise its signals would still cause refreshes,
    // and a manager that comes back would be connected twice.
    for (const auto& connection : m_managerConnections) disconnect(connection);
    m_managerConnections.clear();
    auto* manager = m_session.router().manager();
    if (!manager) return;
    using M = KivoPTPKit::PTPCameraManaging;
    for (auto signal : {&M::savedPhotoURLsChanged, &M::savedPhotoCountChanged, &M::connectionStateChanged,
                        &M::isDownloadingChanged, &M::saveBacklogChanged, &M::shootingRefusalChanged})
        m_managerConnections << connect(manager, signal, this, &BannerBinding::refresh);
}

void BannerBinding::refresh()
{
    auto& router = m_session.router();
    if (m_banner) {
        auto* manager = router.manager();
        std::optional<QString> vendorLabel;
        if (const auto vendor = router.bannerVendor()) vendorLabel = KivoPTPKit::CameraVendors::displayName(*vendor);
        std::optional<QString> pipe;
        const auto& symbol = PanelExtensions::shared().canonWiFiPipeSymbol;
        // Without an active Canon vendor or a set hook, pipe stays empty and the banner is given
        // no symbol.
        if (router.activeVendor() == KivoPTPKit::CameraVendor::canon && symbol) pipe = symbol();
        // Without a manager the banner gets a null manager and zero counts.
        m_banner->setInputs(manager, manager ? manager->savedPhotoURLs().size() : 0,
                            manager ? manager->savedPhotoCount() : 0, vendorLabel, pipe);
    }
    emit refreshed();
}

} // namespace KivoPtpCamera
