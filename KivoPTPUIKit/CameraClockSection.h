#pragma once
// The "Camera Clock" section of the camera settings screen: the camera's clock, how far it is
// from this computer's, the engine's note, for a camera that keeps its own zone a warning when
// that zone differs from this computer's, and the row that opens the clock sheet (in the host's
// window through the host presenter, else in a sheet of the screen). With the host's binding it
// also shows the "Set camera clock on connect" toggle. GUI thread only.

#include "KivoPTPUIKit/BoolBinding.h"

#include <QDateTime>
#include <QGroupBox>
#include <QPointer>
#include <QTimeZone>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;

namespace KivoPTPKit { class PTPCameraManaging; }
namespace KivoUIKit { class MediumDateFormatter; }
namespace Platform { class Clock; }

namespace KivoPTPUIKit {

struct PTPViewStyle;

class CameraClockSection : public QGroupBox {
    Q_OBJECT
public:
    static QString header() { return QStringLiteral("Camera Clock"); }
    // The sentence about the connect switch only where the host shows that switch.
    static QString footerText(bool showsSwitch);
    // "Camera time zone is UTC+9; this device is UTC+10." when the camera's standard offset does
    // not match this computer's zone; none when it matches or is not known yet.
    static std::optional<QString> zoneWarningText(std::optional<bool> zoneMatches, std::optional<int> cameraOffset,
                                                  int deviceOffset);

    // `dates`: how the clocks are written here and in the clock sheet it opens; null for
    // cameraClockFormatter().
    CameraClockSection(KivoPTPKit::PTPCameraManaging* camera, std::optional<BoolBinding> syncClockOnConnect,
                       const PTPViewStyle& style, Platform::Clock& clock, QWidget* parent = nullptr,
                       const KivoUIKit::MediumDateFormatter* dates = nullptr);

    // Whether the camera's rows are shown (connected and able to set its clock).
    bool showsCameraRows() const;
    QDateTime clockNow() const { return m_clockNow; }
    bool showingClockSheet() const;
    QDialog* clockSheetDialog() const;
    QString cameraNowText() const;
    QString differenceText() const;
    std::optional<QString> zoneWarning() const;
    QCheckBox* toggle() const { return m_toggle; }
    QPushButton* setClockButton() const { return m_setClock; }
    void refresh();
    void openClockSheet();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> refreshClock();

    QPointer<KivoPTPKit::PTPCameraManaging> m_camera;
    std::optional<BoolBinding> m_binding;
    Platform::Clock& m_clock;
    const KivoUIKit::MediumDateFormatter& m_dates;
    QDateTime m_clockNow;
    quint64 m_generation = 0;
    QPointer<QDialog> m_sheet;
    QCheckBox* m_toggle = nullptr;
    QWidget* m_cameraRows = nullptr;
    QLabel* m_cameraNow = nullptr;
    QLabel* m_difference = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_warning = nullptr;
    QPushButton* m_setClock = nullptr;
};

} // namespace KivoPTPUIKit
