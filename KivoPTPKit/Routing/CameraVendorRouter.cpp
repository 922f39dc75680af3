/*
 * Decides which of several vendor engines may hold a camera session and which one the rest of the
 * app sees as the manager. A fixed selection runs through apply to activate and isolate, which
 * leave one engine enabled. Automatic enables them all and then follows connection changes:
 * onEngineStateChanged queues engineStatesChanged, which holds the other engines while exactly one
 * is connected and releases them when none is. Choices made before start are stored but take
 * effect only when start calls apply.
 */
#include "KivoPTPKit/Routing/CameraVendorRouter.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "Platform/UserDefaults.h"

#include <QStringList>
#include <algorithm>

namespace KivoPTPKit {

namespace {
const QString category = QStringLiteral("camera");

void logInfo(const QString& message) { KivoLog::Log::shared().info(category, message); }

// Only the connected state counts as a camera for the router.
bool isConnected(RoutedEngine& engine) { return engine.camera().connectionState().isConnected(); }
} // namespace

RoutedEngine::~RoutedEngine() = default;

CameraVendorRouter::CameraVendorRouter(std::vector<RoutedEngine*> engines, Platform::UserDefaults& defaults,
                                       QObject* parent)
    : QObject(parent), m_engines(std::move(engines)), m_defaults(defaults) {
    // Vendor order makes the front engine the same whatever order the caller passed; that engine
    // is the default here and the fallback in engine().
    std::stable_sort(m_engines.begin(), m_engines.end(),
                     [](RoutedEngine* a, RoutedEngine* b) { return a->vendor() < b->vendor(); });
    for (RoutedEngine* e : m_engines)
        connect(&e->camera(), &PTPCameraManaging::connectionStateChanged, this,
                &CameraVendorRouter::onEngineStateChanged);

    // A stored value that names no vendor of this build falls back to automatic, silently.
    const auto stored = CameraVendors::fromRawValue(m_defaults.string(selectionPrefKey));
    // A vendor may be known by name and yet have no engine in this list, so both are checked.
    if (stored && hasEngine(*stored)) {
        m_selection = CameraVendorSelections::from(*stored);
        m_activeVendor = *stored;
    } else {
        m_selection = CameraVendorSelection::automatic;
        m_activeVendor = m_engines.empty() ? CameraVendor::canon : m_engines.front()->vendor();
    }
    // engine() takes the front of the list when nothing matches, so it must not be called on an
    // empty one.
    m_active = m_engines.empty() ? nullptr : &engine(m_activeVendor);
    logInfo(QStringLiteral("vendor router — selection=") + CameraVendorSelections::rawValue(m_selection) +
            QStringLiteral(", active=") +
            (m_active ? CameraVendors::displayName(m_activeVendor) : QStringLiteral("none")));
}

CameraVendorRouter::~CameraVendorRouter() = default;

void CameraVendorRouter::start() {
    // A second call must not start the monitors again.
    if (m_started) return;
    m_started = true;
    for (RoutedEngine* e : m_engines) e->camera().startAutoMonitor();
    apply(QStringLiteral("start"));
}

void CameraVendorRouter::select(std::optional<CameraVendor> vendor) {
    select(vendor ? CameraVendorSelections::from(*vendor) : CameraVendorSelection::automatic);
}

void CameraVendorRouter::select(CameraVendorSelection selection) {
    // Refused before anything changes: the selection, the stored preference and the active engine
    // all stay as they were.
    if (const auto vendor = CameraVendorSelections::vendor(selection); vendor && !hasEngine(*vendor)) {
        const QString name = CameraVendors::displayName(*vendor);
        KivoLog::Log::shared().error(category, name + QStringLiteral(" selected but this app has no ") + name +
                                                   QStringLiteral(" engine — ignored"));
        return;
    }
    // Comes before apply, which reads the selection from m_selection.
    setSelection(selection);
    // Automatic is kept as the absence of an entry, so select writes nothing but vendor names
    // under this key.
    if (selection == CameraVendorSelection::automatic)
        m_defaults.remove(selectionPrefKey);
    else
        m_defaults.set(selectionPrefKey, CameraVendorSelections::rawValue(selection));
    // Before start the choice is only recorded; start applies it later.
    if (m_started) apply(QStringLiteral("user pick"));
}

PTPCameraManaging* CameraVendorRouter::manager() const { return m_active ? &m_active->camera() : nullptr; }

std::optional<CameraVendor> CameraVendorRouter::bannerVendor() const {
    // A fixed choice shows its vendor even with no camera connected; in automatic mode a vendor
    // shows only while the active engine is connected.
    if (const auto vendor = CameraVendorSelections::vendor(m_selection)) return vendor;
    if (m_active && isConnected(*m_active)) return m_activeVendor;
    return std::nullopt;
}

std::optional<CameraVendor> CameraVendorRouter::heldVendor() const {
    if (m_heldVendors.empty()) return std::nullopt;
    return *m_heldVendors.begin();  // canon < nikon < sony, the order of their raw values
}

std::vector<CameraVendor> CameraVendorRouter::vendors() const {
    std::vector<CameraVendor> out;
    for (RoutedEngine* e : m_engines) out.push_back(e->vendor());
    return out;
}

bool CameraVendorRouter::hasEngine(CameraVendor vendor) const {
    return std::any_of(m_engines.begin(), m_engines.end(), [&](RoutedEngine* e) { return e->vendor() == vendor; });
}

RoutedEngine& CameraVendorRouter::engine(CameraVendor vendor) const {
    for (RoutedEngine* e : m_engines)
        if (e->vendor() == vendor) return *e;
    // Reached only for a vendor without an engine. Callers make sure the list isn't empty.
    return *m_engines.front();
}

void CameraVendorRouter::apply(const QString& reason) {
    if (m_engines.empty()) return;
    if (const auto vendor = CameraVendorSelections::vendor(m_selection)) {
        // Clearing the set doesn't enable any engine by itself; isolate below sets the enabled
        // state of every engine anew.
        setHeldVendors({});
        activate(*vendor, reason);
        isolate(*vendor);
        return;
    }
    setHeldVendors({});
    // Enabling is a pass of its own, so no engine begins to connect while another is still
    // disabled from an earlier hold or isolation.
    for (RoutedEngine* e : m_engines) e->setConnectionEnabled(true);
    for (RoutedEngine* e : m_engines) e->connectDiscoveredDevice();
    // "both" names a two-engine build; any other count is "all" of them.
    logInfo(QStringLiteral("automatic vendor — ") +
            (m_engines.size() == 2 ? QStringLiteral("both") : QStringLiteral("all")) +
            QStringLiteral(" sessions enabled (") + reason + QLatin1Char(')'));
    // Read again because the signals emitted above can reach a listener that calls select.
    if (m_selection == CameraVendorSelection::automatic) observeEngineStates();
}

void CameraVendorRouter::activate(CameraVendor vendor, const QString& reason) {
    // Repeated evaluations with the same camera end here, without signals or log lines.
    if (vendor == m_activeVendor && m_active && m_active->vendor() == vendor) return;
    // Set before managerChanged is emitted, so a listener that calls manager() gets the new
    // camera.
    m_active = &engine(vendor);
    emit managerChanged();
    if (m_activeVendor != vendor) {
        m_activeVendor = vendor;
        emit activeVendorChanged();
    }
    emit bannerVendorChanged();
    logInfo(QStringLiteral("active vendor → ") + CameraVendors::displayName(vendor) + QStringLiteral(" (") + reason +
            QLatin1Char(')'));
}

void CameraVendorRouter::isolate(CameraVendor vendor) {
    std::vector<CameraVendor> others;
    // The other engines are disabled first, and only then is the chosen one enabled and told to
    // connect.
    for (RoutedEngine* e : m_engines) {
        if (e->vendor() == vendor) continue;
        others.push_back(e->vendor());
        e->setConnectionEnabled(false);
        e->camera().disconnect();
    }
    RoutedEngine& chosen = engine(vendor);
    chosen.setConnectionEnabled(true);
    chosen.connectDiscoveredDevice();
    logInfo(QStringLiteral("engine isolation — ") + CameraVendors::displayName(vendor) +
            QStringLiteral(" session enabled, ") + (others.empty() ? QStringLiteral("none") : vendorList(others)) +
            QStringLiteral(" held (discovery still running)"));
}

// One-shot: the first connection-state change after arming schedules one evaluation, which runs
// later on the GUI thread (never inside the change notification) and re-arms while automatic.
void CameraVendorRouter::observeEngineStates() { m_watchArmed = true; }

void CameraVendorRouter::onEngineStateChanged() {
    // Sent for every state change, watch or no watch, because in automatic mode the banner depends
    // on whether the active engine is connected.
    emit bannerVendorChanged();
    if (!m_watchArmed) return;
    // Disarming first folds a burst of changes into one evaluation, which reads the states as they
    // are when it runs.
    m_watchArmed = false;
    // Queued on this object: a router that is gone drops the evaluation with it.
    QMetaObject::invokeMethod(this, &CameraVendorRouter::engineStatesChanged, Qt::QueuedConnection);
}

void CameraVendorRouter::engineStatesChanged() {
    // The user may have picked a vendor between the queuing and this call; automatic logic must
    // not undo that pick.
    if (m_selection != CameraVendorSelection::automatic) return;
    std::vector<CameraVendor> connected;
    for (RoutedEngine* e : m_engines)
        if (isConnected(*e)) connected.push_back(e->vendor());
    // With Canon, Nikon and Sony engines and only Nikon connected, Nikon becomes active and the
    // other two are held. Once nothing is connected they are released. With two or more connected,
    // neither branch runs and the present state stays.
    if (connected.size() == 1)
        holdOthers(connected.front());
    else if (connected.empty())
        releaseHeld();
    // Re-arms the one-shot watch; without this, later connects and disconnects would go
    // unevaluated. The selection is checked again because listeners may have changed it during the
    // steps above.
    if (m_selection == CameraVendorSelection::automatic) observeEngineStates();
}

void CameraVendorRouter::holdOthers(CameraVendor vendor) {
    activate(vendor, QStringLiteral("auto-detect"));
    engine(vendor).setConnectionEnabled(true);
    std::set<CameraVendor> others;
    for (RoutedEngine* e : m_engines)
        if (e->vendor() != vendor) others.insert(e->vendor());
    // The same set is already held, so the engines need no second disabling. A single-engine build
    // also stops here, with both sets empty.
    if (others == m_heldVendors) return;
    setHeldVendors(others);
    for (const CameraVendor held : others) engine(held).setConnectionEnabled(false);
    logInfo(QStringLiteral("automatic vendor — holding ") + vendorList({others.begin(), others.end()}) +
            QStringLiteral(" while ") + CameraVendors::displayName(vendor) + QStringLiteral(" is connected"));
}

void CameraVendorRouter::releaseHeld() {
    if (m_heldVendors.empty()) return;
    // Copied first, because the next line empties the set that the loop needs.
    const std::vector<CameraVendor> released(m_heldVendors.begin(), m_heldVendors.end());
    setHeldVendors({});
    for (const CameraVendor vendor : released) {
        RoutedEngine& e = engine(vendor);
        e.setConnectionEnabled(true);
        // A device discovered while the engine was held gets its chance to connect now. The active
        // engine stays as it is until another one connects.
        e.connectDiscoveredDevice();
    }
    logInfo(QStringLiteral("automatic vendor — released ") + vendorList(released));
}

void CameraVendorRouter::setSelection(CameraVendorSelection selection) {
    if (selection == m_selection) return;
    m_selection = selection;
    emit selectionChanged();
    emit bannerVendorChanged();
}

void CameraVendorRouter::setHeldVendors(std::set<CameraVendor> held) {
    // Signals only a real change, so apply can clear the set freely.
    if (held == m_heldVendors) return;
    m_heldVendors = std::move(held);
    emit heldVendorsChanged();
}

QString CameraVendorRouter::vendorList(const std::vector<CameraVendor>& vendors) const {
    QStringList names;
    for (const CameraVendor v : vendors) names << CameraVendors::displayName(v);
    return names.join(QStringLiteral(" + "));
}

} // namespace KivoPTPKit
