/*
 * Starts the application's shared state in a fixed order and then keeps it in step with the user
 * defaults. The constructor prepares the settings, sets the save folder, builds the engines, hands
 * them to the router and starts the router last. The save folder is always resolved by
 * savedImagesFolder(), both at start-up and when a setting changes, so the two paths cannot
 * disagree. The window setters store a value and signal only real changes.
 */
#include "KivoPtpCamera/CameraSession.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "Platform/Folders.h"
#include "Platform/UserDefaults.h"

#include <QDir>

namespace KivoPtpCamera {

namespace {
const QString keySavedImagesFolder = QStringLiteral("prefSavedImagesFolder");
const QString keyAlwaysStartInMini = QStringLiteral("prefAlwaysStartInMini");
const QString keyMiniSize = QStringLiteral("prefMiniSize");

} // namespace

const QStringList& CameraSession::obsoleteKeys() {
    static const QStringList keys{QStringLiteral("prefNikonBenchPreview"), QStringLiteral("prefPTPConnectionMethod"),
                                  QStringLiteral("prefPTPWiFiCameraHost"), QStringLiteral("prefPTPWiFiCameraMenu")};
    return keys;
}

CameraSession::CameraSession(Platform::UserDefaults& defaults, SaveFolderAccess saveFolder, EngineFactory makeEngines,
                             QObject* parent)
    : QObject(parent), m_defaults(defaults), m_saveFolder(std::move(saveFolder)), m_redrawToken(QUuid::createUuid()) {
    migratePreferences();
    applySaveFolderPreference();
    // Must follow applySaveFolderPreference(), so that the engines are built with the save folder
    // already set.
    m_engines = makeEngines();
    std::vector<KivoPTPKit::RoutedEngine*> engines;
    // The router gets bare pointers while m_engines keeps ownership, so no engine may be removed
    // while the router exists.
    for (const auto& e : m_engines) engines.push_back(e.get());
    m_router = std::make_unique<KivoPTPKit::CameraVendorRouter>(std::move(engines), m_defaults);
    // Needs migratePreferences() to have run, since that registers the default for this key.
    // Nothing can be connected to the signal yet; users read the mode afterwards.
    if (m_defaults.boolean(keyAlwaysStartInMini)) setWindowSizeMode(startupWindowSizeMode());
    // Connected only now, so the key removals in migratePreferences() do not trigger the folder
    // comparison.
    observeDefaults();
    m_router->start();
}

CameraSession::~CameraSession() {
    // The router refers to the engines: it goes first.
    m_router.reset();
    m_engines.clear();
}

// Runs at every construction and keeps no mark of an earlier run, so a name listed in
// obsoleteKeys() must not be reused for a live setting.
void CameraSession::migratePreferences() {
    for (const QString& key : obsoleteKeys()) m_defaults.remove(key);
    m_defaults.registerDefaults({{keyAlwaysStartInMini, true}});
}

// Judges the text alone and does not look at the disk: "/data/photos" passes even if no such
// folder exists, while "data/photos" fails.
bool CameraSession::isUsableFolderPath(const QString& path) {
    // A relative path would follow the working directory; bytes that are not UTF-8 come back as
    // replacement characters, and a folder named with those is not the one the user chose.
    return !path.isEmpty() && QDir::isAbsolutePath(path) && !path.contains(QChar::ReplacementCharacter) &&
           !path.contains(QChar::Null);
}

QString CameraSession::savedImagesFolder() const {
    const QString pref = m_defaults.string(keySavedImagesFolder);
    return isUsableFolderPath(pref) ? pref : Platform::Folders::defaultSaveFolder();
}

// A refused preference leaves two log entries: the error, then the folder actually used. Only the
// default folder is created here, not one the user chose.
void CameraSession::applySaveFolderPreference() {
    const QString pref = m_defaults.string(keySavedImagesFolder);
    const QString folder = savedImagesFolder();
    auto& log = KivoLog::Log::shared();
    if (!pref.isEmpty() && !isUsableFolderPath(pref))
        log.error(QStringLiteral("prefs"), QStringLiteral("Save folder refused: \"") + pref +
                                              QStringLiteral("\" is not a valid absolute path — keeping the default"));
    // The default folder exists before the engines first list it.
    if (folder == Platform::Folders::defaultSaveFolder()) QDir().mkpath(folder);
    m_saveFolder.set(folder);
    log.info(QStringLiteral("prefs"), QStringLiteral("Save folder → ") + folder + QStringLiteral(" (pref=") +
                                          (pref.isEmpty() ? QStringLiteral("<empty, using default>") : pref) +
                                          QLatin1Char(')'));
}

// A missing setting is looked up as "default"; text that fromRawValue() does not recognise ends as
// mini1.
WindowSizeMode CameraSession::startupWindowSizeMode() const {
    const QVariant stored = m_defaults.object(keyMiniSize);
    const QString raw = stored.isValid() ? stored.toString() : QStringLiteral("default");
    const auto preset = MiniSizePresets::fromRawValue(raw);
    return preset ? MiniSizePresets::windowSizeMode(*preset) : WindowSizeMode::mini1;
}

void CameraSession::observeDefaults() {
    // Any change of any setting leads to the comparison; only a move of the folder is applied.
    connect(&m_defaults, &Platform::UserDefaults::changed, this, [this](const QString&) {
        // Cleaning both paths makes "/data/photos/" equal to "/data/photos", so a trailing slash
        // alone does not set the folder again.
        if (QDir::cleanPath(m_saveFolder.get()) != QDir::cleanPath(savedImagesFolder())) applySaveFolderPreference();
    });
}

void CameraSession::setWindowSizeMode(WindowSizeMode mode) {
    if (mode == m_windowSizeMode) return;
    // Stored before the signal, so a slot that reads windowSizeMode() gets the new value.
    m_windowSizeMode = mode;
    emit windowSizeModeChanged();
}

void CameraSession::setMiniTitleBarShown(bool shown) {
    if (shown == m_miniTitleBarShown) return;
    m_miniTitleBarShown = shown;
    emit miniTitleBarShownChanged();
}

} // namespace KivoPtpCamera
