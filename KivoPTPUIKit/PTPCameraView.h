#pragma once
// The composite camera panel for hosts: up to six sections in a fixed order (banner, setting
// pickers, card backup, preset controls, last shot with shutter, diagnose entry), chosen by an
// option set. Card backup and diagnose come only for a Canon camera (its make's registered
// picker and bench). GUI thread only.

#include "KivoPTPUIKit/CameraPresetControls.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QDialog;
class QPushButton;

namespace KivoPTPKit {
class CameraPresetStore;
class PTPCameraManaging;
}

namespace KivoPTPUIKit {

class CameraBannerView;

class PTPCameraView : public QWidget {
    Q_OBJECT
public:
    struct Sections {
        qint64 rawValue = 0;
        static constexpr qint64 banner = 1, settings = 2, cardBackup = 4, presets = 8, capture = 16, diagnose = 32,
                                all = 63;
        bool contains(qint64 member) const { return (rawValue & member) == member; }
        friend bool operator==(const Sections&, const Sections&) = default;
    };
    enum class Part { banner, settings, cardBackup, presets, capture, diagnose };
    // The parts the panel shows, in order; bits above 32 mean nothing.
    static QList<Part> parts(Sections sections, bool isCanon);

    PTPCameraView(KivoPTPKit::PTPCameraManaging* manager, QString exportName, Sections sections,
                  CameraPresetControls::ShareCallback onShare,
                  std::function<void(KivoPTPKit::PTPCameraManaging&)> onDiagnose,
                  KivoPTPKit::CameraPresetStore* store = nullptr, QWidget* parent = nullptr);

    QList<Part> shownParts() const { return m_parts; }
    QPushButton* diagnoseButton() const { return m_diagnoseButton; }
    CameraBannerView* banner() const { return m_banner; }
    bool showingDiagnose() const;
    QDialog* diagnoseSheet() const;

private:
    void openDiagnose();

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    std::function<void(KivoPTPKit::PTPCameraManaging&)> m_onDiagnose;
    QList<Part> m_parts;
    QPushButton* m_diagnoseButton = nullptr;
    CameraBannerView* m_banner = nullptr;
    QPointer<QDialog> m_sheet;
};

} // namespace KivoPTPUIKit
