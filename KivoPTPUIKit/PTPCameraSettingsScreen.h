#pragma once
// The camera settings screen: a grouped form of sections over any camera (the camera contract),
// with the vendor-specific pieces that the camera's engine registered for its make (the
// vendor-piece provider; a camera without any shows none). `Rules` holds the
// screen's decisions as pure functions (which sections show, the "Camera" rows, the diagnose
// entry); the widget lays them out, redraws when the camera publishes a change, and keeps the
// engines' raw-file and clock-on-connect switches equal to the host's bindings while it is
// shown. The host passes every input; a host presenter and a view style installed above the
// screen (setPtpHostPresenter, setPtpViewStyle) are read from its environment. GUI thread only.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPKit/Camera/CameraVendor.h"
#include "KivoPTPUIKit/BoolBinding.h"

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;
class QDialog;

namespace KivoPTPKit {
class CameraPresetLibrary;
class PTPCameraManaging;
}
namespace Platform { class Clock; }

namespace KivoPTPUIKit {

class CameraClockSection;
struct PTPViewStyle;
class CardBackupPickerModel;
class CardBackupPickerView;
class PresetsSection;
class RawFormatToggle;
class RefreshSection;
class ShootingSettingsSection;

class PTPCameraSettingsScreen : public QScrollArea {
    Q_OBJECT
public:
    using BoolBinding = KivoPTPUIKit::BoolBinding;

    struct Inputs {
        KivoPTPKit::PTPCameraManaging* manager = nullptr;
        // The host's own diagnose windows; empty: the screen's own bench sheets.
        std::function<void(KivoPTPKit::PTPCameraManaging&)> onDiagnose;
        std::function<void(KivoPTPKit::PTPCameraManaging&)> onDiagnoseNikon;
        bool nikonDiagnoseAlwaysVisible = false;
        std::optional<BoolBinding> allowRawFormat;
        std::optional<BoolBinding> syncClockOnConnect;
        // Builds the host's capture pipeline section, placed unchanged; empty: none.
        std::function<QWidget*(QWidget* parent)> capturePipeline;
        std::function<void()> onRevealSavedImages;
        // The preset library and the clock the screen works with; null: the process-wide ones.
        KivoPTPKit::CameraPresetLibrary* library = nullptr;
        Platform::Clock* clock = nullptr;
    };

    // The engine-wide switches the screen mirrors the host's bindings into; the application
    // registers them for the engines it routes (empty: nothing is written).
    struct EngineSwitches {
        std::function<void(bool)> setTreatsRawAsPhoto;        // the one raw switch all engines read
        std::function<void(bool)> setAutoSyncClockOnConnect;   // written to every engine, Canon first
    };
    static EngineSwitches& engineSwitches();

    // The raw-command benches the in-screen diagnose sheets show, supplied by the bench module.
    struct BenchViews {
        std::function<QWidget*(QWidget* parent)> canon;
        std::function<QWidget*(KivoPTPKit::PTPCameraManaging& nikonCamera, QWidget* parent)> nikon;
    };
    static BenchViews& benchViews();

    struct Rules {
        enum class Section { camera, diagnose, capturePipeline, presets, shootingSettings, cardBackup,
                             cameraClock, rawFormat, refresh };
        enum class DiagnoseEntry { none, canon, nikon };
        struct Facts {
            KivoPTPKit::PTPConnectionState connection;
            std::optional<KivoPTPKit::CameraVendor> vendor;   // none: no vendor pieces
            bool nikonDiagnoseAlwaysVisible = false;
            bool hasCapturePipeline = false;
            bool hasCardBackupPicker = false;    // the camera's make hands out a card-backup picker
            bool hasSyncClockBinding = false;
            bool supportsClockSync = false;
            bool hasRawFormatBinding = false;
        };
        // What "Images on card" is made from, by vendor.
        struct CardFacts {
            std::optional<int> cardObjectCount;          // Canon, Nikon
            QList<KivoPTPKit::CardSlot> cardSlots;       // Canon, Nikon
            QString sonyOnCardText;                      // Sony
            int itemCount = 0;                           // a camera without a vendor
        };
        struct InfoRow {
            QString label;
            QString value;
            friend bool operator==(const InfoRow&, const InfoRow&) = default;
        };

        static DiagnoseEntry diagnoseEntry(const Facts& facts);
        static QList<Section> sections(const Facts& facts);
        static QString imagesOnCard(std::optional<KivoPTPKit::CameraVendor> vendor, const CardFacts& card);
        static QList<InfoRow> cameraRows(const QString& manufacturer, const QString& model,
                                         const QString& imagesOnCard, int savedPhotoCount);
        static QString diagnoseTitle(DiagnoseEntry entry);
        static QString diagnoseFooter(DiagnoseEntry entry);
        static QString revealToolTip() { return QStringLiteral("Double-click to reveal in the file manager"); }
    };

    explicit PTPCameraSettingsScreen(Inputs inputs, QWidget* parent = nullptr);
    ~PTPCameraSettingsScreen() override;

    KivoPTPKit::PTPCameraManaging* manager() const { return m_inputs.manager; }
    // The sections on screen now, top to bottom (those this module builds).
    QList<Rules::Section> shownSections() const;
    QList<Rules::InfoRow> cameraRows() const;
    Rules::Facts facts() const;
    ShootingSettingsSection* shootingSettings() const { return m_shooting; }
    PresetsSection* presetsSection() const { return m_presets; }
    // The card-backup picker of the camera's make, or null when it has none.
    CardBackupPickerView* cardBackupPicker() const { return m_cardBackupView; }
    QLabel* cardBackupFooter() const { return m_cardBackupFooter; }
    CameraClockSection* clockSection() const { return m_clock; }
    RawFormatToggle* rawFormatToggle() const { return m_rawToggle; }
    RefreshSection* refreshSection() const { return m_refresh; }
    QPushButton* diagnoseButton() const { return m_diagnoseButton; }
    QWidget* imagesAcquiredRow() const { return m_acquiredRow; }
    bool showingDiagnose() const { return m_showingDiagnose; }
    bool showingNikonDiagnose() const { return m_showingNikonDiagnose; }
    // What the camera tells of its card, by its class.
    static Rules::CardFacts cardFacts(const KivoPTPKit::PTPCameraManaging& camera);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void restyle();
    void scheduleRefresh();
    void refresh();
    void mirrorRawFormat();
    void mirrorClockSwitch();
    void openDiagnose();
    void buildCardBackupSection(QLayout* column, const PTPViewStyle& style);
    void showBenchSheet(Rules::DiagnoseEntry entry);

    Inputs m_inputs;
    QPointer<KivoPTPKit::PTPCameraManaging> m_camera;
    bool m_refreshPending = false;
    bool m_appeared = false;
    bool m_showingDiagnose = false;
    bool m_showingNikonDiagnose = false;
    QPointer<QDialog> m_benchSheet;

    QWidget* m_content = nullptr;
    QGroupBox* m_cameraSection = nullptr;
    QList<QLabel*> m_cameraValues;
    QWidget* m_acquiredRow = nullptr;
    QWidget* m_diagnoseSection = nullptr;
    QPushButton* m_diagnoseButton = nullptr;
    QLabel* m_diagnoseFooter = nullptr;
    QWidget* m_capturePipeline = nullptr;
    PresetsSection* m_presets = nullptr;
    ShootingSettingsSection* m_shooting = nullptr;
    CardBackupPickerModel* m_cardBackupModel = nullptr;
    QWidget* m_cardBackupSection = nullptr;
    CardBackupPickerView* m_cardBackupView = nullptr;
    QLabel* m_cardBackupFooter = nullptr;
    CameraClockSection* m_clock = nullptr;
    RawFormatToggle* m_rawToggle = nullptr;
    RefreshSection* m_refresh = nullptr;
};

} // namespace KivoPTPUIKit
