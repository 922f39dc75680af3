#pragma once
// The "Preferences" tab of the full panel: the save folder (with "Use Default"), the latest
// shot with a shutter button, the photos-acquired and on-card figures (with the card test of a
// make that has one), and the diagnostic logs.
// Double-clicking the thumbnail reveals and opens the newest photo; double-clicking the figure
// reveals the save folder. Every figure follows the active camera as it changes. GUI thread only; the folder
// listing behind the double-click runs on the thread pool.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
namespace Platform { class UserDefaults; }
namespace KivoPTPKit { class PTPCameraManaging; }
namespace KivoPTPUIKit { class LastShotView; class ShutterButton; }
namespace KivoUIKit { class FolderPickerWithReveal; }

namespace KivoPtpCamera {

class CameraSession;
class DiagnosticLogsSection;

class AppPrefsTab : public QWidget {
    Q_OBJECT
public:
    static inline const QString keySavedImagesFolder = QStringLiteral("prefSavedImagesFolder");

    // How the tab shows and opens files (the desktop's file manager and default applications).
    struct Desktop {
        std::function<void(const QList<QUrl>&)> showItems;
        std::function<void(const QUrl&)> open;
    };
    static Desktop& desktop();

    AppPrefsTab(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent = nullptr);

    // The 17 lower-case extensions of photo files.
    static const QSet<QString>& photoFileExtensions();
    static QString defaultFolderPath();
    QString effectiveFolderPath() const;
    bool isUsingDefaultFolder() const;

    // The newest by content modification date; an unreadable date counts as the distant past and
    // on equal dates the earlier URL wins. None for an empty list.
    static std::optional<QUrl> newestByModificationDate(const QList<QUrl>& urls);
    // The newest of the engine's saved photos that still exist, else the newest photo file in
    // `folder` (hidden files skipped). Any thread.
    static std::optional<QUrl> newestPhotoURL(const QList<QUrl>& savedPhotoURLs, const QString& folder);
    // "—" unless connected; else the camera's card figure (digit grouping for numbers).
    static QString onCardText(const KivoPTPKit::PTPCameraManaging* manager);

    void useDefaultFolder();
    void revealSaveFolder();
    QCoro::Task<> openNewestPhoto();

    KivoUIKit::FolderPickerWithReveal* folderPicker() const { return m_picker; }
    QPushButton* useDefaultButton() const { return m_useDefault; }
    QLabel* acquiredFigure() const { return m_acquired; }
    QLabel* onCardFigure() const { return m_onCard; }
    // "Card info…": shown while the active camera is connected and its make has a card window.
    QPushButton* cardTestButton() const { return m_cardTest; }
    KivoPTPUIKit::LastShotView* lastShot() const { return m_lastShot; }
    DiagnosticLogsSection* logsSection() const { return m_logs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void refresh();

private:
    void observeManager();

    CameraSession& m_session;
    Platform::UserDefaults& m_defaults;
    KivoUIKit::FolderPickerWithReveal* m_picker = nullptr;
    QPushButton* m_useDefault = nullptr;
    KivoPTPUIKit::LastShotView* m_lastShot = nullptr;
    KivoPTPUIKit::ShutterButton* m_shutter = nullptr;
    QLabel* m_acquired = nullptr;
    QLabel* m_onCard = nullptr;
    QPushButton* m_cardTest = nullptr;
    DiagnosticLogsSection* m_logs = nullptr;
    QList<QMetaObject::Connection> m_managerConnections;
    QPointer<QObject> m_cardWatch;   // the context of the active camera's card observation
};

} // namespace KivoPtpCamera
