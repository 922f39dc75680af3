#pragma once
// The vendor router: which camera engine may hold a camera session and which one the screens
// talk to (`manager`). The user picks one vendor or automatic; the pick is stored under
// "prefLastCameraVendor" (automatic is the key's absence) and restored at the next start.
//
//  - A vendor pick enables that engine, disables and disconnects the others (their discovery
//    keeps running) and makes the picked engine the active one.
//  - Automatic enables every engine; after each change of any engine's connection state, when
//    exactly one engine is connected it becomes active and the others are held (gated, never
//    disconnected) until no engine is connected, when the held engines are released.
//
// The router routes only to the engines of this build, in the order canon, nikon, sony. GUI
// thread only. The engines are owned by the caller and outlive the router.

#include "KivoPTPKit/Camera/CameraVendor.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"

#include <QObject>
#include <QString>
#include <optional>
#include <set>
#include <vector>

namespace Platform { class UserDefaults; }

namespace KivoPTPKit {

class CameraVendorRouter : public QObject {
    Q_OBJECT
public:
    static inline const QString selectionPrefKey = QStringLiteral("prefLastCameraVendor");

    // `engines` holds the engines of this build, at most one per vendor (any order). Restores
    // the stored pick and logs it; touches no engine. A build without any engine routes nothing:
    // its manager is null.
    CameraVendorRouter(std::vector<RoutedEngine*> engines, Platform::UserDefaults& defaults,
                       QObject* parent = nullptr);
    ~CameraVendorRouter() override;

    // First call only: starts each engine's lifetime device monitor, then applies the pick ("start").
    void start();
    // The user's pick: stores it and, once started, applies it ("user pick"), also when unchanged.
    // A vendor without an engine in this build is refused with an error line.
    void select(CameraVendorSelection selection);
    void select(std::optional<CameraVendor> vendor);

    // The active engine; null only in a build without any engine.
    PTPCameraManaging* manager() const;
    CameraVendor activeVendor() const { return m_activeVendor; }
    CameraVendorSelection selection() const { return m_selection; }
    // The vendor to name in a banner: the picked vendor; in automatic the active vendor while
    // its engine is connected, else none.
    std::optional<CameraVendor> bannerVendor() const;
    const std::set<CameraVendor>& heldVendors() const { return m_heldVendors; }
    // None when nothing is held, else the first held vendor in canon, nikon, sony order.
    std::optional<CameraVendor> heldVendor() const;

    // The vendors routed to, in canon, nikon, sony order.
    std::vector<CameraVendor> vendors() const;
    // The engine of a vendor; the first engine (Canon) for a vendor this build has no engine for.
    // Precondition: the build has an engine.
    RoutedEngine& engine(CameraVendor vendor) const;
    bool hasEngine(CameraVendor vendor) const;
    bool isStarted() const { return m_started; }

signals:
    void managerChanged();
    void activeVendorChanged();
    void selectionChanged();
    void heldVendorsChanged();
    void bannerVendorChanged();

private:
    void apply(const QString& reason);
    void activate(CameraVendor vendor, const QString& reason);
    void isolate(CameraVendor vendor);
    void observeEngineStates();
    void onEngineStateChanged();
    void engineStatesChanged();
    void holdOthers(CameraVendor vendor);
    void releaseHeld();
    void setSelection(CameraVendorSelection selection);
    void setHeldVendors(std::set<CameraVendor> held);
    QString vendorList(const std::vector<CameraVendor>& vendors) const;

    std::vector<RoutedEngine*> m_engines;   // canon, nikon, sony order
    Platform::UserDefaults& m_defaults;
    RoutedEngine* m_active = nullptr;
    CameraVendor m_activeVendor;
    CameraVendorSelection m_selection;
    std::set<CameraVendor> m_heldVendors;
    bool m_started = false;
    bool m_watchArmed = false;
};

} // namespace KivoPTPKit
