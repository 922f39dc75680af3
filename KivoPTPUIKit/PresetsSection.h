#pragma once
// The "Presets" section of the camera settings screen: every preset of the preset library,
// with save, apply (asking first when the preset comes from another camera model), overwrite
// (the row shows "Updated" for 2 s), share and delete. `PresetsSectionModel` holds the texts,
// rules and the apply/overwrite state; `PresetsSection` is the widget, which asks the host
// presenter for prompts, confirmations and sharing, or shows its own dialogs without one.
// GUI thread only.

#include "KivoPTPKit/Presets/CameraPreset.h"
#include "KivoPTPKit/Presets/PresetApplyReport.h"
#include "Platform/CancelToken.h"

#include <QGroupBox>
#include <QLocale>
#include <QPointer>
#include <QUuid>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace KivoPTPKit {
class CameraPresetLibrary;
class PTPCameraManaging;
}
namespace Platform { class Clock; }
namespace KivoUIKit { class MediumDateFormatter; }

namespace KivoPTPUIKit {

struct PTPViewStyle;

class PresetsSectionModel : public QObject {
    Q_OBJECT
public:
    struct ApplyStatus {
        QString text;
        bool complete = true;
        friend bool operator==(const ApplyStatus&, const ApplyStatus&) = default;
    };
    static constexpr std::chrono::milliseconds updatedMarkDuration{2000};

    PresetsSectionModel(KivoPTPKit::CameraPresetLibrary& library, KivoPTPKit::PTPCameraManaging* camera,
                        Platform::Clock& clock, QObject* parent = nullptr);
    ~PresetsSectionModel() override;

    // "Share 1 Preset as JSON", "Share 3 Presets as JSON".
    static QString shareAllTitle(int presetCount);
    // "<camera name or Camera> — <MMM d, h:mm a>" in `locale`, at `now` in local time.
    static QString defaultPresetName(const QString& cameraName, const QDateTime& now,
                                     const QLocale& locale = QLocale());
    // Spaces and tabs off both ends (line breaks stay).
    static QString trimmedName(const QString& name);
    // The connected camera's name when it differs (ignoring letter case) from the preset's model.
    static std::optional<QString> mismatchedCameraName(bool connected, const QString& cameraName,
                                                       const QString& presetModel);
    static QString applyStatusText(const QString& presetName, const QString& cameraName,
                                   const KivoPTPKit::PresetApplyReport& report);
    static QString crossModelMessage(const KivoPTPKit::CameraPreset& preset, const QString& cameraName);
    static QString deleteMessage(const KivoPTPKit::CameraPreset& preset);
    static QString overwriteTitle(const KivoPTPKit::CameraPreset& preset, const std::optional<QString>& mismatch);

    KivoPTPKit::CameraPresetLibrary& library() const { return m_library; }
    bool isConnected() const;
    QString cameraName() const;
    std::optional<QString> mismatchedCameraName(const KivoPTPKit::CameraPreset& preset) const;
    QString defaultPresetName() const;

    // Captures and saves a preset under the trimmed name; false (nothing saved) when blank.
    bool savePreset(const QString& name);
    QCoro::Task<> runApply(KivoPTPKit::CameraPreset preset);
    void overwritePreset(const KivoPTPKit::CameraPreset& preset);

    const std::optional<ApplyStatus>& applyStatus() const { return m_applyStatus; }
    const std::optional<QUuid>& justOverwrote() const { return m_justOverwrote; }

signals:
    void changed();

private:
    QCoro::Task<> clearMarkLater(QUuid id);

    KivoPTPKit::CameraPresetLibrary& m_library;
    QPointer<KivoPTPKit::PTPCameraManaging> m_camera;
    Platform::Clock& m_clock;
    Platform::CancelToken m_token;
    std::optional<ApplyStatus> m_applyStatus;
    std::optional<QUuid> m_justOverwrote;
};

class PresetsSection : public QGroupBox {
    Q_OBJECT
public:
    // The rows' times read in the locale the section has when built (the user's, or its parent's).
    PresetsSection(KivoPTPKit::CameraPresetLibrary& library, KivoPTPKit::PTPCameraManaging* camera,
                   Platform::Clock& clock, const PTPViewStyle& style, QWidget* parent = nullptr);
    ~PresetsSection() override;

    PresetsSectionModel& model() { return *m_model; }
    QPushButton* saveButton() const { return m_save; }
    // The share-all button, or null when the library is empty.
    QPushButton* shareAllButton() const { return m_shareAll; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* statusLabel() const { return m_status; }
    // The rows' preset names, top to bottom, and each row's action menu.
    QStringList rowNames() const;
    QMenu* rowMenu(int row) const;
    bool rowShowsUpdated(int row) const;

    // The user actions (the buttons and menus call these).
    void promptSavePreset();
    void applyPreset(const KivoPTPKit::CameraPreset& preset);
    void requestDelete(const KivoPTPKit::CameraPreset& preset);

private:
    void rebuild();
    void share(const QList<QUrl>& urls);
    QWidget* makeRow(const KivoPTPKit::CameraPreset& preset);

    PresetsSectionModel* m_model = nullptr;
    QColor m_success;
    std::unique_ptr<KivoUIKit::MediumDateFormatter> m_rowTimes;
    QVBoxLayout* m_rows = nullptr;
    QList<QWidget*> m_rowWidgets;
    QList<QMenu*> m_rowMenus;
    QList<QLabel*> m_updatedMarks;
    QLabel* m_empty = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_shareAll = nullptr;
    bool m_rebuildPending = false;
};

} // namespace KivoPTPUIKit
