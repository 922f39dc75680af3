#pragma once
// The application's hub, made once at start-up and kept for the whole run. Creating it tidies
// the user defaults, fixes the one save folder all engines share, builds the camera engines and
// the vendor router over them, chooses the panel's start-up form, keeps the engines' save folder
// in step with "prefSavedImagesFolder" and starts the router. Every screen reaches the active
// camera through `router().manager()`. GUI thread only.

#include "KivoPtpCamera/WindowSizeMode.h"

#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

namespace Platform { class UserDefaults; }
namespace KivoPTPKit { class CameraVendorRouter; class RoutedEngine; }

namespace KivoPtpCamera {

class CameraSession : public QObject {
    Q_OBJECT
public:
    // The one folder every engine saves photos into (a type-level setting of the engines).
    struct SaveFolderAccess {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };
    // Builds the engines of this build, each with the session policy that starts its session
    // work as soon as a body is connected. Called once, after the save folder has been set.
    using EngineFactory = std::function<std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>>()>;

    CameraSession(Platform::UserDefaults& defaults, SaveFolderAccess saveFolder, EngineFactory makeEngines,
                  QObject* parent = nullptr);
    ~CameraSession() override;

    // The application's hub over the production engines; made on first use, never released.
    static CameraSession& shared();

    KivoPTPKit::CameraVendorRouter& router() const { return *m_router; }
    // The settings the hub was made over.
    Platform::UserDefaults& defaults() const { return m_defaults; }

    WindowSizeMode windowSizeMode() const { return m_windowSizeMode; }
    void setWindowSizeMode(WindowSizeMode mode);
    QUuid redrawToken() const { return m_redrawToken; }
    bool miniTitleBarShown() const { return m_miniTitleBarShown; }
    void setMiniTitleBarShown(bool shown);

    // The save folder "prefSavedImagesFolder" names, taken as it is; the default folder when empty
    // or not a usable path.
    QString savedImagesFolder() const;
    // Whether a stored save folder can be used: an absolute path, with nothing lost in decoding.
    static bool isUsableFolderPath(const QString& path);
    // Hands the save folder to the engines and logs it.
    void applySaveFolderPreference();
    // The form to start in when "prefAlwaysStartInMini" is set; never `full`.
    WindowSizeMode startupWindowSizeMode() const;

    static const QStringList& obsoleteKeys();

signals:
    void windowSizeModeChanged();
    void miniTitleBarShownChanged();

private:
    void migratePreferences();
    void observeDefaults();

    Platform::UserDefaults& m_defaults;
    SaveFolderAccess m_saveFolder;
    WindowSizeMode m_windowSizeMode = WindowSizeMode::full;
    QUuid m_redrawToken;
    bool m_miniTitleBarShown = false;
    std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> m_engines;
    std::unique_ptr<KivoPTPKit::CameraVendorRouter> m_router;
};

} // namespace KivoPtpCamera
